// Handles and lookups: instance and handle mapping, open and close counts,
// adapter names, virtual ports by names and the sibling ports of a card.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "loaded_host.h"
#include "log_capture.h"
#include "vt_channel.h"
#include "vt_lifecycle.h"
#include "vt_ports.h"

using namespace vtfctest;

namespace {

// Two cards: a dual-port BIRCH2 (hosts 5, 6) with a virtual port 9 on host
// 5, a quad-port DOGWOOD2 (hosts 11..14, port numbers 1..4) with a virtual
// port 15 on host 11 that has the same names as 9, and a single-function
// CEDAR1 (host 20).  Instances: 5 6 11 12 13 14 20 9 15.
json lookup_host() {
    // The expected instance list puts the physical ports first, in adapter order, and the virtual
    // ports after them. The cards pushed below therefore take instances 2 to 6 and the extra
    // virtual port comes last, at 8. Reordering the pushes shifts the literal instance numbers
    // used throughout these tests.
    json d = dual_port_host();
    d["adapters"].push_back(adapter("DOGWOOD2", "VT2742", 8,
                                    {port(0, 11, 0x11), port(1, 12, 0x12), port(2, 13, 0x13),
                                     port(3, 14, 0x14)}));
    d["adapters"].push_back(adapter("CEDAR1", "VT1610", 12, {port(0, 20, 0x20)}));
    // The arguments are the parent's host number, the new port's own host number and a number that
    // selects its names. Reusing 1 is what makes the parent the sole way to tell ports 9 and 15
    // apart.
    json twin = vport(11, 15, 1); // same names as the virtual port 9
    d["vports"].push_back(twin);
    return d;
}

class CoreHandles : public LoadedHost {
protected:
    // Both checks are fatal, and gtest skips the test body after a fatal failure in SetUp. The
    // tests can therefore use inst(0) to inst(8) knowing that nine records are on the list.
    void SetUp() override {
        ASSERT_EQ(load(lookup_host()), 0u);
        ASSERT_EQ(vtfcapi_pdb_count(), 9u);
    }
    static vt_priv_db *inst(uint32_t i) { return vtfcapi_get_pdb_from_user_instance(i); }
};

// An instance number is a position in the port list, not a host number: instance 7 is host 9, for
// example. The test maps each position to its record and back again.
TEST_F(CoreHandles, InstanceNumbersFollowTheListAndEndAtItsLength) {
    const uint64_t order[] = {5, 6, 11, 12, 13, 14, 20, 9, 15};
    for (uint32_t i = 0; i < 9; ++i) {
        ASSERT_NE(inst(i), nullptr) << i;
        EXPECT_EQ(inst(i)->host_no, order[i]) << i;
        // 99 is no valid instance here, so the comparison below also proves that the call wrote
        // its result.
        uint32_t back = 99;
        EXPECT_EQ(vtfcapi_get_instance_from_pdb(inst(i), &back), 0u);
        EXPECT_EQ(back, i);
    }
    EXPECT_EQ(inst(9), nullptr);
    // This value would be -1 if the bound were checked as a signed number, and would then pass a
    // plain "less than count" test.
    EXPECT_EQ(inst(0xFFFFFFFFu), nullptr);

    vt_priv_db stranger{};
    uint32_t n = 0;
    // The status is 0 even for a record that is not on the list. A caller has to compare the
    // number with the list length to notice that the lookup found nothing.
    EXPECT_EQ(vtfcapi_get_instance_from_pdb(&stranger, &n), 0u);
    EXPECT_EQ(n, 9u); // a record not on the list counts as the list length
}

// The handle is the instance passed to open plus one, so instance 0 gets handle 1 and 0 stays free
// to mean "not open". A second open of the same port returns the same handle and raises open_cnt.
TEST_F(CoreHandles, OpenAndCloseCountOpensAndKeepTheHandleUntilTheLastClose) {
    vt_priv_db *p = inst(0);
    uint32_t h = 0;
    EXPECT_EQ(vtfcapi_open_adapter(p, 0, &h), 0u);
    EXPECT_EQ(h, 1u);
    // Cleared so that the second open has to write the handle again instead of passing on the
    // first one's result.
    h = 0;
    EXPECT_EQ(vtfcapi_open_adapter(p, 0, &h), 0u);
    EXPECT_EQ(h, 1u);
    EXPECT_EQ(p->open_cnt, 2u);
    EXPECT_EQ(vtfcapi_get_open_adapter_count(), 1u); // ports, not opens

    EXPECT_EQ(vtfcapi_close_adapter(p), 0u);
    // One open is still outstanding after the first close, so the handle must keep resolving. The
    // next close brings the count to 0, and that clears apihandle.
    EXPECT_EQ(vtfcapi_get_pdb_from_user_handle(1), p);
    EXPECT_EQ(vtfcapi_close_adapter(p), 0u);
    EXPECT_EQ(p->apihandle, 0u);
    EXPECT_EQ(p->open_cnt, 0u);
    EXPECT_EQ(vtfcapi_get_pdb_from_user_handle(1), nullptr);
    EXPECT_EQ(vtfcapi_close_adapter(p), 0u); // a third close changes nothing
    EXPECT_EQ(p->open_cnt, 0u);
    EXPECT_EQ(p->apihandle, 0u);
    EXPECT_EQ(vtfcapi_get_open_adapter_count(), 0u);
}

TEST_F(CoreHandles, HandleLookupFindsOnlyOpenPortsAndRejectsZero) {
    // Handles depend on the instance and not on the order of opening: 3 gives 4 and 7 gives 8.
    // Instance 7 is the virtual port 9, so virtual ports are opened the same way as physical ones.
    uint32_t h3 = 0, h7 = 0;
    vtfcapi_open_adapter(inst(3), 3, &h3);
    vtfcapi_open_adapter(inst(7), 7, &h7);
    EXPECT_EQ(h3, 4u);
    EXPECT_EQ(h7, 8u);
    EXPECT_EQ(vtfcapi_get_pdb_from_user_handle(4), inst(3));
    EXPECT_EQ(vtfcapi_get_pdb_from_user_handle(8), inst(7));
    EXPECT_EQ(vtfcapi_get_open_adapter_count(), 2u);

    // The capture starts after the opens, so the text compared below comes from the handle lookups
    // alone. Handle 1 would belong to instance 0, which is closed here; that is an ordinary miss,
    // while handle 0 is reported as an error.
    LogCapture log(VT_DEBUG_LEVEL_3);
    EXPECT_EQ(vtfcapi_get_pdb_from_user_handle(1), nullptr); // never opened: silent
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(vtfcapi_get_pdb_from_user_handle(0), nullptr);
    EXPECT_EQ(log.text(), "vtfcapi_get_pdb_from_user_handle: Invalid handle.\n");
}

// A name is the prefix, the model and the instance number joined by hyphens, and the number must
// belong to a port with that model. Instance 5 is host 14, the last port of the quad card, hence
// VT2742-5.
TEST_F(CoreHandles, AdapterNamesUseTheModelAndTheInstanceExactly) {
    EXPECT_EQ(vtfcapi_get_pdb_from_adaptername("vantrel-VT2562-0"), inst(0));
    EXPECT_EQ(vtfcapi_get_pdb_from_adaptername("vantrel-VT2562-1"), inst(1));
    EXPECT_EQ(vtfcapi_get_pdb_from_adaptername("vantrel-VT2742-5"), inst(5));
    EXPECT_EQ(vtfcapi_get_pdb_from_adaptername("vantrel-VT1610-6"), inst(6));
    // A virtual port carries its parent's model.
    EXPECT_EQ(vtfcapi_get_pdb_from_adaptername("vantrel-VT2562-7"), inst(7));
    EXPECT_EQ(vtfcapi_get_pdb_from_adaptername("vantrel-VT2742-8"), inst(8));

    // These are near misses. Instance 2 exists but has model VT2742, and the others differ in
    // letter case, a padded number, a missing number or a trailing space. A lookup that parsed the
    // number loosely would accept some of them.
    for (const char *miss : {"vantrel-VT2562-2", "vantrel-vt2562-0", "VANTREL-VT2562-0",
                             "vantrel-VT2562-00", "vantrel-VT2562-", "vantrel-VT2562-0 ", ""})
        EXPECT_EQ(vtfcapi_get_pdb_from_adaptername(miss), nullptr) << miss;
}

TEST_F(CoreHandles, VirtualPortIsFoundByNamesOnlyUnderItsOwnParent) {
    vt_priv_db *v9 = find_port(9), *v15 = find_port(15);
    // Fatal, because both records are dereferenced or compared below and a null v15 would make a
    // failed lookup look correct.
    ASSERT_TRUE(v9 && v15);
    EXPECT_EQ(vtfcapi_get_vport_from_wwn(find_port(5), v9->wwnn, v9->wwpn), v9);
    // The same names under the quad card's first port: its own virtual port.
    EXPECT_EQ(vtfcapi_get_vport_from_wwn(find_port(11), v9->wwnn, v9->wwpn), v15);
    // Under any other physical port: nothing.
    EXPECT_EQ(vtfcapi_get_vport_from_wwn(find_port(6), v9->wwnn, v9->wwpn), nullptr);
    EXPECT_EQ(vtfcapi_get_vport_from_wwn(find_port(20), v9->wwnn, v9->wwpn), nullptr);
    // Both names must match.
    uint8_t other[8];
    // The name is changed in a copy so that the record on the list stays intact. Flipping the bits
    // of the last byte guarantees a difference and also catches a comparison that stops before the
    // eighth byte.
    memcpy(other, v9->wwpn, 8);
    other[7] ^= 0xFF;
    EXPECT_EQ(vtfcapi_get_vport_from_wwn(find_port(5), v9->wwnn, other), nullptr);
    EXPECT_EQ(vtfcapi_get_vport_from_wwn(find_port(5), other, v9->wwpn), nullptr);
    // A physical port's own names are not a virtual port.
    EXPECT_EQ(vtfcapi_get_vport_from_wwn(nullptr, v9->wwnn, v9->wwpn), nullptr);
    vt_priv_db *p5 = find_port(5);
    EXPECT_EQ(vtfcapi_get_vport_from_wwn(p5, p5->wwnn, p5->wwpn), nullptr);
}

// The number in parentheses is the parent's handle, 1 here because host 5 was opened as instance
// 0. The open comes before the capture so that its own trace lines stay out of the exact
// comparison.
TEST_F(CoreHandles, VirtualPortLookupTracesTheParentsHandle) {
    vt_priv_db *p5 = find_port(5);
    uint32_t h = 0;
    vtfcapi_open_adapter(p5, 0, &h);
    LogCapture log(VT_DEBUG_LEVEL_2);
    vt_priv_db *v9 = find_port(9);
    vtfcapi_get_vport_from_wwn(p5, v9->wwnn, v9->wwpn);
    EXPECT_EQ(log.text(), "vtfcapi_get_vport_from_wwn(1): entered.\n"
                          "vtfcapi_get_vport_from_wwn(1): exiting.\n");
}

// The result is another physical port on the same card. For host 12 three ports qualify and the
// expected one is 11, the first in list order. Virtual port 9 yields 6 and not its parent 5, whose
// adapter record it shares.
TEST_F(CoreHandles, OtherPortOfTheCard) {
    EXPECT_EQ(vtfcapi_get_other_port_pdb_from_pdb(find_port(5)), find_port(6));
    EXPECT_EQ(vtfcapi_get_other_port_pdb_from_pdb(find_port(6)), find_port(5));
    EXPECT_EQ(vtfcapi_get_other_port_pdb_from_pdb(find_port(12)), find_port(11));
    // A virtual port's card is its parent's; it is never the answer itself.
    EXPECT_EQ(vtfcapi_get_other_port_pdb_from_pdb(find_port(9)), find_port(6));
    // A single-function card has no other port.
    EXPECT_EQ(vtfcapi_get_other_port_pdb_from_pdb(find_port(20)), nullptr);
    EXPECT_EQ(vtfcapi_get_other_port_pdb_from_pdb(nullptr), nullptr);
}

TEST_F(CoreHandles, PortOfTheCardByNumberSkipsThePortItself) {
    // The quad card's functions 0..3 carry the port numbers 1..4.
    vt_priv_db *p11 = find_port(11);
    // The loop relies on this starting point: with host 11 as number 1, number n belongs to host
    // 10 + n, so 2, 3 and 4 give hosts 12, 13 and 14.
    ASSERT_EQ(p11->hw_info->port_num, 1);
    for (uint8_t n = 2; n <= 4; ++n) {
        vt_priv_db *q = vtfcapi_get_quad_port_pdb_from_pdb(p11, n);
        ASSERT_NE(q, nullptr) << int(n);
        EXPECT_EQ(q->hw_info->port_num, n);
        EXPECT_EQ(q->host_no, 10u + n);
    }
    EXPECT_EQ(vtfcapi_get_quad_port_pdb_from_pdb(p11, 1), nullptr); // its own number
    EXPECT_EQ(vtfcapi_get_quad_port_pdb_from_pdb(p11, 5), nullptr);
    // Virtual port 15 is on the same card and carries number 1 through its parent's adapter
    // record, yet the physical port 11 must be returned.
    EXPECT_EQ(vtfcapi_get_quad_port_pdb_from_pdb(find_port(13), 1), p11);
    EXPECT_EQ(vtfcapi_get_quad_port_pdb_from_pdb(find_port(5), 2), find_port(6));
    EXPECT_EQ(vtfcapi_get_quad_port_pdb_from_pdb(find_port(5), 3), nullptr); // only on the quad card
    EXPECT_EQ(vtfcapi_get_quad_port_pdb_from_pdb(find_port(20), 1), nullptr);
}

TEST_F(CoreHandles, PortWithoutAdapterRecordHasNoNameAndNoCard) {
    // SetUp has already loaded the standard host, so that one is unloaded before another
    // description takes its place.
    unload();
    json d = dual_port_host();
    d["instances"] = {{{"host_no", 30}, {"interface_type", EXT_DEF_SCSI_INTF_TYPE}}};
    ASSERT_EQ(load(d), 0u);
    vt_priv_db *other = find_port(30);
    ASSERT_NE(other, nullptr);
    uint32_t n = 0;
    vtfcapi_get_instance_from_pdb(other, &n);
    // The extra instance follows hosts 5, 6 and 9, which makes it number 3 and gives it handle 4
    // when opened below.
    EXPECT_EQ(n, 3u);
    // This port has no model to put in a name. The two strings are what formatting an empty or a
    // null model could produce, and neither may match.
    EXPECT_EQ(vtfcapi_get_pdb_from_adaptername("vantrel--3"), nullptr);
    EXPECT_EQ(vtfcapi_get_pdb_from_adaptername("vantrel-(null)-3"), nullptr);
    EXPECT_EQ(vtfcapi_get_other_port_pdb_from_pdb(other), nullptr);
    EXPECT_EQ(vtfcapi_get_quad_port_pdb_from_pdb(other, 0), nullptr);
    // It can still be opened and found by handle.
    uint32_t h = 0;
    EXPECT_EQ(vtfcapi_open_adapter(other, 3, &h), 0u);
    EXPECT_EQ(vtfcapi_get_pdb_from_user_handle(4), other);
}

// Every operation on an empty port list: its message and failure value.
TEST(CoreHandlesEmpty, EveryLookupReportsTheEmptyList) {
    // This test runs without the fixture and needs an unloaded library. If an earlier test in the
    // same process had left a port list behind, the cases below would search it instead of taking
    // the empty-list path.
    ASSERT_EQ(load_library_done, 0);
    ASSERT_EQ(vtfcapi_first_pdb(), nullptr);
    vt_priv_db rec{};
    uint8_t wwn[8] = {};
    // A marker value shared by the cases: a failing call must leave its output argument untouched,
    // so 77 has to survive.
    uint32_t out = 77;
    struct Case {
        const char *func;
        const char *message;
        // Returns true when the call failed as expected. The lambdas capture rec, wwn and out by
        // reference, so a case that modified them would affect the ones after it.
        std::function<bool()> failed;
    } cases[] = {
        {"vtfcapi_open_adapter", ": no pdb allocated.",
         [&] { return vtfcapi_open_adapter(&rec, 0, &out) == 1 && out == 77 && rec.open_cnt == 0; }},
        {"vtfcapi_close_adapter", ": no pdb allocated.",
         [&] { return vtfcapi_close_adapter(&rec) == 1; }},
        {"vtfcapi_get_pdb_from_user_instance", ": no pdb allocated.",
         [&] { return vtfcapi_get_pdb_from_user_instance(0) == nullptr; }},
        {"vtfcapi_get_pdb_from_user_handle", ": no pdb allocated.",
         [&] { return vtfcapi_get_pdb_from_user_handle(1) == nullptr; }},
        {"vtfcapi_get_instance_from_pdb", ": no memory allocated for api_priv_data",
         [&] { return vtfcapi_get_instance_from_pdb(&rec, &out) == 1 && out == 77; }},
        {"vtfcapi_get_open_adapter_count", ": no pdb allocated.",
         [&] { return vtfcapi_get_open_adapter_count() == 0; }},
        {"vtfcapi_get_pdb_from_adaptername", ": no memory allocated for api_priv_data",
         [&] { return vtfcapi_get_pdb_from_adaptername("vantrel-VT2562-0") == nullptr; }},
        {"vtfcapi_get_vport_from_wwn", ": no pdb allocated.",
         [&] { return vtfcapi_get_vport_from_wwn(&rec, wwn, wwn) == nullptr; }},
        {"vtfcapi_get_other_port_pdb_from_pdb", ": no pdb allocated.",
         [&] { return vtfcapi_get_other_port_pdb_from_pdb(&rec) == nullptr; }},
        {"vtfcapi_get_quad_port_pdb_from_pdb", ": no pdb allocated.",
         [&] { return vtfcapi_get_quad_port_pdb_from_pdb(&rec, 1) == nullptr; }},
    };
    for (const Case &c : cases) {
        // A fresh capture per case means that the exact comparison covers one call, which must
        // write its single message and nothing else.
        LogCapture log(VT_DEBUG_LEVEL_3);
        EXPECT_TRUE(c.failed()) << c.func;
        EXPECT_EQ(log.text(), std::string(c.func) + c.message + "\n");
    }
}

} // namespace
