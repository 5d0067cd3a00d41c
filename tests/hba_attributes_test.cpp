// Adapter attributes of the SNIA library: every field from the node
// record, the port and its adapter record; the VPD each family reads its
// hardware version (and on some, its model description) from; busy VPD
// reads; failures of the node query and of allocations; and the texts
// that fill or overfill their fields.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_seam.h"
#include "flash_content.h"
#include "guarded_buffer.h"
#include "loaded_host.h"
#include "log_capture.h"
#include "sleep_seam.h"
#include "vt_hba_node.h"
#include "vthba.h"

namespace {

using vtfctest::bytes;
using vtfctest::flt_entry;
using vtfctest::Guarded;
using vtfctest::json;
using vtfctest::LogCapture;
using vtfctest::VpdBuilder;

constexpr uint8_t kFill = 0xA5; // what the caller's record holds before the call

// A VPD whose identifier string, EC and MN name where it was read from.
bytes vpd_named(const std::string &where, bool with_id = true) {
    // The marker text shows which copy was read: vpd_named("VPD_0") holds "ID VPD_0", "EC VPD_0"
    // and "MN VPD_0". Without with_id only the identifier string is left out, so the EC and MN
    // look-ups still succeed.
    VpdBuilder v;
    if (with_id) v.large(0x82, "ID " + where);
    v.header(0x90, 0);
    v.kw("PN", "PN-1");
    v.kw("EC", "EC " + where);
    v.kw("MN", "MN " + where);
    v.rv();
    v.end();
    return v.image();
}

// The layout of the flash-VPD cards in these tests: every VPD region at an
// address of its own.
constexpr uint32_t kVpd0 = 0x300000, kVpd1 = 0x300400, kFcVpd2 = 0x300800, kFcVpd3 = 0x300C00,
                   kVpd81 = 0x340000;
// Regions 0x14, 0x16, 0xD4 and 0xD6 lie 0x400 apart with a size of 0x200, so they do not overlap.
// The last entry, 0x1C, describes the place of the layout table itself, which differs between
// families.
std::vector<flt_entry> vpd_layout(uint32_t flt) {
    return {{0x14, kVpd0, 0x200},   {0x16, kVpd1, 0x200},  {0xD4, kFcVpd2, 0x200},
            {0xD6, kFcVpd3, 0x200}, {0x81, kVpd81, 0x400}, {0x1C, flt, 0x1000}};
}

// The families that keep their VPD in flash.
bool flash_vpd(const std::string &f) {
    // Comparing rfind at position 0 with 0 is a prefix test: it accepts DOGWOOD1 to DOGWOOD3, FIR1
    // and FIR2.
    return f == "CEDAR1" || f.rfind("DOGWOOD", 0) == 0 || f == "ELM1" || f.rfind("FIR", 0) == 0 ||
           f == "GINKGO1" || f == "HAZEL1";
}

// Writes the layout and a named VPD into every VPD region of the card of
// port `host_no`.
void program_vpds(vtfcsim::Host &h, uint64_t host_no, const std::string &family,
                  bool with_id = true) {
    // The table has to be written at the address where the family looks for it; otherwise the
    // regions written below could not be found.
    const uint32_t flt = vtfctest::flt_address_of(family);
    vtfctest::write_flash(h, host_no, flt, vtfctest::make_flt(vpd_layout(flt)));
    vtfctest::write_flash(h, host_no, kVpd0, vpd_named("VPD_0", with_id));
    vtfctest::write_flash(h, host_no, kVpd1, vpd_named("VPD_1", with_id));
    vtfctest::write_flash(h, host_no, kFcVpd2, vpd_named("FC_VPD_2", with_id));
    vtfctest::write_flash(h, host_no, kFcVpd3, vpd_named("FC_VPD_3", with_id));
    vtfctest::write_flash(h, host_no, kVpd81, vpd_named("VPD", with_id));
}

// Loads through the SNIA library rather than through the base class, so the tests have real
// handles. The allocation and sleep seams hold state between calls and are reset on both sides of
// each test.
class HbaAttributes : public vtfctest::LoadedHost {
protected:
    void SetUp() override {
        vtfctest::install_fault_handler();
        sleep_seam::reset();
        alloc_seam::reset();
    }
    void TearDown() override {
        // Reset before the base class cleans up, so that a forced allocation failure cannot reach
        // the unload.
        alloc_seam::reset();
        sleep_seam::reset();
        vtfctest::LoadedHost::TearDown();
    }
    // Builds the host, lets `prepare` write its memories, loads through the
    // SNIA library and opens every adapter.
    template <typename Prepare> void start(const json &d, Prepare prepare) {
        use(d);
        prepare(*host);
        ASSERT_EQ(vthba_LoadLibrary(), HBA_STATUS_OK);
        const HBA_UINT32 n = vthba_GetNumberOfAdapters();
        for (HBA_UINT32 i = 0; i < n; ++i) {
            char name[256];
            ASSERT_EQ(vthba_GetAdapterName(i, name), HBA_STATUS_OK);
            // Opening in index order gives the handles 1, 2, 3 and so on, the numbers seen in the
            // log lines.
            ASSERT_EQ(vthba_OpenAdapter(name), i + 1);
        }
        host->clear_requests();
    }
    void start(const json &d) {
        start(d, [](vtfcsim::Host &) {});
    }
    HBA_HANDLE handle_of(uint64_t host_no) { return vtfctest::port_of(host_no)->apihandle; }

    // The attributes of port `host_no` in a record filled with kFill.
    HBA_STATUS attributes(uint64_t host_no, Guarded &rec) {
        // The fill comes before the snapshot, so unchanged() compares with the filled record and
        // the tail checks can recognise bytes that were not written.
        std::memset(rec.data(), kFill, rec.size());
        rec.snapshot();
        return vthba_GetAdapterAttributes(handle_of(host_no), rec.as<HBA_ADAPTERATTRIBUTES>());
    }
};

// Stops at the NUL or at the size of the field, so a full field without a NUL can be read without
// running into the next one.
std::string text(const char *field, size_t n) { return std::string(field, strnlen(field, n)); }

// The bytes of a field after its text's NUL are the caller's.
void expect_tail_untouched(const char *field, size_t n, const char *what) {
    // Starts one past the NUL, which was written with the text. For a field without a NUL the
    // length equals n and the loop does not run. The first changed byte is reported and ends the
    // check, to avoid one failure per byte.
    const size_t len = strnlen(field, n);
    for (size_t i = len + 1; i < n; ++i)
        if (uint8_t(field[i]) != kFill) {
            ADD_FAILURE() << what << " byte " << i << " after the text was written";
            return;
        }
}

// ------------------------------------------------------------ fields

TEST_F(HbaAttributes, EveryFieldFromNodePortAndAdapterRecord) {
    // Gives every source a value of its own, so a field filled from the wrong place shows up. The
    // serial number and versions come from the adapter description, the hardware version from the
    // VPD the driver returns.
    json a = vtfctest::adapter("BIRCH2", "VT2562", 4, {vtfctest::port(0, 5, 1)});
    a["serial"] = "VTB2A77777";
    a["fw_version"] = "8.07.00";
    a["bootcode_version"] = "3.05";
    start(vtfctest::host_of(a, {{"driver_version", "3.1.42.0-vm"}}), [](vtfcsim::Host &h) {
        vtfctest::write_store(h, "vpd", 5, 0, vpd_named("driver"));
    });
    Guarded rec(sizeof(HBA_ADAPTERATTRIBUTES), "the adapter attributes");
    {
        LogCapture log;
        ASSERT_EQ(attributes(5, rec), HBA_STATUS_OK);
        EXPECT_TRUE(log.has("vthba_GetAdapterAttributes(1): entered.\n"));
        EXPECT_TRUE(log.has("vthba_GetAdapterAttributes(1): exiting. ret=0\n"));
    }
    const HBA_ADAPTERATTRIBUTES &at = *rec.as<HBA_ADAPTERATTRIBUTES>();
    struct Field {
        const char *name;
        const char *field;
        size_t size;
        std::string want;
    };
    // Several texts are composed: the three versions get a "v." prefix, the description puts the
    // manufacturer before the model, and the symbolic name adds " HBA Driver" to the model.
    const Field fields[] = {
        {"Manufacturer", at.Manufacturer, 64, "Vantrel"},
        {"SerialNumber", at.SerialNumber, 64, "VTB2A77777"},
        {"Model", at.Model, 256, "VT2562"},
        {"ModelDescription", at.ModelDescription, 256, "Vantrel VT2562"},
        {"NodeSymbolicName", at.NodeSymbolicName, 256, "VT2562 HBA Driver"},
        {"HardwareVersion", at.HardwareVersion, 256, "MN driver"},
        {"DriverVersion", at.DriverVersion, 256, "v.3.1.42.0-vm"},
        {"OptionROMVersion", at.OptionROMVersion, 256, "v.3.05"},
        {"FirmwareVersion", at.FirmwareVersion, 256, "v.8.07.00"},
        {"DriverName", at.DriverName, 256, "vtnativefc"},
    };
    for (const Field &f : fields) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(text(f.field, f.size), f.want);
        // HardwareVersion is cleared whole; the others end at their NUL.
        if (std::string(f.name) == "HardwareVersion") {
            // Starts at the end of the text, so the NUL and every byte after it must be 0.
            for (size_t i = f.want.size(); i < f.size; ++i) ASSERT_EQ(f.field[i], 0) << i;
        } else {
            expect_tail_untouched(f.field, f.size, f.name);
        }
    }
    const bytes wwnn = {0x20, 0, 0, 0x1b, 0x7a, 0x17, 0, 0x01};
    EXPECT_EQ(bytes(at.NodeWWN.wwn, at.NodeWWN.wwn + 8), wwnn);
    EXPECT_EQ(at.VendorSpecificID, 0u);
    EXPECT_EQ(at.NumberOfPorts, 1u);
    // One call costs one node query and one VPD read of 512 bytes, in that order.
    expect_requests({{"VT_GET_HBA_NODE", 5}, {"VT_READ_VPD", 5, {{"len", 512}}}});
}

struct TextCase {
    const char *what;
    const char *key;   // adapter description key
    std::string value;
    const char *field; // which field is checked
    std::string want;  // its bytes (no NUL inside the field when it is full)
    bool full;         // the field holds no NUL
};

// The two fields have different limits. The serial number is cut to 31 characters and keeps its
// NUL, though its field has 64 bytes. The manufacturer may use all 64 bytes, and then has no NUL.
TEST_F(HbaAttributes, TextsCutToTheirLimits) {
    const std::string s40 = "S123456789012345678901234567890123456789";
    const std::string m70(70, 'm');
    const std::vector<TextCase> cases = {
        {"a serial number of 40", "serial", s40, "SerialNumber", s40.substr(0, 31), false},
        {"a serial number of 31", "serial", s40.substr(0, 31), "SerialNumber", s40.substr(0, 31),
         false},
        {"a manufacturer of 70", "manufacturer", m70, "Manufacturer", m70.substr(0, 64), true},
        {"a manufacturer of 63", "manufacturer", m70.substr(0, 63), "Manufacturer",
         m70.substr(0, 63), false},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.what);
        json a = vtfctest::adapter("BIRCH2", "VT2562", 4, {vtfctest::port(0, 5, 1)});
        a[c.key] = c.value;
        start(vtfctest::host_of(a));
        Guarded rec(sizeof(HBA_ADAPTERATTRIBUTES), "the adapter attributes");
        ASSERT_EQ(attributes(5, rec), HBA_STATUS_OK);
        const HBA_ADAPTERATTRIBUTES &at = *rec.as<HBA_ADAPTERATTRIBUTES>();
        // Only these two fields are checked; both are 64 bytes long, which the tail check below
        // relies on.
        const char *f = std::string(c.field) == "SerialNumber" ? at.SerialNumber : at.Manufacturer;
        // Compares a fixed number of bytes instead of reading up to a NUL, because a full field
        // has none.
        EXPECT_EQ(std::string(f, c.want.size()), c.want);
        if (c.full) {
            // A 70-character manufacturer keeps its first 64. The intact serial number shows that
            // the cut text did not run on into the field behind it.
            EXPECT_EQ(std::memchr(f, 0, 64), nullptr) << "a full field has no NUL";
            // The next field starts right after: the serial number.
            EXPECT_EQ(text(at.SerialNumber, 64), "SN-VT2562");
        } else {
            // For 63 characters this is the last byte of the field, so the text still fits with
            // its NUL.
            EXPECT_EQ(f[c.want.size()], 0);
            expect_tail_untouched(f, 64, c.field);
        }
        unload();
    }
}

// Texts of the node record that fill their 128 bytes with no NUL: every
// field built from them stays inside the node's field and ends inside its
// own.
TEST_F(HbaAttributes, NodeTextsWithoutTheirNulStayInside) {
    start(vtfctest::host_of(vtfctest::adapter("BIRCH2", "VT2562", 4, {vtfctest::port(0, 5, 1)})));
    vt_hba_node node;
    std::memset(node.manufacturer, 'A', 128);
    std::memset(node.model, 'M', 128);
    std::memset(node.serial_num, 'S', 128);
    std::memset(node.driver_version, 'D', 128);
    std::memset(node.running_fw_version, 'F', 128);
    std::memset(node.running_bootcode_version, 'B', 128);
    Guarded rec(sizeof(HBA_ADAPTERATTRIBUTES), "the adapter attributes");
    std::memset(rec.data(), kFill, rec.size());
    // Calls the copy step directly with a hand-filled node record, without the node query. The
    // port still has to come from a loaded host, since the step takes a port.
    vtfccapi_copy_hbanode_attributes(vtfctest::port_of(5), &node,
                                     rec.as<HBA_ADAPTERATTRIBUTES>());
    const HBA_ADAPTERATTRIBUTES &at = *rec.as<HBA_ADAPTERATTRIBUTES>();
    const std::string m(128, 'M');
    struct Want {
        const char *name;
        const char *field;
        std::string text;
    };
    const Want wants[] = {
        {"Model", at.Model, m},
        {"ModelDescription", at.ModelDescription, "Vantrel " + m},
        {"NodeSymbolicName", at.NodeSymbolicName, m + " HBA Driver"},
        {"DriverVersion", at.DriverVersion, "v." + std::string(128, 'D')},
        {"OptionROMVersion", at.OptionROMVersion, "v." + std::string(128, 'B')},
        {"FirmwareVersion", at.FirmwareVersion, "v." + std::string(128, 'F')},
    };
    for (const Want &w : wants) {
        SCOPED_TRACE(w.name);
        // The longest of these is the symbolic name, 128 + 11 = 139 characters, so all fit their
        // 256 bytes with a NUL. A copy that read past 128 bytes of the node field would give a
        // longer text.
        EXPECT_EQ(text(w.field, 256), w.text);
        expect_tail_untouched(w.field, 256, w.name);
    }
    // The manufacturer's 128 characters are cut to the 64 of its field, again without a NUL.
    EXPECT_EQ(std::string(at.Manufacturer, 64), std::string(64, 'A'));
}

// ------------------------------------------------------------ VPD sources

struct SourceCase {
    const char *what;
    const char *family;
    std::vector<int> functions; // of the card's ports
    int pci_device;
    size_t port;          // which of them
    uint32_t read_at;     // the flash address read (0: the driver's VPD)
    std::string hardware; // HardwareVersion
    std::string model;    // ModelDescription ("" for the default "Vantrel <model>")
    bool with_id = true;  // the VPDs carry an identifier string
};

// Gives each possible source its own marker text and checks which one reaches the record. The
// requests then confirm that the text came by the expected route, the driver or one flash address.
TEST_F(HbaAttributes, EachFamilyReadsItsOwnVpd) {
    const std::vector<SourceCase> cases = {
        {"ALDER2: the driver, MN", "ALDER2", {0}, 0, 0, 0, "MN driver", ""},
        {"BIRCH2 function 1: the driver, MN", "BIRCH2", {0, 1}, 0, 1, 0, "MN driver", ""},
        {"CEDAR1 function 0: VPD_0, EC, identifier", "CEDAR1", {0, 1}, 0, 0, kVpd0, "EC VPD_0",
         "ID VPD_0"},
        {"CEDAR1 function 1: VPD_1", "CEDAR1", {0, 1}, 0, 1, kVpd1, "EC VPD_1", "ID VPD_1"},
        // The port's own function decides, not the card's PCI device
        // number: function 0 of device 1 reads VPD_0.
        {"CEDAR1 on device 1, function 0: VPD_0", "CEDAR1", {0, 1}, 1, 0, kVpd0, "EC VPD_0",
         "ID VPD_0"},
        {"CEDAR1 on device 1, function 1: VPD_1", "CEDAR1", {0, 1}, 1, 1, kVpd1, "EC VPD_1",
         "ID VPD_1"},
        {"ELM1 function 1: VPD_1, EC, no identifier", "ELM1", {0, 1}, 0, 1, kVpd1, "EC VPD_1", ""},
        {"DOGWOOD1 function 0: VPD_0", "DOGWOOD1", {0, 1}, 0, 0, kVpd0, "EC VPD_0", "ID VPD_0"},
        {"DOGWOOD2 function 2: FC_VPD_2", "DOGWOOD2", {2, 3}, 0, 0, kFcVpd2, "EC FC_VPD_2",
         "ID FC_VPD_2"},
        {"DOGWOOD3 function 3: FC_VPD_3", "DOGWOOD3", {2, 3}, 0, 1, kFcVpd3, "EC FC_VPD_3",
         "ID FC_VPD_3"},
        {"FIR2: region 0x81, EC", "FIR2", {0, 1}, 0, 1, kVpd81, "EC VPD", ""},
        {"FIR1: region 0x81, EC", "FIR1", {0}, 0, 0, kVpd81, "EC VPD", ""},
        {"GINKGO1: region 0x81, EC, identifier", "GINKGO1", {0, 1}, 0, 0, kVpd81, "EC VPD",
         "ID VPD"},
        {"HAZEL1: region 0x81, EC", "HAZEL1", {0, 1}, 0, 0, kVpd81, "EC VPD", ""},
        {"CEDAR1 without an identifier: an empty description", "CEDAR1", {0, 1}, 0, 0, kVpd0,
         "EC VPD_0", "", false},
    };
    for (const SourceCase &c : cases) {
        SCOPED_TRACE(c.what);
        json a = vtfctest::card(c.family, int(c.functions.size()), c.functions, 10);
        a["pci"]["device"] = c.pci_device;
        // Ports are numbered from host 10 in the order of the functions list, so port 0 of the
        // DOGWOOD2 card is host 10 with function 2.
        const uint64_t host_no = 10 + c.port;
        start(vtfctest::host_of(a), [&](vtfcsim::Host &h) {
            // The flash is written through host 10 even when another port is queried, because the
            // regions belong to the card.
            if (flash_vpd(c.family)) program_vpds(h, 10, c.family, c.with_id);
            // The driver's VPD is filled for flash families too. If one of them read the driver's
            // copy, the result would contain "driver" instead of a region name.
            for (size_t i = 0; i < c.functions.size(); ++i)
                vtfctest::write_store(h, "vpd", 10 + i, 0, vpd_named("driver"));
        });
        Guarded rec(sizeof(HBA_ADAPTERATTRIBUTES), "the adapter attributes");
        ASSERT_EQ(attributes(host_no, rec), HBA_STATUS_OK);
        const HBA_ADAPTERATTRIBUTES &at = *rec.as<HBA_ADAPTERATTRIBUTES>();
        EXPECT_EQ(text(at.HardwareVersion, 256), c.hardware);
        const std::string model = text(at.Model, 256);
        // These families take the description from the identifier string whenever the VPD was
        // read, even if it has none, which leaves the field empty. The others keep the composed
        // default: ELM1 expects "Vantrel" and its model, while CEDAR1 without an identifier
        // expects an empty text.
        const bool replaced = std::string(c.family) == "CEDAR1" ||
                              std::string(c.family).rfind("DOGWOOD", 0) == 0 ||
                              std::string(c.family) == "GINKGO1";
        EXPECT_EQ(text(at.ModelDescription, 256),
                  replaced ? c.model : (c.model.empty() ? "Vantrel " + model : c.model));
        if (c.read_at == 0) {
            EXPECT_EQ(count("VT_READ_VPD", int64_t(host_no)), 1u);
            EXPECT_EQ(count("VT_READ_FLASH"), 0u);
        } else {
            EXPECT_EQ(count("VT_READ_VPD"), 0u);
            size_t at_region = 0;
            // Reads at other addresses are allowed, such as those for boot code versions; only
            // reads that start at the expected region are counted.
            for (const auto &r : requests_of("VT_READ_FLASH"))
                if (r.fields.value("start_addr", uint64_t(0)) == c.read_at) ++at_region;
            EXPECT_EQ(at_region, 1u) << "one read of the port's VPD region";
        }
        unload();
    }
}

// A virtual port reads its parent's VPD (through the driver on BIRCH2).
TEST_F(HbaAttributes, AVirtualPortHasItsParentsVpdAndOnePort) {
    json d = vtfctest::host_of(
        vtfctest::adapter("BIRCH2", "VT2562", 4, {vtfctest::port(0, 5, 1), vtfctest::port(1, 6, 2)}));
    // The parent is the second port, host 6, so taking the card's first port by mistake would give
    // the text of port 5.
    d["vports"] = {vtfctest::vport(6, 9, 1)};
    start(d, [](vtfcsim::Host &h) {
        vtfctest::write_store(h, "vpd", 5, 0, vpd_named("port 5"));
        vtfctest::write_store(h, "vpd", 6, 0, vpd_named("port 6"));
    });
    Guarded rec(sizeof(HBA_ADAPTERATTRIBUTES), "the adapter attributes");
    ASSERT_EQ(attributes(9, rec), HBA_STATUS_OK);
    const HBA_ADAPTERATTRIBUTES &at = *rec.as<HBA_ADAPTERATTRIBUTES>();
    EXPECT_EQ(text(at.HardwareVersion, 256), "MN port 6");
    // The virtual port reports one port of its own, not the two of the card below it.
    EXPECT_EQ(at.NumberOfPorts, 1u);
    EXPECT_EQ(at.VendorSpecificID, 0u);
    const bytes wwnn = {0x20, 0, 0, 0x1b, 0x7a, 0x17, 0x80, 0x01};
    EXPECT_EQ(bytes(at.NodeWWN.wwn, at.NodeWWN.wwn + 8), wwnn);
}

// FIR keeps the boot code versions in flash: they replace the running
// ones, read through a virtual port's parent.
TEST_F(HbaAttributes, FirBootCodeVersionComesFromTheParentsFlash) {
    json a = vtfctest::card("FIR2", 2, {0, 1}, 10);
    // The running version and the one in flash differ, so the expected "v.4.21" can only come from
    // the flash.
    a["bootcode_version"] = "3.05";
    a["flash"] = {{"versions", {{"bios", "4.21"}}}};
    json d = vtfctest::host_of(a);
    d["vports"] = {vtfctest::vport(11, 20, 1)};
    start(d);
    // Asks the physical port first and then its virtual port; both must give the same boot code
    // version.
    for (uint64_t host_no : {uint64_t(11), uint64_t(20)}) {
        SCOPED_TRACE(host_no);
        host->clear_requests();
        Guarded rec(sizeof(HBA_ADAPTERATTRIBUTES), "the adapter attributes");
        ASSERT_EQ(attributes(host_no, rec), HBA_STATUS_OK);
        EXPECT_EQ(text(rec.as<HBA_ADAPTERATTRIBUTES>()->OptionROMVersion, 256), "v.4.21");
        // Only checks that the VPD of the factory layout was read; its text is not pinned here.
        EXPECT_FALSE(text(rec.as<HBA_ADAPTERATTRIBUTES>()->HardwareVersion, 256).empty());
        // The boot code versions are read through the physical port; the
        // VPD (region 0x81 at 0x3A0000 of the factory layout) through the
        // port asked about.
        size_t boot_reads = 0;
        for (const auto &r : requests_of("VT_READ_FLASH")) {
            if (r.fields.value("start_addr", uint64_t(0)) == 0x3A0000) continue;
            ++boot_reads;
            EXPECT_EQ(r.host_no, 11u) << vtfctest::describe(r);
        }
        // Without this the loop would also pass if no boot code read had been sent at all.
        EXPECT_GT(boot_reads, 0u);
    }
}

// ------------------------------------------------------------ busy and failures

struct BusyCase {
    const char *what;
    const char *family;
    const char *callback;
    int busy;             // answers EXT_STATUS_BUSY this many times
    size_t reads;         // reads in all
    std::string hardware; // what HardwareVersion holds
};

// A busy answer is repeated up to eleven reads in all. If the last one is busy too, the attributes
// call still succeeds and leaves the hardware version empty.
TEST_F(HbaAttributes, BusyVpdReadsAreRetriedElevenTimesAtMost) {
    const std::vector<BusyCase> cases = {
        {"driver, always busy", "BIRCH2", "VT_READ_VPD", 1000, 11, ""},
        {"driver, busy three times", "BIRCH2", "VT_READ_VPD", 3, 4, "MN driver"},
        {"driver, busy ten times", "BIRCH2", "VT_READ_VPD", 10, 11, "MN driver"},
        {"flash, always busy", "CEDAR1", "VT_READ_FLASH", 1000, 11, ""},
        {"flash, busy twice", "CEDAR1", "VT_READ_FLASH", 2, 3, "EC VPD_0"},
    };
    for (const BusyCase &c : cases) {
        SCOPED_TRACE(c.what);
        start(vtfctest::host_of(vtfctest::card(c.family, 1, {0}, 10)), [&](vtfcsim::Host &h) {
            if (flash_vpd(c.family)) program_vpds(h, 10, c.family);
            vtfctest::write_store(h, "vpd", 10, 0, vpd_named("driver"));
        });
        // Added after start(), so the load itself does not meet busy answers, and the sleeps of
        // the load are dropped just below.
        fault({{"callback", c.callback}, {"busy", c.busy}});
        sleep_seam::reset();
        Guarded rec(sizeof(HBA_ADAPTERATTRIBUTES), "the adapter attributes");
        {
            LogCapture log;
            EXPECT_EQ(attributes(10, rec), HBA_STATUS_OK);
            // An empty expected text marks the cases that run out of tries; these must also log
            // the failure with its status.
            if (c.hardware.empty()) {
                EXPECT_TRUE(
                    log.has("vtfccapi_copy_hbanode_attributes(1): vmkMgmt failed. stat=2\n"))
                    << log.text();
            }
        }
        EXPECT_EQ(count(c.callback), c.reads);
        // One sleep of 20 lies between two reads and none follows the last: three busy answers
        // make 4 reads and 3 sleeps, an endless busy 11 reads and 10 sleeps.
        EXPECT_EQ(sleep_seam::history(), std::vector<unsigned>(c.reads - 1, 20u));
        EXPECT_EQ(text(rec.as<HBA_ADAPTERATTRIBUTES>()->HardwareVersion, 256), c.hardware);
        // The driver name is still filled in, so a failed VPD read does not cut the rest of the
        // record short.
        EXPECT_EQ(text(rec.as<HBA_ADAPTERATTRIBUTES>()->DriverName, 256), "vtnativefc");
        unload();
    }
}

// The layout lists region 0x14 for function 0 but not 0x16, which function 1 needs. The query for
// host 11 must not fall back to the other function's VPD.
TEST_F(HbaAttributes, AMissingVpdRegionLeavesTheHardwareVersionEmpty) {
    start(vtfctest::host_of(vtfctest::card("CEDAR1", 2, {0, 1}, 10)), [](vtfcsim::Host &h) {
        vtfctest::write_flash(h, 10, 0x3F1000,
                              vtfctest::make_flt({{0x14, kVpd0, 0x200}, {0x1C, 0x3F1000, 0x1000}}));
        vtfctest::write_flash(h, 10, kVpd0, vpd_named("VPD_0"));
    });
    Guarded rec(sizeof(HBA_ADAPTERATTRIBUTES), "the adapter attributes");
    LogCapture log;
    EXPECT_EQ(attributes(11, rec), HBA_STATUS_OK);
    // The region is printed in decimal here: 0x16 reads 22.
    EXPECT_TRUE(log.has("vtfccapi_copy_hbanode_attributes(2): No such Region=22\n")) << log.text();
    const HBA_ADAPTERATTRIBUTES &at = *rec.as<HBA_ADAPTERATTRIBUTES>();
    EXPECT_EQ(text(at.HardwareVersion, 256), "");
    // The description keeps its default because no VPD was read. This differs from a VPD that was
    // read but has no identifier, which empties the field.
    EXPECT_EQ(text(at.ModelDescription, 256), "Vantrel VT-CEDAR1");
    // The missing region is noticed from the layout known since the load, so no flash read is
    // sent.
    EXPECT_EQ(count("VT_READ_FLASH"), 0u);
}

// An identifier string longer than the field's 255 look-up bytes: the
// field still ends with a NUL inside itself.
TEST_F(HbaAttributes, ALongIdentifierStringEndsInsideTheField) {
    VpdBuilder v;
    // 300 characters are more than the field can take; 255 are kept, and byte 255 holds the NUL.
    v.large(0x82, std::string(300, 'I'));
    v.header(0x90, 0);
    v.kw("EC", "E1");
    v.end();
    const bytes img = v.image();
    start(vtfctest::host_of(vtfctest::card("CEDAR1", 1, {0}, 10)), [&](vtfcsim::Host &h) {
        vtfctest::write_flash(h, 10, 0x3F1000,
                              vtfctest::make_flt({{0x14, kVpd0, 0x200}, {0x1C, 0x3F1000, 0x1000}}));
        vtfctest::write_flash(h, 10, kVpd0, img);
    });
    Guarded rec(sizeof(HBA_ADAPTERATTRIBUTES), "the adapter attributes");
    EXPECT_EQ(attributes(10, rec), HBA_STATUS_OK);
    const HBA_ADAPTERATTRIBUTES &at = *rec.as<HBA_ADAPTERATTRIBUTES>();
    EXPECT_EQ(std::string(at.ModelDescription, 255), std::string(255, 'I'));
    EXPECT_EQ(at.ModelDescription[255], 0);
    // The EC keyword lies behind the long string, so finding it shows that the search steps over
    // the string's full length and not over the 255 bytes that were copied.
    EXPECT_EQ(text(at.HardwareVersion, 256), "E1");
}

struct NodeFailure {
    const char *what;
    uint32_t driver_status;
    HBA_STATUS want;
};

// Each driver status must become the right SNIA status, with the record left as the caller had it.
// The host is loaded once, and the cases differ only in the fault that is set.
TEST_F(HbaAttributes, NodeQueryFailuresAreTranslatedAndTouchNothing) {
    const std::vector<NodeFailure> cases = {
        {"error", EXT_STATUS_ERR, HBA_STATUS_ERROR},
        {"busy", EXT_STATUS_BUSY, HBA_STATUS_ERROR_BUSY},
        {"no such device", EXT_STATUS_DEV_NOT_FOUND, HBA_STATUS_ERROR_ILLEGAL_INDEX},
        {"invalid parameter", EXT_STATUS_INVALID_PARAM, HBA_STATUS_ERROR_ARG},
        // Translated alone these read as success; no answer arrived.
        {"pending", EXT_STATUS_PENDING, HBA_STATUS_ERROR},
        {"retry pending", EXT_STATUS_RETRY_PENDING, HBA_STATUS_ERROR},
    };
    start(vtfctest::host_of(vtfctest::adapter("BIRCH2", "VT2562", 4, {vtfctest::port(0, 5, 1)})));
    for (const NodeFailure &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous case's fault, so that only this case's status can answer the query.
        host->clear_faults();
        host->clear_requests();
        fault({{"callback", "VT_GET_HBA_NODE"}, {"driver_status", c.driver_status}});
        Guarded rec(sizeof(HBA_ADAPTERATTRIBUTES), "the adapter attributes");
        LogCapture log;
        EXPECT_EQ(attributes(5, rec), c.want);
        EXPECT_TRUE(rec.unchanged());
        // The log carries the driver's own status number, not the translated one that the call
        // returns.
        EXPECT_TRUE(log.has("vthba_GetAdapterAttributes(1): query hba node failed. stat=" +
                            std::to_string(c.driver_status) + "\n"))
            << log.text();
        // A single request is expected even for busy: unlike the VPD read, the node query is not
        // repeated, and a failed query is not followed by a VPD read.
        expect_requests({{"VT_GET_HBA_NODE", 5}});
    }
}

// Overrun and underrun answers are copied: the call succeeds with them.
TEST_F(HbaAttributes, OverrunAndUnderrunAnswersAreUsed) {
    start(vtfctest::host_of(vtfctest::adapter("BIRCH2", "VT2562", 4, {vtfctest::port(0, 5, 1)})));
    for (uint32_t st : {uint32_t(EXT_STATUS_DATA_OVERRUN), uint32_t(EXT_STATUS_DATA_UNDERRUN)}) {
        SCOPED_TRACE(st);
        host->clear_faults();
        // with_data lets the simulated driver deliver the node record along with the nonzero
        // status.
        fault({{"callback", "VT_GET_HBA_NODE"}, {"driver_status", st}, {"with_data", true}});
        Guarded rec(sizeof(HBA_ADAPTERATTRIBUTES), "the adapter attributes");
        EXPECT_EQ(attributes(5, rec), HBA_STATUS_OK);
        EXPECT_EQ(text(rec.as<HBA_ADAPTERATTRIBUTES>()->Model, 256), "VT2562");
        EXPECT_EQ(rec.as<HBA_ADAPTERATTRIBUTES>()->NumberOfPorts, 1u);
    }
}

struct AllocCase {
    const char *what;
    size_t bytes;
    HBA_STATUS want;
    std::string line;
};

// The two allocations differ in weight. Without the node record the call fails before anything is
// sent; without the VPD buffer only the hardware version is lost and the call returns OK.
TEST_F(HbaAttributes, AllocationFailures) {
    const std::vector<AllocCase> cases = {
        {"the node record", sizeof(vt_hba_node), HBA_STATUS_ERROR,
         "vthba_GetAdapterAttributes(1): mem alloc failed.\n"},
        {"the VPD buffer", 512, HBA_STATUS_OK,
         "vtfccapi_copy_hbanode_attributes(1): mem alloc failed before get vpd.\n"},
    };
    start(vtfctest::host_of(vtfctest::adapter("BIRCH2", "VT2562", 4, {vtfctest::port(0, 5, 1)})),
          [](vtfcsim::Host &h) { vtfctest::write_store(h, "vpd", 5, 0, vpd_named("driver")); });
    for (const AllocCase &c : cases) {
        SCOPED_TRACE(c.what);
        host->clear_requests();
        Guarded rec(sizeof(HBA_ADAPTERATTRIBUTES), "the adapter attributes");
        LogCapture log;
        alloc_seam::Guard g;
        // The allocation to fail is picked by its size, so a change to the size of the node record
        // is followed by sizeof, while the 512 has to match the length of the VPD read.
        alloc_seam::fail_size(c.bytes);
        EXPECT_EQ(attributes(5, rec), c.want);
        // Shows that the chosen size was requested once, so the case did not pass for want of a
        // matching allocation.
        EXPECT_EQ(alloc_seam::failures(), 1);
        EXPECT_TRUE(log.has(c.line)) << log.text();
        if (c.want != HBA_STATUS_OK) {
            // Nothing was sent and nothing written, which places the allocation before the node
            // query.
            EXPECT_TRUE(rec.unchanged());
            expect_requests({});
        } else {
            EXPECT_EQ(text(rec.as<HBA_ADAPTERATTRIBUTES>()->HardwareVersion, 256), "");
            // The buffer is needed before the VPD can be asked for, so its failure skips the read
            // altogether.
            EXPECT_EQ(count("VT_READ_VPD"), 0u);
        }
    }
}

} // namespace
