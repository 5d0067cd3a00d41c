// The flash request record kept between library calls (the spare record):
// it serves the next call without an allocation, it is gone after the
// unload and after vtfcapi_flash_record_cache_free, concurrent transfers
// never share it, and an answer that claims more than its request asked
// for leaves nothing of it in the next request.
//
// A front before the simulated host checks every flash request as it
// arrives: the data area must be zero except a write's chunk bytes, and
// the status word zero.  It can also spoil answers the way a misbehaving
// driver would (bytes written past the chunk and a length field that says
// so).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "alloc_seam.h"
#include "host_fronts.h"
#include "loaded_host.h"
#include "vt_flash_io.h"
#include "vt_ports.h"
#include "vtnativefc_mgmt.h"

namespace {

using nlohmann::json;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t MiB = 0x100000;
constexpr uint64_t kBlock = 0x10000; // the DOGWOOD1 card's erase block

// How the front spoils the next answers.
struct Spoil {
    uint64_t extra = 0;        // bytes written past the chunk, len raised by as many
    bool refuse = false;       // the answer's status is then EXT_STATUS_ERR
    bool last_byte = false;    // also write the data area's last byte
    int after = 0;             // answers left alone first
};

class CheckingFront : public vtfctest::HostFront {
public:
    using HostFront::HostFront;
    vmk_ReturnStatus invoke(uint64_t session, uint64_t instance_id, uint64_t callback_id,
                            void *record, size_t size) override
    {
        if (callback_id != VT_READ_FLASH && callback_id != VT_WRITE_FLASH)
            return host_->invoke(session, instance_id, callback_id, record, size);
        auto *r = static_cast<vt_flash_cb *>(record);
        check(*r, callback_id == VT_WRITE_FLASH);
        const vmk_ReturnStatus vmk = host_->invoke(session, instance_id, callback_id, record, size);
        std::optional<Spoil> s;
        {
            std::lock_guard<std::mutex> g(m_);
            if (pass_ > 0) {
                --pass_;
            } else if (spoils_ > 0) {
                --spoils_;
                s = spoil_;
            }
        }
        if (s) {
            const uint64_t from = r->flash.len;
            const uint64_t to = std::min<uint64_t>(from + s->extra, EXT_DEF_FLASH_SIZE);
            std::memset(r->flash.data + from, 0xA5, static_cast<size_t>(to - from));
            if (s->last_byte) r->flash.data[EXT_DEF_FLASH_SIZE - 1] = 0x5A;
            r->flash.len = from + s->extra; // may claim more than the data area
            if (s->refuse) r->status = EXT_STATUS_ERR;
        }
        return vmk;
    }

    void spoil(const Spoil &s, int answers)
    {
        std::lock_guard<std::mutex> g(m_);
        spoil_ = s;
        spoils_ = answers;
        pass_ = s.after;
    }
    // Requests seen, and the first problem found in one (empty: none).
    uint64_t seen() const { return seen_.load(); }
    std::string problem() const
    {
        std::lock_guard<std::mutex> g(m_);
        return problem_;
    }

private:
    void check(const vt_flash_cb &r, bool write)
    {
        ++seen_;
        std::string p;
        if (r.status != 0) p = "status word not zero";
        const uint64_t len = r.flash.len > EXT_DEF_FLASH_SIZE ? EXT_DEF_FLASH_SIZE : r.flash.len;
        const uint64_t from = write ? len : 0;
        for (uint64_t i = from; p.empty() && i < EXT_DEF_FLASH_SIZE; ++i)
            if (r.flash.data[i] != 0)
                p = std::string(write ? "write" : "read") + " of " + std::to_string(len) +
                    " bytes arrived with data byte " + std::to_string(i) + " = " +
                    std::to_string(r.flash.data[i]);
        if (!p.empty()) {
            std::lock_guard<std::mutex> g(m_);
            if (problem_.empty()) problem_ = p;
        }
    }

    mutable std::mutex m_;
    Spoil spoil_;
    int spoils_ = 0;
    int pass_ = 0;
    std::atomic<uint64_t> seen_{0};
    std::string problem_;
};

Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 13 + (i >> 11));
    return b;
}

class FlashRecordSpare : public vtfctest::LoadedHost {
protected:
    void load_dogwood()
    {
        use(json{{"adapters", json::array({{{"family", "DOGWOOD1"}}})}});
        front_ = &front<CheckingFront>();
        ASSERT_EQ(load(), 0u);
        pdb_ = vtfcapi_first_pdb();
        ASSERT_NE(pdb_, nullptr);
    }
    void TearDown() override
    {
        alloc_seam::reset();
        LoadedHost::TearDown();
    }
    CheckingFront *front_ = nullptr;
    vt_priv_db *pdb_ = nullptr;
};

// After one call the next finds the record without allocating; once the
// spare is freed the next call must allocate, and its failure is reported
// with nothing sent.
TEST_F(FlashRecordSpare, ServesTheNextCallUntilFreed)
{
    load_dogwood();
    Bytes buf(4096);
    ASSERT_EQ(vtfcapi_read_flash(pdb_, buf.data(), buf.size(), 0x80000), 0u);

    alloc_seam::Guard guard;
    alloc_seam::fail_size(sizeof(vt_flash_cb), -1);
    EXPECT_EQ(vtfcapi_read_flash(pdb_, buf.data(), buf.size(), 0x80000), 0u);
    Bytes large(3 * MiB);
    EXPECT_EQ(vtfcapi_read_flash(pdb_, large.data(), large.size(), 0), 0u);
    const Bytes data = pattern(kBlock, 0x44);
    EXPECT_EQ(vtfcapi_write_flash(pdb_, data.data(), data.size(), 0xA00000), 0u);
    EXPECT_EQ(vtfctest::read_flash(*host, pdb_->host_no, 0xA00000, kBlock), data);
    EXPECT_EQ(alloc_seam::failures(), 0) << "a call allocated a record with a spare at hand";

    vtfcapi_flash_record_cache_free();
    host->clear_requests();
    EXPECT_EQ(vtfcapi_read_flash(pdb_, buf.data(), buf.size(), 0x80000),
              uint64_t{EXT_STATUS_NO_MEMORY});
    EXPECT_EQ(alloc_seam::failures(), 1);
    expect_requests({});
    EXPECT_EQ(front_->problem(), "");
}

// The unload leaves no spare: the next load's layout table read must
// allocate its record, and with that allocation failing the card's port is
// not discovered.
TEST_F(FlashRecordSpare, UnloadFreesTheSpare)
{
    load_dogwood();
    const uint64_t ports = [] {
        uint64_t n = 0;
        for (vt_priv_db *p = vtfcapi_first_pdb(); p; p = vtfcapi_next_pdb(p)) ++n;
        return n;
    }();
    ASSERT_GT(ports, 0u);
    ASSERT_EQ(vtfcapi_unload_lib(), 0u);

    alloc_seam::Guard guard;
    alloc_seam::fail_size(sizeof(vt_flash_cb), -1);
    ASSERT_EQ(load(), 0u);
    EXPECT_GE(alloc_seam::failures(), 1);
    EXPECT_EQ(vtfcapi_first_pdb(), nullptr) << "a layout table was read in a record the "
                                               "unload should have freed";
    alloc_seam::reset();
    ASSERT_EQ(vtfcapi_unload_lib(), 0u);
    ASSERT_EQ(load(), 0u);
    EXPECT_NE(vtfcapi_first_pdb(), nullptr);
}

// An answer whose length field says more than the request asked for (and
// whose bytes go that far) must leave nothing in the next request, whether
// the record waits in the spare slot (separate calls) or stays with the
// thread (one library call); the caller still receives only what it asked
// for.
struct SpoiledCase {
    const char *name;
    Spoil spoil;
    bool write;     // the spoiled transfer is an aligned write, else a read
    uint64_t size;  // of the spoiled transfer
};
void PrintTo(const SpoiledCase &c, std::ostream *os) { *os << c.name; }

class FlashRecordSpoiled : public FlashRecordSpare,
                           public ::testing::WithParamInterface<SpoiledCase> {};

TEST_P(FlashRecordSpoiled, NextRequestArrivesClean)
{
    const SpoiledCase &c = GetParam();
    load_dogwood();
    for (bool one_call : {false, true}) {
        SCOPED_TRACE(one_call ? "in one call" : "as separate calls");
        std::optional<vt_flash_record_scope> call;
        if (one_call) call.emplace();

        front_->spoil(c.spoil, 1);
        if (c.write) {
            const Bytes data = pattern(c.size, 0x21);
            const uint64_t st = vtfcapi_write_flash(pdb_, data.data(), c.size, 0x900000);
            EXPECT_EQ(st == 0u, !c.spoil.refuse) << st;
        } else {
            // The caller's buffer has a guard beyond the size asked for.
            Bytes buf(c.size + 64, 0xEE);
            const uint64_t st = vtfcapi_read_flash(pdb_, buf.data(), c.size, 0x80000);
            EXPECT_EQ(st == 0u, !c.spoil.refuse) << st;
            for (size_t i = c.size; i < buf.size(); ++i)
                ASSERT_EQ(buf[i], 0xEE) << "the caller got byte " << i << " it did not ask for";
            if (!c.spoil.refuse) {
                EXPECT_EQ(Bytes(buf.begin(), buf.begin() + c.size),
                          vtfctest::read_flash(*host, pdb_->host_no, 0x80000, c.size));
            }
        }
        const uint64_t before = front_->seen();
        // The next transfers: a small read, then one of two chunks.
        Bytes small(256), large(2 * MiB + 4096);
        EXPECT_EQ(vtfcapi_read_flash(pdb_, small.data(), small.size(), 0x100), 0u);
        EXPECT_EQ(vtfcapi_read_flash(pdb_, large.data(), large.size(), 0), 0u);
        EXPECT_EQ(front_->seen() - before, 3u);
        EXPECT_EQ(small, vtfctest::read_flash(*host, pdb_->host_no, 0x100, small.size()));
        EXPECT_EQ(front_->problem(), "");
    }
}

const SpoiledCase kSpoiled[] = {
    {"ReadAnswerLongerThanAsked", {4096, false, false, 0}, false, 256},
    {"RefusedReadAnswerLongerThanAsked", {4096, true, false, 0}, false, 256},
    {"ReadAnswerClaimingTheWholeArea", {EXT_DEF_FLASH_SIZE, false, true, 0}, false, 512},
    {"LastChunkAnswerLongerThanAsked", {MiB, false, false, 1}, false, 2 * MiB + 4096},
    {"WriteAnswerLongerThanAsked", {8192, false, false, 0}, true, kBlock},
    {"RefusedWriteAnswerClaimingTheWholeArea", {EXT_DEF_FLASH_SIZE, true, true, 0}, true, kBlock},
};

INSTANTIATE_TEST_SUITE_P(Answers, FlashRecordSpoiled, ::testing::ValuesIn(kSpoiled),
                         [](const ::testing::TestParamInfo<SpoiledCase> &i) {
                             return std::string(i.param.name);
                         });

// Threads transferring at once on the card's four ports, each in its own
// flash area, with and without a library call's scope: every request
// arrives clean and every thread reads back what it wrote.
TEST_F(FlashRecordSpare, ConcurrentTransfersNeverShareARecord)
{
    load_dogwood();
    std::vector<vt_priv_db *> ports;
    for (vt_priv_db *p = vtfcapi_first_pdb(); p; p = vtfcapi_next_pdb(p)) ports.push_back(p);
    ASSERT_GE(ports.size(), 2u);

    constexpr int kRounds = 12;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < ports.size(); ++t) {
        threads.emplace_back([&, t] {
            vt_priv_db *pdb = ports[t];
            const uint64_t at = 0x800000 + t * 0x100000;
            for (int i = 0; i < kRounds; ++i) {
                std::optional<vt_flash_record_scope> call;
                if ((i + t) % 2) call.emplace();
                const Bytes mine = pattern(kBlock * (1 + i % 3), uint8_t(t * 40 + i));
                if (vtfcapi_write_flash(pdb, mine.data(), mine.size(), at) != 0) ++wrong;
                Bytes back(mine.size());
                if (vtfcapi_read_flash(pdb, back.data(), back.size(), at) != 0 || back != mine)
                    ++wrong;
                Bytes small(256 + 64 * i);
                if (vtfcapi_read_flash(pdb, small.data(), small.size(), at) != 0 ||
                    !std::equal(small.begin(), small.end(), mine.begin()))
                    ++wrong;
            }
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(front_->problem(), "");
    EXPECT_GE(front_->seen(), uint64_t(ports.size()) * kRounds * 3);
}

} // namespace
