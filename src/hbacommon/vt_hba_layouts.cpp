// The SNIA records the SNIA and OEM interfaces fill, as the published
// hbaapi.h lays them out on the two layouts the library ships for: i386
// (the host's 32-bit user space) and x86_64.  A record whose layout differs
// between the two says so beside its check; the sizes are also pinned in
// tests/abi/records.inc.
#include <time.h> // hbaapi.h uses struct tm without including it

#include <hbaapi.h>
#include <vendorhbaapi.h>

#include <cstddef>

namespace {
constexpr bool ilp32 = sizeof(void *) == 4;
}

static_assert(sizeof(HBA_WWN) == 8, "HBA_WWN");
static_assert(sizeof(HBA_FC4TYPES) == 32, "HBA_FC4TYPES");
static_assert(sizeof(HBA_IPADDRESS) == 20, "HBA_IPADDRESS");
static_assert(sizeof(HBA_ADAPTERATTRIBUTES) == 2192, "HBA_ADAPTERATTRIBUTES");
static_assert(offsetof(HBA_ADAPTERATTRIBUTES, NodeWWN) == 640, "HBA_ADAPTERATTRIBUTES.NodeWWN");
static_assert(offsetof(HBA_ADAPTERATTRIBUTES, VendorSpecificID) == 1928,
              "HBA_ADAPTERATTRIBUTES.VendorSpecificID");
static_assert(offsetof(HBA_ADAPTERATTRIBUTES, NumberOfPorts) == 1932,
              "HBA_ADAPTERATTRIBUTES.NumberOfPorts");
static_assert(sizeof(HBA_PORTATTRIBUTES) == 632, "HBA_PORTATTRIBUTES");
static_assert(offsetof(HBA_PORTATTRIBUTES, PortFcId) == 16, "HBA_PORTATTRIBUTES.PortFcId");
static_assert(offsetof(HBA_PORTATTRIBUTES, PortSupportedSpeed) == 608,
              "HBA_PORTATTRIBUTES.PortSupportedSpeed");
static_assert(offsetof(HBA_PORTATTRIBUTES, NumberofDiscoveredPorts) == 628,
              "HBA_PORTATTRIBUTES.NumberofDiscoveredPorts");
// 64-bit counters at 4-byte steps from offset 0 on both: the same.
static_assert(sizeof(HBA_PORTSTATISTICS) == 120, "HBA_PORTSTATISTICS");
static_assert(offsetof(HBA_PORTSTATISTICS, TxFrames) == 8, "HBA_PORTSTATISTICS.TxFrames");
static_assert(sizeof(HBA_FC4STATISTICS) == 40, "HBA_FC4STATISTICS");
static_assert(sizeof(HBA_SCSIID) == 268, "HBA_SCSIID");
static_assert(sizeof(HBA_LUID) == 256, "HBA_LUID");
static_assert(sizeof(HBA_MGMTINFO) == 44, "HBA_MGMTINFO");
static_assert(sizeof(HBA_EVENTINFO) == 20, "HBA_EVENTINFO");
static_assert(sizeof(HBA_LINK_EVENTINFO) == 16, "HBA_LINK_EVENTINFO");
static_assert(sizeof(HBA_RSCN_EVENTINFO) == 16, "HBA_RSCN_EVENTINFO");
static_assert(sizeof(HBA_PTY_EVENTINFO) == 16, "HBA_PTY_EVENTINFO");

// Layout differs: the 64-bit FcpLun is 4-aligned on i386 (at 20, 28 bytes)
// and 8-aligned on x86_64 (at 24, 32 bytes); every record holding an
// HBA_FCPID moves with it.
static_assert(offsetof(HBA_FCPID, PortWWN) == 12, "HBA_FCPID.PortWWN");
static_assert(offsetof(HBA_FCPID, FcpLun) == (ilp32 ? 20 : 24), "HBA_FCPID.FcpLun");
static_assert(sizeof(HBA_FCPID) == (ilp32 ? 28 : 32), "HBA_FCPID");
// Layout differs (HBA_FCPID).
static_assert(offsetof(HBA_FCPSCSIENTRY, FcpId) == (ilp32 ? 268 : 272), "HBA_FCPSCSIENTRY.FcpId");
static_assert(sizeof(HBA_FCPSCSIENTRY) == (ilp32 ? 296 : 304), "HBA_FCPSCSIENTRY");
// Layout differs (HBA_FCPID).
static_assert(offsetof(HBA_FCPSCSIENTRYV2, LUID) == (ilp32 ? 296 : 304), "HBA_FCPSCSIENTRYV2.LUID");
static_assert(sizeof(HBA_FCPSCSIENTRYV2) == (ilp32 ? 552 : 560), "HBA_FCPSCSIENTRYV2");
// Layout differs: the entry list starts at 4 on i386, 8 on x86_64.
static_assert(offsetof(HBA_FCPTARGETMAPPING, entry) == (ilp32 ? 4 : 8), "HBA_FCPTARGETMAPPING.entry");
static_assert(sizeof(HBA_FCPTARGETMAPPING) == (ilp32 ? 300 : 312), "HBA_FCPTARGETMAPPING");
static_assert(offsetof(HBA_FCPTARGETMAPPINGV2, entry) == (ilp32 ? 4 : 8),
              "HBA_FCPTARGETMAPPINGV2.entry");
static_assert(sizeof(HBA_FCPTARGETMAPPINGV2) == (ilp32 ? 556 : 568), "HBA_FCPTARGETMAPPINGV2");
// Layout differs (HBA_FCPID at 272 on both, its own size not).
static_assert(offsetof(HBA_FCPBINDINGENTRY, FcpId) == 272, "HBA_FCPBINDINGENTRY.FcpId");
static_assert(sizeof(HBA_FCPBINDINGENTRY) == (ilp32 ? 304 : 312), "HBA_FCPBINDINGENTRY");
static_assert(offsetof(HBA_FCPBINDING, entry) == (ilp32 ? 4 : 8), "HBA_FCPBINDING.entry");
static_assert(sizeof(HBA_FCPBINDING) == (ilp32 ? 308 : 320), "HBA_FCPBINDING");
static_assert(sizeof(HBA_FCPBINDINGENTRY2) == (ilp32 ? 560 : 568), "HBA_FCPBINDINGENTRY2");
static_assert(sizeof(HBA_FCPBINDING2) == (ilp32 ? 564 : 576), "HBA_FCPBINDING2");
// Layout differs: struct tm holds a long and a pointer (build_date at 772
// on i386, 776 on x86_64).
static_assert(offsetof(HBA_LIBRARYATTRIBUTES, VVersion) == 513, "HBA_LIBRARYATTRIBUTES.VVersion");
static_assert(offsetof(HBA_LIBRARYATTRIBUTES, build_date) == (ilp32 ? 772 : 776),
              "HBA_LIBRARYATTRIBUTES.build_date");
static_assert(sizeof(HBA_LIBRARYATTRIBUTES) == (ilp32 ? 816 : 832), "HBA_LIBRARYATTRIBUTES");
// Layout differs: tables of function pointers (4 or 8 bytes a slot).
static_assert(sizeof(HBA_ENTRYPOINTS) == 24 * sizeof(void *), "HBA_ENTRYPOINTS: 24 slots");
static_assert(sizeof(HBA_ENTRYPOINTSV2) == 54 * sizeof(void *), "HBA_ENTRYPOINTSV2: 54 slots");
static_assert(offsetof(HBA_ENTRYPOINTSV2, GetAdapterNameHandler) == 4 * sizeof(void *),
              "HBA_ENTRYPOINTSV2.GetAdapterNameHandler");
