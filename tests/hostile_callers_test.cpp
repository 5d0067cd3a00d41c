// Hostile callers of the vendor API.  One table calls every exported
// function with null pointers in each pointer argument, handles -1, 0, 9999,
// INT_MIN and a closed one, and declared sizes of 0, one less than the call
// needs, exactly that and 0xFFFFFFFF, in three states of the library: before
// the first load, with ports open, and after the last close.  Every row
// states the code it expects.
//
// Caller buffers are exact-size mappings placed flush against an
// inaccessible page (with another one in front), so a call that reads or
// writes past the room the caller gave faults at that instruction, and the
// row fails with a message naming the buffer.  A buffer the row gives more
// room than the call needs (a declared size of 0xFFFFFFFF) is exactly the
// room the call needs: the library may touch at most the smaller of the two.
//
// A refused call leaves every caller buffer as it was and sends nothing to
// the driver.
//
// A last test reads the library's dynamic symbol table: every function the
// library exports must have rows here, so a new entry point cannot be left
// out of the table.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ct_requests.h"
#include "guarded_buffer.h"
#include "hostile_table.h"
#include "hxapi.h"
#include "loaded_host.h"
#include "unserved_entry_points.h"
#include "vt_channel.h"
#include "vt_lifecycle.h"
#include "vt_ports.h"
#include "vt_log.h"
#include "vtfcsim/host.h"

using nlohmann::json;

namespace {

// ================================================================ buffers

// Guarded buffers (tests/support/guarded_buffer.h).
using vtfctest::Guarded;
using vtfctest::install_fault_handler;

// The dimensions of a row (tests/support/hostile_table.h).
using vtfctest::hostile::Handle;
using vtfctest::hostile::kSizes;
using vtfctest::hostile::kStates;
using vtfctest::hostile::name_of;
using vtfctest::hostile::Port;
using vtfctest::hostile::Size;
using vtfctest::hostile::State;

// ================================================================ the host

// Instance 0: BIRCH2 function 0 (host 5), NVRAM and VPD kept by the driver.
// Instance 1: BIRCH2 function 1 (host 6): the port closed again while the
//             others stay open.
// Instance 2: FIR2 function 2 (host 7), converged: NVRAM and a 1 KiB VPD in
//             flash regions.
// Instance 3: FIR2 function 3 (host 8).
// Instance 4: NPIV virtual port (host 9) on instance 0.
constexpr uint32_t kInstances = 5;
constexpr int kClosedHandle = 2;

json hostile_host() {
    using vtfctest::hostile::host_port;
    return vtfctest::hostile::birch_fir_host(
        "hostile-callers",
        json::array({host_port(2, 7, "20:00:00:1b:7a:17:00:03", "21:00:00:1b:7a:17:00:03"),
                     host_port(3, 8, "20:00:00:1b:7a:17:00:04", "21:00:00:1b:7a:17:00:04")}));
}

// The states as the row names say them: "PortsOpen" with instance 1
// closed again, "AfterLastClose" once every port is closed (which unloads).
constexpr vtfctest::hostile::StateNames kStateNames{"BeforeLoad", "PortsOpen", "AfterLastClose"};
const Port kPorts[] = {Port::Birch, Port::Fir, Port::Vport};
const Handle kBadHandles[] = {Handle::Minus1, Handle::Zero, Handle::H9999, Handle::IntMin,
                              Handle::Closed};

// What the table knows about each port: its handle while open, the host
// number whose NVRAM and VPD stores it reaches (a virtual port reaches its
// parent's), where its NVRAM region and VPD live in the card's flash, and
// the room the VPD calls need.
struct PortFacts {
    int handle;
    uint64_t host_no;
    uint64_t store_host_no;
    const char *wwnn, *wwpn;
    bool config_in_flash;  // NVRAM and VPD are flash regions
    uint64_t nvram_flash;  // NVRAM_0 of the port's card
    uint64_t vpd_flash;    // the VPD region (flash-config cards)
    uint32_t vpd_size;
};
const PortFacts &facts(Port p) {
    static const PortFacts birch{1,     5, 5, "20:00:00:1b:7a:17:00:01", "21:00:00:1b:7a:17:00:01",
                                 false, 0x120200, 0, 512};
    static const PortFacts fir{3,    7, 7, "20:00:00:1b:7a:17:00:03", "21:00:00:1b:7a:17:00:03",
                               true, 0x3A0400, 0x3A0000, 1024};
    static const PortFacts vport{5,     9, 5, "20:00:00:1b:7a:17:80:01", "21:00:00:1b:7a:17:80:01",
                                 false, 0x120200, 0, 512};
    switch (p) {
    case Port::Birch: return birch;
    case Port::Fir: return fir;
    case Port::Vport: return vport;
    }
    return birch;
}

std::vector<uint8_t> wwn_bytes(const char *text) {
    std::vector<uint8_t> out;
    for (const char *p = text; *p;) {
        out.push_back(uint8_t(std::strtoul(p, nullptr, 16)));
        p += 2;
        if (*p == ':') ++p;
    }
    return out;
}

// ================================================================ rows

struct Row : vtfctest::hostile::RowBase {
    Size size = Size::Exact;
    uint32_t value = 0;   // the function's own scalar: instance, region, parameter, code
    uint32_t value2 = 0;  // a second one (HXXlateHXPErr's detail status)
    HX_UINT32 want = 0;   // the expected result
    HX_UINT32 alt = 0;    // also accepted where two faults meet (else == want)
    std::string text;     // HXGetErrorString: the expected text
    std::string label;    // name suffix for value rows
    bool port_named = true; // false: the function takes no handle

    std::string name() const {
        std::string n = head(kStateNames, port_named) + null_part();
        if (!label.empty()) n += "_" + label;
        else if (size != Size::Exact || (null_arg.empty() && handle == Handle::Valid))
            n += std::string("_") + name_of(size);
        return n;
    }
};

std::ostream &operator<<(std::ostream &os, const Row &r) { return os << r.name(); }

// Codes a row set needs.
constexpr HX_UINT32 OK = HXPGT_NONE;
constexpr HX_UINT32 BAD = HXPGT_INVALID_PARAMETER;
constexpr HX_UINT32 NOTFOUND = HXPGT_DEV_NOT_FOUND;
constexpr HX_UINT32 BADHANDLE = HXPGT_INVALID_HANDLE;
constexpr HX_UINT32 SMALL = HXPGT_BUFFER_TOO_SMALL;
constexpr HX_UINT32 BIG = HXPGT_OPT_ROM_SIZE_TOO_BIG;
constexpr HX_UINT32 UNSUPPORTED = HXPGT_COMMAND_NOT_SUPPORTED;
constexpr HX_UINT32 kVersion = 0x01020D00u;

// The codes of one function's size rows with ports open: per port, for
// declared sizes 0, one less than needed, exactly needed and 0xFFFFFFFF.
using SizeCodes = std::map<Port, std::array<HX_UINT32, 4>>;

struct Table {
    std::vector<Row> rows;

    Row base(const std::string &fn, State s) {
        Row r;
        r.fn = fn;
        r.state = s;
        r.port_named = fn != "HXXlateHXPErr" && fn != "HXGetErrorString" &&
                       fn != "HXGetNumberOfAdapters" && fn != "HXOpenDevice" &&
                       fn != "HXGetVersion";
        return r;
    }
    // Handles that name no open port, in every state: the function's
    // stale-handle code; buffers and sizes otherwise valid.
    void handles(const std::string &fn, HX_UINT32 stale) {
        for (State s : kStates)
            for (Handle h : kBadHandles) {
                Row r = base(fn, s);
                r.handle = h;
                r.want = r.alt = stale;
                rows.push_back(r);
            }
    }
    // Each pointer argument null, on each port.  Before the load and after
    // the last close the port's handle is stale as well: either refusal is
    // sound there.
    void nulls(const std::string &fn, const std::vector<std::string> &args, HX_UINT32 code,
               HX_UINT32 stale) {
        for (State s : kStates)
            for (Port p : kPorts)
                for (const std::string &a : args) {
                    Row r = base(fn, s);
                    r.port = p;
                    r.null_arg = a;
                    r.want = s == State::Loaded ? code : stale;
                    r.alt = code;
                    rows.push_back(r);
                }
    }
    // Declared sizes, on each port; with the port's handle stale (before
    // the load, after the last close) the stale code, or the size's own
    // refusal where the size is refused too.
    void sizes(const std::string &fn, const SizeCodes &codes, HX_UINT32 stale) {
        for (State s : kStates)
            for (Port p : kPorts)
                for (int i = 0; i < 4; ++i) {
                    Row r = base(fn, s);
                    r.port = p;
                    r.size = kSizes[i];
                    const HX_UINT32 open_code = codes.at(p)[size_t(i)];
                    r.want = s == State::Loaded ? open_code : stale;
                    r.alt = s == State::Loaded || open_code == OK ? r.want : open_code;
                    rows.push_back(r);
                }
    }
    // The call on a valid handle of each port, in every state (the handle is
    // stale before the load and after the last close).
    void valid(const std::string &fn, HX_UINT32 stale) {
        for (State s : kStates)
            for (Port p : kPorts) {
                Row r = base(fn, s);
                r.port = p;
                r.want = r.alt = s == State::Loaded ? OK : stale;
                rows.push_back(r);
            }
    }
    // One row of a function's own scalar in every state.
    void value(const std::string &fn, const std::string &label, uint32_t v, HX_UINT32 open_want,
               HX_UINT32 other_want, Port p = Port::Birch) {
        for (State s : kStates) {
            Row r = base(fn, s);
            r.port = p;
            r.label = label;
            r.value = v;
            r.want = r.alt = s == State::Loaded ? open_want : other_want;
            rows.push_back(r);
        }
    }
};

// The NVRAM region code of the three ports (NVRAM_0: function 0 of the
// BIRCH2, the even function 2 of the FIR2, the virtual port's parent).
constexpr uint32_t kNvramRegion = HXP_OPT_ROM_REGION_NVRAM_0;

// Entry points that serve nothing, each called with handle `d` and `p` in
// every pointer argument (scalars all ones): the shared list and the
// virtual-port calls of the older interface.
using UnservedCall = std::function<HX_UINT32(int d, void *p)>;
const std::map<std::string, UnservedCall> &unserved_calls() {
    using U8 = HX_UINT8 *;
    constexpr HX_UINT32 M = 0xFFFFFFFFu;
    static const std::map<std::string, UnservedCall> m = [] {
        std::map<std::string, UnservedCall> out = {
            {"HXCreateVport", [](int d, void *p) { return HXCreateVport(d, U8(p), U8(p), M, static_cast<HX_UINT32 *>(p)); }},
            {"HXDeleteVport", [](int d, void *) { return HXDeleteVport(d, M); }},
            {"HXVportGetinfo", [](int d, void *p) { return HXVportGetinfo(d, M, static_cast<VPORT_INFO *>(p)); }},
        };
        for (const vtfctest::UnservedEntryPoint &u : vtfctest::unserved_entry_points())
            out.emplace(u.name, u.call);
        return out;
    }();
    return m;
}

std::vector<Row> build_table() {
    Table t;

    // ---- status translation and texts: no handle, no pointer argument.
    for (State s : kStates) {
        struct Xl {
            const char *label;
            uint32_t stat, dstat;
            HX_UINT32 want;
        };
        for (const Xl &x : {Xl{"Ok", EXT_STATUS_OK, 0xFFFFFFFFu, OK},
                            Xl{"StatMax", 0xFFFFFFFFu, 0, HXPGT_UNKNOWN},
                            Xl{"StatIntMin", 0x80000000u, 0, HXPGT_UNKNOWN},
                            Xl{"Stat9999", 9999, 0, HXPGT_UNKNOWN},
                            Xl{"ScsiDetailMax", EXT_STATUS_SCSI_STATUS, 0xFFFFFFFFu,
                               HXPGT_SCSISTAT_UNKNOWN}}) {
            Row r = t.base("HXXlateHXPErr", s);
            r.label = x.label;
            r.value = x.stat;
            r.value2 = x.dstat;
            r.want = r.alt = x.want;
            t.rows.push_back(r);
        }
        struct Es {
            const char *label;
            uint32_t code;
            const char *text;
        };
        for (const Es &e : {Es{"Max", 0xFFFFFFFFu, "Unknown Error ffffffffh."},
                            Es{"IntMin", 0x80000000u, "Unknown Error 80000000h."},
                            Es{"Unassigned", 0x20000FFFu, "Unknown Error 20000fffh."},
                            Es{"Code9999", 9999, "System Error 9999."},
                            Es{"LargestSystem", 0x1FFFFFFFu, "System Error 536870911."},
                            Es{"None", 0, "No error"}}) {
            Row r = t.base("HXGetErrorString", s);
            r.label = e.label;
            r.value = e.code;
            r.text = e.text;
            t.rows.push_back(r);
        }
    }

    // ---- sessions.
    for (State s : kStates) {
        Row r = t.base("HXGetNumberOfAdapters", s);
        r.label = "Count";
        r.want = r.alt = kInstances;
        t.rows.push_back(r);
    }
    // Open takes an instance number: absurd ones are not found (and the
    // caller's handle is not written); a valid one, or the closed port's,
    // opens.
    t.value("HXOpenDevice", "InstanceMinus1", 0xFFFFFFFFu, NOTFOUND, NOTFOUND);
    t.value("HXOpenDevice", "Instance9999", 9999, NOTFOUND, NOTFOUND);
    t.value("HXOpenDevice", "InstanceIntMin", 0x80000000u, NOTFOUND, NOTFOUND);
    t.value("HXOpenDevice", "InstancePastLast", kInstances, NOTFOUND, NOTFOUND);
    t.value("HXOpenDevice", "InstanceOfClosedPort", kClosedHandle - 1, OK, OK);
    for (Port p : kPorts)
        t.value("HXOpenDevice", std::string("InstanceOf") + name_of(p),
                uint32_t(facts(p).handle - 1), OK, OK, p);
    for (State s : kStates) {
        Row r = t.base("HXOpenDevice", s);
        r.null_arg = "Device";
        r.label = "Instance0";
        r.want = r.alt = BAD;
        t.rows.push_back(r);
    }
    // Closing a handle that is not open is a stale handle, also when
    // nothing at all is open.
    t.handles("HXCloseDevice", NOTFOUND);
    t.valid("HXCloseDevice", NOTFOUND);

    // Version: no handle; the text and its NUL are 14 bytes.
    for (State s : kStates)
        for (Size z : kSizes) {
            Row r = t.base("HXGetVersion", s);
            r.size = z;
            r.want = r.alt = kVersion;
            t.rows.push_back(r);
            r.null_arg = "pVersion";
            t.rows.push_back(r);
        }

    // ---- properties: fixed-size records.
    struct Prop {
        const char *fn;
        HX_UINT32 stale;
    };
    for (const Prop &p : {Prop{"HXGetHbaDeviceNodeProperty", BADHANDLE},
                          Prop{"HXGetHbaDevicePortProperty", BADHANDLE},
                          Prop{"HXGetHbaDeviceChipProperty", NOTFOUND},
                          Prop{"HXGetHbaDeviceDriverProperty", NOTFOUND},
                          Prop{"HXGetHbaDeviceFirmwareProperty", NOTFOUND}}) {
        t.handles(p.fn, p.stale);
        t.nulls(p.fn, {"Record"}, BAD, p.stale);
        t.valid(p.fn, p.stale);
    }

    // ---- flash.  The layout's size is the number of Region slots the
    // caller provides; the region read's is the buffer size (the NVRAM
    // region, 512 bytes).
    t.handles("HXGetOptionRomLayout", NOTFOUND);
    t.nulls("HXGetOptionRomLayout", {"pLayout"}, BAD, NOTFOUND);
    {
        const std::array<HX_UINT32, 4> c{SMALL, SMALL, OK, OK};
        t.sizes("HXGetOptionRomLayout", {{Port::Birch, c}, {Port::Fir, c}, {Port::Vport, c}},
                NOTFOUND);
    }
    t.handles("HXGetOptionRomEx", NOTFOUND);
    // A null buffer of the region's size fails the flash read itself, and
    // every failed read is reported as HXPGT_UNKNOWN.
    t.nulls("HXGetOptionRomEx", {"pBuffer"}, HXPGT_UNKNOWN, NOTFOUND);
    {
        const std::array<HX_UINT32, 4> c{SMALL, SMALL, OK, OK};
        t.sizes("HXGetOptionRomEx", {{Port::Birch, c}, {Port::Fir, c}, {Port::Vport, c}},
                NOTFOUND);
    }
    t.value("HXGetOptionRomEx", "RegionMax", 0xFFFFFFFFu, HXPGT_INVALID_REQUEST, NOTFOUND);
    t.value("HXGetOptionRomEx", "Region0x1FF", 0x1FF, HXPGT_INVALID_REQUEST, NOTFOUND);
    t.value("HXGetOptionRomEx", "RegionNone", HXP_OPT_ROM_REGION_NONE, HXPGT_INVALID_REQUEST,
            NOTFOUND);

    // ---- option ROM update, on the NVRAM region (512 bytes): the careful
    // call does not write NVRAM and refuses FIR cards; the plain call
    // writes it.  A null buffer or a size of 0 is refused first; a smaller
    // buffer is written at the region's start.
    for (const char *fn : {"HXUpdateOptionRomEx", "HXUpdateOptionRomEx2"}) {
        t.handles(fn, NOTFOUND);
        t.nulls(fn, {"pBuffer"}, BAD, NOTFOUND);
        t.value(fn, "RegionMax", 0xFFFFFFFFu, HXPGT_UNKNOWN, NOTFOUND);
        t.value(fn, "Region0x1FF", 0x1FF, HXPGT_UNKNOWN, NOTFOUND);
    }
    t.sizes("HXUpdateOptionRomEx",
            {{Port::Birch, {BAD, BAD, BAD, BIG}},
             {Port::Fir, {BAD, UNSUPPORTED, UNSUPPORTED, UNSUPPORTED}},
             {Port::Vport, {BAD, UNSUPPORTED, UNSUPPORTED, UNSUPPORTED}}},
            NOTFOUND);
    t.sizes("HXUpdateOptionRomEx2",
            {{Port::Birch, {BAD, OK, OK, BIG}},
             {Port::Fir, {BAD, OK, OK, BIG}},
             {Port::Vport, {BAD, UNSUPPORTED, UNSUPPORTED, UNSUPPORTED}}},
            NOTFOUND);

    // ---- VPD: the size is *pBufferSize; 512 bytes, 1 KiB on the FIR2.
    t.handles("HXGetVpd", NOTFOUND);
    t.nulls("HXGetVpd", {"pBuffer", "pBufferSize"}, BAD, NOTFOUND);
    {
        const std::array<HX_UINT32, 4> c{BAD, OK, OK, OK};
        t.sizes("HXGetVpd", {{Port::Birch, c}, {Port::Fir, c}, {Port::Vport, c}}, NOTFOUND);
    }
    // Only the driver-kept VPD of a physical port can be written, at most
    // 512 bytes.
    t.handles("HXUpdateVpd", NOTFOUND);
    t.nulls("HXUpdateVpd", {"pBuffer", "pBufferSize"}, BAD, NOTFOUND);
    t.sizes("HXUpdateVpd",
            {{Port::Birch, {BAD, OK, OK, BAD}},
             {Port::Fir, {BAD, UNSUPPORTED, UNSUPPORTED, UNSUPPORTED}},
             {Port::Vport, {BAD, UNSUPPORTED, UNSUPPORTED, UNSUPPORTED}}},
            NOTFOUND);

    // ---- NVRAM: 512 bytes.  Reads cut a larger size to 512.
    t.handles("HXGetNVRam", NOTFOUND);
    t.nulls("HXGetNVRam", {"pBuffer"}, BAD, NOTFOUND);
    {
        const std::array<HX_UINT32, 4> c{BAD, OK, OK, OK};
        t.sizes("HXGetNVRam", {{Port::Birch, c}, {Port::Fir, c}, {Port::Vport, c}}, NOTFOUND);
    }
    // A driver-kept NVRAM takes at most its first 512 bytes; a flash NVRAM
    // must be the region exactly, and a refused image is left as it was.
    t.handles("HXUpdateNVRam", NOTFOUND);
    t.nulls("HXUpdateNVRam", {"pBuffer"}, BAD, NOTFOUND);
    t.sizes("HXUpdateNVRam",
            {{Port::Birch, {BAD, OK, OK, OK}},
             {Port::Fir, {BAD, SMALL, OK, BIG}},
             {Port::Vport, {BAD, UNSUPPORTED, UNSUPPORTED, UNSUPPORTED}}},
            NOTFOUND);

    // Parameters of a caller-held 512-byte image (the port's own NVRAM).
    // HXGetVariableValue answers the value itself: the port-name bytes are
    // the port's WWPN; a parameter the layout does not have, or a null
    // image, is 0; an unknown device HXPGT_DEV_NOT_FOUND.
    const std::vector<uint8_t> wwpn = wwn_bytes(facts(Port::Birch).wwpn);
    t.handles("HXGetVariableValue", NOTFOUND);
    t.nulls("HXGetVariableValue", {"pNVRam"}, 0, NOTFOUND);
    t.value("HXGetVariableValue", "PortName0", NVRAMVarPortName0, wwpn[0], NOTFOUND);
    t.value("HXGetVariableValue", "PortName7", NVRAMVarPortName7, wwpn[7], NOTFOUND);
    t.value("HXGetVariableValue", "ParamEnd", NVRAMVarEnd, 0, NOTFOUND);
    t.value("HXGetVariableValue", "ParamMax", 0xFFFFFFFFu, 0, NOTFOUND);
    t.handles("HXSetVariableValue", NOTFOUND);
    t.nulls("HXSetVariableValue", {"pNVRam"}, BAD, NOTFOUND);
    t.value("HXSetVariableValue", "PortName0", NVRAMVarPortName0, OK, NOTFOUND);
    t.value("HXSetVariableValue", "ParamEnd", NVRAMVarEnd, BAD, NOTFOUND);
    t.value("HXSetVariableValue", "ParamMax", 0xFFFFFFFFu, BAD, NOTFOUND);

    // ---- converged-adapter data and Corra management.  Before the load and
    // after the last close the converged interface is not registered: that
    // refusal comes before the handle is looked at.
    constexpr HX_UINT32 NOCNA = HXPGT_INVALID_REQUEST;
    for (const char *fn : {"HXGetCnaPortData", "HXCorraMgt"})
        for (State s : kStates)
            for (Handle h : kBadHandles) {
                Row r = t.base(fn, s);
                r.handle = h;
                r.want = r.alt = s == State::Loaded ? NOTFOUND : NOCNA;
                t.rows.push_back(r);
            }
    t.nulls("HXGetCnaPortData", {"pCnaPortData", "pCnaPortDataSize"}, BAD, BAD);
    {
        // DCBX: the whole block is 4,096 bytes.
        const std::array<HX_UINT32, 4> grove{SMALL, OK, OK, OK};
        const std::array<HX_UINT32, 4> fc{UNSUPPORTED, UNSUPPORTED, UNSUPPORTED, UNSUPPORTED};
        t.sizes("HXGetCnaPortData", {{Port::Birch, fc}, {Port::Fir, grove}, {Port::Vport, fc}},
                NOCNA);
        // The identity: exactly 128 bytes.
        const std::array<HX_UINT32, 4> id{BAD, BAD, OK, BAD};
        for (State s : kStates)
            for (Port p : kPorts)
                for (int i = 0; i < 4; ++i) {
                    Row r = t.base("HXGetCnaPortData", s);
                    r.port = p;
                    r.size = kSizes[i];
                    r.value = READ_CNA_GET_ID_DATA;
                    r.label = std::string("Id") + name_of(kSizes[i]);
                    const HX_UINT32 open_code = p == Port::Fir ? id[size_t(i)] : UNSUPPORTED;
                    r.want = s == State::Loaded ? open_code : NOCNA;
                    r.alt = r.want;
                    t.rows.push_back(r);
                }
    }
    t.nulls("HXCorraMgt", {"pParameters"}, BAD, BAD);
    t.nulls("HXCorraMgt", {"pDataBytes"}, BAD, NOCNA);
    t.sizes("HXCorraMgt",
            {{Port::Birch, {BAD, UNSUPPORTED, UNSUPPORTED, UNSUPPORTED}},
             {Port::Fir, {BAD, SMALL, OK, OK}},
             {Port::Vport, {BAD, UNSUPPORTED, UNSUPPORTED, UNSUPPORTED}}},
            NOCNA);

    // ---- entry points not served: the same code whatever they are given,
    // in every state.
    for (const auto &kv : unserved_calls()) {
        for (State s : kStates) {
            for (Handle h : kBadHandles) {
                Row r = t.base(kv.first, s);
                r.handle = h;
                r.want = r.alt = UNSUPPORTED;
                t.rows.push_back(r);
            }
            for (Port p : kPorts)
                for (const char *null_arg : {"", "All"}) {
                    Row r = t.base(kv.first, s);
                    r.port = p;
                    r.null_arg = null_arg;
                    r.want = r.alt = UNSUPPORTED;
                    t.rows.push_back(r);
                }
        }
    }

    // ---- hardware diagnostics (SFP, temperature, beacon, SerDes).  The
    // table's cards are a BIRCH2 and a FIR2: the SerDes registers (CEDAR1,
    // DOGWOOD, HAZEL1) are not theirs.
    t.handles("HXGetSFPData", NOTFOUND);
    t.nulls("HXGetSFPData", {"pBuffer"}, BAD, NOTFOUND);
    {
        const std::array<HX_UINT32, 4> c{SMALL, SMALL, OK, OK};
        t.sizes("HXGetSFPData", {{Port::Birch, c}, {Port::Fir, c}, {Port::Vport, c}}, NOTFOUND);
    }
    // Raw module reads of one 256-byte page: a size of 0xFFFFFFFF asks
    // 0xFFFF bytes, which the module refuses past its page.
    t.handles("HXReadSFPData", NOTFOUND);
    t.nulls("HXReadSFPData", {"pBuffer"}, BAD, NOTFOUND);
    {
        const HX_UINT32 past = HXXlateHXPErr(EXT_STATUS_INVALID_PARAM, 0);
        const std::array<HX_UINT32, 4> c{OK, OK, OK, past};
        t.sizes("HXReadSFPData", {{Port::Birch, c}, {Port::Fir, c}, {Port::Vport, c}}, NOTFOUND);
    }
    t.handles("HXWriteSFPData", NOTFOUND);
    t.nulls("HXWriteSFPData", {"pBuffer"}, BAD, NOTFOUND);
    for (Port p : kPorts) t.value("HXWriteSFPData", "UserArea", 8, OK, NOTFOUND, p);
    t.handles("HXGetBoardTemp", NOTFOUND);
    t.nulls("HXGetBoardTemp", {"ptemp"}, BAD, NOTFOUND);
    {
        const std::array<HX_UINT32, 4> c{SMALL, SMALL, OK, OK};
        t.sizes("HXGetBoardTemp", {{Port::Birch, c}, {Port::Fir, c}, {Port::Vport, c}}, NOTFOUND);
    }
    t.handles("HXGetBeaconControl", NOTFOUND);
    t.nulls("HXGetBeaconControl", {"pUpdateMode"}, BAD, NOTFOUND);
    t.valid("HXGetBeaconControl", NOTFOUND);
    t.handles("HXUpdateBeaconControl", NOTFOUND);
    t.value("HXUpdateBeaconControl", "On", HXPGT_BEACON_ON, OK, NOTFOUND, Port::Birch);
    t.value("HXUpdateBeaconControl", "On", HXPGT_BEACON_ON, OK, NOTFOUND, Port::Fir);
    t.value("HXUpdateBeaconControl", "On", HXPGT_BEACON_ON, UNSUPPORTED, NOTFOUND, Port::Vport);
    t.value("HXUpdateBeaconControl", "ModeMax", 0xFFFFFFFFu,
            HXXlateHXPErr(EXT_STATUS_INVALID_PARAM, EXT_DSTATUS_REQUEST_LEN), NOTFOUND);
    for (const char *fn : {"HXGetFCSerDesRegister", "HXSetFCSerDesRegister",
                           "HXGetFCSerDesRegisterEx", "HXSetFCSerDesRegisterEx"}) {
        t.handles(fn, NOTFOUND);
        if (std::string(fn).find("Get") != std::string::npos)
            t.nulls(fn, {"pData"}, BAD, NOTFOUND);
        for (Port p : kPorts) t.value(fn, "AddrMax", 0xFFFFFFFFu, UNSUPPORTED, NOTFOUND, p);
    }
    // The parameter block (4096 bytes) of a BIRCH; a larger room is cut.
    t.handles("HXReadSerdesParams", NOTFOUND);
    t.nulls("HXReadSerdesParams", {"pserdes"}, BAD, NOTFOUND);
    t.sizes("HXReadSerdesParams",
            {{Port::Birch, {BAD, OK, OK, OK}},
             {Port::Fir, {UNSUPPORTED, UNSUPPORTED, UNSUPPORTED, UNSUPPORTED}},
             {Port::Vport, {BAD, OK, OK, OK}}},
            NOTFOUND);

    // ---- statistics, loopback, trace and dump.
    t.handles("HXGetStatistics", NOTFOUND);
    t.nulls("HXGetStatistics", {"pStatistics"}, BAD, NOTFOUND);
    t.valid("HXGetStatistics", NOTFOUND);
    for (const char *fn : {"HXGetStatisticsFC", "HXGetPortStatisticsFC"}) {
        t.handles(fn, NOTFOUND);
        t.nulls(fn, {"pTargetAddr", "pStatistics"}, BAD, NOTFOUND);
        t.valid(fn, NOTFOUND);
        t.value(fn, "NodeAddress", HXPGT_ADDRESSTYPE_NODE, BAD, NOTFOUND);
    }
    for (const char *fn : {"HXRunDiagLoopbackEx", "HXRunDiagLoopback"}) {
        t.handles(fn, BADHANDLE);
        t.nulls(fn, {"pTxBuffer", "pRxBuffer", "pLoopbackStatus"}, BAD, BADHANDLE);
        t.valid(fn, BADHANDLE);
    }
    t.value("HXRunDiagLoopbackEx", "Size65537", 65537, BAD, BAD);
    t.value("HXRunDiagLoopbackEx", "SizeMax", 0xFFFFFFFFu, BAD, BAD);
    // The trace buffer (at least 192 KiB) is checked before the handle.
    t.handles("HXGetTraceBuffer", BADHANDLE);
    t.nulls("HXGetTraceBuffer", {"buffer", "size"}, BAD, BAD);
    t.sizes("HXGetTraceBuffer",
            {{Port::Birch, {BAD, SMALL, OK, OK}},
             {Port::Fir, {BAD, SMALL, UNSUPPORTED, UNSUPPORTED}},
             {Port::Vport, {BAD, SMALL, OK, OK}}},
            BADHANDLE);
    // The simulated dump is 0x28000 bytes; a virtual port has none.
    t.handles("HXGetFwDump", BADHANDLE);
    t.nulls("HXGetFwDump", {"pBuffer", "BufferSize"}, BAD, BADHANDLE);
    t.sizes("HXGetFwDump",
            {{Port::Birch, {SMALL, SMALL, OK, OK}},
             {Port::Fir, {SMALL, SMALL, OK, OK}},
             {Port::Vport,
              {HXPGT_INVALID_REQUEST, HXPGT_INVALID_REQUEST, HXPGT_INVALID_REQUEST,
               HXPGT_INVALID_REQUEST}}},
            BADHANDLE);

    // ---- QoS: CEDAR1, DOGWOOD and GINKGO1 only; the configuration is
    // checked before the handle.
    for (const char *fn : {"HXSetQoS", "HXGetQoS"}) {
        t.handles(fn, NOTFOUND);
        t.nulls(fn, {"pQoS"}, BAD, BAD);
        for (Port p : kPorts) t.value(fn, "OneEntry", 1, UNSUPPORTED, NOTFOUND, p);
    }
    t.value("HXGetQoS", "NoRoom", 0, BAD, BAD);

    // ---- fabric passthrough: a name server GID_FT with a 256-byte answer
    // room.  Bad buffers and sizes are refused before the handle is looked
    // at, in every state.
    t.handles("HXSendCTPassThru", NOTFOUND);
    t.nulls("HXSendCTPassThru", {"pReqBuffer", "pRespBuffer"}, BAD, NOTFOUND);
    t.valid("HXSendCTPassThru", NOTFOUND);
    t.value("HXSendCTPassThru", "RequestBeyondLengthField", 65536, BAD, BAD);
    // ECHO of 8 bytes to a port name no remote port has: the driver's
    // answer translated.
    t.handles("HXSendElsEcho", NOTFOUND);
    t.nulls("HXSendElsEcho", {"pTargetAddr", "pReqData", "pRespData", "pRespDataSize"}, BAD,
            NOTFOUND);
    t.value("HXSendElsEcho", "UnknownTarget", 8, HXXlateHXPErr(EXT_STATUS_DEV_NOT_FOUND, 0),
            NOTFOUND);
    t.value("HXSendElsEcho", "DataBeyondLengthField", 65500, BAD, BAD);
    t.value("HXSendElsEcho", "DataSizeWraps", 0xFFFFFFF0u, BAD, BAD);

    // ---- events.  Reads refuse while the port's events are not enabled.
    for (const char *fn : {"HXEnableAen", "HXDisableAen"}) {
        t.handles(fn, BADHANDLE);
        t.valid(fn, BADHANDLE);
    }
    for (const char *fn : {"HXGetAen", "HXGetAenDetail"}) {
        t.handles(fn, BADHANDLE);
        t.nulls(fn, {"pAEvents", "pAEventCount"}, BAD, BADHANDLE);
        t.value(fn, "NotEnabled", 0, HXPGT_INVALID_REQUEST, BADHANDLE);
    }

    // ---- SCSI passthrough.  The size is the response buffer's: 36 bytes
    // of standard INQUIRY data (the passthrough sends INQUIRY too), the 8
    // of READ CAPACITY, the 24 of a REPORT LUNS list of LUNs 0 and 1.  The
    // virtual port sees no targets: the driver answers "not found".
    {
        const char *const scsi[] = {"HXSendScsiPassThru",        "HXSendScsiPassThruFC",
                                    "HXSendScsiInquiryCmd",      "HXSendScsiInquiryCmdFC",
                                    "HXSendScsiReadCapacityCmd", "HXSendScsiReadCapacityCmdFC",
                                    "HXSendScsiReportLunsCmd",   "HXSendScsiReportLunsCmdFC"};
        for (const char *fn : scsi) {
            const std::string f = fn;
            const bool fc = f.size() > 2 && f.compare(f.size() - 2, 2, "FC") == 0;
            const bool passthru = f.find("PassThru") != std::string::npos;
            t.handles(f, BADHANDLE);
            t.nulls(f, {fc ? "pDestAddr" : "pTargetInfo", passthru ? "pCdbBuf" : "pResp"}, BAD,
                    BADHANDLE);
            const std::array<HX_UINT32, 4> ok{OK, OK, OK, OK};
            const std::array<HX_UINT32, 4> none{NOTFOUND, NOTFOUND, NOTFOUND, NOTFOUND};
            t.sizes(f, {{Port::Birch, ok}, {Port::Fir, ok}, {Port::Vport, none}}, BADHANDLE);
        }
        // A null sense buffer with a size is none; a CDB over 16 bytes and
        // both data buffers are refused before anything is sent.
        t.value("HXSendScsiPassThru", "NullSenseWithSize", 0, OK, BADHANDLE);
        t.value("HXSendScsiPassThruFC", "NullSenseWithSize", 0, OK, BADHANDLE);
        t.value("HXSendScsiPassThru", "Cdb17", 17, BAD, BADHANDLE);
        t.value("HXSendScsiPassThruFC", "Cdb17", 17, BAD, BADHANDLE);
        t.value("HXSendScsiPassThru", "CdbMax", 0xFFFFFFFFu, BAD, BADHANDLE);
        t.value("HXSendScsiPassThruFC", "CdbMax", 0xFFFFFFFFu, BAD, BADHANDLE);
        t.value("HXSendScsiPassThru", "BothBuffers", 0, BAD, BADHANDLE);
        t.value("HXSendScsiPassThruFC", "BothBuffers", 0, BAD, BADHANDLE);
        t.value("HXSendScsiInquiryCmdFC", "AddressTypeNode", HXPGT_ADDRESSTYPE_NODE, BAD,
                BADHANDLE);
        t.value("HXSendScsiReportLunsCmdFC", "AddressTypeMax", 0xFFFF, BAD, BADHANDLE);
    }

    // ---- discovered ports and targets, the port database, iDMA.  The
    // BIRCH2 and FIR2 ports see two targets each, the virtual port none
    // (the driver's "not found").  The database's size is the list's bytes:
    // 300 + 292 for two devices.
    {
        t.handles("HXGetDiscPortProperty", BADHANDLE);
        t.nulls("HXGetDiscPortProperty", {"Record"}, BAD, BADHANDLE);
        t.handles("HXGetDiscTargetProperty", NOTFOUND);
        t.nulls("HXGetDiscTargetProperty", {"Record"}, BAD, NOTFOUND);
        struct Disc {
            const char *fn;
            HX_UINT32 stale;
        };
        for (const Disc &d : {Disc{"HXGetDiscPortProperty", BADHANDLE},
                              Disc{"HXGetDiscTargetProperty", NOTFOUND}}) {
            t.value(d.fn, "Index0", 0, OK, d.stale, Port::Birch);
            t.value(d.fn, "Index1", 1, OK, d.stale, Port::Fir);
            t.value(d.fn, "Index0", 0, NOTFOUND, d.stale, Port::Vport);
            t.value(d.fn, "Index0xFFFF", 0xFFFF, NOTFOUND, d.stale);
            t.value(d.fn, "Index0x10000", 0x10000, NOTFOUND, d.stale);
            t.value(d.fn, "IndexMax", 0xFFFFFFFFu, NOTFOUND, d.stale);
        }
        t.handles("HXGetPortDatabase", NOTFOUND);
        t.nulls("HXGetPortDatabase", {"pDeviceInfo"}, BAD, NOTFOUND);
        const std::array<HX_UINT32, 4> two{SMALL, SMALL, OK, OK};
        t.sizes("HXGetPortDatabase",
                {{Port::Birch, two}, {Port::Fir, two}, {Port::Vport, {SMALL, OK, OK, OK}}},
                NOTFOUND);
        t.value("HXGetPortDatabase", "Size7", 7, SMALL, NOTFOUND);
        t.value("HXGetPortDatabase", "Size8", 8, SMALL, NOTFOUND);
        t.value("HXGetPortDatabase", "Size299", 299, SMALL, NOTFOUND);

        for (const char *fn : {"HXGetTargetIDMALinkSpeed", "HXSetTargetIDMALinkSpeed"}) {
            t.handles(fn, NOTFOUND);
            t.nulls(fn,
                    std::string(fn) == "HXGetTargetIDMALinkSpeed"
                        ? std::vector<std::string>{"pTargetAddr", "pIDMALinkSpeed"}
                        : std::vector<std::string>{"pTargetAddr"},
                    BAD, NOTFOUND);
            t.value(fn, "Speed8", 8, OK, NOTFOUND, Port::Birch);
            t.value(fn, "Speed8", 8, UNSUPPORTED, NOTFOUND, Port::Fir); // no iDMA on a FIR
            t.value(fn, "Speed8", 8, NOTFOUND, NOTFOUND, Port::Vport);
            t.value(fn, "AddressTypeNode", HXPGT_ADDRESSTYPE_NODE, BAD, NOTFOUND);
            t.value(fn, "AddressTypeMax", 0xFFFF, BAD, NOTFOUND);
        }
        t.value("HXSetTargetIDMALinkSpeed", "Speed16", 16, OK, NOTFOUND);
        t.value("HXSetTargetIDMALinkSpeed", "Speed3", 3, BAD, NOTFOUND);
        t.value("HXSetTargetIDMALinkSpeed", "SpeedMax", 0xFFFFFFFFu, BAD, NOTFOUND);
        t.value("HXSetTargetIDMALinkSpeed", "Speed3", 3, UNSUPPORTED, NOTFOUND, Port::Fir);
    }

    return t.rows;
}

const std::vector<Row> &table() {
    static const std::vector<Row> rows = build_table();
    return rows;
}

// ================================================================ fixture

class HostileCallers : public vtfctest::hostile::TableFixture<Row> {
public:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(set_up(hostile_host()));
        enter(GetParam().state);
    }

    void enter(State s) {
        if (s != State::BeforeLoad) {
            for (uint32_t i = 0; i < kInstances; ++i) {
                int d = 0;
                ASSERT_EQ(HXOpenDevice(i, &d), OK) << "instance " << i;
                ASSERT_EQ(d, int(i + 1));
            }
            if (s == State::Loaded) {
                ASSERT_EQ(HXCloseDevice(kClosedHandle), OK);
            } else {
                for (uint32_t i = 0; i < kInstances; ++i)
                    ASSERT_EQ(HXCloseDevice(int(i + 1)), OK);
                ASSERT_EQ(load_library_done, 0) << "the last close unloads";
            }
        }
        host->clear_requests();
    }

    int handle() const {
        const Row &r = GetParam();
        return int(vtfctest::hostile::handle_value(r.handle, facts(r.port).handle, kClosedHandle));
    }

    // The declared size and the room given for a call that needs `need`.
    uint32_t declared(uint32_t need) const {
        return vtfctest::hostile::declared_size(GetParam().size, need);
    }
    size_t room(uint32_t need) const { return vtfctest::hostile::room_for(declared(need), need); }

    // The expected code, and for a refusal: every buffer as it was and no
    // request sent to the driver.
    void expect_code(HX_UINT32 got) const {
        const Row &r = GetParam();
        if (r.want == r.alt)
            EXPECT_EQ(got, r.want) << std::hex << "got 0x" << got << ", want 0x" << r.want;
        else
            EXPECT_TRUE(got == r.want || got == r.alt)
                << std::hex << "got 0x" << got << ", want 0x" << r.want << " or 0x" << r.alt;
    }
    void expect_refusal_untouched(HX_UINT32 got, std::initializer_list<const Guarded *> bufs) {
        if (got == OK) return;
        for (const Guarded *b : bufs)
            if (b) {
                EXPECT_TRUE(b->unchanged())
                    << "a refused call changed the caller's buffer at "
                    << (b->changed().empty() ? std::string("its front slack")
                                             : "byte " + std::to_string(b->changed()[0]) +
                                                   " (" + std::to_string(b->changed().size()) +
                                                   " bytes)");
            }
        expect_requests({}); // a refused call never reaches the driver
    }

    std::vector<uint8_t> store(const std::string &which, uint64_t host_no, uint64_t address,
                               size_t len) {
        return vtfctest::read_store(*host, which, host_no, address, len);
    }
    // The port's NVRAM and VPD as the simulated hardware holds them.
    std::vector<uint8_t> nvram_now(Port p) {
        const PortFacts &f = facts(p);
        return f.config_in_flash ? store("flash", f.host_no, f.nvram_flash, 512)
                                 : store("nvram", f.store_host_no, 0, 512);
    }
    std::vector<uint8_t> vpd_now(Port p) {
        const PortFacts &f = facts(p);
        return f.config_in_flash ? store("flash", f.host_no, f.vpd_flash, f.vpd_size)
                                 : store("vpd", f.store_host_no, 0, f.vpd_size);
    }
    static std::vector<uint8_t> prefix(const std::vector<uint8_t> &v, size_t n) {
        return {v.begin(), v.begin() + std::min(n, v.size())};
    }
};

// ================================================================ runners

// Each runner makes one call as its row says and checks what it did.

void run_xlate(HostileCallers &t, const Row &r) {
    t.expect_code(HXXlateHXPErr(r.value, r.value2));
}

void run_error_string(HostileCallers &, const Row &r) {
    const HX_PINT8 text = HXGetErrorString(r.value);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, r.text.c_str());
}

void run_count(HostileCallers &t, const Row &) {
    t.expect_code(HXGetNumberOfAdapters());
    EXPECT_EQ(load_library_done, 1);
}

void run_open(HostileCallers &t, const Row &r) {
    Guarded dev(sizeof(int), "the Device argument");
    const int was_loaded = load_library_done;
    const HX_UINT32 got = HXOpenDevice(r.value, t.null("Device") ? nullptr : dev.as<int>());
    t.expect_code(got);
    if (got == OK) {
        EXPECT_EQ(*dev.as<int>(), int(r.value + 1));
        // The handle works.
        CHIPPROPERTY c{};
        EXPECT_EQ(HXGetHbaDeviceChipProperty(*dev.as<int>(), &c), OK);
    } else {
        EXPECT_TRUE(dev.unchanged()) << "a failed open wrote the caller's handle";
    }
    if (t.null("Device")) {
        EXPECT_EQ(load_library_done, was_loaded) << "refused before loading";
    }
}

// The handles that are open in each state.
std::vector<int> open_handles(State s) {
    if (s != State::Loaded) return {};
    std::vector<int> out;
    for (int h = 1; h <= int(kInstances); ++h)
        if (h != kClosedHandle) out.push_back(h);
    return out;
}

void run_close(HostileCallers &t, const Row &r) {
    const int h = t.handle();
    const HX_UINT32 got = HXCloseDevice(h);
    t.expect_code(got);
    // Exactly the handle closed (when it was open); every other stays open.
    std::vector<int> still = open_handles(r.state);
    if (got == OK) still.erase(std::remove(still.begin(), still.end(), h), still.end());
    for (int o : still) {
        CHIPPROPERTY c{};
        EXPECT_EQ(HXGetHbaDeviceChipProperty(o, &c), OK) << "handle " << o << " was closed too";
    }
    if (r.state != State::Loaded) {
        EXPECT_EQ(load_library_done, 0);
    }
}

void run_version(HostileCallers &t, const Row &) {
    constexpr uint32_t need = sizeof(API_VERSION_STR); // 14
    const uint32_t declared = t.declared(need);
    Guarded buf(t.room(need), "the version text buffer");
    const HX_UINT32 got = HXGetVersion(t.null("pVersion") ? nullptr : buf.as<HX_INT8>(), declared);
    t.expect_code(got);
    if (t.null("pVersion") || declared == 0) {
        EXPECT_TRUE(buf.unchanged());
        return;
    }
    const size_t n = buf.size();
    std::string want(API_VERSION_STR, n - 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf.data()), n - 1), want);
    EXPECT_EQ(buf.data()[n - 1], 0) << "the text is terminated inside the buffer";
}

// ---- properties

template <typename Rec> struct PropertyCall {
    static HX_UINT32 call(int h, Rec *rec);
};
template <> HX_UINT32 PropertyCall<DEVICENODEPROPERTY>::call(int h, DEVICENODEPROPERTY *rec) {
    return HXGetHbaDeviceNodeProperty(h, rec);
}
template <> HX_UINT32 PropertyCall<DEVICEPORTPROPERTY>::call(int h, DEVICEPORTPROPERTY *rec) {
    return HXGetHbaDevicePortProperty(h, 0xFFFF, rec);
}
template <> HX_UINT32 PropertyCall<CHIPPROPERTY>::call(int h, CHIPPROPERTY *rec) {
    return HXGetHbaDeviceChipProperty(h, rec);
}
template <> HX_UINT32 PropertyCall<DRIVERPROPERTY>::call(int h, DRIVERPROPERTY *rec) {
    return HXGetHbaDeviceDriverProperty(h, rec);
}
template <> HX_UINT32 PropertyCall<FIRMWAREPROPERTY>::call(int h, FIRMWAREPROPERTY *rec) {
    return HXGetHbaDeviceFirmwareProperty(h, rec);
}

void check_answer(const Row &r, const DEVICENODEPROPERTY &n) {
    EXPECT_EQ(std::vector<uint8_t>(n.WWN, n.WWN + 8), wwn_bytes(facts(r.port).wwnn));
}
void check_answer(const Row &r, const DEVICEPORTPROPERTY &p) {
    EXPECT_EQ(std::vector<uint8_t>(p.WWN, p.WWN + 8), wwn_bytes(facts(r.port).wwpn));
}
void check_answer(const Row &r, const CHIPPROPERTY &c) {
    EXPECT_EQ(c.PciBusNumber, r.port == Port::Fir ? 7 : 4);
}
void check_answer(const Row &, const DRIVERPROPERTY &d) {
    EXPECT_STREQ(reinterpret_cast<const char *>(d.Version), "3.1.42.0-vm");
}
void check_answer(const Row &, const FIRMWAREPROPERTY &) {}

template <typename Rec> void run_property(HostileCallers &t, const Row &r) {
    Guarded rec(sizeof(Rec), "the property record");
    const HX_UINT32 got = PropertyCall<Rec>::call(t.handle(), t.null("Record") ? nullptr
                                                                               : rec.as<Rec>());
    t.expect_code(got);
    t.expect_refusal_untouched(got, {&rec});
    if (got == OK && !t.null("Record")) check_answer(r, *rec.as<Rec>());
}

// ---- flash

// The number of regions of the port's table, from its record.
uint32_t region_count(int handle) {
    vt_priv_db *pdb = vtfcapi_get_pdb_from_user_handle(uint32_t(handle));
    if (pdb == nullptr || pdb->hw_info == nullptr) return 4; // stale: any plausible count
    return pdb->hw_info->flt_header.length / 16;
}

void run_layout(HostileCallers &t, const Row &r) {
    const uint32_t n = region_count(facts(r.port).handle);
    const uint32_t declared = t.declared(n);
    const size_t slots = t.room(n);
    Guarded buf(offsetof(HXP_OPT_ROM_LAYOUT, Region) + slots * sizeof(HXP_OPT_ROM_REGION),
                "the region layout");
    HXP_OPT_ROM_LAYOUT *l = buf.as<HXP_OPT_ROM_LAYOUT>();
    l->NoOfRegions = declared;
    buf.snapshot();
    const HX_UINT32 got = HXGetOptionRomLayout(t.handle(), 0, t.null("pLayout") ? nullptr : l);
    t.expect_code(got);
    if (got == SMALL) {
        // Only the count is written: the slots needed.
        EXPECT_EQ(l->NoOfRegions, n);
        for (size_t i : buf.changed())
            EXPECT_TRUE(i >= offsetof(HXP_OPT_ROM_LAYOUT, NoOfRegions) && i < 8)
                << "byte " << i << " written";
        t.expect_requests({});
    } else {
        t.expect_refusal_untouched(got, {&buf});
    }
    if (got == OK) {
        EXPECT_EQ(l->NoOfRegions, n);
        EXPECT_EQ(l->Size, n * 16);
        const HXP_OPT_ROM_REGION *slot = &l->Region[0];
        bool has_nvram = false;
        for (uint32_t i = 0; i < n; ++i)
            has_nvram = has_nvram || (slot[i].Region == kNvramRegion && slot[i].Size == 512);
        EXPECT_TRUE(has_nvram) << "the NVRAM region is in the table";
    }
}

void run_option_rom(HostileCallers &t, const Row &r) {
    constexpr uint32_t need = 512;
    const uint32_t region = r.label.rfind("Region", 0) == 0 ? r.value : kNvramRegion;
    const uint32_t declared = t.declared(need);
    Guarded buf(t.room(need), "the region buffer");
    const HX_UINT32 got = HXGetOptionRomEx(t.handle(), 0xFFFF,
                                           t.null("pBuffer") ? nullptr : buf.data(), declared,
                                           region);
    t.expect_code(got);
    t.expect_refusal_untouched(got, {&buf});
    if (got == OK) {
        EXPECT_EQ(buf.bytes(), t.store("flash", facts(r.port).host_no, facts(r.port).nvram_flash,
                                       need))
            << "the region as the flash holds it";
    }
}

// ---- option ROM update

void run_update_option_rom(HostileCallers &t, const Row &r, bool plain) {
    constexpr uint32_t need = 512;
    const uint32_t region = r.label.rfind("Region", 0) == 0 ? r.value : kNvramRegion;
    const uint32_t declared = t.declared(need);
    Guarded buf(t.room(need), "the new region contents");
    HX_PUINT8 p = t.null("pBuffer") ? nullptr : buf.data();
    const HX_UINT32 got = plain ? HXUpdateOptionRomEx2(t.handle(), 1, p, declared, region)
                                : HXUpdateOptionRomEx(t.handle(), 1, p, declared, region);
    t.expect_code(got);
    t.expect_refusal_untouched(got, {&buf});
    if (got == OK) {
        EXPECT_TRUE(buf.unchanged()) << "a plain data region is written as it came";
        EXPECT_EQ(t.store("flash", facts(r.port).host_no, facts(r.port).nvram_flash, buf.size()),
                  buf.bytes())
            << "the region's start as the flash holds it now";
    }
}

// ---- VPD

void run_get_vpd(HostileCallers &t, const Row &r) {
    const uint32_t need = facts(r.port).vpd_size;
    const uint32_t declared = t.declared(need);
    Guarded buf(t.room(need), "the VPD buffer");
    Guarded size(sizeof(HX_UINT32), "the VPD size");
    *size.as<HX_UINT32>() = declared;
    size.snapshot();
    const HX_UINT32 got =
        HXGetVpd(t.handle(), 0xFFFF, t.null("pBuffer") ? nullptr : buf.data(),
                 t.null("pBufferSize") ? nullptr : size.as<HX_UINT32>());
    t.expect_code(got);
    t.expect_refusal_untouched(got, {&buf, &size});
    if (got == OK) {
        EXPECT_TRUE(size.unchanged()) << "the size is not changed";
        EXPECT_EQ(buf.bytes(), t.prefix(t.vpd_now(r.port), buf.size()));
    }
}

void run_update_vpd(HostileCallers &t, const Row &r) {
    constexpr uint32_t need = HXP_VPD_SIZE;
    const uint32_t declared = t.declared(need);
    Guarded buf(t.room(need), "the new VPD");
    Guarded size(sizeof(HX_UINT32), "the VPD size");
    *size.as<HX_UINT32>() = declared;
    size.snapshot();
    const HX_UINT32 got =
        HXUpdateVpd(t.handle(), 0xFFFF, t.null("pBuffer") ? nullptr : buf.data(),
                    t.null("pBufferSize") ? nullptr : size.as<HX_UINT32>());
    t.expect_code(got);
    t.expect_refusal_untouched(got, {&buf, &size});
    if (got == OK) {
        EXPECT_TRUE(buf.unchanged()) << "the caller's VPD is only read";
        EXPECT_TRUE(size.unchanged());
        EXPECT_EQ(t.prefix(t.vpd_now(r.port), buf.size()), buf.bytes());
    }
}

// ---- NVRAM

void run_get_nvram(HostileCallers &t, const Row &r) {
    constexpr uint32_t need = HXPGT_NVRAM_SIZE;
    const uint32_t declared = t.declared(need);
    Guarded buf(t.room(need), "the NVRAM buffer");
    const HX_UINT32 got = HXGetNVRam(t.handle(), 0xFFFFFFFFu, 0xFFFFFFFFu,
                                     t.null("pBuffer") ? nullptr : buf.data(), declared);
    t.expect_code(got);
    t.expect_refusal_untouched(got, {&buf});
    if (got == OK) {
        EXPECT_EQ(buf.bytes(), t.prefix(t.nvram_now(r.port), buf.size()));
    }
}

uint32_t le_word_sum(const std::vector<uint8_t> &b) {
    uint32_t s = 0;
    for (size_t i = 0; i + 4 <= b.size(); i += 4)
        s += uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 |
             uint32_t(b[i + 3]) << 24;
    return s;
}

void run_update_nvram(HostileCallers &t, const Row &r) {
    constexpr uint32_t need = HXPGT_NVRAM_SIZE;
    const uint32_t declared = t.declared(need);
    Guarded buf(t.room(need), "the new NVRAM");
    const HX_UINT32 got = HXUpdateNVRam(t.handle(), 0, 0xFFFFFFFFu,
                                        t.null("pBuffer") ? nullptr : buf.data(), declared);
    t.expect_code(got);
    t.expect_refusal_untouched(got, {&buf});
    if (got != OK) return;
    const std::vector<uint8_t> now = t.nvram_now(r.port);
    if (facts(r.port).config_in_flash) {
        // The checksum word, the last of the image, is the only byte range
        // the call may change in the caller's buffer.
        for (size_t i : buf.changed()) EXPECT_GE(i, need - 4u) << "byte " << i << " changed";
        EXPECT_EQ(le_word_sum(buf.bytes()), 0u);
        EXPECT_EQ(now, buf.bytes());
    } else {
        EXPECT_TRUE(buf.unchanged()) << "the caller's image is only read";
        EXPECT_EQ(t.prefix(now, buf.size()), buf.bytes());
    }
}

// Parameters work on a 512-byte image that holds the port's NVRAM.
void run_variable(HostileCallers &t, const Row &r, bool set) {
    Guarded image(HXPGT_NVRAM_SIZE, "the NVRAM image");
    image.fill(t.nvram_now(r.port));
    HX_UINT8 *p = t.null("pNVRam") ? nullptr : image.data();
    const uint32_t param = r.label.empty() ? uint32_t(NVRAMVarPortName0) : r.value;
    if (!set) {
        t.expect_code(HXGetVariableValue(t.handle(), p, param));
        EXPECT_TRUE(image.unchanged()) << "reading a parameter changed the image";
        t.expect_requests({}); // parameters never reach the adapter
        return;
    }
    const HX_UINT32 got = HXSetVariableValue(t.handle(), p, param, 0x5A);
    t.expect_code(got);
    t.expect_refusal_untouched(got, {&image});
    if (got == OK && p != nullptr) {
        EXPECT_EQ(image.changed(), std::vector<size_t>{0x14}) << "only the first port-name byte";
        EXPECT_EQ(HXGetVariableValue(t.handle(), p, param), 0x5Au);
        t.expect_requests({}); // parameters never reach the adapter
    }
}

// ---- converged-adapter data, Corra management, entry points not served

void run_cna_port_data(HostileCallers &t, const Row &r) {
    const HX_UINT32 op = r.value != 0 ? r.value : READ_CNA_DCBX_PARAM;
    const uint32_t need = op == READ_CNA_GET_ID_DATA ? 128u : DCBX_PARAM_BUFFER_SIZE;
    const uint32_t declared = t.declared(need);
    Guarded buf(t.room(need), "the CNA data buffer");
    Guarded size(sizeof(HX_UINT32), "the size word");
    std::memcpy(size.data(), &declared, sizeof declared);
    size.snapshot();
    const HX_UINT32 got =
        HXGetCnaPortData(t.handle(), 0xFFFF, op, t.null("pCnaPortData") ? nullptr : buf.data(),
                         t.null("pCnaPortDataSize") ? nullptr : size.as<HX_UINT32>());
    t.expect_code(got);
    t.expect_refusal_untouched(got, {&buf});
    if (got == OK) {
        EXPECT_FALSE(buf.unchanged()) << "an answer was written";
    }
}

void run_corra(HostileCallers &t, const Row &) {
    const uint32_t need = HXP_XGMAC_DATA_SIZE;
    Guarded data(t.room(need), "the XGMAC buffer");
    Guarded rec(sizeof(HX_CORRA_MGT), "the Corra record");
    HX_CORRA_MGT m{};
    m.sp.CorraManageInfo.TotalByteCount = t.declared(need);
    m.sp.CorraManageInfo.pDataBytes = t.null("pDataBytes") ? nullptr : data.data();
    std::memcpy(rec.data(), &m, sizeof m);
    rec.snapshot();
    const HX_UINT32 got = HXCorraMgt(t.handle(), INT_SC_CORRA_MANAGE_INFO,
                                     t.null("pParameters") ? nullptr : rec.as<HX_CORRA_MGT>());
    t.expect_code(got);
    EXPECT_TRUE(rec.unchanged()) << "the record is only read";
    t.expect_refusal_untouched(got, {&data});
}

void run_unserved(HostileCallers &t, const Row &r) {
    Guarded buf(sizeof(VSAN_INFO), "the caller's buffer");
    const HX_UINT32 got = unserved_calls().at(r.fn)(t.handle(), t.null("All") ? nullptr : buf.data());
    t.expect_code(got);
    EXPECT_TRUE(buf.unchanged()) << "an entry point that serves nothing wrote";
    EXPECT_EQ(t.host->requests().size(), 0u);
}

// ---- hardware diagnostics

std::vector<uint8_t> i2c_now(HostileCallers &t, Port p, int device, size_t at, size_t len) {
    return vtfctest::read_store(*t.host, "i2c", facts(p).store_host_no, at, len, device, 0);
}

void run_sfp_data(HostileCallers &t, const Row &r) {
    constexpr uint32_t need = sizeof(HX_SFP_DATA);
    Guarded buf(t.room(need), "the SFP pages");
    const HX_UINT32 got = HXGetSFPData(
        t.handle(), 0xFFFF,
        t.null("pBuffer") ? nullptr : reinterpret_cast<PHX_SFP_DATA>(buf.data()),
        t.declared(need));
    t.expect_code(got);
    t.expect_refusal_untouched(got, {&buf});
    if (got == OK) {
        std::vector<uint8_t> want = i2c_now(t, r.port, 0xA0, 0, 256);
        const std::vector<uint8_t> a2 = i2c_now(t, r.port, 0xA2, 0, 256);
        want.insert(want.end(), a2.begin(), a2.end());
        EXPECT_EQ(buf.bytes(), want);
    }
}

void run_read_sfp(HostileCallers &t, const Row &r) {
    constexpr uint32_t need = 256;
    Guarded buf(t.room(need), "the module bytes");
    Guarded exit_param(sizeof(HX_UINT16), "the exit parameter");
    const HX_UINT32 got =
        HXReadSFPData(t.handle(), 0xFFFF, 0xA0, t.null("pBuffer") ? nullptr : buf.data(),
                      t.declared(need), 0, 0, exit_param.as<HX_UINT16>());
    t.expect_code(got);
    EXPECT_TRUE(exit_param.unchanged()) << "the exit parameter is not used";
    // A read the module ends past its page has moved the page itself, and
    // nothing beyond the room: the guard page behind the buffer says so.
    if (got == OK || (r.size == Size::Max && got == HXXlateHXPErr(EXT_STATUS_INVALID_PARAM, 0))) {
        EXPECT_EQ(buf.bytes(), i2c_now(t, r.port, 0xA0, 0, buf.size()));
    } else {
        t.expect_refusal_untouched(got, {&buf});
    }
}

void run_write_sfp(HostileCallers &t, const Row &r) {
    constexpr uint32_t need = 8;
    Guarded buf(need, "the bytes to write");
    const HX_UINT32 got =
        HXWriteSFPData(t.handle(), 0xFFFF, 0xA2, t.null("pBuffer") ? nullptr : buf.data(), need,
                       0x80, 0, nullptr);
    t.expect_code(got);
    t.expect_refusal_untouched(got, {&buf});
    EXPECT_TRUE(buf.unchanged()) << "the caller's bytes are only read";
    if (got == OK) {
        EXPECT_EQ(i2c_now(t, r.port, 0xA2, 0x80, need), buf.bytes());
    }
}

void run_board_temp(HostileCallers &t, const Row &) {
    constexpr uint32_t need = sizeof(BOARD_TEMP);
    Guarded buf(t.room(need), "the temperature record");
    const HX_UINT32 got =
        HXGetBoardTemp(t.handle(), 0xFFFF,
                       t.null("ptemp") ? nullptr : reinterpret_cast<PBOARD_TEMP>(buf.data()),
                       HX_UINT16(t.declared(need)));
    t.expect_code(got);
    t.expect_refusal_untouched(got, {&buf});
    if (got == OK)
        for (size_t i : buf.changed()) {
            EXPECT_LT(i, 4u) << "only IntTemp and FracTemp";
        }
}

void run_get_beacon(HostileCallers &t, const Row &) {
    Guarded mode(sizeof(HX_UINT32), "the beacon mode");
    const HX_UINT32 got = HXGetBeaconControl(
        t.handle(), t.null("pUpdateMode") ? nullptr : mode.as<HX_UINT32>());
    t.expect_code(got);
    t.expect_refusal_untouched(got, {&mode});
    if (got == OK) {
        EXPECT_EQ(*mode.as<HX_UINT32>(), HXPGT_BEACON_OFF);
    }
}

void run_update_beacon(HostileCallers &t, const Row &r) {
    const HX_UINT32 got =
        HXUpdateBeaconControl(t.handle(), r.label.empty() ? HXPGT_BEACON_ON : r.value);
    t.expect_code(got);
    if (got != OK && got != HXXlateHXPErr(EXT_STATUS_INVALID_PARAM, EXT_DSTATUS_REQUEST_LEN)) {
        EXPECT_EQ(t.host->requests().size(), 0u) << "a refused call reached the driver";
    }
}

void run_serdes(HostileCallers &t, const Row &r, bool get, bool ex) {
    Guarded data(ex ? 4 : 2, "the register value");
    const uint32_t addr = r.label.empty() ? 0x21 : r.value;
    HX_UINT32 got = 0;
    if (get && ex)
        got = HXGetFCSerDesRegisterEx(t.handle(), 0xFFFF, addr,
                                      t.null("pData") ? nullptr : data.as<HX_UINT32>());
    else if (get)
        got = HXGetFCSerDesRegister(t.handle(), 0xFFFF, HX_UINT16(addr),
                                    t.null("pData") ? nullptr : data.as<HX_UINT16>());
    else if (ex)
        got = HXSetFCSerDesRegisterEx(t.handle(), 0xFFFF, addr, 0x1234);
    else
        got = HXSetFCSerDesRegister(t.handle(), 0xFFFF, HX_UINT16(addr), 0x1234);
    t.expect_code(got);
    t.expect_refusal_untouched(got, {&data});
}

void run_serdes_params(HostileCallers &t, const Row &) {
    constexpr uint32_t need = SERDES_PARAM_SIZE;
    Guarded buf(t.room(need), "the SerDes parameters");
    const HX_UINT32 got = HXReadSerdesParams(t.handle(), t.null("pserdes") ? nullptr : buf.data(),
                                             t.declared(need));
    t.expect_code(got);
    t.expect_refusal_untouched(got, {&buf});
    if (got == OK && buf.size() >= 4) {
        const std::vector<uint8_t> b = buf.bytes();
        EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "SRDS");
    }
}

void run_statistics(HostileCallers &t, const Row &r, const char *fn) {
    Guarded st(sizeof(STATISTICS), "the statistics");
    Guarded dest(sizeof(DESTINATIONADDRESS), "the remote port");
    auto *a = dest.as<DESTINATIONADDRESS>();
    a->AddressType = r.label.empty() ? HX_UINT16(HXPGT_ADDRESSTYPE_PORT) : HX_UINT16(r.value);
    const std::vector<uint8_t> other = wwn_bytes(facts(r.port == Port::Fir ? Port::Birch
                                                                             : Port::Fir).wwpn);
    std::memcpy(a->AddressUsing.PortWWN, other.data(), 8);
    dest.snapshot();
    st.snapshot();
    auto *s = t.null("pStatistics") ? nullptr : st.as<STATISTICS>();
    auto *d = t.null("pTargetAddr") ? nullptr : a;
    HX_UINT32 got = 0;
    if (std::string(fn) == "HXGetStatistics")
        got = HXGetStatistics(t.handle(), 0xFFFF, s);
    else if (std::string(fn) == "HXGetStatisticsFC")
        got = HXGetStatisticsFC(t.handle(), 0xFFFF, d, s);
    else
        got = HXGetPortStatisticsFC(t.handle(), 0xFFFF, d, s);
    t.expect_code(got);
    t.expect_refusal_untouched(got, {&st, &dest});
    EXPECT_TRUE(dest.unchanged()) << "the remote port is only read";
    if (got == OK) {
        for (size_t i : st.changed()) {
            EXPECT_FALSE(i >= offsetof(STATISTICS, InterruptCount) &&
                         i < offsetof(STATISTICS, InterruptCount) + 4)
                << "InterruptCount written";
            EXPECT_LT(i, offsetof(STATISTICS, Reserved)) << "Reserved written";
        }
    }
}

void run_loopback(HostileCallers &t, const Row &r, bool wide) {
    const uint32_t n = r.label.empty() ? 64 : r.value;
    const uint32_t room = std::min<uint32_t>(n, 64);
    Guarded tx(room, "the transmit data");
    Guarded rx(room, "the receive buffer");
    Guarded st(sizeof(LOOPBACKSTATUS), "the loopback status");
    HX_UINT8 *ptx = t.null("pTxBuffer") ? nullptr : tx.data();
    HX_UINT8 *prx = t.null("pRxBuffer") ? nullptr : rx.data();
    auto *pst = t.null("pLoopbackStatus") ? nullptr : st.as<LOOPBACKSTATUS>();
    const HX_UINT32 got =
        wide ? HXRunDiagLoopbackEx(t.handle(), 0xFFFF, 0, ptx, n, prx, room, 1, pst)
             : HXRunDiagLoopback(t.handle(), 0xFFFF, 0, ptx, HX_UINT16(n), prx,
                                 HX_UINT16(room), 1, pst);
    t.expect_code(got);
    t.expect_refusal_untouched(got, {&tx, &rx, &st});
    EXPECT_TRUE(tx.unchanged()) << "the transmit data is only read";
    if (got == OK) {
        EXPECT_EQ(rx.bytes(), tx.bytes());
        EXPECT_EQ(st.as<LOOPBACKSTATUS>()->TestResult, HXPGT_LB_RESULT_COMPLETE);
    }
}

void run_trace(HostileCallers &t, const Row &) {
    constexpr uint32_t need = HXPGT_FCE_TRACE_BUFSIZE;
    Guarded buf(t.room(need), "the trace buffer");
    Guarded size(sizeof(HX_UINT32), "the trace size");
    *size.as<HX_UINT32>() = t.declared(need);
    size.snapshot();
    const HX_UINT32 got =
        HXGetTraceBuffer(t.handle(), t.null("buffer") ? nullptr : buf.data(),
                         t.null("size") ? nullptr : size.as<HX_UINT32>());
    t.expect_code(got);
    if (got == SMALL) {
        EXPECT_EQ(*size.as<HX_UINT32>(), need) << "the size needed";
        t.expect_refusal_untouched(got, {&buf});
    } else {
        t.expect_refusal_untouched(got, {&buf, &size});
    }
    if (got == OK) {
        EXPECT_TRUE(size.unchanged());
        const std::vector<uint8_t> b = buf.bytes();
        EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "FCET");
    }
}

void run_fw_dump(HostileCallers &t, const Row &) {
    constexpr uint32_t need = 0x28000;
    Guarded buf(t.room(need), "the dump buffer");
    Guarded size(sizeof(HX_UINT32), "the dump size");
    *size.as<HX_UINT32>() = t.declared(need);
    size.snapshot();
    const HX_UINT32 got = HXGetFwDump(t.handle(), 0xFFFF, t.null("pBuffer") ? nullptr : buf.data(),
                                      t.null("BufferSize") ? nullptr : size.as<HX_UINT32>());
    t.expect_code(got);
    if (got == SMALL) {
        EXPECT_EQ(*size.as<HX_UINT32>(), need) << "the size needed";
        EXPECT_TRUE(buf.unchanged()) << "nothing written into a too-small buffer";
    } else {
        t.expect_refusal_untouched(got, {&buf, &size});
    }
    if (got == OK) {
        EXPECT_EQ(*size.as<HX_UINT32>(), need);
        const std::vector<uint8_t> b = buf.bytes();
        EXPECT_EQ(std::string(b.begin(), b.begin() + 8), "VTFWDUMP");
    }
}

void run_qos(HostileCallers &t, const Row &r, bool set) {
    Guarded cfg(sizeof(HXP_QOS_CONFIG), "the QoS configuration");
    cfg.as<HXP_QOS_CONFIG>()->NumEntries = HX_UINT16(r.label.empty() ? 1 : r.value);
    cfg.snapshot();
    auto *q = t.null("pQoS") ? nullptr : cfg.as<HXP_QOS_CONFIG>();
    const HX_UINT32 got = set ? HXSetQoS(t.handle(), q) : HXGetQoS(t.handle(), q);
    t.expect_code(got);
    t.expect_refusal_untouched(got, {&cfg});
}

// ---- fabric passthrough and events

void run_ct(HostileCallers &t, const Row &r) {
    // GID_FT (SCSI-FCP) to the name server.
    const uint32_t req_size = r.label.empty() ? 20 : r.value;
    Guarded req(req_size, "the CT request");
    std::vector<uint8_t> gid = vtfctest::gid_ft_request();
    gid.resize(req_size, 0);
    req.fill(gid);
    Guarded resp(256, "the CT response");
    const HX_UINT32 got = HXSendCTPassThru(t.handle(), t.null("pReqBuffer") ? nullptr : req.data(),
                                           req_size, t.null("pRespBuffer") ? nullptr : resp.data(),
                                           256);
    t.expect_code(got);
    t.expect_refusal_untouched(got, {&req, &resp});
    if (got == OK) {
        EXPECT_TRUE(req.unchanged()) << "the request is only read";
        EXPECT_EQ(resp.data()[8], 0x80) << "a CT accept";
    }
}

void run_echo(HostileCallers &t, const Row &) {
    const uint32_t n = t.GetParam().label.empty() ? 8 : t.GetParam().value;
    const size_t room = std::min<uint32_t>(n, 64);
    DESTINATIONADDRESS dest{};
    dest.AddressType = HXPGT_ADDRESSTYPE_PORT;
    std::memcpy(dest.AddressUsing.PortWWN, "\x50\x01\xb7\xa1\x70\xEE\xEE\xEE", 8);
    Guarded target(sizeof dest, "the ECHO destination");
    target.fill(std::vector<uint8_t>(reinterpret_cast<uint8_t *>(&dest),
                                     reinterpret_cast<uint8_t *>(&dest) + sizeof dest));
    Guarded data(room, "the ECHO data");
    Guarded resp(room, "the ECHO response");
    Guarded size(sizeof(HX_UINT32), "the ECHO response size");
    *size.as<HX_UINT32>() = n;
    size.snapshot();
    const HX_UINT32 got = HXSendElsEcho(
        t.handle(), 0xFFFF, t.null("pTargetAddr") ? nullptr : target.as<DESTINATIONADDRESS>(),
        t.null("pReqData") ? nullptr : data.data(), n, t.null("pRespData") ? nullptr : resp.data(),
        t.null("pRespDataSize") ? nullptr : size.as<HX_UINT32>());
    t.expect_code(got);
    EXPECT_TRUE(target.unchanged() && data.unchanged()) << "the request is only read";
    if (got != OK && got != HXXlateHXPErr(EXT_STATUS_DEV_NOT_FOUND, 0))
        t.expect_refusal_untouched(got, {&target, &data, &resp, &size});
}

void run_aen_switch(HostileCallers &t, const Row &, bool enable) {
    const HX_UINT32 got = enable ? HXEnableAen(t.handle()) : HXDisableAen(t.handle());
    t.expect_code(got);
    if (got != OK) t.expect_requests({});
}

template <typename Rec>
void run_get_aen(HostileCallers &t, const Row &,
                 HX_UINT32 (*fn)(int, Rec *, HX_UINT32, HX_PUINT32)) {
    Guarded events(4 * sizeof(Rec), "the event records");
    Guarded count(sizeof(HX_UINT32), "the event count");
    const HX_UINT32 got = fn(t.handle(), t.null("pAEvents") ? nullptr : events.as<Rec>(),
                             4 * sizeof(Rec), t.null("pAEventCount") ? nullptr : count.as<HX_UINT32>());
    t.expect_code(got);
    t.expect_refusal_untouched(got, {&events, &count});
}

// ---- SCSI passthrough

// The port name of target 0 of each port (the simulator's default names:
// 50:01:b7:a1:70:c8 then the host number and the target's position); the
// virtual port, which sees no targets, is given the BIRCH2's.
std::vector<uint8_t> target0_wwpn(Port p) {
    const unsigned host = p == Port::Fir ? 7 : 5;
    const unsigned seq = (host & 0xFFF) << 4;
    return {0x50, 0x01, 0xb7, 0xa1, 0x70, 0xc8, uint8_t(seq >> 8), uint8_t(seq)};
}

void run_scsi(HostileCallers &t, const Row &r) {
    const std::string &fn = r.fn;
    const bool fc = fn.compare(fn.size() - 2, 2, "FC") == 0;
    const bool passthru = fn.find("PassThru") != std::string::npos;
    const bool report_luns = fn.find("ReportLuns") != std::string::npos;
    const bool read_capacity = fn.find("ReadCapacity") != std::string::npos;
    const uint32_t need = report_luns ? 24 : read_capacity ? 8 : 36;
    const bool value_row = !r.label.empty();
    const uint32_t declared = value_row ? need : t.declared(need);

    Guarded ti(sizeof(TARGETINFORMATION), "the target information");
    std::memset(ti.data(), 0, ti.size());
    Guarded da(sizeof(DESTINATIONADDRESS), "the destination address");
    std::memset(da.data(), 0, da.size());
    DESTINATIONADDRESS *d = da.as<DESTINATIONADDRESS>();
    d->AddressType = r.label.rfind("AddressType", 0) == 0 ? HX_UINT16(r.value)
                                                          : HX_UINT16(HXPGT_ADDRESSTYPE_PORT);
    std::memcpy(d->AddressUsing.PortWWN, target0_wwpn(r.port).data(), 8);
    ti.snapshot();
    da.snapshot();
    const uint32_t cdb_len = r.label.rfind("Cdb", 0) == 0 ? r.value : 6;
    Guarded cdb(17, "the CDB");
    std::memset(cdb.data(), 0, 17);
    cdb.data()[0] = 0x12;
    cdb.data()[4] = uint8_t(need);
    cdb.snapshot();
    Guarded resp(t.room(need), "the response buffer");
    Guarded req(16, "the request buffer");
    const bool null_sense = r.label == "NullSenseWithSize";
    Guarded sense(18, "the sense buffer");
    HX_UINT8 *s = null_sense ? nullptr : sense.data();
    const uint32_t sense_size = 18;

    void *addr = t.null(fc ? "pDestAddr" : "pTargetInfo")
                     ? nullptr
                     : (fc ? static_cast<void *>(d) : static_cast<void *>(ti.data()));
    void *rbuf = !passthru && t.null("pResp") ? nullptr : resp.data();
    HX_UINT8 *c = t.null("pCdbBuf") ? nullptr : cdb.data();
    void *qbuf = r.label == "BothBuffers" ? req.data() : nullptr;
    const int h = t.handle();
    HX_UINT32 got = 0;
    if (fn == "HXSendScsiPassThru")
        got = HXSendScsiPassThru(h, static_cast<PTARGETINFORMATION>(addr), c, cdb_len, qbuf, 16,
                                 rbuf, declared, s, sense_size);
    else if (fn == "HXSendScsiPassThruFC")
        got = HXSendScsiPassThruFC(h, static_cast<PDESTINATIONADDRESS>(addr), c, cdb_len, qbuf, 16,
                                   rbuf, declared, s, sense_size);
    else if (fn == "HXSendScsiInquiryCmd")
        got = HXSendScsiInquiryCmd(h, static_cast<PTARGETINFORMATION>(addr), rbuf, declared, s,
                                   sense_size);
    else if (fn == "HXSendScsiInquiryCmdFC")
        got = HXSendScsiInquiryCmdFC(h, static_cast<PDESTINATIONADDRESS>(addr), rbuf, declared, s,
                                     sense_size);
    else if (fn == "HXSendScsiReadCapacityCmd")
        got = HXSendScsiReadCapacityCmd(h, static_cast<PTARGETINFORMATION>(addr), rbuf, declared, s,
                                        sense_size);
    else if (fn == "HXSendScsiReadCapacityCmdFC")
        got = HXSendScsiReadCapacityCmdFC(h, static_cast<PDESTINATIONADDRESS>(addr), rbuf,
                                          declared, s, sense_size);
    else if (fn == "HXSendScsiReportLunsCmd")
        got = HXSendScsiReportLunsCmd(h, static_cast<PTARGETINFORMATION>(addr), rbuf, declared, s,
                                      sense_size);
    else
        got = HXSendScsiReportLunsCmdFC(h, static_cast<PDESTINATIONADDRESS>(addr), rbuf, declared,
                                        s, sense_size);
    t.expect_code(got);
    EXPECT_TRUE(cdb.unchanged()) << "the CDB is only read";
    EXPECT_TRUE(req.unchanged()) << "the request buffer is only read";
    if (got == NOTFOUND && r.handle == Handle::Valid) {
        // The driver's answer for a port without targets: it was asked.
        EXPECT_GT(t.host->requests().size(), 0u);
        return;
    }
    t.expect_refusal_untouched(got, {&ti, &da, &resp, &sense});
    if (got != OK || rbuf == nullptr) return;
    EXPECT_TRUE(ti.unchanged() && da.unchanged()) << "the address record is only read";
    const std::vector<uint8_t> b = resp.bytes();
    if (report_luns && b.size() >= 4) {
        EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 16}));
    }
    if (!report_luns && !read_capacity && b.size() >= 13) {
        EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 13), "VTSIM");
    }
    if (read_capacity && b.size() >= 8) {
        EXPECT_EQ(b[6], 0x02) << "512-byte blocks";
    }
}

// ---- discovered ports and targets, port database, iDMA

void run_disc(HostileCallers &t, const Row &r) {
    const bool port = r.fn == "HXGetDiscPortProperty";
    Guarded rec(port ? sizeof(DISCPORTPROPERTY) : sizeof(DISCTARGETPROPERTY),
                "the discovered port or target record");
    void *p = t.null("Record") ? nullptr : rec.data();
    const HX_UINT32 got =
        port ? HXGetDiscPortProperty(t.handle(), 0xFFFF, r.value, 0xFFFFFFFFu,
                                     static_cast<PDISCPORTPROPERTY>(p))
             : HXGetDiscTargetProperty(t.handle(), 0xFFFF, r.value, 0xFFFFFFFFu,
                                       static_cast<PDISCTARGETPROPERTY>(p));
    t.expect_code(got);
    if (got == NOTFOUND && r.handle == Handle::Valid && r.value <= 0xFFFF &&
        r.state == State::Loaded) {
        EXPECT_GT(t.host->requests().size(), 0u) << "the driver's answer";
        EXPECT_TRUE(rec.unchanged());
        return;
    }
    t.expect_refusal_untouched(got, {&rec});
    if (got == OK) {
        const uint8_t *w = rec.data() + 8; // PortWWN of either record
        const std::vector<uint8_t> want = target0_wwpn(r.port);
        EXPECT_EQ(std::vector<uint8_t>(w, w + 7), std::vector<uint8_t>(want.begin(), want.end() - 1));
    }
}

void run_port_database(HostileCallers &t, const Row &r) {
    constexpr uint32_t need = 300 + 292;
    const uint32_t declared = r.label.rfind("Size", 0) == 0 ? r.value : t.declared(need);
    Guarded buf(std::min<size_t>(declared, need), "the device list");
    PDEVICEINFO info = t.null("pDeviceInfo") ? nullptr : buf.as<DEVICEINFO>();
    const HX_UINT32 got = HXGetPortDatabase(t.handle(), 0xFFFF, info, declared);
    t.expect_code(got);
    // The guarded record ends at the guard page, so for odd sizes it lies
    // at an odd address: its counts are read as bytes.
    const auto count = [info](size_t at) {
        uint32_t v;
        std::memcpy(&v, reinterpret_cast<const unsigned char *>(info) + at, sizeof v);
        return v;
    };
    const size_t total_at = offsetof(DEVICEINFO, TotalDevices);
    const size_t returned_at = offsetof(DEVICEINFO, ReturnListEntryCount);
    if (got == SMALL && declared >= 8) {
        // The counts, and the entries that fit, from the driver's answer.
        const uint32_t total = r.port == Port::Vport ? 0 : 2;
        EXPECT_EQ(count(total_at), total);
        EXPECT_EQ(count(returned_at), declared >= 300 ? 1u : 0u);
        for (size_t i : buf.changed())
            EXPECT_LT(i, declared >= 300 ? 300u : 8u) << "byte " << i << " written";
        EXPECT_EQ(t.host->requests().size(), 1u);
        return;
    }
    t.expect_refusal_untouched(got, {&buf});
    if (got == OK) {
        EXPECT_EQ(count(total_at), r.port == Port::Vport ? 0u : 2u);
        EXPECT_EQ(count(returned_at), count(total_at));
    }
}

void run_idma(HostileCallers &t, const Row &r) {
    const bool get = r.fn == "HXGetTargetIDMALinkSpeed";
    Guarded addr(sizeof(DESTINATIONADDRESS), "the target address");
    std::memset(addr.data(), 0, addr.size());
    DESTINATIONADDRESS *d = addr.as<DESTINATIONADDRESS>();
    d->AddressType = r.label.rfind("AddressType", 0) == 0 ? HX_UINT16(r.value)
                                                          : HX_UINT16(HXPGT_ADDRESSTYPE_PORT);
    std::memcpy(d->AddressUsing.PortWWN, target0_wwpn(r.port).data(), 8);
    addr.snapshot();
    Guarded speed(sizeof(HX_UINT32), "the speed");
    DESTINATIONADDRESS *a = t.null("pTargetAddr") ? nullptr : d;
    const uint32_t value = r.label.rfind("Speed", 0) == 0 ? r.value : 8;
    const HX_UINT32 got =
        get ? HXGetTargetIDMALinkSpeed(t.handle(), 0xFFFF, a,
                                       t.null("pIDMALinkSpeed") ? nullptr : speed.as<HX_UINT32>())
            : HXSetTargetIDMALinkSpeed(t.handle(), 0xFFFF, 0xFFFFFFFFu, a, value);
    t.expect_code(got);
    EXPECT_TRUE(addr.unchanged()) << "the address is only read";
    if (got == NOTFOUND && r.handle == Handle::Valid && r.state == State::Loaded) {
        EXPECT_EQ(t.host->requests().size(), 1u) << "the driver's answer";
        EXPECT_TRUE(speed.unchanged());
        return;
    }
    t.expect_refusal_untouched(got, {&addr, &speed});
    if (got == OK && get) {
        EXPECT_EQ(*speed.as<HX_UINT32>(), uint32_t(HXPGT_PORTSPEED_8GBIT));
    }
}

using RowRunner = std::function<void(HostileCallers &, const Row &)>;

// Every function of the table, by its exported name.
const std::map<std::string, RowRunner> &runners() {
    static const std::map<std::string, RowRunner> m = {
        {"HXXlateHXPErr", run_xlate},
        {"HXGetErrorString", run_error_string},
        {"HXGetNumberOfAdapters", run_count},
        {"HXOpenDevice", run_open},
        {"HXCloseDevice", run_close},
        {"HXGetVersion", run_version},
        {"HXGetHbaDeviceNodeProperty", run_property<DEVICENODEPROPERTY>},
        {"HXGetHbaDevicePortProperty", run_property<DEVICEPORTPROPERTY>},
        {"HXGetHbaDeviceChipProperty", run_property<CHIPPROPERTY>},
        {"HXGetHbaDeviceDriverProperty", run_property<DRIVERPROPERTY>},
        {"HXGetHbaDeviceFirmwareProperty", run_property<FIRMWAREPROPERTY>},
        {"HXGetOptionRomLayout", run_layout},
        {"HXGetOptionRomEx", run_option_rom},
        {"HXUpdateOptionRomEx",
         [](HostileCallers &t, const Row &r) { run_update_option_rom(t, r, false); }},
        {"HXUpdateOptionRomEx2",
         [](HostileCallers &t, const Row &r) { run_update_option_rom(t, r, true); }},
        {"HXGetVpd", run_get_vpd},
        {"HXUpdateVpd", run_update_vpd},
        {"HXGetNVRam", run_get_nvram},
        {"HXUpdateNVRam", run_update_nvram},
        {"HXGetVariableValue", [](HostileCallers &t, const Row &r) { run_variable(t, r, false); }},
        {"HXSetVariableValue", [](HostileCallers &t, const Row &r) { run_variable(t, r, true); }},
        {"HXGetCnaPortData", run_cna_port_data},
        {"HXCorraMgt", run_corra},

        {"HXGetSFPData", run_sfp_data},
        {"HXReadSFPData", run_read_sfp},
        {"HXWriteSFPData", run_write_sfp},
        {"HXGetBoardTemp", run_board_temp},
        {"HXGetBeaconControl", run_get_beacon},
        {"HXUpdateBeaconControl", run_update_beacon},
        {"HXGetFCSerDesRegister",
         [](HostileCallers &t, const Row &r) { run_serdes(t, r, true, false); }},
        {"HXSetFCSerDesRegister",
         [](HostileCallers &t, const Row &r) { run_serdes(t, r, false, false); }},
        {"HXGetFCSerDesRegisterEx",
         [](HostileCallers &t, const Row &r) { run_serdes(t, r, true, true); }},
        {"HXSetFCSerDesRegisterEx",
         [](HostileCallers &t, const Row &r) { run_serdes(t, r, false, true); }},
        {"HXReadSerdesParams", run_serdes_params},
        {"HXGetStatistics",
         [](HostileCallers &t, const Row &r) { run_statistics(t, r, "HXGetStatistics"); }},
        {"HXGetStatisticsFC",
         [](HostileCallers &t, const Row &r) { run_statistics(t, r, "HXGetStatisticsFC"); }},
        {"HXGetPortStatisticsFC",
         [](HostileCallers &t, const Row &r) { run_statistics(t, r, "HXGetPortStatisticsFC"); }},
        {"HXRunDiagLoopbackEx", [](HostileCallers &t, const Row &r) { run_loopback(t, r, true); }},
        {"HXRunDiagLoopback", [](HostileCallers &t, const Row &r) { run_loopback(t, r, false); }},
        {"HXGetTraceBuffer", run_trace},
        {"HXGetFwDump", run_fw_dump},
        {"HXSetQoS", [](HostileCallers &t, const Row &r) { run_qos(t, r, true); }},
        {"HXGetQoS", [](HostileCallers &t, const Row &r) { run_qos(t, r, false); }},

        {"HXSendCTPassThru", run_ct},
        {"HXSendElsEcho", run_echo},
        {"HXEnableAen", [](HostileCallers &t, const Row &r) { run_aen_switch(t, r, true); }},
        {"HXDisableAen", [](HostileCallers &t, const Row &r) { run_aen_switch(t, r, false); }},
        {"HXGetAen", [](HostileCallers &t, const Row &r) { run_get_aen<ASYNCEVENT>(t, r, HXGetAen); }},
        {"HXGetAenDetail",
         [](HostileCallers &t, const Row &r) { run_get_aen<ASYNCEVENTDETAIL>(t, r, HXGetAenDetail); }},
        {"HXSendScsiPassThru", run_scsi},
        {"HXSendScsiPassThruFC", run_scsi},
        {"HXSendScsiInquiryCmd", run_scsi},
        {"HXSendScsiInquiryCmdFC", run_scsi},
        {"HXSendScsiReadCapacityCmd", run_scsi},
        {"HXSendScsiReadCapacityCmdFC", run_scsi},
        {"HXSendScsiReportLunsCmd", run_scsi},
        {"HXSendScsiReportLunsCmdFC", run_scsi},
        {"HXGetDiscPortProperty", run_disc},
        {"HXGetDiscTargetProperty", run_disc},
        {"HXGetPortDatabase", run_port_database},
        {"HXGetTargetIDMALinkSpeed", run_idma},
        {"HXSetTargetIDMALinkSpeed", run_idma},
    };
    // Entry points that serve nothing share one runner.
    static const std::map<std::string, RowRunner> all = [] {
        std::map<std::string, RowRunner> out = m;
        for (const auto &kv : unserved_calls()) out.emplace(kv.first, run_unserved);
        return out;
    }();
    return all;
}

TEST_P(HostileCallers, AnswersWithItsCode) {
    const Row &r = GetParam();
    auto it = runners().find(r.fn);
    ASSERT_NE(it, runners().end()) << "no runner for " << r.fn;
    it->second(*this, r);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileCallers, ::testing::ValuesIn(table()),
                         [](const ::testing::TestParamInfo<Row> &i) { return i.param.name(); });

// ================================================================ coverage

// The vendor API's functions libvthxp.so exports (HX... and the older
// vta_ name), from its dynamic symbol table.  The SNIA registration and
// vthba_ functions have their own table (hostile_hba_test.cpp).
std::set<std::string> exported_functions() {
    return vtfctest::hostile::exported_functions(VTHXP_PATH, {"HX", "vta_"});
}

TEST(HostileCallerTable, HasRowsForEveryExportedFunctionInEveryState) {
    const std::set<std::string> exported = exported_functions();
    ASSERT_FALSE(exported.empty()) << "no functions read from " << VTHXP_PATH;
    vtfctest::hostile::expect_rows_for_every_export(
        exported, vtfctest::hostile::states_by_function(table()));
    for (const std::string &fn : exported)
        EXPECT_EQ(runners().count(fn), 1u) << fn << " has no runner";
}

// Functions that take a handle have a row for each bad handle in each state.
TEST(HostileCallerTable, EveryHandleTakingFunctionMeetsEveryBadHandle) {
    auto seen = vtfctest::hostile::bad_handles_by_function(table());
    for (const char *fn : {"HXCloseDevice", "HXGetHbaDeviceNodeProperty",
                           "HXGetHbaDevicePortProperty", "HXGetHbaDeviceChipProperty",
                           "HXGetHbaDeviceDriverProperty", "HXGetHbaDeviceFirmwareProperty",
                           "HXGetOptionRomLayout", "HXGetOptionRomEx", "HXGetVpd", "HXUpdateVpd",
                           "HXGetNVRam", "HXUpdateNVRam", "HXGetVariableValue",
                           "HXSetVariableValue", "HXUpdateOptionRomEx", "HXUpdateOptionRomEx2",
                           "HXSendScsiPassThru", "HXSendScsiPassThruFC",
                           "HXSendScsiInquiryCmd", "HXSendScsiInquiryCmdFC",
                           "HXSendScsiReadCapacityCmd", "HXSendScsiReadCapacityCmdFC",
                           "HXSendScsiReportLunsCmd", "HXSendScsiReportLunsCmdFC",
                           "HXGetDiscPortProperty", "HXGetDiscTargetProperty",
                           "HXGetPortDatabase", "HXGetTargetIDMALinkSpeed",
                           "HXSetTargetIDMALinkSpeed"})
        EXPECT_EQ(seen[fn].size(), 15u) << fn;
}

} // namespace
