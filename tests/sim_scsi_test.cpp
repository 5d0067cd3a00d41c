// The simulated targets' SCSI commands as the driver's passthrough record
// carries them: VPD pages (supported pages, device identification), READ
// CAPACITY(10) and (16) around 2 TiB, WRITE BUFFER / READ BUFFER in
// echo-buffer mode, faults with a detail status, and the SAN host
// description (sim/hosts/san.json) as sim/HOSTS.md describes it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "signatures.h"
#include "vtfcsim/host.h"

namespace {

using nlohmann::json;
using vtfctest::Session;

using bytes = std::vector<uint8_t>;

struct Answer {
    vmk_ReturnStatus vmk = VMK_OK;
    uint32_t status = 0xEEEEEEEE;
    uint32_t detail = 0xEEEEEEEE;
    bytes data;  // data-in: the bytes the record says were moved
    bytes sense; // the sense bytes the record says it holds
};

uint64_t be(const bytes &b, size_t at, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | b.at(at + i);
    return v;
}

class SimScsi : public ::testing::Test {
protected:
    void use(const json &d) {
        host_ = vtfcsim::Host::from_json(d);
        vtfcsim::install_in_process(host_);
        session_ = std::make_unique<Session>(vtfctest::fc_sig(), VT_FCAPI_COOKIE);
        ASSERT_EQ(session_->rc(), 0);
    }
    void use_san() { use(vtfcsim::Host::from_file(SAN_JSON)->describe()); }
    void TearDown() override {
        session_.reset();
        vtfcsim::install_in_process(nullptr);
    }

    // One command by bus 0, target, LUN: data-in of `in_len` bytes, or
    // data-out of `out`.
    Answer scsi(uint64_t host_no, uint16_t target, uint16_t lun, const bytes &cdb,
                uint32_t in_len, const bytes &out = {}) {
        auto r = std::make_unique<vt_scsi_passthru_cb>();
        std::memset(r.get(), 0, sizeof *r);
        r->host_no = host_no;
        r->sub_code = EXT_SC_SEND_SCSI_PASSTHRU;
        vt_scsi_passthru_data &d = r->scsi_passthru;
        d.TargetAddr = EXT_SCSI_ADDR{0, target, lun};
        d.CdbLength = uint8_t(cdb.size());
        std::memcpy(d.Cdb, cdb.data(), cdb.size());
        d.SenseLength = MAX_SENSE_LEN;
        if (!out.empty()) {
            d.Direction = EXT_DEF_SCSI_PASSTHRU_DATA_OUT;
            d.length = uint32_t(out.size());
            std::memcpy(d.data_buffer, out.data(), out.size());
        } else if (in_len) {
            d.Direction = EXT_DEF_SCSI_PASSTHRU_DATA_IN;
            d.length = in_len;
        }
        Answer a;
        a.vmk = session_->call_raw(VT_SCSI_PASSTHRU, r.get());
        a.status = r->status;
        a.detail = r->detailStatus;
        if (d.Direction == EXT_DEF_SCSI_PASSTHRU_DATA_IN)
            a.data.assign(d.data_buffer, d.data_buffer + std::min<uint32_t>(d.length, in_len));
        a.sense.assign(d.SenseData, d.SenseData + std::min<uint32_t>(d.SenseLength, MAX_SENSE_LEN));
        return a;
    }
    static void expect_check_condition(const Answer &a, uint8_t key, uint8_t asc) {
        EXPECT_EQ(a.status, uint32_t(EXT_STATUS_SCSI_STATUS));
        EXPECT_EQ(a.detail, uint32_t(EXT_DSTATUS_CHECK_CONDITION));
        ASSERT_GE(a.sense.size(), 14u);
        EXPECT_EQ(a.sense[0], 0x70);
        EXPECT_EQ(a.sense[2] & 0x0F, key);
        EXPECT_EQ(a.sense[12], asc);
    }

    std::shared_ptr<vtfcsim::Host> host_;
    std::unique_ptr<Session> session_;
};

// ---------------------------------------------------------------- VPD pages

TEST_F(SimScsi, SupportedPagesListTheDeviceIdentificationPage) {
    use_san();
    Answer a = scsi(5, 0, 0, {0x12, 0x01, 0x00, 0x00, 0xFF, 0x00}, 255);
    EXPECT_EQ(a.status, uint32_t(EXT_STATUS_DATA_UNDERRUN));
    EXPECT_EQ(a.data, (bytes{0x00, 0x00, 0x00, 3, 0x00, 0x80, 0x83}));
    // Every page listed answers.
    for (uint8_t page : {0x00, 0x80, 0x83}) {
        Answer p = scsi(5, 0, 1, {0x12, 0x01, page, 0x00, 0xFF, 0x00}, 255);
        EXPECT_EQ(p.status, uint32_t(EXT_STATUS_DATA_UNDERRUN)) << int(page);
        ASSERT_GE(p.data.size(), 4u);
        EXPECT_EQ(p.data[1], page);
        EXPECT_EQ(be(p.data, 2, 2) + 4, p.data.size()) << "page length of " << int(page);
    }
    expect_check_condition(scsi(5, 0, 0, {0x12, 0x01, 0x81, 0x00, 0xFF, 0x00}, 255), 5, 0x24);
}

TEST_F(SimScsi, DeviceIdentificationNamesTheLogicalUnitAndTheTargetPort) {
    use_san();
    // Target 5 of host 5: port name 50:01:b7:a1:70:c8:05:05, LUN 1000.
    Answer a = scsi(5, 5, 1000, {0x12, 0x01, 0x83, 0x00, 0xFF, 0x00}, 255);
    const bytes want = {
        0x00, 0x83, 0x00, 32,
        // logical unit: binary, NAA, 16 bytes: NAA 6, the port name's low
        // 60 bits, the LUN as extension
        0x01, 0x03, 0x00, 16, 0x60, 0x01, 0xb7, 0xa1, 0x70, 0xc8, 0x05, 0x05,
        0, 0, 0, 0, 0, 0, 0x03, 0xE8,
        // target port: FCP with PIV, binary, NAA: the port name
        0x01, 0x93, 0x00, 8, 0x50, 0x01, 0xb7, 0xa1, 0x70, 0xc8, 0x05, 0x05};
    EXPECT_EQ(a.data, want);
    // A short allocation length cuts the page, not its length field.
    Answer cut = scsi(5, 5, 1000, {0x12, 0x01, 0x83, 0x00, 10, 0x00}, 10);
    EXPECT_EQ(cut.status, uint32_t(EXT_STATUS_OK));
    EXPECT_EQ(cut.data, bytes(want.begin(), want.begin() + 10));
}

// ------------------------------------------------------------ READ CAPACITY

TEST_F(SimScsi, ReadCapacityAroundTwoTebibytes) {
    struct Case {
        uint64_t blocks;
        uint32_t rc10_lba; // what READ CAPACITY(10) reports
    };
    const Case cases[] = {
        {2097152, 2097151},
        {0xFFFFFFFFull, 0xFFFFFFFEu},        // last LBA 0xFFFFFFFE still fits
        {0x100000000ull, 0xFFFFFFFFu},       // 2 TiB of 512-byte blocks
        {8589934592ull, 0xFFFFFFFFu},        // 4 TiB
    };
    json d = vtfcsim::Host::demo_description();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.blocks);
        d["adapters"][0]["ports"][0]["targets"] = {{{"blocks", c.blocks}, {"block_size", 512}}};
        use(d);
        Answer rc10 = scsi(5, 0, 0, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
        EXPECT_EQ(rc10.status, uint32_t(EXT_STATUS_OK));
        ASSERT_EQ(rc10.data.size(), 8u);
        EXPECT_EQ(be(rc10.data, 0, 4), c.rc10_lba);
        EXPECT_EQ(be(rc10.data, 4, 4), 512u);

        bytes cdb16 = {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0};
        Answer rc16 = scsi(5, 0, 0, cdb16, 32);
        EXPECT_EQ(rc16.status, uint32_t(EXT_STATUS_OK));
        ASSERT_EQ(rc16.data.size(), 32u);
        EXPECT_EQ(be(rc16.data, 0, 8), c.blocks - 1);
        EXPECT_EQ(be(rc16.data, 8, 4), 512u);
        session_.reset();
    }
}

TEST_F(SimScsi, ReadCapacity16KeepsToItsAllocationLengthAndItsLuns) {
    use_san();
    bytes cdb = {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0};
    Answer a = scsi(5, 6, 0, cdb, 64);
    EXPECT_EQ(a.status, uint32_t(EXT_STATUS_DATA_UNDERRUN));
    ASSERT_EQ(a.data.size(), 12u);
    EXPECT_EQ(be(a.data, 0, 8), 8589934591ull);
    EXPECT_EQ(be(a.data, 8, 4), 512u);
    expect_check_condition(scsi(5, 6, 1, cdb, 12), 5, 0x25);   // no LUN 1
    expect_check_condition(scsi(5, 1, 0, cdb, 12), 5, 0x20);   // a tape
    bytes other_sa = cdb;
    other_sa[1] = 0x11;
    expect_check_condition(scsi(5, 6, 0, other_sa, 12), 5, 0x24);
}

// -------------------------------------------------------------- echo buffer

TEST_F(SimScsi, EchoBufferReturnsWhatWasWrittenPerLun) {
    use_san();
    const bytes read_echo = {0x3C, 0x0A, 0, 0, 0, 0, 0x00, 0x10, 0x00, 0};
    // Nothing written yet: a command sequence error.
    expect_check_condition(scsi(5, 0, 0, read_echo, 4096), 5, 0x2C);

    bytes data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 1);
    Answer w = scsi(5, 0, 0, {0x3B, 0x0A, 0, 0, 0, 0, 0x00, 0x01, 0x2C, 0}, 0, data);
    EXPECT_EQ(w.status, uint32_t(EXT_STATUS_OK));
    Answer r = scsi(5, 0, 0, read_echo, 4096);
    EXPECT_EQ(r.status, uint32_t(EXT_STATUS_DATA_UNDERRUN));
    EXPECT_EQ(r.data, data);
    // Read again: still there; another LUN has its own buffer.
    EXPECT_EQ(scsi(5, 0, 0, read_echo, 4096).data, data);
    expect_check_condition(scsi(5, 0, 1, read_echo, 4096), 5, 0x2C);
    // The allocation length cuts the read.
    bytes short_read = read_echo;
    short_read[7] = 0;
    short_read[8] = 16;
    EXPECT_EQ(scsi(5, 0, 0, short_read, 16).data, bytes(data.begin(), data.begin() + 16));
    // The descriptor says the capacity.
    Answer desc = scsi(5, 0, 0, {0x3C, 0x0B, 0, 0, 0, 0, 0, 0, 4, 0}, 4);
    EXPECT_EQ(desc.data, (bytes{0, 0, 0x10, 0x00}));
    // A write longer than the buffer, and other buffer modes, are refused
    // and leave the buffer as it was.
    expect_check_condition(scsi(5, 0, 0, {0x3B, 0x0A, 0, 0, 0, 0, 0x00, 0x10, 0x01, 0}, 0,
                                bytes(4097, 1)),
                           5, 0x24);
    expect_check_condition(scsi(5, 0, 0, {0x3B, 0x02, 0, 0, 0, 0, 0x00, 0x00, 0x10, 0}, 0,
                                bytes(16, 2)),
                           5, 0x24);
    EXPECT_EQ(scsi(5, 0, 0, read_echo, 4096).data, data);
}

// --------------------------------------------------------- detail statuses

TEST_F(SimScsi, FaultsWithADetailStatusAnswerThatScsiStatus) {
    use_san();
    for (uint32_t st : {0x08u, 0x18u, 0x28u}) {
        SCOPED_TRACE(st);
        host_->add_fault({{"callback", "VT_SCSI_PASSTHRU"},
                          {"host_no", 5},
                          {"driver_status", "EXT_STATUS_SCSI_STATUS"},
                          {"detail_status", st},
                          {"count", 1}});
        json described = host_->describe()["faults"].back();
        EXPECT_EQ(described["detail_status"], st);
        EXPECT_EQ(described["driver_status"], EXT_STATUS_SCSI_STATUS);
        Answer a = scsi(5, 0, 0, {0x12, 0, 0, 0, 36, 0}, 36);
        EXPECT_EQ(a.status, uint32_t(EXT_STATUS_SCSI_STATUS));
        EXPECT_EQ(a.detail, st);
        // Used up: the next command is answered.
        Answer next = scsi(5, 0, 0, {0x12, 0, 0, 0, 36, 0}, 36);
        EXPECT_EQ(next.status, uint32_t(EXT_STATUS_OK));
        EXPECT_EQ(next.detail, 0u);
    }
    // Only another port's commands: this one is answered.
    host_->add_fault({{"callback", "VT_SCSI_PASSTHRU"},
                      {"host_no", 6},
                      {"driver_status", 15},
                      {"detail_status", 8}});
    EXPECT_EQ(scsi(5, 0, 0, {0x12, 0, 0, 0, 36, 0}, 36).status, uint32_t(EXT_STATUS_OK));
    EXPECT_EQ(scsi(6, 0, 0, {0x12, 0, 0, 0, 36, 0}, 36).detail, 8u);
}

TEST_F(SimScsi, DetailStatusNeedsADriverStatusAndARecordWithOne) {
    use_san();
    const json bad[] = {
        {{"callback", "VT_SCSI_PASSTHRU"}, {"detail_status", 8}, {"busy", 1}},
        {{"callback", "VT_SCSI_PASSTHRU"}, {"detail_status", 8}, {"vmk_status", "VMK_FAILURE"}},
        {{"callback", "VT_GET_HBA_NODE"}, {"driver_status", 15}, {"detail_status", 8}},
    };
    for (const json &f : bad) {
        SCOPED_TRACE(f.dump());
        try {
            host_->add_fault(f);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find("detail_status"), std::string::npos) << e.what();
        }
    }
    // The effective description builds the same host, faults included.
    host_->add_fault({{"callback", "VT_BEACON"}, {"driver_status", 6}, {"detail_status", 4}});
    json d = host_->describe();
    EXPECT_EQ(vtfcsim::Host::from_json(d)->describe(), d);
}

// ---------------------------------------------------------- the SAN host

// What sim/HOSTS.md says of sim/hosts/san.json.
TEST_F(SimScsi, SanHostIsAsDescribed) {
    auto host = vtfcsim::Host::from_file(SAN_JSON);
    json d = host->describe();
    EXPECT_EQ(vtfcsim::Host::from_json(d)->describe(), d);
    ASSERT_EQ(d["adapters"].size(), 3u);
    const json &fabric = d["adapters"][0]["ports"][0];
    const json &loop = d["adapters"][0]["ports"][1];
    const json &twelve = d["adapters"][1]["ports"][0];
    EXPECT_EQ(fabric["host_no"], 5);
    EXPECT_EQ(fabric["disc_port_cnt"], 8);
    EXPECT_EQ(fabric["disc_tgt_cnt"], 7);
    const json &t = fabric["targets"];
    EXPECT_EQ(t[0]["luns"], (json{0, 1, 2, 3}));
    EXPECT_EQ(t[1]["type"], 0x0C);
    EXPECT_EQ(t[2]["reject_report_luns"], "fixed");
    EXPECT_EQ(t[2]["luns"], (json{0, 3}));
    EXPECT_EQ(t[3]["reject_report_luns"], "descriptor");
    EXPECT_EQ(t[4]["offline"], true);
    EXPECT_EQ(t[5]["luns"], (json{0, 1, 255, 256, 1000, 4095}));
    EXPECT_EQ(t[6]["blocks"], 8589934592ull);
    EXPECT_EQ(t[6]["idma_speed"], 4);
    EXPECT_EQ(t[7]["type"], 9);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(t[i]["target_id"], i);

    EXPECT_EQ(loop["topology"], "loop");
    ASSERT_EQ(loop["targets"].size(), 3u);
    const int loop_ids[] = {3, 5, 9};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(loop["targets"][i]["port_id"], "0x000000") << "known by loop id only";
        EXPECT_EQ(loop["targets"][i]["loop_id"], loop_ids[i]);
    }
    EXPECT_EQ(loop["targets"][2]["type"], 4);
    EXPECT_EQ(twelve["targets"].size(), 12u);
    EXPECT_EQ(d["adapters"][2]["family"], "FIR2");
    // Port names as HOSTS.md gives them.
    EXPECT_EQ(t[6]["wwpn"], "50:01:b7:a1:70:c8:05:06");
    EXPECT_EQ(twelve["targets"][11]["wwpn"], "50:01:b7:a1:70:c8:07:0b");
}

} // namespace
