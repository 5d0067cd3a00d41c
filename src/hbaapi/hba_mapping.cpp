// The FCP target mapping of the SNIA HBA API: every enabled LUN of every
// target in the driver's LUN data list, with the target's SCSI address on
// the host and its Fibre Channel identity.  Each target is asked REPORT
// LUNS; a LUN it reports counts when its byte in the list's Data has bit 7
// set.  A request with room makes two passes (count, then fill); one with
// room 0 counts only.
//
// Both record forms are filled in place, entry by entry: the V2 record is
// never built through a V1 copy sized from the caller's count, and no size
// is computed from that count at all (entries are addressed one at a time
// within the room the caller declared).
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "hba_frame.h"
#include "hba_scsi.h"
#include "vt_log.h"
#include "vt_lun_list.h"
#include "vt_wrappers_port.h"

namespace {

// The published mapping records as each ABI lays them out.  HBA_FCPID ends
// with a 64-bit FcpLun: 4-byte aligned on i386 (28 bytes), 8-byte aligned
// on x86_64 (32 bytes, FcpId at 272), which moves every entry and the
// first one (offset 8).  Entries are copied and addressed as structures,
// never with either set of numbers written out.
struct mapping_layout {
    size_t scsi_id;   // sizeof(HBA_SCSIID)
    size_t fcp_id;    // sizeof(HBA_FCPID)
    size_t fcp_id_at; // offsetof(HBA_FCPSCSIENTRY, FcpId)
    size_t entry;     // sizeof(HBA_FCPSCSIENTRY)
    size_t entry_v2;  // sizeof(HBA_FCPSCSIENTRYV2)
    size_t luid_at;   // offsetof(HBA_FCPSCSIENTRYV2, LUID)
    size_t first_at;  // offsetof(HBA_FCPTARGETMAPPING[V2], entry)
};
constexpr mapping_layout kI386{268, 28, 268, 296, 552, 296, 4};
constexpr mapping_layout kX86_64{268, 32, 272, 304, 560, 304, 8};
#if defined(__i386__)
constexpr mapping_layout kLayout = kI386;
#elif defined(__x86_64__)
constexpr mapping_layout kLayout = kX86_64;
#else
// Other ABIs lay the records out as one of the two, by the alignment of
// a 64-bit integer inside a structure.
constexpr mapping_layout kLayout = alignof(HBA_FCPID) == 4 ? kI386 : kX86_64;
#endif
static_assert(sizeof(HBA_SCSIID) == kLayout.scsi_id, "HBA_SCSIID");
static_assert(sizeof(HBA_FCPID) == kLayout.fcp_id, "HBA_FCPID");
static_assert(offsetof(HBA_FCPSCSIENTRY, FcpId) == kLayout.fcp_id_at, "HBA_FCPSCSIENTRY.FcpId");
static_assert(sizeof(HBA_FCPSCSIENTRY) == kLayout.entry, "HBA_FCPSCSIENTRY");
static_assert(offsetof(HBA_FCPSCSIENTRYV2, FcpId) == kLayout.fcp_id_at, "HBA_FCPSCSIENTRYV2.FcpId");
static_assert(offsetof(HBA_FCPSCSIENTRYV2, LUID) == kLayout.luid_at, "HBA_FCPSCSIENTRYV2.LUID");
static_assert(sizeof(HBA_FCPSCSIENTRYV2) == kLayout.entry_v2, "HBA_FCPSCSIENTRYV2");
static_assert(offsetof(HBA_FCPTARGETMAPPING, entry) == kLayout.first_at, "HBA_FCPTARGETMAPPING");
static_assert(offsetof(HBA_FCPTARGETMAPPINGV2, entry) == kLayout.first_at,
              "HBA_FCPTARGETMAPPINGV2");
static_assert(sizeof(HBA_FCPID::FcpLun) == 8 && sizeof(HBA_FCPID::FcId) == 4, "HBA_FCPID fields");

// REPORT LUNS: an 8-byte header and up to 4,096 entries of 8 bytes.
constexpr uint32_t kMaxReportedLuns = 4096; // EXT_DEF_MAX_LUNS
constexpr uint32_t kLunEntry = 8;
constexpr uint32_t kRlcHeader = 8;
constexpr uint32_t kRlcRoom = kRlcHeader + kMaxReportedLuns * kLunEntry; // 32,776

struct heap_free {
    void operator()(void *p) const { std::free(p); }
};
using heap_bytes = std::unique_ptr<uint8_t, heap_free>;
heap_bytes zeroed_bytes(size_t n) { return heap_bytes(static_cast<uint8_t *>(std::calloc(1, n))); }

uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The LUN number a REPORT LUNS entry's first two bytes give, by address
// method (top two bits): flat space 12 bits, logical unit addressing 5
// bits, peripheral device (and extended) addressing 8 bits.  Always below
// 4,096: it indexes the target's Data bytes.
uint32_t lun_number(uint16_t word)
{
    switch (word >> 14) {
    case 1:
        return word & 0xFFFu;
    case 2:
        return word & 0x1Fu;
    default:
        return word & 0xFFu;
    }
}

// Entry i of the caller's record, V1 or V2: its SCSI and FCP identity.
struct entry_ref {
    HBA_SCSIID *scsi;
    HBA_FCPID *fcp;
};
entry_ref entry_at(const vt_hba_mapping_out &out, uint32_t i)
{
    // The records end in a one-entry array standing for as many as the
    // caller made room for: entries are reached from the first one's
    // address, one structure at a time.
    if (out.v1 != nullptr) {
        HBA_FCPSCSIENTRY *e = reinterpret_cast<HBA_FCPSCSIENTRY *>(
                                  reinterpret_cast<uint8_t *>(out.v1) +
                                  offsetof(HBA_FCPTARGETMAPPING, entry)) +
                              i;
        return {&e->ScsiId, &e->FcpId};
    }
    HBA_FCPSCSIENTRYV2 *e = reinterpret_cast<HBA_FCPSCSIENTRYV2 *>(
                                reinterpret_cast<uint8_t *>(out.v2) +
                                offsetof(HBA_FCPTARGETMAPPINGV2, entry)) +
                            i;
    return {&e->ScsiId, &e->FcpId};
}

// One enabled LUN of one target into an entry.  OSDeviceName becomes the
// empty text (its other bytes are the caller's); a V2 entry's LUID is not
// written.
void fill_entry(const entry_ref &e, const TGT_LUN_DATA_ENTRY &t, const uint8_t *lun)
{
    e.scsi->OSDeviceName[0] = '\0';
    e.scsi->ScsiBusNumber = t.BusNumber;
    e.scsi->ScsiTargetNumber = t.TargetId;
    e.scsi->ScsiOSLun = uint32_t(lun[0]) << 8 | lun[1];
    // The port identifier as the list has it; a loop device's all-zero
    // identifier gets its AL_PA from the loop identifier.
    uint8_t id[4];
    std::memcpy(id, t.PortId, sizeof id);
    vtfcapi_complete_port_id(&id[1], t.DevType, t.LoopId);
    std::memcpy(&e.fcp->FcId, id, sizeof id);
    std::memcpy(e.fcp->NodeWWN.wwn, t.NodeName, sizeof e.fcp->NodeWWN.wwn);
    std::memcpy(e.fcp->PortWWN.wwn, t.PortName, sizeof e.fcp->PortWWN.wwn);
    std::memcpy(&e.fcp->FcpLun, lun, kLunEntry);
}

// The check of every entry, into either record (`out` unused when
// counting).
HBA_STATUS check_entries(HBA_HANDLE Device, vt_priv_db *pdb, uint32_t *entry_cnt, bool count_only,
                         const vt_hba_mapping_out &out)
{
    static const char fn[] = "vtfcapi_check_all_entries";
    vt_trace(fn, "(%u): entered.", Device);
    heap_bytes rlc = zeroed_bytes(kRlcRoom);
    if (!rlc) {
        vt_err(fn, "(%u): rlc malloc failed.", Device);
        return HBA_STATUS_ERROR;
    }
    heap_bytes list = zeroed_bytes(TGT_LUN_DATA_LIST_MAX_SIZE);
    if (!list) {
        vt_err(fn, "(%u): lun_data malloc failed.", Device);
        return HBA_STATUS_ERROR;
    }
    heap_bytes sense = zeroed_bytes(VT_HBA_SENSE_ROOM);
    if (!sense) {
        vt_err(fn, "(%u): sense malloc failed.", Device);
        return HBA_STATUS_ERROR;
    }
    uint32_t list_bytes = 0;
    const vt_drv_status st =
        vtfcapi_get_tgt_lun_data_list(pdb, list.get(), TGT_LUN_DATA_LIST_MAX_SIZE, &list_bytes);
    if (st != EXT_STATUS_OK) {
        vt_err(fn, "(%u): get_tgt_lun_data failed. stat=%u", Device, static_cast<uint32_t>(st));
        return HBA_STATUS_ERROR;
    }

    // The list's EntryCount is the driver's claim: at most 256 targets and
    // no more than the bytes returned hold whole are read.
    const vt_lun_list_view view{list.get(), list_bytes};
    const uint32_t targets = vtfcapi_lun_list_entries(view);
    const uint32_t room = count_only ? UINT32_MAX : *entry_cnt;
    uint32_t found = 0;
    HBA_STATUS result = HBA_STATUS_OK;
    for (uint32_t i = 0; i < targets; ++i) {
        const TGT_LUN_DATA_ENTRY &t = *vtfcapi_lun_list_entry(view, i);
        std::memset(rlc.get(), 0, kRlcRoom);
        std::memset(sense.get(), 0, VT_HBA_SENSE_ROOM);
        HBA_WWN wwpn;
        std::memcpy(wwpn.wwn, t.PortName, sizeof wwpn.wwn);
        uint32_t received = 0;
        const HBA_STATUS rc = vt_hba_report_luns(Device, pdb, wwpn, rlc.get(), kRlcRoom,
                                                 sense.get(), VT_HBA_SENSE_ROOM, &received);
        if (rc == HBA_STATUS_ERROR || rc == HBA_STATUS_ERROR_INVALID_HANDLE ||
            rc == HBA_STATUS_ERROR_ILLEGAL_WWN) {
            vt_err(fn, "(%u): RLC failed. stat=%u", Device, rc);
            continue;
        }
        // Any other result goes on with the buffer as it stands: one that
        // returned nothing left it cleared, which lists no LUN.
        uint32_t lun_cnt = be32(rlc.get()) / kLunEntry;
        if (lun_cnt > kMaxReportedLuns) {
            vt_err(fn, "(%u): RLC returned lun_cnt=%u, reduced to %u", Device, lun_cnt,
                   kMaxReportedLuns);
            lun_cnt = kMaxReportedLuns;
        }
        const uint32_t listed = vtfcapi_lun_entry_count(&t);
        if (lun_cnt > listed) {
            vt_err(fn, "(%u): current RLC lun_cnt=%u, reduced to %u", Device, lun_cnt, listed);
            lun_cnt = listed;
        }
        // The list length is the target's claim too: entries that did not
        // arrive are not read (the cleared rest of the buffer would read
        // as LUN 0 again and again).
        const uint32_t arrived = received > kRlcHeader ? (received - kRlcHeader) / kLunEntry : 0;
        if (lun_cnt > arrived) {
            vt_err(fn, "(%u): RLC data holds lun_cnt=%u, reduced to %u", Device, lun_cnt,
                   arrived);
            lun_cnt = arrived;
        }
        vt_trace(fn, "(%u): final RLC lun cnt=%u, lunlist_entry lun cnt=%u", Device, lun_cnt,
                 listed);
        for (uint32_t j = 0; j < lun_cnt; ++j) {
            const uint8_t *lun = rlc.get() + kRlcHeader + size_t(j) * kLunEntry;
            const uint16_t word = static_cast<uint16_t>(lun[0] << 8 | lun[1]);
            if (!vtfcapi_lun_entry_enabled(&t, lun_number(word))) {
                vt_err(fn, "(%u): not enabled lun=%x", Device, word);
                continue;
            }
            vt_trace(fn, "(%u): lun enabled.", Device);
            vt_trace(fn, "(%u): found entry for lun=%x", Device, word);
            if (found == room) {
                // No room for this one: the rest of this target's LUNs are
                // left, the following targets still asked.
                result = HBA_STATUS_ERROR_MORE_DATA;
                break;
            }
            if (!count_only)
                fill_entry(entry_at(out, found), t, lun);
            ++found;
        }
    }
    *entry_cnt = found;
    vt_trace(fn, "(%u): exiting with entry_cnt=%u", Device, found);
    return result;
}

} // namespace

HBA_STATUS vt_hba_target_mapping(HBA_HANDLE Device, vt_priv_db *pdb, uint32_t room,
                                 uint32_t *number, const vt_hba_mapping_out &out)
{
    static const char fn[] = "vtfcapi_fcp_target_mapping";
    vt_trace(fn, "(%u): entered.", Device);
    auto port = std::unique_ptr<vt_hba_port, heap_free>(
        static_cast<vt_hba_port *>(std::calloc(1, sizeof(vt_hba_port))));
    if (!port) {
        vt_err(fn, "(%u): mem alloc failed.", Device);
        return HBA_STATUS_ERROR;
    }
    const vt_drv_status st = vtfcapi_query_hbaport(pdb, port.get());
    if (st != EXT_STATUS_OK) {
        vt_err(fn, "(%u): query hba port failed. stat=%u", Device, static_cast<uint32_t>(st));
        return HBA_STATUS_ERROR;
    }
    const uint32_t disc_tgt_cnt = port->disc_tgt_cnt;
    vt_trace(fn, "(%u): received entry count=%u, found disc tgt cnt=%u", Device, room,
             disc_tgt_cnt);

    uint32_t count = 0;
    const HBA_STATUS counted = check_entries(Device, pdb, &count, true, out);
    // Without the LUN list the count falls back to the targets the port
    // has discovered.
    *number = counted == HBA_STATUS_OK ? count : disc_tgt_cnt;
    if (room == 0) {
        vt_err(fn, "(%u): received small entry size=%u", Device, room);
        vt_err(fn, "(%u): return total entry count=%u", Device, *number);
        return HBA_STATUS_ERROR_MORE_DATA;
    }
    uint32_t n = room;
    const HBA_STATUS ret = check_entries(Device, pdb, &n, false, out);
    if (ret == HBA_STATUS_ERROR_MORE_DATA)
        vt_err(fn, "(%u): buffer too small. entry count=%u actual count copied=%u", Device,
               *number, n);
    vt_trace(fn, "(%u): exiting. ret=%u", Device, ret);
    return ret;
}

HBA_STATUS vtfcapi_check_all_entries(HBA_HANDLE Device, vt_priv_db *pdb, HBA_UINT32 *entry_cnt,
                                     HBA_UINT32 /*tgt_cnt*/, HBA_UINT8 get_count_only,
                                     HBA_FCPTARGETMAPPING *pmapping)
{
    return check_entries(Device, pdb, entry_cnt, get_count_only != 0, {pmapping, nullptr});
}

HBA_STATUS vtfcapi_fcp_target_mapping(HBA_HANDLE Device, vt_priv_db *pdb, HBA_WWN /*hbaPortWWN*/,
                                      HBA_FCPTARGETMAPPING *pmapping)
{
    return vt_hba_target_mapping(Device, pdb, pmapping->NumberOfEntries,
                                 &pmapping->NumberOfEntries, {pmapping, nullptr});
}

extern "C" HBA_STATUS vthba_GetFcpTargetMapping(HBA_HANDLE Device, HBA_FCPTARGETMAPPING *mapping)
{
    return hba_port_call({.fn = __func__, .handle = Device, .args_ok = mapping != nullptr},
                         [&](const hba_frame &f, vt_priv_db *pdb) {
        const uint64_t h = hba_shown(f);
        const uint32_t room = mapping->NumberOfEntries;
        HBA_WWN unused{};
        const HBA_STATUS ret = vtfcapi_fcp_target_mapping(Device, pdb, unused, mapping);
        const uint32_t total = mapping->NumberOfEntries;
        vt_trace(f.fn, "(%u): found %u entries, copied %u entries.", h, total,
                 total < room ? total : room);
        if (ret != HBA_STATUS_OK && ret != HBA_STATUS_ERROR_MORE_DATA)
            vt_err(f.fn, "(%u): get fcp target mapping failed. ret=%u", h, ret);
        return hba_done(ret);
    });
}

extern "C" HBA_STATUS vthba_FcpTargetMappingV2(HBA_HANDLE Device, HBA_WWN /*hbaPortWWN*/,
                                               HBA_FCPTARGETMAPPINGV2 *pmapping)
{
    return hba_port_call({.fn = __func__, .handle = Device, .args_ok = pmapping != nullptr},
                         [&](const hba_frame &f, vt_priv_db *pdb) {
        const uint32_t room = pmapping->NumberOfEntries;
        // The total goes into the caller's record only when the mapping
        // was had: a failure leaves the record as it was.
        uint32_t total = 0;
        HBA_STATUS ret = vt_hba_target_mapping(Device, pdb, room, &total, {nullptr, pmapping});
        if (ret != HBA_STATUS_OK && ret != HBA_STATUS_ERROR_MORE_DATA) {
            vt_err(f.fn, "(%u): get FCP Target Mapping failed. ret=%u", hba_shown(f), ret);
            return hba_stop(ret);
        }
        pmapping->NumberOfEntries = total;
        if (room < total)
            ret = HBA_STATUS_ERROR_MORE_DATA;
        return hba_done(ret);
    });
}
