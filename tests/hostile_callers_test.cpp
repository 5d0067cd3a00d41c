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

#include "hxapi.h"
#include "vt_channel.h"
#include "vt_lifecycle.h"
#include "vt_ports.h"
#include "vt_log.h"
#include "vtfcsim/host.h"

using nlohmann::json;

namespace {

// ================================================================ buffers

constexpr uint8_t kSlack = 0x5A; // bytes between the front guard and a buffer

// Where the guard pages are, for the fault handler's message.  Plain
// fixed-size storage: the handler runs in signal context.
struct GuardSlot {
    uintptr_t lo = 0, hi = 0;
    char label[96] = {};
};
GuardSlot g_guards[64];
struct sigaction g_previous_segv, g_previous_bus;

void say(const char *s) {
    ssize_t r = write(2, s, strlen(s));
    (void)r;
}

void on_fault(int sig, siginfo_t *si, void *) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(si->si_addr);
    for (const GuardSlot &g : g_guards) {
        if (g.hi != 0 && a >= g.lo && a < g.hi) {
            say("\n*** the library touched ");
            say(g.label);
            say(" ***\n");
            break;
        }
    }
    // Back to what was there before; returning repeats the access, which
    // then ends the process (or lets a sanitizer report it).
    sigaction(sig, sig == SIGSEGV ? &g_previous_segv : &g_previous_bus, nullptr);
}

void install_fault_handler() {
    static bool done = false;
    if (done) return;
    done = true;
    struct sigaction sa {};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &g_previous_segv);
    sigaction(SIGBUS, &sa, &g_previous_bus);
}

// `n` bytes ending exactly where an inaccessible page begins, with another
// inaccessible page before the slack in front of them.  The bytes are filled
// with a pattern; unchanged() tells whether the library wrote any of them.
class Guarded {
public:
    Guarded(size_t n, const std::string &name) : n_(n) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t data_pages = n == 0 ? 1 : (n + page - 1) / page;
        total_ = (data_pages + 2) * page;
        void *m = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
        if (m == MAP_FAILED) {
            ADD_FAILURE() << "mmap failed";
            std::abort();
        }
        base_ = static_cast<uint8_t *>(m);
        uint8_t *end = base_ + page + data_pages * page;
        mprotect(base_, page, PROT_NONE);
        mprotect(end, page, PROT_NONE);
        data_ = end - n;
        std::memset(base_ + page, kSlack, size_t(data_ - (base_ + page)));
        for (size_t i = 0; i < n; ++i)
            data_[i] = uint8_t(0xC3 ^ (i * 29));
        snapshot();
        slot_ = claim(base_, page, "the page before " + name);
        slot2_ = claim(end, page, "the page past " + name + " (" + std::to_string(n) + " bytes)");
        front_slack_ = base_ + page;
    }
    ~Guarded() {
        release(slot_);
        release(slot2_);
        munmap(base_, total_);
    }
    Guarded(const Guarded &) = delete;
    Guarded &operator=(const Guarded &) = delete;

    uint8_t *data() const { return data_; }
    size_t size() const { return n_; }
    template <typename T> T *as() const { return reinterpret_cast<T *>(data_); }

    // Takes the current contents as the reference of unchanged().
    void snapshot() { before_.assign(data_, data_ + n_); }
    void fill(const std::vector<uint8_t> &bytes) {
        if (n_ != 0 && !bytes.empty()) std::memcpy(data_, bytes.data(), std::min(bytes.size(), n_));
        snapshot();
    }
    bool unchanged() const {
        return (n_ == 0 || std::memcmp(data_, before_.data(), n_) == 0) && slack_ok();
    }
    // The byte positions that differ from the snapshot.
    std::vector<size_t> changed() const {
        std::vector<size_t> out;
        for (size_t i = 0; i < n_; ++i)
            if (data_[i] != before_[i]) out.push_back(i);
        return out;
    }
    bool slack_ok() const {
        for (const uint8_t *p = front_slack_; p < data_; ++p)
            if (*p != kSlack) return false;
        return true;
    }
    std::vector<uint8_t> bytes() const { return {data_, data_ + n_}; }
    const std::vector<uint8_t> &before() const { return before_; }

private:
    static int claim(uint8_t *lo, size_t len, const std::string &label) {
        for (int i = 0; i < int(sizeof(g_guards) / sizeof(g_guards[0])); ++i) {
            GuardSlot &g = g_guards[i];
            if (g.hi == 0) {
                std::snprintf(g.label, sizeof(g.label), "%s", label.c_str());
                g.lo = reinterpret_cast<uintptr_t>(lo);
                g.hi = g.lo + len;
                return i;
            }
        }
        return -1;
    }
    static void release(int slot) {
        if (slot >= 0) g_guards[slot] = GuardSlot{};
    }

    size_t n_, total_ = 0;
    uint8_t *base_ = nullptr, *data_ = nullptr, *front_slack_ = nullptr;
    std::vector<uint8_t> before_;
    int slot_ = -1, slot2_ = -1;
};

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
    auto port = [](int function, int host_no, const char *wwnn, const char *wwpn) {
        return json{{"function", function}, {"host_no", host_no}, {"wwnn", wwnn}, {"wwpn", wwpn}};
    };
    return json{
        {"name", "hostile-callers"},
        {"driver_version", "3.1.42.0-vm"},
        {"adapters",
         {{{"family", "BIRCH2"},
           {"model", "VT2562"},
           {"serial", "VTB2A10001"},
           {"pci", {{"domain", 0}, {"bus", 4}, {"device", 0}}},
           {"ports",
            {port(0, 5, "20:00:00:1b:7a:17:00:01", "21:00:00:1b:7a:17:00:01"),
             port(1, 6, "20:00:00:1b:7a:17:00:02", "21:00:00:1b:7a:17:00:02")}}},
          {{"family", "FIR2"},
           {"model", "VT8364"},
           {"serial", "VTF2A10002"},
           {"pci", {{"domain", 0}, {"bus", 7}, {"device", 0}}},
           {"ports",
            {port(2, 7, "20:00:00:1b:7a:17:00:03", "21:00:00:1b:7a:17:00:03"),
             port(3, 8, "20:00:00:1b:7a:17:00:04", "21:00:00:1b:7a:17:00:04")}}}}},
        {"vports",
         {{{"parent_host_no", 5},
           {"host_no", 9},
           {"wwnn", "20:00:00:1b:7a:17:80:01"},
           {"wwpn", "21:00:00:1b:7a:17:80:01"}}}}};
}

enum class State { BeforeLoad, PortsOpen, AfterLastClose };
enum class Port { Birch, Fir, Vport };
enum class Handle { Valid, Minus1, Zero, H9999, IntMin, Closed };
enum class Size { Zero, OneLess, Exact, Max };

const State kStates[] = {State::BeforeLoad, State::PortsOpen, State::AfterLastClose};
const Port kPorts[] = {Port::Birch, Port::Fir, Port::Vport};
const Handle kBadHandles[] = {Handle::Minus1, Handle::Zero, Handle::H9999, Handle::IntMin,
                              Handle::Closed};
const Size kSizes[] = {Size::Zero, Size::OneLess, Size::Exact, Size::Max};

const char *name_of(State s) {
    switch (s) {
    case State::BeforeLoad: return "BeforeLoad";
    case State::PortsOpen: return "PortsOpen";
    case State::AfterLastClose: return "AfterLastClose";
    }
    return "?";
}
const char *name_of(Port p) {
    switch (p) {
    case Port::Birch: return "Birch";
    case Port::Fir: return "Fir";
    case Port::Vport: return "Vport";
    }
    return "?";
}
const char *name_of(Handle h) {
    switch (h) {
    case Handle::Valid: return "";
    case Handle::Minus1: return "HandleMinus1";
    case Handle::Zero: return "Handle0";
    case Handle::H9999: return "Handle9999";
    case Handle::IntMin: return "HandleIntMin";
    case Handle::Closed: return "HandleClosed";
    }
    return "?";
}
const char *name_of(Size s) {
    switch (s) {
    case Size::Zero: return "Size0";
    case Size::OneLess: return "SizeOneLess";
    case Size::Exact: return "SizeExact";
    case Size::Max: return "SizeMax";
    }
    return "?";
}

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

struct Row {
    std::string fn;
    State state = State::PortsOpen;
    Port port = Port::Birch;
    Handle handle = Handle::Valid;
    std::string null_arg; // the pointer argument passed as null ("" none)
    Size size = Size::Exact;
    uint32_t value = 0;   // the function's own scalar: instance, region, parameter, code
    uint32_t value2 = 0;  // a second one (HXXlateHXPErr's detail status)
    HX_UINT32 want = 0;   // the expected result
    HX_UINT32 alt = 0;    // also accepted where two faults meet (else == want)
    std::string text;     // HXGetErrorString: the expected text
    std::string label;    // name suffix for value rows
    bool port_named = true; // false: the function takes no handle

    std::string name() const {
        std::string n = fn + "_" + name_of(state);
        if (port_named && handle == Handle::Valid) n += std::string("_") + name_of(port);
        if (handle != Handle::Valid) n += std::string("_") + name_of(handle);
        if (!null_arg.empty()) n += "_Null" + null_arg;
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
                    r.want = s == State::PortsOpen ? code : stale;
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
                    r.want = s == State::PortsOpen ? open_code : stale;
                    r.alt = s == State::PortsOpen || open_code == OK ? r.want : open_code;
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
                r.want = r.alt = s == State::PortsOpen ? OK : stale;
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
            r.want = r.alt = s == State::PortsOpen ? open_want : other_want;
            rows.push_back(r);
        }
    }
};

// The NVRAM region code of the three ports (NVRAM_0: function 0 of the
// BIRCH2, the even function 2 of the FIR2, the virtual port's parent).
constexpr uint32_t kNvramRegion = HXP_OPT_ROM_REGION_NVRAM_0;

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

class HostileCallers : public ::testing::TestWithParam<Row> {
public:
    void SetUp() override {
        install_fault_handler();
        unsetenv("VT_FCAPI_DEBUG");
        vt_debug = 0;
        host_ = vtfcsim::Host::from_json(hostile_host());
        vtfcsim::install_in_process(host_);
        ASSERT_EQ(load_library_done, 0);
        enter(GetParam().state);
    }
    void TearDown() override {
        vt_debug = 0;
        if (load_library_done) vtfcapi_unload_lib();
        vtfcapi_channel_close();
        vtfcsim::install_in_process(nullptr);
        host_.reset();
    }

    void enter(State s) {
        if (s != State::BeforeLoad) {
            for (uint32_t i = 0; i < kInstances; ++i) {
                int d = 0;
                ASSERT_EQ(HXOpenDevice(i, &d), OK) << "instance " << i;
                ASSERT_EQ(d, int(i + 1));
            }
            if (s == State::PortsOpen) {
                ASSERT_EQ(HXCloseDevice(kClosedHandle), OK);
            } else {
                for (uint32_t i = 0; i < kInstances; ++i)
                    ASSERT_EQ(HXCloseDevice(int(i + 1)), OK);
                ASSERT_EQ(load_library_done, 0) << "the last close unloads";
            }
        }
        host_->clear_requests();
    }

    int handle() const {
        const Row &r = GetParam();
        switch (r.handle) {
        case Handle::Valid: return facts(r.port).handle;
        case Handle::Minus1: return -1;
        case Handle::Zero: return 0;
        case Handle::H9999: return 9999;
        case Handle::IntMin: return INT_MIN;
        case Handle::Closed: return kClosedHandle;
        }
        return 0;
    }
    bool null(const char *arg) const { return GetParam().null_arg == arg; }

    // The declared size and the room given for a call that needs `need`.
    uint32_t declared(uint32_t need) const {
        switch (GetParam().size) {
        case Size::Zero: return 0;
        case Size::OneLess: return need - 1;
        case Size::Exact: return need;
        case Size::Max: return 0xFFFFFFFFu;
        }
        return need;
    }
    size_t room(uint32_t need) const { return std::min<size_t>(declared(need), need); }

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
        EXPECT_EQ(host_->requests().size(), 0u) << "a refused call reached the driver";
    }

    std::vector<uint8_t> store(const std::string &which, uint64_t host_no, uint64_t address,
                               size_t len) {
        json r = host_->control({{"op", "read_store"}, {"store", which}, {"host_no", host_no},
                                 {"address", address}, {"length", len}});
        EXPECT_TRUE(r.value("ok", false)) << r.dump();
        std::vector<uint8_t> out;
        const std::string hex = r.value("data", "");
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
        return out;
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

    std::shared_ptr<vtfcsim::Host> host_;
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
    if (s != State::PortsOpen) return {};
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
    if (r.state != State::PortsOpen) {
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
        EXPECT_EQ(t.host_->requests().size(), 0u);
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
        EXPECT_EQ(t.host_->requests().size(), 0u) << "parameters never reach the adapter";
        return;
    }
    const HX_UINT32 got = HXSetVariableValue(t.handle(), p, param, 0x5A);
    t.expect_code(got);
    t.expect_refusal_untouched(got, {&image});
    if (got == OK && p != nullptr) {
        EXPECT_EQ(image.changed(), std::vector<size_t>{0x14}) << "only the first port-name byte";
        EXPECT_EQ(HXGetVariableValue(t.handle(), p, param), 0x5Au);
        EXPECT_EQ(t.host_->requests().size(), 0u) << "parameters never reach the adapter";
    }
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
        EXPECT_GT(t.host_->requests().size(), 0u);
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
        r.state == State::PortsOpen) {
        EXPECT_GT(t.host_->requests().size(), 0u) << "the driver's answer";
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
    if (got == SMALL && declared >= 8) {
        // The counts, and the entries that fit, from the driver's answer.
        const uint32_t total = r.port == Port::Vport ? 0 : 2;
        EXPECT_EQ(info->TotalDevices, total);
        EXPECT_EQ(info->ReturnListEntryCount, declared >= 300 ? 1u : 0u);
        for (size_t i : buf.changed())
            EXPECT_LT(i, declared >= 300 ? 300u : 8u) << "byte " << i << " written";
        EXPECT_EQ(t.host_->requests().size(), 1u);
        return;
    }
    t.expect_refusal_untouched(got, {&buf});
    if (got == OK) {
        EXPECT_EQ(info->TotalDevices, r.port == Port::Vport ? 0u : 2u);
        EXPECT_EQ(info->ReturnListEntryCount, info->TotalDevices);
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
    if (got == NOTFOUND && r.handle == Handle::Valid && r.state == State::PortsOpen) {
        EXPECT_EQ(t.host_->requests().size(), 1u) << "the driver's answer";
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
        {"HXGetVpd", run_get_vpd},
        {"HXUpdateVpd", run_update_vpd},
        {"HXGetNVRam", run_get_nvram},
        {"HXUpdateNVRam", run_update_nvram},
        {"HXGetVariableValue", [](HostileCallers &t, const Row &r) { run_variable(t, r, false); }},
        {"HXSetVariableValue", [](HostileCallers &t, const Row &r) { run_variable(t, r, true); }},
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
    return m;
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

// The functions libvthxp.so exports, from its dynamic symbol table.
std::set<std::string> exported_functions() {
    std::set<std::string> out;
    const std::string cmd = std::string("nm -D --defined-only '") + VTHXP_PATH + "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        char addr[64], type[8], name[400];
        if (std::sscanf(line, "%63s %7s %399s", addr, type, name) == 3 &&
            (type[0] == 'T' || type[0] == 'W' || type[0] == 'i')) {
            std::string n = name;
            n = n.substr(0, n.find('@')); // the symbol version ("@@VTHXP_1")
            out.insert(n);
        }
    }
    const int rc = pclose(p);
    EXPECT_EQ(rc, 0) << cmd;
    return out;
}

TEST(HostileCallerTable, HasRowsForEveryExportedFunctionInEveryState) {
    const std::set<std::string> exported = exported_functions();
    ASSERT_FALSE(exported.empty()) << "no functions read from " << VTHXP_PATH;
    std::map<std::string, std::set<State>> states;
    for (const Row &r : table()) states[r.fn].insert(r.state);
    for (const std::string &fn : exported) {
        EXPECT_EQ(states[fn].size(), 3u) << fn << " is exported but has no rows in every state";
        EXPECT_EQ(runners().count(fn), 1u) << fn << " has no runner";
    }
    for (const auto &kv : states)
        EXPECT_EQ(exported.count(kv.first), 1u) << kv.first << " has rows but is not exported";
}

// Functions that take a handle have a row for each bad handle in each state.
TEST(HostileCallerTable, EveryHandleTakingFunctionMeetsEveryBadHandle) {
    std::map<std::string, std::set<std::pair<State, Handle>>> seen;
    for (const Row &r : table())
        if (r.handle != Handle::Valid) seen[r.fn].insert({r.state, r.handle});
    for (const char *fn : {"HXCloseDevice", "HXGetHbaDeviceNodeProperty",
                           "HXGetHbaDevicePortProperty", "HXGetHbaDeviceChipProperty",
                           "HXGetHbaDeviceDriverProperty", "HXGetHbaDeviceFirmwareProperty",
                           "HXGetOptionRomLayout", "HXGetOptionRomEx", "HXGetVpd", "HXUpdateVpd",
                           "HXGetNVRam", "HXUpdateNVRam", "HXGetVariableValue",
                           "HXSetVariableValue", "HXSendScsiPassThru", "HXSendScsiPassThruFC",
                           "HXSendScsiInquiryCmd", "HXSendScsiInquiryCmdFC",
                           "HXSendScsiReadCapacityCmd", "HXSendScsiReadCapacityCmdFC",
                           "HXSendScsiReportLunsCmd", "HXSendScsiReportLunsCmdFC",
                           "HXGetDiscPortProperty", "HXGetDiscTargetProperty",
                           "HXGetPortDatabase", "HXGetTargetIDMALinkSpeed",
                           "HXSetTargetIDMALinkSpeed"})
        EXPECT_EQ(seen[fn].size(), 15u) << fn;
}

} // namespace
