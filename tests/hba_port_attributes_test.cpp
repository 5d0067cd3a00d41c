// The two port translations the SNIA and OEM interfaces share: the driver's
// port record and discovered-port record into HBA_PORTATTRIBUTES.  Records
// are built here byte by byte; the caller's record starts filled with a
// pattern, so a field the translation must not write shows it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "caller_fill.h"
#include "vt_hba_ports.h"

namespace {

// A byte that none of the expected values below contains, so a field still holding it was not
// written. A field checked for zero therefore proves that the translation stored the zero.
constexpr uint8_t kPat = 0xA5;

bool all_pat(const void *p, size_t n)
{
    return vtfctest::all_bytes(p, n, kPat);
}

bool all_zero(const void *p, size_t n)
{
    return vtfctest::all_bytes(p, n, 0);
}

// A complete pair of driver records with a pattern-filled result. A test changes the one or two
// fields it is about, calls run() and reads out. The result is filled only in the constructor, so
// each table row builds its own Fixture; reusing one would let an unwritten field pass on the
// previous row's value.
struct Fixture {
    vt_priv_db pdb{};
    vt_hba_port port{};
    HBA_PORTATTRIBUTES out;
    Fixture()
    {
        // The node name goes into the pdb and the port name into the port record. They differ in
        // the first byte only, 0x20 against 0x21, which is enough to show the two being swapped.
        const uint8_t nn[8] = {0x20, 0, 0, 0x1b, 0x7a, 0x17, 0, 1};
        const uint8_t pn[8] = {0x21, 0, 0, 0x1b, 0x7a, 0x17, 0, 1};
        std::memcpy(pdb.wwnn, nn, 8);
        std::memcpy(port.wwpn, pn, 8);
        // Four different bytes, so that any reordering shows up in the byte comparison.
        const uint8_t id[4] = {0x00, 0x01, 0x02, 0x03};
        std::memcpy(port.port_id, id, 4);
        port.port_type = 1;
        port.port_state = EXT_DEF_HBA_OK;
        port.port_supported_fc4_types = EXT_DEF_FC4_TYPE_SCSI;
        port.port_active_fc4_types = EXT_DEF_FC4_TYPE_SCSI;
        // Set to something other than zero, so that the zero fabric name expected later cannot
        // have been copied from here.
        std::memset(port.fabric_name, 0x10, 8);
        port.port_supported_speed = EXT_DEF_PORTSPEED_8GBIT;
        port.port_speed = EXT_DEF_PORTSPEED_8GBIT;
        port.os_device_name = 3;
        port.disc_port_cnt = 7;
        // Fills the whole structure, padding included, which lets the null-argument test compare
        // it over its full size.
        std::memset(&out, kPat, sizeof out);
    }
    void run() { vtfccapi_copy_hbaport_attributes(&pdb, &port, &out); }
};

// ------------------------------------------------------------------ speeds

struct SpeedCase {
    uint32_t code;
    uint32_t supported; // PortSupportedSpeed for port_supported_speed = code
    uint32_t speed;     // PortSpeed for port_speed = code
};

// PortSpeed is a single bit, while PortSupportedSpeed adds the lower speeds to it. Code 0x8 gives
// speed 0x10 and supported 0x10 | 0x08 | 0x02 | 0x01 = 0x1B; code 0x16 gives 0x20 | 0x10 | 0x08 =
// 0x38, without the two lowest bits. Code 0x10 stands alone as 0x04 and appears in no other mask.
const SpeedCase kSpeeds[] = {
    {0x1, 0x01, 0x01},  {0x2, 0x03, 0x02},  {0x4, 0x0B, 0x08},  {0x8, 0x1B, 0x10},
    {0x10, 0x04, 0x04}, {0x16, 0x38, 0x20}, {0x32, 0x70, 0x40},
    // Codes that are no speed: 32 in decimal (0x20), the link down, what
    // OR-ing codes gives (2|4|8), 3, 0x40 of the HBA API numbering.  (16 in
    // decimal is 0x10, the 10 Gbit/s code, in the rows above.)
    {32, 0, 0},         {0, 0, 0},          {0xE, 0, 0},        {0x3, 0, 0},
    {0x40, 0, 0},       {0x100, 0, 0},      {0xFFFFFFFF, 0, 0},
};

TEST(HbaPortAttributes, SpeedsFromTheDriverCodes)
{
    for (const SpeedCase &c : kSpeeds) {
        SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << c.code);
        Fixture f;
        f.port.port_supported_speed = c.code;
        f.port.port_speed = c.code;
        f.run();
        EXPECT_EQ(f.out.PortSupportedSpeed, c.supported);
        EXPECT_EQ(f.out.PortSpeed, c.speed);
    }
}

TEST(HbaPortAttributes, SpeedAndSupportedSpeedsComeFromTheirOwnFields)
{
    Fixture f;
    // The table test puts one code in both fields and cannot notice them being crossed. Here a
    // swap would give 0x0B and 0x20 in place of 0x38 and 0x08.
    f.port.port_supported_speed = EXT_DEF_PORTSPEED_16GBIT;
    f.port.port_speed = EXT_DEF_PORTSPEED_4GBIT;
    f.run();
    EXPECT_EQ(f.out.PortSupportedSpeed, 0x38u);
    EXPECT_EQ(f.out.PortSpeed, uint32_t(HBA_PORTSPEED_4GBIT));
}

// ------------------------------------------------------------ state, type

TEST(HbaPortAttributes, StatesAndTypes)
{
    // Driver states 0 to 2 have counterparts; the larger values tried, up to the 16-bit maximum,
    // must come out as unknown.
    const struct {
        uint16_t driver;
        uint32_t state;
    } states[] = {{0, HBA_PORTSTATE_ONLINE},  {1, HBA_PORTSTATE_OFFLINE},
                  {2, HBA_PORTSTATE_LINKDOWN}, {3, HBA_PORTSTATE_UNKNOWN},
                  {7, HBA_PORTSTATE_UNKNOWN},  {0xFFFF, HBA_PORTSTATE_UNKNOWN}};
    for (const auto &c : states) {
        SCOPED_TRACE(testing::Message() << "port_state " << c.driver);
        Fixture f;
        f.port.port_state = c.driver;
        f.run();
        EXPECT_EQ(f.out.PortState, c.state);
    }
    // Of these, only the exact value 1 is an N_Port. 0x101 has 1 in its low byte, so it catches a
    // comparison that drops the high byte.
    const struct {
        uint16_t driver;
        uint32_t type;
    } types[] = {{1, HBA_PORTTYPE_NPORT}, {0, HBA_PORTTYPE_NLPORT}, {2, HBA_PORTTYPE_NLPORT},
                 {5, HBA_PORTTYPE_NLPORT}, {0x101, HBA_PORTTYPE_NLPORT}};
    for (const auto &c : types) {
        SCOPED_TRACE(testing::Message() << "port_type " << c.driver);
        Fixture f;
        f.port.port_type = c.driver;
        f.run();
        EXPECT_EQ(f.out.PortType, c.type);
    }
}

// ------------------------------------------------------------------ FC-4

TEST(HbaPortAttributes, Fc4TypesTwoBytesOfThirtyTwo)
{
    // The IP bit lands in byte 0 as 0x02 and the SCSI bit in byte 1 as 0x01. The other driver bits
    // leave no trace: 0xFF gives the same two bytes as SCSI and IP together.
    const struct {
        uint8_t bits;
        uint8_t byte0, byte1;
    } rows[] = {
        {0x00, 0x00, 0x00}, {EXT_DEF_FC4_TYPE_SCSI, 0x00, 0x01},
        {EXT_DEF_FC4_TYPE_IP, 0x02, 0x00},
        {EXT_DEF_FC4_TYPE_SCSI | EXT_DEF_FC4_TYPE_IP, 0x02, 0x01},
        {EXT_DEF_FC4_TYPE_SCTP | EXT_DEF_FC4_TYPE_VI, 0x00, 0x00}, {0xFF, 0x02, 0x01},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << "fc4 bits 0x" << std::hex << unsigned(r.bits));
        Fixture f;
        // The two fields come from their own record bytes.
        f.port.port_supported_fc4_types = r.bits;
        // The active field gets the complement, so the two results differ in every row and a
        // mix-up fails. The cast is needed because ~ works on a promoted int; it cuts the result
        // back to one byte.
        f.port.port_active_fc4_types = uint8_t(~r.bits);
        f.run();
        EXPECT_EQ(f.out.PortSupportedFc4Types.bits[0], r.byte0);
        EXPECT_EQ(f.out.PortSupportedFc4Types.bits[1], r.byte1);
        EXPECT_TRUE(all_zero(f.out.PortSupportedFc4Types.bits + 2, 30));
        const uint8_t inv = uint8_t(~r.bits);
        EXPECT_EQ(f.out.PortActiveFc4Types.bits[0], (inv & EXT_DEF_FC4_TYPE_IP) ? 0x02 : 0x00);
        EXPECT_EQ(f.out.PortActiveFc4Types.bits[1], (inv & EXT_DEF_FC4_TYPE_SCSI) ? 0x01 : 0x00);
        EXPECT_TRUE(all_zero(f.out.PortActiveFc4Types.bits + 2, 30));
    }
}

// ------------------------------------------------------------ the own port

TEST(HbaPortAttributes, EveryOtherFieldOfTheOwnPort)
{
    Fixture f;
    f.run();
    EXPECT_EQ(std::memcmp(f.out.NodeWWN.wwn, f.pdb.wwnn, 8), 0);
    EXPECT_EQ(std::memcmp(f.out.PortWWN.wwn, f.port.wwpn, 8), 0);
    // The address bytes as they lie, not a number in host order.
    const uint8_t id[4] = {0x00, 0x01, 0x02, 0x03};
    EXPECT_EQ(std::memcmp(&f.out.PortFcId, id, 4), 0);
    EXPECT_EQ(f.out.PortType, uint32_t(HBA_PORTTYPE_NPORT));
    EXPECT_EQ(f.out.PortState, uint32_t(HBA_PORTSTATE_ONLINE));
    EXPECT_EQ(f.out.PortSupportedClassofService, 0u);
    EXPECT_EQ(f.out.PortSymbolicName[0], '\0');
    EXPECT_TRUE(all_pat(f.out.PortSymbolicName + 1, sizeof f.out.PortSymbolicName - 1))
        << "an empty text is one NUL";
    EXPECT_STREQ(f.out.OSDeviceName, "vmhba3");
    // "vmhba3" and its NUL take 7 bytes, so the pattern must begin again at offset 7.
    EXPECT_TRUE(all_pat(f.out.OSDeviceName + 7, sizeof f.out.OSDeviceName - 7))
        << "nothing written after the text's NUL";
    EXPECT_EQ(f.out.PortSupportedSpeed, 0x1Bu);
    EXPECT_EQ(f.out.PortSpeed, 0x10u);
    // A constant of the translation: the fixture sets no frame size in either record.
    EXPECT_EQ(f.out.PortMaxFrameSize, 2048u);
    EXPECT_TRUE(all_zero(f.out.FabricName.wwn, 8)) << "the record's fabric name is not used";
    EXPECT_EQ(f.out.NumberofDiscoveredPorts, 7u);
}

TEST(HbaPortAttributes, DeviceNames)
{
    const struct {
        // The largest number must print as unsigned; a signed conversion would give "vmhba-1".
        uint32_t n;
        const char *name;
    } rows[] = {{0, "vmhba0"}, {3, "vmhba3"}, {64, "vmhba64"}, {0xFFFFFFFF, "vmhba4294967295"}};
    for (const auto &r : rows) {
        Fixture f;
        f.port.os_device_name = r.n;
        f.run();
        EXPECT_STREQ(f.out.OSDeviceName, r.name);
    }
}

// ------------------------------------------------------ a discovered port

TEST(HbaPortAttributes, DiscoveredPort)
{
    // Left zeroed, so a node name taken from here instead of from the discovered port's record
    // would fail the comparison.
    vt_priv_db pdb{};
    vt_disc_port_op_data d;
    std::memset(&d, 0x77, sizeof d); // fields that are not reported
    const uint8_t nn[8] = {0x50, 0x01, 0xb7, 0xa1, 0x70, 0xc0, 5, 1};
    const uint8_t pn[8] = {0x50, 0x01, 0xb7, 0xa1, 0x70, 0xc8, 5, 1};
    const uint8_t id[4] = {0x00, 0x0a, 0x0b, 0x0c};
    std::memcpy(d.wwnn, nn, 8);
    std::memcpy(d.wwpn, pn, 8);
    std::memcpy(d.id, id, 4);
    HBA_PORTATTRIBUTES a;
    std::memset(&a, kPat, sizeof a);
    vtfccapi_copy_discport_attributes(&pdb, &d, &a);
    EXPECT_EQ(std::memcmp(a.NodeWWN.wwn, nn, 8), 0);
    EXPECT_EQ(std::memcmp(a.PortWWN.wwn, pn, 8), 0);
    EXPECT_EQ(std::memcmp(&a.PortFcId, id, 4), 0);
    // Type, state, classes, FC-4 types and speeds are fixed values for a discovered port. Any of
    // them copied from the record would show the 0x77 filling.
    EXPECT_EQ(a.PortType, uint32_t(HBA_PORTTYPE_UNKNOWN));
    EXPECT_EQ(a.PortState, uint32_t(HBA_PORTSTATE_UNKNOWN));
    EXPECT_EQ(a.PortSupportedClassofService, 0u);
    EXPECT_TRUE(all_zero(a.PortSupportedFc4Types.bits, 32));
    EXPECT_TRUE(all_zero(a.PortActiveFc4Types.bits, 32));
    EXPECT_EQ(a.PortSymbolicName[0], '\0');
    EXPECT_TRUE(all_pat(a.OSDeviceName, sizeof a.OSDeviceName)) << "not written";
    EXPECT_EQ(a.PortSupportedSpeed, 0u);
    EXPECT_EQ(a.PortSpeed, uint32_t(HBA_PORTSPEED_1GBIT));
    EXPECT_EQ(a.PortMaxFrameSize, 2048u);
    EXPECT_EQ(a.FabricName.wwn[0], 0);
    EXPECT_TRUE(all_pat(a.FabricName.wwn + 1, 7)) << "bytes 1 to 7 keep the caller's";
    EXPECT_EQ(a.NumberofDiscoveredPorts, 0u);
}

TEST(HbaPortAttributes, NullArgumentsLeaveTheRecord)
{
    // One check after four calls is enough: the pattern is never refilled, so a write by any of
    // them would remain visible.
    Fixture f;
    vt_disc_port_op_data d{};
    vtfccapi_copy_hbaport_attributes(nullptr, &f.port, &f.out);
    vtfccapi_copy_hbaport_attributes(&f.pdb, nullptr, &f.out);
    vtfccapi_copy_discport_attributes(nullptr, &d, &f.out);
    vtfccapi_copy_discport_attributes(&f.pdb, nullptr, &f.out);
    EXPECT_TRUE(all_pat(&f.out, sizeof f.out));
    // With no result record there is nothing to compare; these two calls pass by returning.
    vtfccapi_copy_hbaport_attributes(&f.pdb, &f.port, nullptr);
    vtfccapi_copy_discport_attributes(&f.pdb, &d, nullptr);
}

} // namespace
