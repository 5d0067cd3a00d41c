// Discovered ports and targets, the port database and iDMA of the vendor
// API against the SAN host (sim/hosts/san.json) and hosts of their own, in
// process and through the simulator daemon: every field rule, port
// identifiers completed from loop ids, offline targets, list capacities,
// speed codes and chip checks, the failure table, and drivers that claim
// more than they hold.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "alloc_seam.h"
#include "hx_remote_test_util.h"

using namespace remotetest;
using vtfctest::LogCapture;

namespace {

// Instances (handles) of the SAN host.
constexpr int kFabric = 1; // host 5: eight remote ports, seven SCSI targets
constexpr int kLoop = 2;   // host 6: loop ids 3, 5 and a tape at 9
constexpr int kTwelve = 3; // host 7: twelve disks
constexpr int kFir = 4;    // host 8: a FIR2

template <typename T> T filled() {
    T t;
    std::memset(&t, kPattern, sizeof t);
    return t;
}
bytes id3(const HX_UINT8 (&id)[3]) { return {id[0], id[1], id[2]}; }
std::string wwn(const HX_UINT8 (&w)[8]) {
    char b[32];
    std::snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", w[0], w[1], w[2], w[3],
                  w[4], w[5], w[6], w[7]);
    return b;
}

class HxTargets : public RemoteHost {};

// ================================================================ discovered ports and targets

// One fabric port whose remote ports are these, host number 5.
json remotes_host(const json &targets) {
    json d = san();
    d["adapters"] = {d["adapters"][0]};
    d["adapters"][0]["ports"] = {d["adapters"][0]["ports"][0]};
    d["adapters"][0]["ports"][0]["targets"] = targets;
    return d;
}

// Port identifiers, the port type rules and the fields of both records.
TEST_P(HxTargets, LoopDevicesGetTheirAlpaAndPortTypesFollowTheirRules) {
    start(san());
    struct Case {
        int dev;
        uint32_t index;
        bytes port_id;
        uint8_t port_type;   // the port property's (kPattern: unwritten)
        uint8_t target_type; // the target property's: the raw low byte
        uint16_t loop_id;
        const char *wwpn;
    };
    const Case cases[] = {
        {kLoop, 0, {0, 0, 0xE2}, HXPGT_PORTTYPE_TARGET, 0x02, 3, "50:01:b7:a1:70:c8:06:00"},
        {kLoop, 1, {0, 0, 0xE0}, HXPGT_PORTTYPE_TARGET, 0x02, 5, "50:01:b7:a1:70:c8:06:01"},
        {kLoop, 2, {0, 0, 0xD6}, kPattern, 0x04, 9, "50:01:b7:a1:70:c8:06:02"}, // a tape
        // Fabric devices keep the address the fabric gave them; a target
        // bit with the fabric bit is no plain target to the port property.
        {kFabric, 0, {0x01, 0xA0, 0x00}, kPattern, 0x0A, 0x81, "50:01:b7:a1:70:c8:05:00"},
        {kFabric, 1, {0x01, 0xA1, 0x00}, kPattern, 0x0C, 0x82, "50:01:b7:a1:70:c8:05:01"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.dev) + "/" + std::to_string(c.index));
        auto p = filled<DISCPORTPROPERTY>();
        ASSERT_EQ(HXGetDiscPortProperty(c.dev, 0xFFFF, c.index, 7, &p), HXPGT_NONE);
        EXPECT_EQ(id3(p.PortID), c.port_id);
        EXPECT_EQ(p.PortType, c.port_type);
        EXPECT_EQ(p.LoopID, c.loop_id);
        EXPECT_EQ(wwn(p.PortWWN), c.wwpn);
        EXPECT_EQ(p.PortState, EXT_DEF_TGTSTAT_IN_CFG);
        EXPECT_EQ(p.BusNumber, 0);
        EXPECT_EQ(p.TargetID, c.index);
        EXPECT_EQ(p.Local, kPattern);
        EXPECT_EQ(p.ReservedByte[0], kPattern);
        EXPECT_TRUE(all_pattern(reinterpret_cast<uint8_t *>(p.Reserved), sizeof p.Reserved));

        auto t = filled<DISCTARGETPROPERTY>();
        ASSERT_EQ(HXGetDiscTargetProperty(c.dev, 0, c.index, 0, &t), HXPGT_NONE);
        EXPECT_EQ(id3(t.PortID), c.port_id);
        EXPECT_EQ(t.PortType, c.target_type);
        EXPECT_EQ(t.LoopID, c.loop_id);
        EXPECT_EQ(wwn(t.PortWWN), c.wwpn);
        EXPECT_EQ(t.TargetID, c.index);
        EXPECT_EQ(t.Local, kPattern);
        EXPECT_TRUE(all_pattern(reinterpret_cast<uint8_t *>(t.Reserved), sizeof t.Reserved));
    }
    // The port list counts every remote port, the target list the SCSI
    // ones: index 7 of the fabric port is another host's initiator, no
    // target.
    auto p = filled<DISCPORTPROPERTY>();
    ASSERT_EQ(HXGetDiscPortProperty(kFabric, 0, 7, 0, &p), HXPGT_NONE);
    EXPECT_EQ(wwn(p.PortWWN), "21:00:00:1b:7a:17:0a:01");
    auto t = filled<DISCTARGETPROPERTY>();
    EXPECT_EQ(HXGetDiscTargetProperty(kFabric, 0, 7, 0, &t), HXPGT_DEV_NOT_FOUND);
    EXPECT_TRUE(all_pattern(reinterpret_cast<uint8_t *>(&t), sizeof t));
}

TEST_P(HxTargets, PortIdentifierCompletionTable) {
    // type, port id, loop id -> the PortID reported.
    struct Case {
        int type;
        const char *port_id;
        int loop_id;
        bytes want;
    };
    const Case cases[] = {
        {0x02, "0x000000", 3, {0, 0, 0xE2}},     // loop device: its AL_PA
        {0x02, "0x000000", 0, {0, 0, 0xEF}},
        {0x02, "0x000000", 126, {0, 0, 0x00}},   // the last loop id
        {0x02, "0x000000", 127, {0, 0, 0}},      // no AL_PA: left as reported
        {0x02, "0x000000", 0x81, {0, 0, 0}},
        {0x0A, "0x000000", 3, {0, 0, 0}},        // fabric device: left as reported
        {0x02, "0x0000E8", 3, {0, 0, 0xE8}},     // an address already
        {0x02, "0x010000", 3, {0x01, 0, 0}},
        {0x01, "0x000000", 9, {0, 0, 0xD6}},     // an initiator
    };
    json targets = json::array();
    for (const Case &c : cases)
        targets.push_back({{"type", c.type}, {"port_id", c.port_id}, {"loop_id", c.loop_id}});
    start(remotes_host(targets));
    for (uint32_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(i);
        auto p = filled<DISCPORTPROPERTY>();
        ASSERT_EQ(HXGetDiscPortProperty(1, 0, i, 0, &p), HXPGT_NONE);
        EXPECT_EQ(id3(p.PortID), cases[i].want);
        EXPECT_EQ(p.PortType, cases[i].type == 1 ? HXPGT_PORTTYPE_INITIATOR
                              : cases[i].type == 2 ? HXPGT_PORTTYPE_TARGET
                                                   : kPattern);
    }
    // The port database completes the same way (by its fabric flag).
    std::vector<uint8_t> buf(300 + 292 * 8, kPattern);
    auto *info = reinterpret_cast<DEVICEINFO *>(buf.data());
    ASSERT_EQ(HXGetPortDatabase(1, 0, info, uint32_t(buf.size())), HXPGT_NONE);
    ASSERT_EQ(info->ReturnListEntryCount, 9u);
    const DEVICEINFOENTRY *e = &info->EntryList[0];
    for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(id3(e[i].PortID), cases[i].want) << i;
}

// Offline and not in the configuration: not found, nothing written.  The
// same device is still a discovered port.
TEST_P(HxTargets, OfflineTargetIsNotFound) {
    start(san());
    LogCapture log(VT_LOG_ERROR);
    auto t = filled<DISCTARGETPROPERTY>();
    EXPECT_EQ(HXGetDiscTargetProperty(kFabric, 0, 4, 0, &t), HXPGT_DEV_NOT_FOUND);
    EXPECT_TRUE(all_pattern(reinterpret_cast<uint8_t *>(&t), sizeof t));
    auto p = filled<DISCPORTPROPERTY>();
    EXPECT_EQ(HXGetDiscPortProperty(kFabric, 0, 4, 0, &p), HXPGT_NONE);
    EXPECT_EQ(p.PortState, EXT_DEF_TGTSTAT_OFFLINE);
    EXPECT_EQ(wwn(p.PortWWN), "50:01:b7:a1:70:c8:05:04");
    // Beyond the last: the driver's "not found".
    EXPECT_EQ(HXGetDiscTargetProperty(kFabric, 0, 7, 0, &t), HXPGT_DEV_NOT_FOUND);
    EXPECT_EQ(HXGetDiscPortProperty(kFabric, 0, 8, 0, &p), HXPGT_DEV_NOT_FOUND);
    EXPECT_TRUE(log.has("HXGetDiscPortProperty(1): query disc port failed, status=9")) << log.text();
    EXPECT_TRUE(log.has("HXGetDiscTargetProperty(1): query disc tgt failed, status=9")) << log.text();
}

// An index the driver's 16-bit field cannot carry names no device; it is
// not sent as the device at index mod 65,536.
TEST_P(HxTargets, IndexAbove0xFFFFIsNotFoundWithoutARequest) {
    start(san());
    for (uint32_t index : {0x10000u, 0x10001u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(index);
        clear_requests();
        auto p = filled<DISCPORTPROPERTY>();
        auto t = filled<DISCTARGETPROPERTY>();
        EXPECT_EQ(HXGetDiscPortProperty(kFabric, 0, index, 0, &p), HXPGT_DEV_NOT_FOUND);
        EXPECT_EQ(HXGetDiscTargetProperty(kFabric, 0, index, 0, &t), HXPGT_DEV_NOT_FOUND);
        EXPECT_TRUE(requests().empty());
        EXPECT_TRUE(all_pattern(reinterpret_cast<uint8_t *>(&p), sizeof p));
        EXPECT_TRUE(all_pattern(reinterpret_cast<uint8_t *>(&t), sizeof t));
    }
    // 0xFFFF is asked for (and is the driver's to refuse).
    clear_requests();
    auto p = filled<DISCPORTPROPERTY>();
    EXPECT_EQ(HXGetDiscPortProperty(kFabric, 0, 0xFFFF, 0, &p), HXPGT_DEV_NOT_FOUND);
    auto sent = requests("VT_GET_DISC_PORT");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].fields["inst"], 0xFFFF);
}

// Answers reported as over- or underrun are answers: the record is the
// driver's (and completed), not the zeros of an uncopied one.
TEST_P(HxTargets, OverAndUnderrunAnswersAreCopied) {
    start(san());
    for (const char *st : {"EXT_STATUS_DATA_OVERRUN", "EXT_STATUS_DATA_UNDERRUN"}) {
        SCOPED_TRACE(st);
        fault({{"callback", "VT_GET_DISC_PORT"}, {"driver_status", st}, {"with_data", true}});
        fault({{"callback", "VT_GET_DISC_TARGET"}, {"driver_status", st}, {"with_data", true}});
        auto p = filled<DISCPORTPROPERTY>();
        EXPECT_EQ(HXGetDiscPortProperty(kLoop, 0, 0, 0, &p), HXPGT_NONE);
        EXPECT_EQ(wwn(p.PortWWN), "50:01:b7:a1:70:c8:06:00");
        EXPECT_EQ(id3(p.PortID), (bytes{0, 0, 0xE2}));
        auto t = filled<DISCTARGETPROPERTY>();
        EXPECT_EQ(HXGetDiscTargetProperty(kLoop, 0, 1, 0, &t), HXPGT_NONE);
        EXPECT_EQ(wwn(t.PortWWN), "50:01:b7:a1:70:c8:06:01");
        EXPECT_EQ(id3(t.PortID), (bytes{0, 0, 0xE0}));
        clear_faults();
    }
    // Any other status fails through the translation.
    clear_requests();
    fault({{"callback", "VT_GET_DISC_PORT"}, {"driver_status", 16}});
    fault({{"callback", "VT_GET_DISC_TARGET"}, {"driver_status", "EXT_STATUS_BUSY"}});
    auto p = filled<DISCPORTPROPERTY>();
    auto t = filled<DISCTARGETPROPERTY>();
    EXPECT_EQ(HXGetDiscPortProperty(kLoop, 0, 0, 0, &p), HXPGT_BUFFER_TOO_SMALL);
    EXPECT_EQ(HXGetDiscTargetProperty(kLoop, 0, 0, 0, &t), HXPGT_DEVICE_BUSY);
    EXPECT_TRUE(all_pattern(reinterpret_cast<uint8_t *>(&p), sizeof p));
    EXPECT_TRUE(all_pattern(reinterpret_cast<uint8_t *>(&t), sizeof t));
    EXPECT_EQ(count("VT_GET_DISC_TARGET"), 1u) << "not retried";
}

// ================================================================ port database

// Capacity 1 + (size - 300) / 292: twelve devices, lists of several sizes.
TEST_P(HxTargets, PortDatabaseFillsWhatFitsAndSaysWhenThatIsNotAll) {
    start(san());
    LogCapture log(VT_LOG_ERROR);
    struct Case {
        uint32_t size;
        uint32_t returned;
        HX_UINT32 want;
    };
    const Case cases[] = {
        {300, 1, HXPGT_BUFFER_TOO_SMALL},
        {300 + 291, 1, HXPGT_BUFFER_TOO_SMALL},
        {300 + 292 * 9, 10, HXPGT_BUFFER_TOO_SMALL},
        {300 + 292 * 11 - 1, 11, HXPGT_BUFFER_TOO_SMALL},
        {300 + 292 * 11, 12, HXPGT_NONE},
        {300 + 292 * 20, 12, HXPGT_NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<uint8_t> buf(c.size + 64, kPattern);
        auto *info = reinterpret_cast<DEVICEINFO *>(buf.data());
        EXPECT_EQ(HXGetPortDatabase(kTwelve, 0, info, c.size), c.want);
        EXPECT_EQ(info->TotalDevices, 12u);
        EXPECT_EQ(info->ReturnListEntryCount, c.returned);
        const size_t used = 8 + 292 * size_t(c.returned);
        EXPECT_TRUE(all_pattern(buf.data() + used, buf.size() - used)) << "past the entries";
        const DEVICEINFOENTRY *e = &info->EntryList[0];
        for (uint32_t i = 0; i < c.returned; ++i) {
            char w[32], n[32];
            std::snprintf(w, sizeof w, "50:01:b7:a1:70:c8:07:%02x", i);
            std::snprintf(n, sizeof n, "50:01:b7:a1:70:c0:07:%02x", i);
            EXPECT_EQ(wwn(e[i].PortWWN), w);
            EXPECT_EQ(wwn(e[i].NodeWWN), n);
            EXPECT_EQ(e[i].TargetAddress.TargetID, i);
            EXPECT_EQ(e[i].TargetAddress.BusNumber, 0);
            EXPECT_EQ(e[i].TargetAddress.LUN, 0);
            EXPECT_TRUE(all_pattern(reinterpret_cast<const uint8_t *>(e[i].TargetAddress.Reserved),
                                    sizeof e[i].TargetAddress.Reserved))
                << "only bus, target and LUN of the address";
            EXPECT_EQ(e[i].ControlFlags, EXT_DEF_FABRIC_DEV);
            EXPECT_EQ(e[i].DeviceFlags, 0x0Au);
            EXPECT_EQ(e[i].LoopID, 0x81 + i);
            EXPECT_EQ(e[i].BaseLunNumber, 0);
            EXPECT_EQ(id3(e[i].PortID), (bytes{0x02, uint8_t(0xA0 + i), 0}));
            EXPECT_TRUE(all_pattern(reinterpret_cast<const uint8_t *>(e[i].Reserved),
                                    sizeof e[i].Reserved));
        }
    }
    EXPECT_TRUE(log.has("HXGetPortDatabase(3): buffer too small.")) << log.text();
}

TEST_P(HxTargets, PortDatabaseIsOneListWhateverTheTypeMode) {
    start(san());
    const uint32_t size = 300 + 292 * 9;
    std::vector<uint8_t> first;
    for (HX_UINT16 mode : {0, 0x1, 0x2, 0x4, 0x8, 0x10, 0x1000, 0x101F, 0xFFFF}) {
        SCOPED_TRACE(mode);
        std::vector<uint8_t> buf(size, kPattern);
        ASSERT_EQ(HXGetPortDatabase(kFabric, mode, reinterpret_cast<DEVICEINFO *>(buf.data()), size),
                  HXPGT_NONE);
        if (first.empty()) first = buf;
        EXPECT_EQ(buf, first);
    }
    EXPECT_EQ(reinterpret_cast<DEVICEINFO *>(first.data())->TotalDevices, 8u);
}

// Below one entry's room: too small; the counts when they fit, and nothing
// asked or written when they do not.
TEST_P(HxTargets, PortDatabaseBelowOneEntry) {
    start(san());
    for (uint32_t size : {0u, 1u, 4u, 7u, 8u, 100u, 299u}) {
        SCOPED_TRACE(size);
        clear_requests();
        std::vector<uint8_t> buf(320, kPattern);
        auto *info = reinterpret_cast<DEVICEINFO *>(buf.data());
        EXPECT_EQ(HXGetPortDatabase(kTwelve, 0, info, size), HXPGT_BUFFER_TOO_SMALL);
        if (size < 8) {
            EXPECT_TRUE(all_pattern(buf.data(), buf.size()));
            EXPECT_EQ(count("VT_GET_PORT_SUMMARY"), 0u);
        } else {
            EXPECT_EQ(info->TotalDevices, 12u);
            EXPECT_EQ(info->ReturnListEntryCount, 0u);
            EXPECT_TRUE(all_pattern(buf.data() + 8, buf.size() - 8));
            EXPECT_EQ(count("VT_GET_PORT_SUMMARY"), 1u);
        }
    }
}

TEST_P(HxTargets, PortDatabaseDriverFailures) {
    start(san());
    LogCapture log(VT_LOG_ERROR);
    std::vector<uint8_t> buf(300 + 292 * 11, kPattern);
    auto *info = reinterpret_cast<DEVICEINFO *>(buf.data());
    // Any non-zero status fails, over- and underrun included.
    const struct {
        const char *status;
        HX_UINT32 want;
    } cases[] = {{"EXT_STATUS_DATA_UNDERRUN", HXPGT_DATA_UNDERRUN},
                 {"EXT_STATUS_BUSY", HXPGT_DEVICE_BUSY},
                 {"EXT_STATUS_DEV_NOT_FOUND", HXPGT_DEV_NOT_FOUND}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        fault({{"callback", "VT_GET_PORT_SUMMARY"}, {"driver_status", c.status},
               {"with_data", true}, {"count", 1}});
        EXPECT_EQ(HXGetPortDatabase(kTwelve, 0, info, uint32_t(buf.size())), c.want);
        EXPECT_TRUE(all_pattern(buf.data(), buf.size()));
    }
    EXPECT_TRUE(log.has("HXGetPortDatabase(3): vmkMgmt callback failed. status=8")) << log.text();
    fault({{"callback", "VT_GET_PORT_SUMMARY"}, {"vmk_status", "VMK_INVALID_MEMMAP"}, {"count", 1}});
    EXPECT_EQ(HXGetPortDatabase(kTwelve, 0, info, uint32_t(buf.size())), HXPGT_UNKNOWN);
    EXPECT_TRUE(all_pattern(buf.data(), buf.size()));
}

// ================================================================ iDMA

TEST_P(HxTargets, IdmaSpeedCodesAndMode) {
    start(san());
    LogCapture log(VT_LOG_ERROR);
    DESTINATIONADDRESS big = by_port_name("50:01:b7:a1:70:c8:05:06", 0);
    HX_UINT32 speed = 0xEEEE;
    EXPECT_EQ(HXGetTargetIDMALinkSpeed(kFabric, 0, &big, &speed), HXPGT_NONE);
    EXPECT_EQ(speed, HXPGT_PORTSPEED_4GBIT) << "as the description says";
    auto sent = requests("VT_UPDATE_PORT_PARAM");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].fields["mode"], 0);
    EXPECT_EQ(sent[0].fields["speed"], 0);
    EXPECT_EQ(sent[0].fields["wwpn"], "50:01:b7:a1:70:c8:05:06");

    // 16 decimal is the 10 Gbit/s code; 0x16 is 16 Gbit/s; Mode keeps its
    // low 16 bits.
    struct Set {
        HX_UINT32 mode, speed;
        int sent_mode;
        HX_UINT32 read_back;
    };
    const Set sets[] = {{1, 16, 1, 0x10}, {0x10001, 0x16, 1, 0x16}, {0xFFFF0002, 0x32, 2, 0x32},
                        {5, 1, 5, 1}, {1, 8, 1, 8}};
    for (const Set &s : sets) {
        SCOPED_TRACE(s.speed);
        clear_requests();
        EXPECT_EQ(HXSetTargetIDMALinkSpeed(kFabric, 0, s.mode, &big, s.speed), HXPGT_NONE);
        sent = requests("VT_UPDATE_PORT_PARAM");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].fields["mode"], s.sent_mode);
        EXPECT_EQ(sent[0].fields["speed"], s.speed);
        EXPECT_EQ(HXGetTargetIDMALinkSpeed(kFabric, 0, &big, &speed), HXPGT_NONE);
        EXPECT_EQ(speed, s.read_back);
    }
    // Codes outside the set are refused before any request.
    for (HX_UINT32 bad : {0u, 3u, 10u, 0x20u, 0x33u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(bad);
        clear_requests();
        EXPECT_EQ(HXSetTargetIDMALinkSpeed(kFabric, 0, 1, &big, bad), HXPGT_INVALID_PARAMETER);
        EXPECT_TRUE(requests().empty());
    }
    EXPECT_TRUE(log.has("HXSetTargetIDMALinkSpeed(1): Unsupported Speed=3")) << log.text();
    // Not by port name: refused, before the speed is looked at.
    DESTINATIONADDRESS node = big;
    node.AddressType = HXPGT_ADDRESSTYPE_NODE;
    clear_requests();
    {
        LogCapture only(VT_LOG_ERROR);
        EXPECT_EQ(HXGetTargetIDMALinkSpeed(kFabric, 0, &node, &speed), HXPGT_INVALID_PARAMETER);
        EXPECT_EQ(HXSetTargetIDMALinkSpeed(kFabric, 0, 1, &node, 3), HXPGT_INVALID_PARAMETER);
        EXPECT_TRUE(only.has("HXGetTargetIDMALinkSpeed(1): Unsupported WW Address Type=1"))
            << only.text();
        EXPECT_TRUE(only.has("HXSetTargetIDMALinkSpeed(1): Unsupported WW Address Type=1"))
            << only.text();
        EXPECT_FALSE(only.has("Unsupported Speed")) << only.text();
    }
    EXPECT_TRUE(requests().empty());
    // A remote port the driver does not know.
    DESTINATIONADDRESS nobody = by_port_name("50:01:b7:a1:70:c8:ff:ff", 0);
    speed = 0xEEEE;
    EXPECT_EQ(HXGetTargetIDMALinkSpeed(kFabric, 0, &nobody, &speed), HXPGT_DEV_NOT_FOUND);
    EXPECT_EQ(speed, 0xEEEEu);
    EXPECT_EQ(HXSetTargetIDMALinkSpeed(kFabric, 0, 1, &nobody, 8), HXPGT_DEV_NOT_FOUND);
    EXPECT_TRUE(log.has("HXGetTargetIDMALinkSpeed(1): vmkMgmt callback failed. status=9"))
        << log.text();
}

// The chip decides first: a FIR or HAZEL1 is refused before its address or
// speed is looked at; the other families go on.
TEST_P(HxTargets, IdmaChipCheckComesFirst) {
    json d = san();
    d["adapters"].push_back({{"family", "HAZEL1"}, {"pci", {{"bus", 20}}},
                             {"ports", {{{"host_no", 20}, {"targets", {json::object()}}}}}});
    for (const char *family : {"ELM1", "GINKGO1", "DOGWOOD2", "ALDER2"})
        d["adapters"].push_back(
            {{"family", family}, {"ports", {{{"targets", {json::object()}}}}}});
    start(d);
    LogCapture log(VT_LOG_ERROR);
    DESTINATIONADDRESS node = by_port_name("50:01:b7:a1:70:c8:08:00", 0);
    node.AddressType = HXPGT_ADDRESSTYPE_NODE;
    HX_UINT32 speed = 0xEEEE;
    for (int dev : {kFir, 5}) { // the FIR2 and the HAZEL1
        SCOPED_TRACE(dev);
        clear_requests();
        EXPECT_EQ(HXGetTargetIDMALinkSpeed(dev, 0, &node, &speed), HXPGT_COMMAND_NOT_SUPPORTED);
        EXPECT_EQ(HXSetTargetIDMALinkSpeed(dev, 0, 1, &node, 3), HXPGT_COMMAND_NOT_SUPPORTED);
        EXPECT_TRUE(requests().empty());
        EXPECT_EQ(speed, 0xEEEEu);
    }
    EXPECT_TRUE(log.has("HXGetTargetIDMALinkSpeed(4): Card not supported.")) << log.text();
    EXPECT_TRUE(log.has("HXSetTargetIDMALinkSpeed(5): Card not supported.")) << log.text();
    // Every other family: the address is checked (and then the speed is
    // asked for).
    for (int dev = 6; dev <= 9; ++dev) {
        SCOPED_TRACE(dev);
        EXPECT_EQ(HXGetTargetIDMALinkSpeed(dev, 0, &node, &speed), HXPGT_INVALID_PARAMETER);
        auto p = filled<DISCPORTPROPERTY>();
        ASSERT_EQ(HXGetDiscPortProperty(dev, 0, 0, 0, &p), HXPGT_NONE);
        DESTINATIONADDRESS remote = by_port_name(wwn(p.PortWWN), 0);
        clear_requests();
        EXPECT_EQ(HXGetTargetIDMALinkSpeed(dev, 0, &remote, &speed), HXPGT_NONE);
        EXPECT_EQ(count("VT_UPDATE_PORT_PARAM"), 1u);
    }
}

// ================================================================ careless callers and failures

TEST_P(HxTargets, NullRecordsAndStaleHandles) {
    start(san());
    DESTINATIONADDRESS a = by_port_name("50:01:b7:a1:70:c8:05:06", 0);
    HX_UINT32 speed = 0;
    std::vector<uint8_t> buf(300);
    auto *info = reinterpret_cast<DEVICEINFO *>(buf.data());
    DISCPORTPROPERTY p;
    DISCTARGETPROPERTY t;
    EXPECT_EQ(HXGetDiscPortProperty(kFabric, 0, 0, 0, nullptr), HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(HXGetDiscTargetProperty(kFabric, 0, 0, 0, nullptr), HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(HXGetPortDatabase(kFabric, 0, nullptr, 300), HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(HXGetTargetIDMALinkSpeed(kFabric, 0, nullptr, &speed), HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(HXGetTargetIDMALinkSpeed(kFabric, 0, &a, nullptr), HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(HXSetTargetIDMALinkSpeed(kFabric, 0, 1, nullptr, 8), HXPGT_INVALID_PARAMETER);
    EXPECT_TRUE(requests().empty());
    ASSERT_EQ(HXCloseDevice(kLoop), 0u);
    for (int h : {0, -1, kLoop, 99}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(HXGetDiscPortProperty(h, 0, 0, 0, &p), HXPGT_INVALID_HANDLE);
        EXPECT_EQ(HXGetDiscTargetProperty(h, 0, 0, 0, &t), HXPGT_DEV_NOT_FOUND);
        EXPECT_EQ(HXGetPortDatabase(h, 0, info, 300), HXPGT_DEV_NOT_FOUND);
        EXPECT_EQ(HXGetTargetIDMALinkSpeed(h, 0, &a, &speed), HXPGT_DEV_NOT_FOUND);
        EXPECT_EQ(HXSetTargetIDMALinkSpeed(h, 0, 1, &a, 8), HXPGT_DEV_NOT_FOUND);
    }
    EXPECT_TRUE(requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Hosts, HxTargets, ::testing::Values(Via::in_process, Via::daemon),
                         via_name);

// ================================================================ drivers that claim too much

class HxTargetsClaims : public ClaimingHost {};

// A count beyond what the summary holds: the walk stays inside the
// 262,144 bytes (1,598 entries), the bounded count is reported, and a
// caller with room for all of them gets success.
TEST_F(HxTargetsClaims, PortDatabaseCountIsBoundedByWhatTheSummaryHolds) {
    start(san());
    LogCapture log(VT_LOG_ERROR);
    for (uint32_t claim : {1599u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(claim);
        rewrite_->on<vt_get_port_summary_cb>(VT_GET_PORT_SUMMARY, [claim](vt_get_port_summary_cb &r) {
            r.get_port_summary.TotalDevices = claim;
            r.get_port_summary.ReturnListEntryCount = claim;
        });
        const uint32_t size = 300 + 292 * 1597;
        std::vector<uint8_t> buf(size + 16, kPattern);
        auto *info = reinterpret_cast<DEVICEINFO *>(buf.data());
        EXPECT_EQ(HXGetPortDatabase(kTwelve, 0, info, size), HXPGT_NONE);
        EXPECT_EQ(info->TotalDevices, 1598u);
        EXPECT_EQ(info->ReturnListEntryCount, 1598u);
        EXPECT_TRUE(all_pattern(buf.data() + size, 16));
        const DEVICEINFOENTRY *e = &info->EntryList[0];
        EXPECT_EQ(wwn(e[11].PortWWN), "50:01:b7:a1:70:c8:07:0b");
        EXPECT_EQ(wwn(e[12].PortWWN), "00:00:00:00:00:00:00:00") << "the record's own bytes";
        // With less room: the bounded count, too small.
        EXPECT_EQ(HXGetPortDatabase(kTwelve, 0, info, 300 + 292 * 99), HXPGT_BUFFER_TOO_SMALL);
        EXPECT_EQ(info->TotalDevices, 1598u);
        EXPECT_EQ(info->ReturnListEntryCount, 100u);
    }
    EXPECT_TRUE(log.has("HXGetPortDatabase(3): driver claims TotalDevices=4294967295; the "
                        "summary holds 1598"))
        << log.text();
}

TEST_F(HxTargetsClaims, UnknownSpeedLeavesTheCallersValue) {
    start(san());
    for (uint16_t answer : {0, 3, 0x20, 0xFFFF}) {
        SCOPED_TRACE(answer);
        rewrite_->on<vt_update_port_param_cb>(VT_UPDATE_PORT_PARAM, [answer](vt_update_port_param_cb &r) {
            r.update_port_param.Speed = answer;
        });
        DESTINATIONADDRESS a = by_port_name("50:01:b7:a1:70:c8:05:06", 0);
        HX_UINT32 speed = 0xEEEE;
        EXPECT_EQ(HXGetTargetIDMALinkSpeed(kFabric, 0, &a, &speed), HXPGT_NONE);
        EXPECT_EQ(speed, 0xEEEEu);
    }
}

TEST_F(HxTargetsClaims, AllocationFailures) {
    start(san());
    alloc_seam::Guard guard;
    auto p = filled<DISCPORTPROPERTY>();
    alloc_seam::fail_size(sizeof(vt_disc_port_op_data));
    EXPECT_EQ(HXGetDiscPortProperty(kFabric, 0, 0, 0, &p), HXPGT_OUT_OF_MEMORY);
    auto t = filled<DISCTARGETPROPERTY>();
    alloc_seam::fail_size(sizeof(vt_disc_target_op_data));
    EXPECT_EQ(HXGetDiscTargetProperty(kFabric, 0, 0, 0, &t), HXPGT_OUT_OF_MEMORY);
    std::vector<uint8_t> buf(300, kPattern);
    alloc_seam::fail_size(sizeof(vt_get_port_summary_data));
    EXPECT_EQ(HXGetPortDatabase(kFabric, 0, reinterpret_cast<DEVICEINFO *>(buf.data()), 300),
              HXPGT_OUT_OF_MEMORY);
    EXPECT_EQ(alloc_seam::failures(), 3);
    EXPECT_EQ(count("VT_GET_DISC_PORT") + count("VT_GET_DISC_TARGET") + count("VT_GET_PORT_SUMMARY"),
              0u);
    EXPECT_TRUE(all_pattern(reinterpret_cast<uint8_t *>(&p), sizeof p));
    EXPECT_TRUE(all_pattern(buf.data(), buf.size()));
}

} // namespace
