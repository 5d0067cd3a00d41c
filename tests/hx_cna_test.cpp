// Converged-adapter data and Corra management through the vendor API,
// against simulated hosts: the argument and adapter checks and their order,
// the size rules of each operation, what is written into the caller's
// buffer (and what is left alone), driver statuses, a driver without the
// converged interface, and the same calls through the simulator daemon.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hx_flash_records.h"
#include "hxapi.h"
#include "log_capture.h"
#include "retry_sleeps.h"
#include "sim_daemon.h"
#include "vmk_mgmt_backend.h"
#include "vt_flash_io.h"

using namespace vtfctest;

namespace {

// Handles in discovery order: 1 BIRCH2 (host 10), 2 and 3 the FIR2's two
// ports (11: fabric-provided MAC, VLAN 1010; 12: the server's own MAC), 4 a
// virtual port on the FIR2's first port, 5 one on the BIRCH2.
constexpr int kBirch = 1, kFir = 2, kFirSpma = 3, kFirVport = 4, kBirchVport = 5;

// The FIR2 is built first because its ports are edited in place before the adapter is copied into
// the host. The first port is given a VLAN and no MAC, the second its own MAC and no VLAN. The
// order of adapters and virtual ports gives the handles listed above.
json cna_host() {
    json fir = adapter("FIR2", "VT8364", 5, {port(0, 11, 0x11), port(1, 12, 0x12)});
    fir["ports"][0]["diag"] = {{"cna", {{"vlan_id", 1010}}}};
    fir["ports"][1]["diag"] = {{"cna", {{"spma", true}, {"mac", "00:1b:7a:aa:bb:cc"}}}};
    return json{{"name", "cna"},
                {"adapters", {adapter("BIRCH2", "VT2562", 4, {port(0, 10, 0x10)}), fir}},
                {"vports", {vport(11, 13, 0x13), vport(10, 14, 0x14)}}};
}

class HxCna : public ConfigHost {
protected:
    void SetUp() override {
        ConfigHost::SetUp();
        start(cna_host());
        // The handle constants hold for exactly these five ports, so another count stops the test
        // before it talks to the wrong one.
        ASSERT_EQ(HXGetNumberOfAdapters(), 5u);
    }
    // The size goes in separately from the vector, so a test can claim a size its buffer does not
    // have. That works just for calls that are refused before writing; otherwise the buffer must
    // be as large as claimed.
    HX_UINT32 get(int dev, HX_UINT32 op, std::vector<uint8_t> &buf, HX_UINT32 &size) {
        return HXGetCnaPortData(dev, 0, op, buf.data(), &size);
    }
};

// Differs from the zeros of a cleared buffer, so untouched bytes can be told from cleared ones. A
// 16-bit field that was not written reads 0xA5A5.
constexpr uint8_t kFill = 0xA5;

// ---------------------------------------------------------------- order of checks

struct Refusal {
    // One refused call and the log line it must leave. The same case is run with each of the three
    // operations.
    const char *name;
    int device;
    bool null_buffer;
    HX_UINT32 code;
    const char *line; // expected in the error log
};

// The first case is wrong in two ways, a null buffer and a stale handle, and its code shows which
// check comes first. The adapter check is tried on a physical port and on a virtual one, since the
// latter has to be judged by the card it sits on.
TEST_F(HxCna, RefusalsComeInOrderBeforeAnyRequest) {
    const Refusal cases[] = {
        {"null buffer before the handle", 9999, true, HXPGT_INVALID_PARAMETER,
         "HXGetCnaPortData(9999): no buffer allocated."},
        {"stale handle", 9999, false, HXPGT_DEV_NOT_FOUND, "HXGetCnaPortData(9999): get pdb failed."},
        {"BIRCH2", kBirch, false, HXPGT_COMMAND_NOT_SUPPORTED, "HXGetCnaPortData(1): not FCoE CNA."},
        {"virtual port on the BIRCH2", kBirchVport, false, HXPGT_COMMAND_NOT_SUPPORTED,
         "HXGetCnaPortData(5): not FCoE CNA."},
    };
    for (const Refusal &c : cases) {
        for (HX_UINT32 op : {READ_CNA_GET_ID_DATA, READ_CNA_DCBX_PARAM, READ_ADAPTER_VERSIONS}) {
            SCOPED_TRACE(std::string(c.name) + " op " + std::to_string(op));
            host->clear_requests();
            LogCapture log;
            std::vector<uint8_t> buf(4096, kFill);
            // The size is right for the operation, so a size refusal cannot be what ends the call.
            HX_UINT32 size = op == READ_CNA_GET_ID_DATA ? 128 : 4096;
            EXPECT_EQ(HXGetCnaPortData(c.device, 0, op, c.null_buffer ? nullptr : buf.data(), &size),
                      c.code);
            EXPECT_TRUE(log.has(c.line)) << log.text();
            // Calls that are too small write the needed size back; these refusals must leave the
            // size as the caller set it.
            EXPECT_EQ(size, op == READ_CNA_GET_ID_DATA ? 128u : 4096u);
            EXPECT_EQ(buf, std::vector<uint8_t>(4096, kFill));
            expect_requests({});
        }
    }
}

// A null size pointer cannot be read or answered: refused first, even with
// a null buffer and a stale handle.
TEST_F(HxCna, NullSizePointerIsRefusedFirst) {
    std::vector<uint8_t> buf(128, kFill);
    // The null size is combined with a good handle, a stale one and a negative one, each with and
    // without a buffer, and all six calls give the same code.
    for (int dev : {kFir, 9999, -1})
        for (bool null_buffer : {false, true}) {
            SCOPED_TRACE(dev);
            EXPECT_EQ(HXGetCnaPortData(dev, 0, READ_CNA_GET_ID_DATA,
                                       null_buffer ? nullptr : buf.data(), nullptr),
                      HXPGT_INVALID_PARAMETER);
        }
    EXPECT_EQ(buf, std::vector<uint8_t>(128, kFill));
    expect_requests({});
}

TEST_F(HxCna, UnknownOperationIsAnInvalidParameterAfterTheChipCheck) {
    std::vector<uint8_t> buf(128, kFill);
    // The same unknown operation is sent to both cards. The FIR2 refuses the operation while the
    // BIRCH2 refuses the call as such, so the chip is checked before the operation.
    for (HX_UINT32 op : {0u, 4u, 0xFFFFFFFFu}) {
        LogCapture log;
        HX_UINT32 size = 128;
        EXPECT_EQ(get(kFir, op, buf, size), HXPGT_INVALID_PARAMETER);
        // The log text is compared letter for letter, so the string has to follow the library's
        // wording.
        EXPECT_TRUE(log.has("HXGetCnaPortData(2): invalid Opreation=")) << log.text();
        EXPECT_EQ(get(kBirch, op, buf, size), HXPGT_COMMAND_NOT_SUPPORTED);
    }
    EXPECT_EQ(buf, std::vector<uint8_t>(128, kFill));
    expect_requests({});
}

// ---------------------------------------------------------------- identity

struct IdCase {
    // What one port must report. The expected values come from the settings in cna_host() or,
    // where it gives none, from the simulator's defaults.
    int device;
    uint16_t vlan;
    std::vector<uint8_t> mac;
    bool fpma; // FabricParam written as HXPGT_MAC_ADDR_MODE_FPMA
};

TEST_F(HxCna, IdentityWritesVlanMacAndFpmaOnlyWhenTheFabricGaveTheMac) {
    const IdCase cases[] = {
        // fabric_param 0: a fabric-provided MAC (0E:FC:00 and the port's
        // FC address 01:02:00).
        {kFir, 1010, {0x0e, 0xfc, 0x00, 0x01, 0x02, 0x00}, true},
        // fabric_param with 0x0200: the server's own MAC, FabricParam untouched.
        {kFirSpma, 1002, {0x00, 0x1b, 0x7a, 0xaa, 0xbb, 0xcc}, false},
    };
    // The second port has no VLAN in cna_host() and is expected to report 1002. Its FabricParam
    // keeps the fill, which tells the caller's old value from a written one.
    for (const IdCase &c : cases) {
        SCOPED_TRACE(c.device);
        host->clear_requests();
        std::vector<uint8_t> buf(128, kFill);
        HX_UINT32 size = 128;
        // Later lines read the buffer as an answer, so a failed call has to end the test here.
        ASSERT_EQ(get(c.device, READ_CNA_GET_ID_DATA, buf, size), 0u);
        EXPECT_EQ(size, 128u);
        // Copied out rather than cast, because a byte vector is not an object of this type.
        CNAPORTPROPERTY p;
        std::memcpy(&p, buf.data(), sizeof p);
        EXPECT_EQ(p.VLanId, c.vlan);
        EXPECT_EQ(std::vector<uint8_t>(p.VNPortMACAddress, p.VNPortMACAddress + 6), c.mac);
        EXPECT_EQ(p.FabricParam, c.fpma ? HXPGT_MAC_ADDR_MODE_FPMA : 0xA5A5u);
        // The answer takes 2 bytes of VLAN, 6 of MAC and 2 of FabricParam, 10 in all. The other
        // 118 bytes of the record belong to the caller and must not even be cleared.
        for (size_t i = 10; i < 128; ++i) EXPECT_EQ(buf[i], kFill) << "byte " << i;
        // One request per call, sent to the host number of the port asked about.
        expect_requests({{"VT_QUERY_CNA_PORT", c.device == kFir ? 11 : 12, {}, "vtnativefc_cna"}});
    }
}

TEST_F(HxCna, IdentityNeedsExactly128Bytes) {
    // Both neighbours of 128 are refused, so this is an exact match and not a minimum as with the
    // DCBX block.
    for (HX_UINT32 n : {0u, 127u, 129u, 4096u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(n);
        LogCapture log;
        // The buffer has just 130 bytes while the claimed size goes up to 0xFFFFFFFF, so the
        // refusal has to come before anything is written.
        std::vector<uint8_t> buf(130, kFill);
        HX_UINT32 size = n;
        EXPECT_EQ(get(kFir, READ_CNA_GET_ID_DATA, buf, size), HXPGT_INVALID_PARAMETER);
        EXPECT_EQ(size, n);
        EXPECT_TRUE(log.has("HXGetCnaPortData(2): invalid size=")) << log.text();
        EXPECT_EQ(buf, std::vector<uint8_t>(130, kFill));
    }
    expect_requests({});
}

// A virtual port of the converged card answers through its own host number.
TEST_F(HxCna, VirtualPortOfAConvergedCardAnswersItsIdentity) {
    // Handle 4 is host 13. A request to host 11, the physical port beneath it, would fail the
    // comparison.
    std::vector<uint8_t> buf(128, kFill);
    HX_UINT32 size = 128;
    ASSERT_EQ(get(kFirVport, READ_CNA_GET_ID_DATA, buf, size), 0u);
    expect_requests({{"VT_QUERY_CNA_PORT", 13, {}, "vtnativefc_cna"}});
}

// ---------------------------------------------------------------- DCBX

struct DcbxCase {
    // One size and its result: size_out is what the caller's size holds afterwards, and copied is
    // how many leading bytes come from the driver's block, with the rest left as filled.
    HX_UINT32 size_in;
    HX_UINT32 code;
    HX_UINT32 size_out;
    size_t copied;
};

TEST_F(HxCna, DcbxSizes) {
    // The block as the driver answers it, for comparison.
    std::vector<uint8_t> block(4096, 0);
    // This first read fetches the block to compare with. The buffer starts as zeros, so the
    // inequality below proves that the driver supplied something.
    HX_UINT32 bs = 4096;
    ASSERT_EQ(get(kFir, READ_CNA_DCBX_PARAM, block, bs), 0u);
    ASSERT_NE(block, std::vector<uint8_t>(4096, 0)) << "the host serves a DCBX block";

    const DcbxCase cases[] = {
        {0, HXPGT_BUFFER_TOO_SMALL, 64, 0},
        {63, HXPGT_BUFFER_TOO_SMALL, 64, 0},
        {64, 0, 64, 64},
        {100, 0, 100, 100},
        {4096, 0, 4096, 4096},
        {10000, 0, 4096, 4096},
    };
    // From 64 bytes up the call gives the smaller of the caller's size and 4096. So 100 gets a
    // block cut at 100 bytes, and 10000 gets 4096 bytes, a size of 4096 and 5904 untouched bytes.
    // With 63 it asks for 64, copies nothing and sends nothing.
    for (const DcbxCase &c : cases) {
        SCOPED_TRACE(c.size_in);
        host->clear_requests();
        // An empty vector may give a null data pointer, and the call would then be refused for the
        // missing buffer instead of the size. One byte keeps the size 0 case on the size check.
        std::vector<uint8_t> buf(std::max<size_t>(c.size_in, 1), kFill);
        HX_UINT32 size = c.size_in;
        EXPECT_EQ(get(kFir, READ_CNA_DCBX_PARAM, buf, size), c.code);
        EXPECT_EQ(size, c.size_out);
        // Bytes past `copied` must still hold the fill, so a call that clears the remainder of the
        // buffer fails here.
        for (size_t i = 0; i < buf.size() && i < c.size_in; ++i)
            ASSERT_EQ(buf[i], i < c.copied ? block[i] : kFill) << "byte " << i;
        if (c.code == 0)
            expect_requests({{"VT_GET_DCBX_PARAM", 11, {}, "vtnativefc_cna"}});
        else
            expect_requests({});
    }
}

// ---------------------------------------------------------------- versions

TEST_F(HxCna, VersionListSizeFollowsTheVersionFlags) {
    // The test edits the library's own record of host 11, the port behind kFir, to decide which
    // versions exist. This works because the call reads what was collected at load and does not
    // ask the driver.
    vt_hw_info *hw = port_of(11)->hw_info;
    ASSERT_NE(hw, nullptr);
    // Each flag adds one entry to the list. The list is an 8-byte header and 24 bytes per entry,
    // so three flags make 8 + 3 * 24 = 80 bytes.
    hw->fcoe_valid = MPI_RUNNING_VERSION_VALID | EDC_FLASH_VERSION_VALID | NIC_FLASH_EFI_VERSION_VALID;
    hw->mpi_running_ver[0] = 1, hw->mpi_running_ver[1] = 41, hw->mpi_running_ver[2] = 7;

    std::vector<uint8_t> buf(200, kFill);
    // One byte short of the list: the call has to report 80 and leave the whole buffer alone, with
    // no partial list.
    HX_UINT32 size = 79;
    EXPECT_EQ(get(kFir, READ_ADAPTER_VERSIONS, buf, size), HXPGT_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 80u);
    EXPECT_EQ(buf, std::vector<uint8_t>(200, kFill));

    // Ten bytes more than needed. Bytes 0 to 79 are the list, 80 to 89 are cleared, and 90 onwards
    // lie outside the size given.
    size = 90;
    ASSERT_EQ(get(kFir, READ_ADAPTER_VERSIONS, buf, size), 0u);
    expect_requests({}); // collected at load
    // The list, the rest of the caller's 90 bytes cleared, nothing past them.
    std::vector<uint8_t> want(90, 0);
    // The expected list comes from the library's own copy routine, so this comparison covers the
    // placing and clearing. The contents are checked by hand below.
    vtfcapi_copy_fcoe_versions(hw, reinterpret_cast<ADAPTERREGIONVERSION *>(want.data()));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 90), want);
    for (size_t i = 90; i < buf.size(); ++i) EXPECT_EQ(buf[i], kFill) << "byte " << i;
    ADAPTERREGIONVERSION head;
    // Just the 8-byte header is copied, so Length is the one member of `head` to rely on.
    std::memcpy(&head, buf.data(), 8);
    EXPECT_EQ(head.Length, 3u);
    REGIONVERSION first;
    std::memcpy(&first, buf.data() + 8, sizeof first);
    EXPECT_EQ(first.Region, HXP_OPT_ROM_REGION_MPI_RISC_FW);
    // 41 is the middle number stored above, so this entry comes from mpi_running_ver and not from
    // another version.
    EXPECT_EQ(first.Version[1], 41);

    // No version at all: the header alone.
    hw->fcoe_valid = 0;
    // With no flags the list is 8 + 0 * 24 = 8 bytes, so 7 is again one too few.
    size = 7;
    EXPECT_EQ(get(kFir, READ_ADAPTER_VERSIONS, buf, size), HXPGT_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 8u);
}

// ---------------------------------------------------------------- driver statuses

struct StatusCase {
    // The status is given by name because the fault description takes it as text; `code` is what
    // all three calls in the loop must return for it.
    const char *status;
    HX_UINT32 code; // 0: the answer is used
};

// The driver's over- and underrun come with a full answer: it is what the
// caller gets, not the cleared record.
TEST_F(HxCna, OverAndUnderrunAnswersAreUsedOtherStatusesTranslated) {
    const StatusCase cases[] = {
        {"EXT_STATUS_DATA_OVERRUN", 0},
        {"EXT_STATUS_DATA_UNDERRUN", 0},
        {"EXT_STATUS_NOT_SUPPORTED", HXXlateHXPErr(EXT_STATUS_NOT_SUPPORTED, 0)},
        {"EXT_STATUS_ERR", HXXlateHXPErr(EXT_STATUS_ERR, 0)},
    };
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.status);
        // Faults stay in place until cleared, so without this the previous status could still
        // answer.
        host->clear_faults();
        // The fault is set on all three driver callbacks, so each call below meets the same
        // status. with_data makes the simulator send the full answer along with it.
        for (const char *cb : {"VT_QUERY_CNA_PORT", "VT_GET_DCBX_PARAM", "VT_GET_XGMAC_STATS"})
            fault({{"callback", cb}, {"signature", "vtnativefc_cna"}, {"driver_status", c.status},
                   {"with_data", true}});
        LogCapture log;

        std::vector<uint8_t> id(128, kFill);
        HX_UINT32 size = 128;
        EXPECT_EQ(get(kFir, READ_CNA_GET_ID_DATA, id, size), c.code);
        CNAPORTPROPERTY p;
        std::memcpy(&p, id.data(), sizeof p);
        // An answer that came with an overrun is still written out, while any other status leaves
        // the fill.
        EXPECT_EQ(p.VLanId, c.code == 0 ? 1010 : 0xA5A5);
        EXPECT_EQ(p.FabricParam, c.code == 0 ? HXPGT_MAC_ADDR_MODE_FPMA : 0xA5A5u);

        std::vector<uint8_t> dcbx(4096, kFill);
        size = 4096;
        EXPECT_EQ(get(kFir, READ_CNA_DCBX_PARAM, dcbx, size), c.code);
        if (c.code == 0) {
            // Two comparisons are needed: zeros would mean that a cleared record was handed over,
            // the fill that nothing was written.
            EXPECT_NE(dcbx, std::vector<uint8_t>(4096, 0)) << "the block, not a cleared one";
            EXPECT_NE(dcbx, std::vector<uint8_t>(4096, kFill));
        } else {
            EXPECT_EQ(dcbx, std::vector<uint8_t>(4096, kFill));
            // The driver's failure is found after the size checks have passed, and the size still
            // has to be the caller's.
            EXPECT_EQ(size, 4096u);
            EXPECT_TRUE(log.has("HXGetCnaPortData(2): bad status=")) << log.text();
        }

        std::vector<uint8_t> xg(4096, kFill);
        // Operation stays 0 here. INT_SC_CORRA_MANAGE_INFO uses the data pointer and the byte
        // count.
        HX_CORRA_MGT m{};
        m.sp.CorraManageInfo.pDataBytes = xg.data();
        m.sp.CorraManageInfo.TotalByteCount = 4096;
        EXPECT_EQ(HXCorraMgt(kFir, INT_SC_CORRA_MANAGE_INFO, &m), c.code);
        if (c.code == 0) {
            EXPECT_NE(xg, std::vector<uint8_t>(4096, 0)) << "the counters, not a cleared block";
            EXPECT_NE(xg, std::vector<uint8_t>(4096, kFill));
        } else {
            EXPECT_EQ(xg, std::vector<uint8_t>(4096, kFill));
            EXPECT_TRUE(log.has("HXCorraMgt(2): bad status=")) << log.text();
        }
    }
}

// ---------------------------------------------------------------- Corra

struct CorraCase {
    // One refused call: which pointer is null, what size the record claims, and the log line that
    // must follow.
    const char *name;
    int device;
    HX_UINT16 op;
    bool null_record, null_data;
    HX_UINT32 size;
    HX_UINT32 code;
    const char *line;
};

TEST_F(HxCna, CorraRefusals) {
    const CorraCase cases[] = {
        {"null record", 9999, INT_SC_CORRA_MANAGE_INFO, true, false, 4096,
         HXPGT_INVALID_PARAMETER, "HXCorraMgt(9999): no buffer allocated."},
        {"null data", 9999, INT_SC_CORRA_MANAGE_INFO, false, true, 4096,
         HXPGT_INVALID_PARAMETER, "HXCorraMgt(9999): no data buffer allocated."},
        {"size 0", 9999, INT_SC_CORRA_MANAGE_INFO, false, false, 0, HXPGT_INVALID_PARAMETER,
         "HXCorraMgt(9999): invalid data buffer size=."},
        {"stale handle", 9999, INT_SC_CORRA_RESET, false, false, 4096, HXPGT_DEV_NOT_FOUND,
         "HXCorraMgt(9999): get pdb failed."},
        {"BIRCH2 reset", kBirch, INT_SC_CORRA_RESET, false, false, 4096,
         HXPGT_COMMAND_NOT_SUPPORTED, "HXCorraMgt(1): not FCoE CNA."},
        {"reset", kFir, INT_SC_CORRA_RESET, false, false, 4096, HXPGT_INVALID_PARAMETER,
         "HXCorraMgt(2): invalid Opreation="},
        {"firmware version", kFir, INT_SC_CORRA_GET_FW_VERSION, false, false, 4096,
         HXPGT_INVALID_PARAMETER, "HXCorraMgt(2): invalid Opreation="},
        {"firmware update", kFir, INT_SC_CORRA_UPDATE_FW, false, false, 4096,
         HXPGT_INVALID_PARAMETER, "HXCorraMgt(2): invalid Opreation="},
        {"4095 bytes", kFir, INT_SC_CORRA_MANAGE_INFO, false, false, 4095,
         HXPGT_BUFFER_TOO_SMALL, "HXCorraMgt(2): min size req=4096"},
    };
    // The order shows in cases with two faults. Null record, null data and size 0 all come with
    // handle 9999 and are still refused for the argument. A reset on the BIRCH2 is refused for the
    // chip, although the FIR2 refuses the same reset as an unknown operation.
    for (const CorraCase &c : cases) {
        SCOPED_TRACE(c.name);
        host->clear_requests();
        LogCapture log;
        std::vector<uint8_t> data(4096, kFill);
        HX_CORRA_MGT m{};
        // A recognisable value, so that a library writing to the record's Operation would show up
        // in the comparison below.
        m.sp.CorraManageInfo.Operation = 0xEEEE;
        m.sp.CorraManageInfo.TotalByteCount = c.size;
        m.sp.CorraManageInfo.pDataBytes = c.null_data ? nullptr : data.data();
        // The whole record is kept, data pointer included, and compared byte for byte after the
        // call.
        const HX_CORRA_MGT before = m;
        EXPECT_EQ(HXCorraMgt(c.device, c.op, c.null_record ? nullptr : &m), c.code);
        EXPECT_TRUE(log.has(c.line)) << log.text();
        EXPECT_EQ(std::memcmp(&m, &before, sizeof m), 0) << "the record is only read";
        EXPECT_EQ(data, std::vector<uint8_t>(4096, kFill));
        expect_requests({});
    }
}

// The XGMAC block is copied whole into a large enough buffer; the record's
// other members are not looked at; the counters grow between queries.
TEST_F(HxCna, CorraManageInfoCopiesTheXgmacBlock) {
    // One buffer is larger than the 4096-byte block and one fits it exactly, so both the limit of
    // the copy and the smallest accepted size are covered.
    std::vector<uint8_t> a(6000, kFill), b(4096, kFill);
    HX_CORRA_MGT m{};
    // Operation and the config parameter ask for something else entirely. The call must succeed
    // all the same, which shows that they are not read.
    m.sp.CorraManageInfo.Operation = CORRA_OP_WRITE_MEM;
    m.sp.CorraManageInfo.Parameters.ap.CorraConfig.ConfigParamID = CONFIG_PARAM_ID_TIMEOUTS;
    m.sp.CorraManageInfo.TotalByteCount = 6000;
    m.sp.CorraManageInfo.pDataBytes = a.data();
    ASSERT_EQ(HXCorraMgt(kFir, INT_SC_CORRA_MANAGE_INFO, &m), 0u);
    for (size_t i = 4096; i < a.size(); ++i) ASSERT_EQ(a[i], kFill) << "byte " << i;
    // The record is used again with a new buffer and size; nothing from the first call has to be
    // reset.
    m.sp.CorraManageInfo.TotalByteCount = 4096;
    m.sp.CorraManageInfo.pDataBytes = b.data();
    ASSERT_EQ(HXCorraMgt(kFir, INT_SC_CORRA_MANAGE_INFO, &m), 0u);
    // Equal blocks would mean that the second call was answered from a stored copy.
    EXPECT_NE(std::vector<uint8_t>(a.begin(), a.begin() + 4096), b) << "counters grow";
    expect_requests({{"VT_GET_XGMAC_STATS", 11, {}, "vtnativefc_cna"},
                     {"VT_GET_XGMAC_STATS", 11, {}, "vtnativefc_cna"}});
}

// ---------------------------------------------------------------- no CNA interface

class HxCnaUnregistered : public ConfigHost {};

TEST_F(HxCnaUnregistered, EveryCnaCallIsAnInvalidRequestBeforeTheHandle) {
    json d = cna_host();
    // The fault hits the registration of the interface, which happens while the host starts, so it
    // has to be in the description before start(). That is also why this fixture does not build on
    // HxCna, whose SetUp has already started a host without it.
    d["faults"] = {{{"register", "vtnativefc_cna"}, {"result", 5}}};
    start(d);
    std::vector<uint8_t> buf(4096, kFill);
    // A converged port, a port without the interface and a stale handle all get the same code, so
    // the missing interface is noticed before the handle is looked up.
    for (int dev : {kFir, kBirch, 9999}) {
        SCOPED_TRACE(dev);
        LogCapture log;
        for (HX_UINT32 op : {READ_CNA_GET_ID_DATA, READ_CNA_DCBX_PARAM, READ_ADAPTER_VERSIONS}) {
            HX_UINT32 size = op == READ_CNA_GET_ID_DATA ? 128 : 4096;
            EXPECT_EQ(HXGetCnaPortData(dev, 0, op, buf.data(), &size), HXPGT_INVALID_REQUEST);
        }
        HX_CORRA_MGT m{};
        m.sp.CorraManageInfo.TotalByteCount = 4096;
        m.sp.CorraManageInfo.pDataBytes = buf.data();
        EXPECT_EQ(HXCorraMgt(dev, INT_SC_CORRA_MANAGE_INFO, &m), HXPGT_INVALID_REQUEST);
        EXPECT_TRUE(log.has("): driver does not support CNA.")) << log.text();
        // The lookup logs this line when it fails, so its absence with handle 9999 shows that no
        // lookup took place.
        EXPECT_FALSE(log.has("get pdb failed")) << log.text();
    }
    EXPECT_EQ(buf, std::vector<uint8_t>(4096, kFill));
    expect_requests({});
}

// ---------------------------------------------------------------- through the daemon

// The demo host through vtfcsimd: the FIR2's first port is handle 3, the
// BIRCH2's first port handle 1.
class HxCnaThroughDaemon : public ::testing::Test {
protected:
    // One daemon and one set of open ports serve the whole suite. The socket has to be in the
    // environment before HXGetNumberOfAdapters, the first library call here, goes looking for the
    // driver.
    static void SetUpTestSuite() {
        daemon_ = new Daemon("--foreground");
        ASSERT_TRUE(daemon_->ready());
        ::setenv(VMK_MGMT_SOCKET_ENV, daemon_->socket().c_str(), 1);
        vtfcsim::install_in_process(nullptr);
        ports_ = HXGetNumberOfAdapters();
        ASSERT_EQ(ports_, vtfcsim::Host::demo_description()["instance_order"].size());
        // Opening every port in index order gives handles 1 to ports_, which the test and the
        // teardown use as plain numbers.
        for (HX_UINT32 i = 0; i < ports_; ++i) {
            int dev = 0;
            ASSERT_EQ(HXOpenDevice(i, &dev), 0u);
        }
    }
    static void TearDownTestSuite() {
        // The devices are closed while the daemon still runs and the environment still names its
        // socket. If setup stopped early, ports_ is 0 or some handles were not opened, and the
        // loop merely covers what was counted.
        for (HX_UINT32 d = 1; d <= ports_; ++d) HXCloseDevice(int(d));
        ::unsetenv(VMK_MGMT_SOCKET_ENV);
        delete daemon_;
        daemon_ = nullptr;
    }
    // Static because the suite setup and teardown are static functions and the tests share what
    // they create.
    static Daemon *daemon_;
    static HX_UINT32 ports_;
};
Daemon *HxCnaThroughDaemon::daemon_ = nullptr;
HX_UINT32 HxCnaThroughDaemon::ports_ = 0;

TEST_F(HxCnaThroughDaemon, CnaDataAndXgmacOnTheFir2) {
    std::vector<uint8_t> buf(128, kFill);
    HX_UINT32 size = 128;
    ASSERT_EQ(HXGetCnaPortData(3, 0, READ_CNA_GET_ID_DATA, buf.data(), &size), 0u);
    CNAPORTPROPERTY p;
    std::memcpy(&p, buf.data(), sizeof p);
    // The demo host's VLAN is not fixed here; it is enough that the field was written. The MAC's
    // first byte and FabricParam then agree on an address given by the fabric.
    EXPECT_NE(p.VLanId, 0xA5A5);
    EXPECT_EQ(p.VNPortMACAddress[0], 0x0e);
    EXPECT_EQ(p.FabricParam, HXPGT_MAC_ADDR_MODE_FPMA);

    std::vector<uint8_t> dcbx(10000, kFill);
    size = 10000;
    ASSERT_EQ(HXGetCnaPortData(3, 0, READ_CNA_DCBX_PARAM, dcbx.data(), &size), 0u);
    EXPECT_EQ(size, 4096u);
    // Byte 4096 is the first after the block, and it must still be the caller's although 10000
    // bytes were offered.
    EXPECT_EQ(dcbx[4096], kFill);

    std::vector<uint8_t> xg(4096, kFill);
    HX_CORRA_MGT m{};
    m.sp.CorraManageInfo.TotalByteCount = 4096;
    m.sp.CorraManageInfo.pDataBytes = xg.data();
    EXPECT_EQ(HXCorraMgt(3, INT_SC_CORRA_MANAGE_INFO, &m), 0u);
    // The counters depend on the running daemon, so the test asks just that the block arrived.
    EXPECT_NE(xg, std::vector<uint8_t>(4096, kFill));

    // The refusals have to come through the daemon as they do in process: handle 1 is the BIRCH2,
    // which is refused for its chip whatever `size` still holds from the DCBX read.
    EXPECT_EQ(HXGetCnaPortData(1, 0, READ_CNA_GET_ID_DATA, buf.data(), &size),
              HXPGT_COMMAND_NOT_SUPPORTED);
    m.sp.CorraManageInfo.TotalByteCount = 4096;
    EXPECT_EQ(HXCorraMgt(3, INT_SC_CORRA_RESET, &m), HXPGT_INVALID_PARAMETER);
}

} // namespace
