// Vendor API port diagnostics against the simulated driver: counters of the
// port and of a remote port, the loopback test with the firmware restarts
// the driver asks for (waits through the sleep seam), the event trace and
// the chunked firmware dump.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hx_devices.h"
#include "caller_fill.h"
#include "flash_content.h"
#include "host_fronts.h"
#include "loaded_host.h"
#include "hxapi.h"
#include "sleep_seam.h"
#include "vt_channel.h"
#include "vt_lifecycle.h"

using nlohmann::json;
using vtfctest::all_fill;
using vtfctest::kFill;

namespace {

using vtfctest::hx_handle_of;

// One single-port card per family (host numbers from 10, in order), and a
// virtual port (90) on the first card.
json family_host(const std::vector<std::string> &families, const json &port_diag = nullptr) {
    // The card at index i gets host number 10 + i, and the tests turn that number into a handle
    // with hx_handle_of. With two families the cards are hosts 10 and 11.
    json adapters = json::array();
    for (size_t i = 0; i < families.size(); ++i) {
        json p = vtfctest::port(0, 10 + uint64_t(i), 0x10 + int(i));
        // A null port_diag leaves the key out altogether, so the simulator's own settings apply;
        // otherwise all ports share the same diagnostics.
        if (!port_diag.is_null()) p["diag"] = port_diag;
        adapters.push_back(
            vtfctest::adapter(families[i], "VT-" + families[i], int(4 + i), {p}));
    }
    return json{{"name", "stats"}, {"adapters", adapters}, {"vports", {vtfctest::vport(10, 90, 1)}}};
}

class HxStats : public vtfctest::LoadedHost {
protected:
    // Brings up a fresh host with every device open. A test calls it first, and a test that loops
    // over cases calls it once per case, with TearDown in between.
    void start(const json &d) {
        unsetenv("VT_FCAPI_DEBUG");
        vt_debug = 0;
        sleep_seam::reset();
        use(d);
        vtfctest::give_every_card_an_flt(*host, d);
        // The front goes in before the load, and tests register on it the handlers that alter a
        // driver answer on its way to the library.
        rewrite = &front<vtfctest::AnswerRewrite>();
        ASSERT_EQ(load(), 0u);
        // A fatal assertion inside a helper returns from that helper only; the wrapper makes
        // start() stop too instead of going on with devices unopened.
        ASSERT_NO_FATAL_FAILURE(vtfctest::open_every_device());
        // Loading and opening send requests of their own. Dropping them lets the tests expect an
        // empty log or an exact count.
        host->clear_requests();
        // Reset a second time so that waits made while loading or opening cannot show up in the
        // history the loopback tests compare.
        sleep_seam::reset();
    }
    // The looping tests call this themselves and gtest calls it again after the body, so it has to
    // work twice in a row.
    void TearDown() override {
        vtfctest::LoadedHost::TearDown();
        rewrite = nullptr;
        sleep_seam::reset();
    }
    // The logged requests of one callback, by catalogue name.
    std::vector<vtfcsim::Request> sent(const std::string &cb) const { return requests_of(cb); }
    // Null outside the span from start() to TearDown, so a handler can be registered only once
    // start() has run.
    vtfctest::AnswerRewrite *rewrite = nullptr;
};

// ================================================================ statistics

// Each driver counter lands in its own field; the two never-written parts
// stay as the caller had them.
TEST_F(HxStats, CountersFollowTheFieldTableAndLeaveInterruptCountAndReserved) {
    start(family_host({"BIRCH2"}));
    rewrite->on<vt_get_stats_cb>(VT_GET_STATS, [](vt_get_stats_cb &r) {
        EXT_HBA_PORT_STAT &s = r.get_stats.port_stats;
        uint8_t *b = reinterpret_cast<uint8_t *>(&s);
        // Writing by offset rather than by field name ties each value to its place: word 6, at
        // offset 24, holds 0x1006 and has to arrive as LinkFailureCount.
        for (uint32_t i = 0; i < 12; ++i) { // offsets 0..44
            const uint32_t v = 0x1000u + i;
            std::memcpy(b + 4 * i, &v, 4);
        }
        // None of the expected values equals 0xDEAD, so a counter taken from TxFrames by mistake
        // would fail its comparison.
        s.TxFrames = 0xDEAD;
    });
    STATISTICS st;
    // The fill marks every byte, so a field the call does not write can be told from one it sets
    // to 0.
    std::memset(&st, kFill, sizeof st);
    ASSERT_EQ(HXGetStatistics(hx_handle_of(10), 0, &st), 0u);
    EXPECT_EQ(st.ControllerErrorCount, 0x1000u);
    EXPECT_EQ(st.DeviceErrorCount, 0x1001u);
    EXPECT_EQ(st.IOCount, 0x1002u);
    EXPECT_EQ(st.MegabyteCount, 0x1003u);
    EXPECT_EQ(st.LipResetCount, 0x1004u);
    EXPECT_TRUE(all_fill(&st.InterruptCount, 4)) << "Reserved2 goes nowhere";
    EXPECT_EQ(st.LinkFailureCount, 0x1006u);
    EXPECT_EQ(st.LossOfSyncCount, 0x1007u);
    EXPECT_EQ(st.LossOfSignalCount, 0x1008u);
    EXPECT_EQ(st.PrimitiveSeqProtocolErrorCount, 0x1009u);
    EXPECT_EQ(st.InvalidTransmissionWordCount, 0x100Au);
    EXPECT_EQ(st.InvalidCRCCount, 0x100Bu);
    EXPECT_TRUE(all_fill(st.Reserved, sizeof st.Reserved));
    const auto r = sent("VT_GET_STATS");
    ASSERT_EQ(r.size(), 1u);
}

TEST_F(HxStats, RemotePortByPortNameOnlyAfterTheHandle) {
    // The second card, host 11, serves as the remote port seen from the first; its port name is
    // the one ending in 0x11 below.
    start(family_host({"BIRCH2", "BIRCH2"}));
    DESTINATIONADDRESS a{};
    const uint8_t other[8] = {0x21, 0, 0, 0x1b, 0x7a, 0x17, 0, 0x11};
    std::memcpy(a.AddressUsing.PortWWN, other, 8);
    STATISTICS st;
    std::memset(&st, kFill, sizeof st);

    a.AddressType = HXPGT_ADDRESSTYPE_NODE;
    EXPECT_EQ(HXGetStatisticsFC(hx_handle_of(10), 0, &a, &st), HXPGT_INVALID_PARAMETER);
    // The address type is still the refused one, so getting the handle's error here shows which of
    // the two checks runs first.
    EXPECT_EQ(HXGetStatisticsFC(77, 0, &a, &st), HXPGT_DEV_NOT_FOUND) << "handle first";
    EXPECT_TRUE(sent("VT_GET_STATS").empty());
    EXPECT_TRUE(all_fill(&st, sizeof st));

    a.AddressType = HXPGT_ADDRESSTYPE_PORT;
    // The accepted request goes through HXGetPortStatisticsFC, the refused ones through
    // HXGetStatisticsFC, so both entry points are exercised.
    ASSERT_EQ(HXGetPortStatisticsFC(hx_handle_of(10), 0, &a, &st), 0u);
    const auto r = sent("VT_GET_STATS");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].fields.value("wwpn", std::string()), "21:00:00:1b:7a:17:00:11");
    EXPECT_TRUE(all_fill(&st.InterruptCount, 4));

    // A port the driver does not know: its refusal with the detail status.
    const uint8_t nobody[8] = {0x21, 0, 0, 0, 0, 0, 0, 0x99};
    std::memcpy(a.AddressUsing.PortWWN, nobody, 8);
    EXPECT_EQ(HXGetStatisticsFC(hx_handle_of(10), 0, &a, &st),
              HXXlateHXPErr(EXT_STATUS_DEV_NOT_FOUND, EXT_DSTATUS_TARGET));
}

TEST_F(HxStats, NullRecordsAreRefused) {
    start(family_host({"BIRCH2"}));
    DESTINATIONADDRESS a{};
    // Each call below has one null pointer and is otherwise acceptable. An address type other than
    // port would be refused for its own sake and hide the null check.
    a.AddressType = HXPGT_ADDRESSTYPE_PORT;
    STATISTICS st;
    LOOPBACKSTATUS ls;
    uint8_t buf[16] = {};
    HX_UINT32 size = 0x40000;
    EXPECT_EQ(HXGetStatistics(hx_handle_of(10), 0, nullptr), HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(HXGetStatisticsFC(hx_handle_of(10), 0, nullptr, &st), HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(HXGetStatisticsFC(hx_handle_of(10), 0, &a, nullptr), HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(HXRunDiagLoopbackEx(hx_handle_of(10), 0, 0, buf, 16, buf, 16, 1, nullptr),
              HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(HXRunDiagLoopbackEx(hx_handle_of(10), 0, 0, nullptr, 16, buf, 16, 1, &ls),
              HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(HXRunDiagLoopbackEx(hx_handle_of(10), 0, 0, buf, 16, nullptr, 16, 1, &ls),
              HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(HXGetTraceBuffer(hx_handle_of(10), buf, nullptr), HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(HXGetTraceBuffer(hx_handle_of(10), nullptr, &size), HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(HXGetFwDump(hx_handle_of(10), 0, buf, nullptr), HXPGT_INVALID_PARAMETER);
    // A null buffer counts as an error here because the size is not 0; with a size of 0 the same
    // call is a query for the dump's length.
    EXPECT_EQ(HXGetFwDump(hx_handle_of(10), 0, nullptr, &size), HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(size, 0x40000u);
    EXPECT_TRUE(host->requests().empty());
}

// ================================================================ loopback

struct Loop {
    std::vector<uint8_t> tx, rx;
    LOOPBACKSTATUS st;
    // Leaving rx_n at 0 makes the receive buffer as long as the transmit buffer. It starts out
    // filled, so data that came back cannot be confused with data never written.
    explicit Loop(size_t n, size_t rx_n = 0) : tx(n), rx(rx_n ? rx_n : n, kFill) {
        // The bytes run 1, 8, 15 and so on, modulo 256. As 7 is odd, the pattern repeats only
        // after 256 bytes, so shifted data would not compare equal.
        for (size_t i = 0; i < n; ++i) tx[i] = uint8_t(i * 7 + 1);
        std::memset(&st, kFill, sizeof st);
    }
    HX_UINT32 run(int h, HX_UINT16 options = 0, HX_UINT32 iterations = 1) {
        return HXRunDiagLoopbackEx(h, 0, options, tx.data(), HX_UINT32(tx.size()), rx.data(),
                                   HX_UINT32(rx.size()), iterations, &st);
    }
};

TEST_F(HxStats, LoopbackCompletesWithTheDataBackAndTheCommandSent) {
    start(family_host({"BIRCH2"}));
    Loop l(256);
    ASSERT_EQ(l.run(hx_handle_of(10), HXPGT_LB_OPTION_INT_1BIT_SER, 3), 0u);
    EXPECT_EQ(l.st.TestResult, HXPGT_LB_RESULT_COMPLETE);
    EXPECT_EQ(l.st.CommandSent, HXPGT_LB_CMD_LOOPBACK);
    // The CRC count is the exception among the error counters: an attempt clears it first, so it
    // reads 0 while the others keep the caller's fill.
    EXPECT_EQ(l.st.CRCErrorCount, 0u);
    EXPECT_EQ(l.st.DisparityErrorCount, 0xEEEEu) << "counters only on a command error";
    EXPECT_EQ(l.rx, l.tx);
    const auto r = sent("VT_SEND_LOOPBACK");
    // The three iterations travel as a number inside a single request; the library does not send
    // the loopback three times.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].fields.value("options", 0u), 1u);
    EXPECT_EQ(r[0].fields.value("transfer_count", 0u), 256u);
    EXPECT_EQ(r[0].fields.value("iteration_count", 0u), 3u);
    // The 16-bit form is the same call.
    Loop m(64);
    ASSERT_EQ(HXRunDiagLoopback(hx_handle_of(10), 0, 0, m.tx.data(), 64, m.rx.data(), 64, 1, &m.st),
              0u);
    EXPECT_EQ(m.rx, m.tx);
}

// The driver's request for a firmware restart: at most two restarts 20 s
// apart, then the third attempt is what the caller gets; chips outside the
// restarting families end after the first attempt.
TEST_F(HxStats, LoopbackRestartsTheFirmwareAtMostTwiceOnTheFamiliesThatDoSo) {
    struct Case {
        const char *family;
        unsigned wedged; // loopbacks answered with the restart request
        size_t attempts, resets;
        HX_UINT16 result, crc;
    };
    // BIRCH2 asks for a restart on all three attempts: restarts follow the first and second, and
    // the third answer is final. BIRCH1 asks twice, so its third attempt completes. ALDER1 gets
    // one attempt and no restart, whatever the driver asks for.
    for (const Case &c : {Case{"BIRCH2", 3, 3, 2, HXPGT_LB_RESULT_ERROR, INT_DEF_LB_NEED_RESET},
                          Case{"BIRCH1", 2, 3, 2, HXPGT_LB_RESULT_COMPLETE, 0},
                          Case{"DOGWOOD1", 1, 2, 1, HXPGT_LB_RESULT_COMPLETE, 0},
                          Case{"HAZEL1", 1, 2, 1, HXPGT_LB_RESULT_COMPLETE, 0},
                          Case{"FIR2", 1, 2, 1, HXPGT_LB_RESULT_COMPLETE, 0},
                          Case{"ALDER1", 3, 1, 0, HXPGT_LB_RESULT_ERROR, INT_DEF_LB_NEED_RESET},
                          Case{"ASPEN2", 1, 1, 0, HXPGT_LB_RESULT_ERROR,
                               INT_DEF_LB_NEED_RESET}}) {
        SCOPED_TRACE(c.family);
        start(family_host({c.family}, {{"loopback_resets", c.wedged}}));
        Loop l(128);
        // The call succeeds even when the loopback itself does not; that outcome is reported
        // through TestResult.
        EXPECT_EQ(l.run(hx_handle_of(10)), 0u);
        EXPECT_EQ(sent("VT_SEND_LOOPBACK").size(), c.attempts);
        const auto resets = sent("VT_RESET_FW");
        ASSERT_EQ(resets.size(), c.resets);
        for (auto &r : resets) EXPECT_EQ(r.fields.value("restart", std::string()), "fc_fw");
        // Parentheses matter: this is c.resets entries of 20, so two restarts give {20, 20} and a
        // clock of 40. With braces it would be a list of two values.
        EXPECT_EQ(sleep_seam::history(), std::vector<unsigned>(c.resets, 20u));
        EXPECT_EQ(sleep_seam::now(), 20u * c.resets);
        EXPECT_EQ(l.st.TestResult, c.result);
        // When the restarts are used up, CRCErrorCount carries the driver's completion code
        // instead of a count.
        EXPECT_EQ(l.st.CRCErrorCount, c.crc);
        if (c.result == HXPGT_LB_RESULT_COMPLETE) {
            EXPECT_EQ(l.rx, l.tx);
        }
        // The next family needs a host of its own, so this one is taken down before start() runs
        // again.
        TearDown();
    }
}

TEST_F(HxStats, LoopbackFailedRestartEndsTheCallWithItsStatus) {
    start(family_host({"BIRCH2"}, {{"loopback_resets", 3}}));
    // The loopback asks for a restart and the restart itself fails. The wait comes after a
    // successful restart, so there is neither a sleep nor a second loopback.
    host->add_fault({{"callback", "VT_RESET_FW"}, {"driver_status", 9}, {"count", 1}});
    Loop l(32);
    EXPECT_EQ(l.run(hx_handle_of(10)), HXXlateHXPErr(9, 0));
    EXPECT_EQ(sent("VT_SEND_LOOPBACK").size(), 1u);
    EXPECT_EQ(sleep_seam::calls(), 0u);
}

// Completion codes to TestResult; the counters come over only on a command
// error, with the last-error iteration split in two halves.
TEST_F(HxStats, LoopbackCompletionTable) {
    struct Case {
        uint16_t completion;
        HX_UINT16 result;
        bool counters;
    };
    // A command error, an echo command error and an unknown code such as 0x7777 all give result 4,
    // but only the first brings the counters along.
    for (const Case &c : {Case{INT_DEF_LB_COMPLETE, 1, false}, Case{INT_DEF_LB_PARAM_ERR, 2, false},
                          Case{INT_DEF_LB_LOOP_DOWN, 3, false}, Case{INT_DEF_LB_CMD_ERROR, 4, true},
                          Case{INT_DEF_LB_ECHO_CMD_ERR, 4, false}, Case{0x7777, 4, false}}) {
        SCOPED_TRACE(c.completion);
        start(family_host({"BIRCH2"}));
        const uint16_t comp = c.completion;
        rewrite->on<vt_send_loopback_cb>(VT_SEND_LOOPBACK, [comp](vt_send_loopback_cb &r) {
            INT_LOOPBACK_RSP &o = r.send_loopback.lb_rsp;
            o.CompletionStatus = comp;
            // The counters are set in every case, so a field still holding the fill means the
            // library held it back, not that the driver had nothing to report.
            o.CrcErrorCount = 5;
            o.DisparityErrorCount = 6;
            o.FrameLengthErrorCount = 7;
            // The low half, 8, becomes LastError1 and the high half, 9, becomes LastError2.
            o.IterationCountLastError = 0x00090008;
            o.CommandSent = INT_DEF_LB_ECHO_CMD;
        });
        Loop l(16);
        ASSERT_EQ(l.run(hx_handle_of(10)), 0u);
        EXPECT_EQ(l.st.TestResult, c.result);
        EXPECT_EQ(l.st.CommandSent, HXPGT_LB_CMD_ECHO);
        if (c.counters) {
            EXPECT_EQ(l.st.CRCErrorCount, 5u);
            EXPECT_EQ(l.st.DisparityErrorCount, 6u);
            EXPECT_EQ(l.st.FrameLengthErrorCount, 7u);
            EXPECT_EQ(l.st.LastError1, 8u);
            EXPECT_EQ(l.st.LastError2, 9u);
        } else {
            EXPECT_EQ(l.st.CRCErrorCount, 0u) << "cleared by the attempt";
            EXPECT_EQ(l.st.DisparityErrorCount, 0xEEEEu);
            EXPECT_EQ(l.st.FrameLengthErrorCount, 0xEEEEu);
            EXPECT_EQ(l.st.LastError1, 0xEEEEu);
            EXPECT_EQ(l.st.LastError2, 0xEEEEu);
        }
        TearDown();
    }
}

// A failed request: the cleared response goes to the caller anyway.
TEST_F(HxStats, LoopbackDriverFailureStillHandsBackTheClearedResponse) {
    start(family_host({"BIRCH2"}));
    host->add_fault({{"callback", "VT_SEND_LOOPBACK"}, {"driver_status", EXT_STATUS_DATA_CMP_FAILED}});
    Loop l(16);
    EXPECT_EQ(l.run(hx_handle_of(10)), HXPGT_DATA_CMP_FAILED);
    // Zeros rather than the fill: the cleared response overwrites the receive buffer although the
    // request failed, and its zero completion status is reported as an error result.
    EXPECT_EQ(l.rx, std::vector<uint8_t>(16, 0));
    EXPECT_EQ(l.st.CommandSent, 0u);
    EXPECT_EQ(l.st.TestResult, HXPGT_LB_RESULT_ERROR);
}

TEST_F(HxStats, LoopbackSizesBeyondTheRecordAreRefusedBeforeAnyRequest) {
    start(family_host({"BIRCH2"}));
    std::vector<uint8_t> big(65537, 1), rx(65537, kFill);
    LOOPBACKSTATUS st;
    std::memset(&st, kFill, sizeof st);
    const int h = hx_handle_of(10);
    // One length is a byte over 65536 while the other stays at 16, here for the transmit side and
    // next for the receive side, so each limit is tested alone.
    EXPECT_EQ(HXRunDiagLoopbackEx(h, 0, 0, big.data(), 65537, rx.data(), 16, 1, &st),
              HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(HXRunDiagLoopbackEx(h, 0, 0, big.data(), 16, rx.data(), 65537, 1, &st),
              HXPGT_INVALID_PARAMETER);
    EXPECT_TRUE(sent("VT_SEND_LOOPBACK").empty());
    EXPECT_TRUE(all_fill(rx.data(), rx.size()));
    EXPECT_TRUE(all_fill(&st, sizeof st));
    // Exactly the record's room is fine.
    EXPECT_EQ(HXRunDiagLoopbackEx(h, 0, 0, big.data(), 65536, rx.data(), 65536, 1, &st), 0u);
    EXPECT_TRUE(std::equal(rx.begin(), rx.begin() + 65536, big.begin()));
    // The buffer is one byte longer than the transfer; this last byte shows that the copy stops at
    // 65536.
    EXPECT_EQ(rx[65536], kFill);
}

// ================================================================ trace

TEST_F(HxStats, TraceChecksTheBufferBeforeTheHandle) {
    start(family_host({"BIRCH2"}));
    std::vector<uint8_t> buf(0x30000, kFill);
    // One byte below the 0x30000 the call insists on. The handle is bad as well, so the error
    // returned shows which check comes first, and the size is replaced by the one needed.
    HX_UINT32 size = 0x2FFFF;
    EXPECT_EQ(HXGetTraceBuffer(9999, buf.data(), &size), HXPGT_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 0x30000u);
    // Size 0 is an invalid parameter rather than a buffer too small, and it too is caught before
    // the handle.
    size = 0;
    EXPECT_EQ(HXGetTraceBuffer(9999, buf.data(), &size), HXPGT_INVALID_PARAMETER);
    size = 0x30000;
    EXPECT_EQ(HXGetTraceBuffer(9999, buf.data(), &size), HXPGT_INVALID_HANDLE);
    EXPECT_TRUE(host->requests().empty());
    EXPECT_TRUE(all_fill(buf.data(), buf.size()));
}

TEST_F(HxStats, TraceByFamily) {
    struct Case {
        const char *family;
        bool has;
    };
    for (const Case &c : {Case{"BIRCH1", true}, Case{"CEDAR1", true}, Case{"DOGWOOD2", true},
                          Case{"ELM1", true}, Case{"GINKGO1", true}, Case{"ALDER1", false},
                          Case{"FIR1", false}, Case{"HAZEL1", false}}) {
        SCOPED_TRACE(c.family);
        start(family_host({c.family}));
        std::vector<uint8_t> buf(0x30000, kFill);
        HX_UINT32 size = 0x30000;
        const HX_UINT32 got = HXGetTraceBuffer(hx_handle_of(10), buf.data(), &size);
        EXPECT_EQ(size, 0x30000u) << "left as the caller set it";
        if (c.has) {
            EXPECT_EQ(got, 0u);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(buf.data()), 4), "FCET");
            // The caller has to offer 0x30000 bytes, yet the trace fills the first 0x10000 and the
            // rest stays as it was.
            EXPECT_EQ(buf[0x10000], kFill) << "only the trace's 64 KiB";
        } else {
            EXPECT_EQ(got, HXPGT_COMMAND_NOT_SUPPORTED);
            EXPECT_TRUE(sent("VT_GET_FCET_DUMP").empty());
        }
        TearDown();
    }
}

TEST_F(HxStats, TraceLongerThanTheBufferGivesTheLengthNeeded) {
    // The buffer passes the minimum of 0x30000, but the driver holds 0x40000. The call reports
    // that length and copies no part of the trace.
    start(family_host({"BIRCH2"}, {{"fce_trace_size", 0x40000}}));
    std::vector<uint8_t> buf(0x30000, kFill);
    HX_UINT32 size = 0x30000;
    EXPECT_EQ(HXGetTraceBuffer(hx_handle_of(10), buf.data(), &size), HXPGT_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 0x40000u);
    EXPECT_TRUE(all_fill(buf.data(), buf.size()));
}

// ================================================================ dump

TEST_F(HxStats, DumpOfSixHundredKibInThreeChunks) {
    start(family_host({"BIRCH2"}, {{"fw_dump_size", 600 * 1024}}));
    std::vector<uint8_t> buf(1024 * 1024, kFill);
    // On the way in the size is the room available, on the way out the length of the dump.
    HX_UINT32 size = HX_UINT32(buf.size());
    ASSERT_EQ(HXGetFwDump(hx_handle_of(10), 0, buf.data(), &size), 0u);
    EXPECT_EQ(size, 600u * 1024);
    const auto r = sent("VT_FW_DUMP_OP");
    ASSERT_EQ(r.size(), 3u);
    // Chunks are 0x40000 bytes, or 256 KiB, so 600 KiB is fetched as 256, 256 and 88.
    const uint32_t offsets[3] = {0, 0x40000, 0x80000};
    // The default of 1 matches none of the offsets, so a request logged without the field cannot
    // pass for offset 0.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(r[i].fields.value("offset", 1u), offsets[i]);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf.data()), 8), "VTFWDUMP");
    EXPECT_TRUE(all_fill(buf.data() + 600 * 1024, buf.size() - 600 * 1024));
}

TEST_F(HxStats, DumpSizeQueryTooSmallAndVirtualPort) {
    start(family_host({"BIRCH2"}, {{"fw_dump_size", 0x50000}}));
    // A null buffer with size 0 asks for the length alone; the answer is a buffer too small, with
    // the size filled in.
    HX_UINT32 size = 0;
    EXPECT_EQ(HXGetFwDump(hx_handle_of(10), 0, nullptr, &size), HXPGT_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 0x50000u);
    std::vector<uint8_t> small(0x1000, kFill);
    size = 0x1000;
    EXPECT_EQ(HXGetFwDump(hx_handle_of(10), 0, small.data(), &size), HXPGT_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 0x50000u);
    EXPECT_TRUE(all_fill(small.data(), small.size()));
    host->clear_requests();
    // This size would be too small for the dump, so the different error and the empty request log
    // show that a virtual port is refused before the driver is asked for a length.
    size = 0x1000;
    EXPECT_EQ(HXGetFwDump(hx_handle_of(90), 0, small.data(), &size), HXPGT_INVALID_REQUEST);
    EXPECT_TRUE(host->requests().empty());
    EXPECT_EQ(HXGetFwDump(9999, 0, small.data(), &size), HXPGT_INVALID_HANDLE);
}

TEST_F(HxStats, DumpGzipFileStatusIsTranslated) {
    start(family_host({"BIRCH2"}));
    // The driver's status for a dump held in a file has a result code of its own, which the caller
    // gets even though the buffer is valid.
    host->add_fault({{"callback", "VT_FW_DUMP_OP"}, {"driver_status", EXT_STATUS_FW_DUMP_FILE}});
    std::vector<uint8_t> buf(0x40000, kFill);
    HX_UINT32 size = HX_UINT32(buf.size());
    EXPECT_EQ(HXGetFwDump(hx_handle_of(10), 0, buf.data(), &size), HXPGT_FW_DUMP_GZIP_FILE);
}

} // namespace
