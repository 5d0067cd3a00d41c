// The simulated targets' LUN reports (sim/HOSTS.md): REPORT LUNS entries
// and length as a description gives them, disabled LUNs in the LUN data
// list, a LUN list that claims more entries than it holds, the device bits
// in DevType; bad descriptions; a described host reads back the same.
// Driven through the library's core wrappers on an in-process host.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "loaded_host.h"
#include "vt_lun_list.h"
#include "vt_wrappers_port.h"

using vtfctest::json;

namespace {

// Builds a description with one adapter and one port, so a test writes only its targets and
// quirks. The port is always host 5, the number `report_luns` and the tests look up with
// `port_of(5)`; change them together.
json host_with(const json &targets, const json &quirks = json::object()) {
    json port{{"function", 0}, {"host_no", 5}, {"wwnn", "20:00:00:1b:7a:17:05:01"},
              {"wwpn", "21:00:00:1b:7a:17:05:01"}, {"state", "online"}, {"topology", "fabric"},
              {"targets", targets}};
    // Without quirks the key stays out altogether, so the host is built as if quirks had never
    // been mentioned.
    if (!quirks.empty()) port["quirks"] = quirks;
    return json{{"name", "sim-luns"},
                {"adapters",
                 {{{"family", "BIRCH2"},
                   {"model", "VT2562"},
                   {"pci", {{"domain", 0}, {"bus", 4}, {"device", 0}}},
                   {"ports", {port}}}}}};
}

class SimLuns : public vtfctest::LoadedHost {
protected:
    // REPORT LUNS to target 0 of host 5 with room `room`: the bytes back.
    std::vector<uint8_t> report_luns(uint32_t room) {
        // The 0xA5 fill makes bytes the answer counts but never wrote show up in a hex comparison,
        // where a zero fill could pass for real data.
        std::vector<uint8_t> rsp(room, 0xA5);
        const EXT_SCSI_ADDR addr{0, 0, 0};
        // The allocation length is big-endian in bytes 6 to 9: a room of 64 gives 00 00 00 40.
        const uint8_t cdb[12] = {0xA0, 0, 0, 0, 0, 0, uint8_t(room >> 24), uint8_t(room >> 16),
                                 uint8_t(room >> 8), uint8_t(room), 0, 0};
        // Goes in as the room available and comes back as the number of bytes moved, which then
        // trims the buffer.
        uint32_t size = room, sense = 0;
        uint8_t st = 0;
        const vt_drv_status rc = vtfcapi_send_scsipt_n(vtfctest::port_of(5), &addr, cdb, 12,
                                                       nullptr, 0, rsp.data(), &size, nullptr,
                                                       &sense, &st);
        // An answer shorter than the room is an underrun, not a failure: two entries make 8 + 2 *
        // 8 = 24 bytes of the 64 offered.
        EXPECT_TRUE(rc == EXT_STATUS_OK || rc == EXT_STATUS_DATA_UNDERRUN) << rc;
        rsp.resize(size);
        return rsp;
    }
};

// The length field is reported as given, not computed: 80 (0x50) stands in the header although the
// two entries take 16 bytes. The entries likewise replace those that LUNs 3 and 5 would give.
TEST_F(SimLuns, ReportLunsEntriesAndLengthAsGiven) {
    ASSERT_EQ(load(host_with(json::array(
                  {{{"luns", {3, 5}},
                    {"report_luns_entries", {"8003000000000000", "4005000000000001"}},
                    {"report_luns_length", 80}}}))),
              0u);
    EXPECT_EQ(vtfctest::hex(report_luns(64)),
              "0000005000000000" "8003000000000000" "4005000000000001");
}

// The length is 4 * 8 = 32 (0x20). LUNs up to 255 stand plainly in the second byte; from 256 on
// the first two bytes are 0x4000 plus the LUN, so 256 gives 4100 and 4095 gives 4fff.
TEST_F(SimLuns, DefaultEntriesFollowTheLuns) {
    ASSERT_EQ(load(host_with(json::array({{{"luns", {0, 255, 256, 4095}}}}))), 0u);
    EXPECT_EQ(vtfctest::hex(report_luns(64)),
              "0000002000000000" "0000000000000000" "00ff000000000000" "4100000000000000"
              "4fff000000000000");
}

// `Data` is indexed by LUN: the disabled LUN 1 reads 0x01, and LUN 3, which the target lacks,
// reads 0. The second target, given type 2, shows no fabric bit.
TEST_F(SimLuns, LunDataMarksDisabledLunsAndCarriesTheDeviceBits) {
    ASSERT_EQ(load(host_with(json::array({{{"luns", {0, 1, 2}}, {"disabled_luns", {1}}},
                                           {{"luns", {0}}, {"type", 2}}}))),
              0u);
    auto list = std::make_unique<TGT_LUN_DATA_LIST>();
    uint32_t got = 0;
    ASSERT_EQ(vtfcapi_get_tgt_lun_data_list(vtfctest::port_of(5), list.get(), sizeof *list, &got),
              EXT_STATUS_OK);
    // The view pairs the list with the size the driver returned, not with the size of the
    // allocation.
    const vt_lun_list_view v{reinterpret_cast<const uint8_t *>(list.get()), got};
    ASSERT_EQ(vtfcapi_lun_list_entries(v), 2u);
    const TGT_LUN_DATA_ENTRY *e = vtfcapi_lun_list_entry(v, 0);
    EXPECT_EQ(e->Data[0], LUN_DATA_ENABLED);
    EXPECT_EQ(e->Data[1], 0x01);
    EXPECT_EQ(e->Data[2], LUN_DATA_ENABLED);
    EXPECT_EQ(e->Data[3], 0x00);
    EXPECT_EQ(e->DevType, EXT_DEF_TARGET_DEV | EXT_DEF_FABRIC_DEV) << "a fabric target";
    EXPECT_EQ(vtfcapi_lun_list_entry(v, 1)->DevType, EXT_DEF_TARGET_DEV);
}

// Two targets are real, but the count says 300 and the returned size grows to the maximum. A
// reader therefore can't take either number as proof of filled entries.
TEST_F(SimLuns, LunListEntryCountQuirkClaimsMoreThanItHolds) {
    ASSERT_EQ(load(host_with(json::array({{{"luns", {0}}}, {{"luns", {1}}}}),
                             {{"lun_list_entry_count", 300}})),
              0u);
    auto list = std::make_unique<TGT_LUN_DATA_LIST>();
    uint32_t got = 0;
    ASSERT_EQ(vtfcapi_get_tgt_lun_data_list(vtfctest::port_of(5), list.get(), sizeof *list, &got),
              EXT_STATUS_OK);
    EXPECT_EQ(list->EntryCount, 300);
    EXPECT_EQ(got, TGT_LUN_DATA_LIST_MAX_SIZE) << "the whole room claimed";
    // Index 2 is the first slot after the two real targets.
    const uint8_t zero[8] = {};
    EXPECT_EQ(std::memcmp(list->DataEntry[2].PortName, zero, 8), 0) << "past the real ones";
}

TEST(SimLunsDescription, BadFieldsAreRefusedAndGoodOnesReadBack) {
    struct Case {
        const char *name;
        json target;
        json quirks;
        const char *says; // "" for a good description
    };
    const Case cases[] = {
        {"entries not hex", {{"report_luns_entries", {"00zz000000000000"}}}, json::object(),
         "report_luns_entries"},
        {"entry of 7 bytes", {{"report_luns_entries", {"00010000000000"}}}, json::object(),
         "report_luns_entries"},
        {"length too big", {{"report_luns_length", 0x100000000ull}}, json::object(),
         "report_luns_length"},
        {"disabled LUN not a LUN", {{"luns", {0}}, {"disabled_luns", {4}}}, json::object(),
         "disabled_luns"},
        {"entry count above 65535", json::object(), {{"lun_list_entry_count", 70000}},
         "lun_list_entry_count"},
        {"all of them, good",
         {{"luns", {0, 7}},
          {"disabled_luns", {7}},
          {"report_luns_entries", {"0007000000000000"}},
          {"report_luns_length", 16}},
         {{"lun_list_entry_count", 3}},
         ""},
    };
    // A bad case must throw `std::invalid_argument` with the field's name in its text, so a
    // refusal for some other reason doesn't pass.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const json d = host_with(json::array({c.target}), c.quirks);
        if (*c.says) {
            try {
                vtfcsim::Host::from_json(d);
                ADD_FAILURE() << "accepted";
            } catch (const std::invalid_argument &e) {
                EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            }
            continue;
        }
        // The round trip compares two `describe()` results, not the input, which need not spell
        // out all that a description holds.
        const json described = vtfcsim::Host::from_json(d)->describe();
        EXPECT_EQ(vtfcsim::Host::from_json(described)->describe(), described);
        // The round trip alone would also pass if a field were dropped both times, so the values
        // given are checked too.
        const json &t = described["adapters"][0]["ports"][0]["targets"][0];
        EXPECT_EQ(t["disabled_luns"], (json{7}));
        EXPECT_EQ(t["report_luns_length"], 16);
        EXPECT_EQ(described["adapters"][0]["ports"][0]["quirks"]["lun_list_entry_count"], 3);
    }
}

} // namespace
