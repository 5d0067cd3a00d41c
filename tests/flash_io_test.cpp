// Flash, NVRAM, VPD and I2C transfers, firmware restarts and the running
// versions of converged adapters, against a simulated host whose memories
// the tests read and preload through the simulator's store controls.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "alloc_seam.h"
#include "host_fronts.h"
#include "loaded_host.h"
#include "log_capture.h"
#include "vmk_mgmt_backend.h"
#include "vt_channel.h"
#include "vt_lifecycle.h"
#include "vt_ports.h"
#include "vt_flash_io.h"
#include "vt_log.h"
#include "vt_sem.h"
#include "vtfcsim/host.h"

namespace {

using nlohmann::json;
using Bytes = std::vector<uint8_t>;
using vtfctest::port_of;

// Signature names that choose which driver interface is meant. FaultBackend keys its counts by
// them, and sent() filters the request log with them.
constexpr const char *kFc = "vtnativefc";
constexpr const char *kCna = "vtnativefc_cna";

// A kernel in front of the simulated host that can make one chosen
// invocation fail: either it never reaches the driver (a VMware status), or
// the driver's answer comes back with a given status.  It also counts every
// invocation attempted, including those that never reached the driver.
class FaultBackend : public vtfctest::HostFront {
public:
    using HostFront::HostFront;

    // invoke() is handed a session number and no signature name, so the name is remembered here
    // under the session the host gave out. A failed registration leaves no entry.
    int register_signature(const vmk_MgmtApiSignature &sig, uint64_t cookie,
                           uint64_t *session) override
    {
        int r = host_->register_signature(sig, cookie, session);
        if (r == 0) {
            // Taken after the host call has returned, so the lock is not held while the host
            // works.
            std::lock_guard<std::mutex> g(m_);
            names_[*session] = sig.name.string;
        }
        return r;
    }
    // Counts the call and decides under the lock whether it is the armed one, then acts on a copy
    // with the lock released. The two kinds of fault differ in whether the host is called at all.
    vmk_ReturnStatus invoke(uint64_t session, uint64_t instance_id, uint64_t callback_id,
                            void *record, size_t size) override
    {
        bool hit = false;
        Arm a;
        {
            std::lock_guard<std::mutex> g(m_);
            const std::string sig = names_[session];
            // The pre-increment makes the first call number 1, matching nth, while nth 0 means
            // nothing is armed. A fault that has fired stays in arm_, but the count has moved past
            // it, so it cannot fire again before reset().
            const int n = ++attempts_[{sig, callback_id}];
            if (arm_.nth != 0 && arm_.sig == sig && arm_.id == callback_id && arm_.nth == n) {
                hit = true;
                // Copied because arm_ may be replaced by another thread once the lock is released.
                a = arm_;
            }
        }
        // Returning here keeps the call out of the host's request log although attempts_ has
        // counted it. Tests use that difference to tell a lost call from one the driver refused.
        if (hit && a.vmk != VMK_OK)
            return a.vmk; // the driver never sees this request
        vmk_ReturnStatus r = host_->invoke(session, instance_id, callback_id, record, size);
        // The host has already carried out the request, so its data and side effects stand and the
        // status alone is replaced. memcpy needs no particular alignment of the record's last four
        // bytes.
        if (hit) // every record of this area ends with its 32-bit status
            std::memcpy(static_cast<uint8_t *>(record) + size - 4, &a.status, 4);
        return r;
    }
    // Fails the nth (from 1) invocation of `id` on signature `sig` from now.
    void fail_nth(const std::string &sig, uint64_t id, int nth, vmk_ReturnStatus vmk)
    {
        // Arming leaves attempts_ untouched, so nth counts from the last reset(). A test that arms
        // a second fault on the same callback calls reset() first.
        std::lock_guard<std::mutex> g(m_);
        arm_ = Arm{sig, id, nth, vmk, 0};
    }
    // Answers the nth invocation with driver status `status`.
    void answer_nth(const std::string &sig, uint64_t id, int nth, uint32_t status)
    {
        std::lock_guard<std::mutex> g(m_);
        // VMK_OK is what sends invoke() on to the host and makes it overwrite the status
        // afterwards.
        arm_ = Arm{sig, id, nth, VMK_OK, status};
    }
    // A callback that has not been called yields 0, because the map creates a zero count on first
    // lookup.
    int attempts(const std::string &sig, uint64_t id)
    {
        std::lock_guard<std::mutex> g(m_);
        return attempts_[{sig, id}];
    }
    // Disarms the fault and restarts the counts at zero. names_ is kept on purpose: the sessions
    // were registered at load time and outlive a single test, and without their names no later
    // fault would match.
    void reset()
    {
        std::lock_guard<std::mutex> g(m_);
        arm_ = Arm{};
        attempts_.clear();
    }

private:
    // One planned fault. The default value, with nth 0, matches no call.
    struct Arm {
        std::string sig;
        uint64_t id = 0;
        int nth = 0;
        vmk_ReturnStatus vmk = VMK_OK;
        uint32_t status = 0;
    };
    // Guards the two maps and arm_, which the test and the library's calls both touch.
    std::mutex m_;
    std::map<uint64_t, std::string> names_;
    // Keyed by signature name and callback id together, so equal ids on the two signatures are
    // counted apart.
    std::map<std::pair<std::string, uint64_t>, int> attempts_;
    Arm arm_;
};

// BIRCH2 with a 4 MiB flash (host numbers 5 and 6, a virtual port 9 on 5),
// a single-port MEZZ_A BIRCH1 (10), and a converged FIR2 (7 and 8) whose
// running MPI version is set and whose EDC version is all zero.
json test_host()
{
    using vtfctest::port;
    json birch2 = vtfctest::adapter("BIRCH2", "VT2562", 4, {port(0, 5, 1), port(1, 6, 2)});
    // 4 MiB puts the first address past the end at 0x400000, which the out-of-range read test
    // relies on.
    birch2["flash"] = {{"size", 0x400000}};
    json mezz = vtfctest::adapter("BIRCH1", "VT2560", 6, {port(0, 10, 5)});
    mezz["sub_system_id"] = "0x5A01";
    json fir2 = vtfctest::adapter("FIR2", "VT8364", 11, {port(2, 7, 3), port(3, 8, 4)});
    fir2["flash"] = {{"mpi_version", "1.40.6"}, {"edc_version", "0.0.0"}};
    // The order of the adapters matters: a later test removes the flash section of the FIR2 by its
    // index, 2.
    return json{{"name", "flash-io"},
                {"adapters", {birch2, mezz, fir2}},
                {"vports", {vtfctest::vport(5, 9, 1)}}};
}

// Bytes where byte i is a function of `seed` and i, so misplaced data shows.
Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    // The second term tells neighbouring 256-byte pages apart, since i * 7 alone repeats after 256
    // bytes. With seed 1, byte 0 is 1, and byte 256 is 14: 256 * 7 leaves 0 in the low byte, then
    // 13 and 1 are added.
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t((i * 7 + (i >> 8) * 13 + seed) & 0xFF);
    return b;
}

// The tests share one loaded library and one simulated host. SetUp() clears faults, the request
// log and the call counts, but not the contents of flash, NVRAM, VPD or I2C devices, so what one
// test writes is still there for the next. Tests therefore preload what they compare with or take
// a copy beforehand.
class FlashIoTest : public ::testing::Test {
protected:
    // One load for the whole suite, behind a FaultBackend.
    static vtfctest::SimulatedHost &sim()
    {
        // A local static is built on first use and then lives until the program ends, so the
        // suite's setup, its tests and its teardown all reach the same object.
        static vtfctest::SimulatedHost s;
        return s;
    }
    static void SetUpTestSuite()
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/vtflash_testXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        // Set before load(), so that logging during the load already goes to the temporary
        // directory.
        std::snprintf(vtlog_path, sizeof vtlog_path, "%s/lib.log", dir_.c_str());
        host_ = &sim().use(test_host());
        // The front has to be in place before load(). The library registers its signatures while
        // loading, and FaultBackend learns the session names from those calls.
        backend_ = &sim().front<FaultBackend>();
        ASSERT_EQ(sim().load(), 0u);
    }
    static void TearDownTestSuite()
    {
        // Unloading comes first, while the host and the front are still in use, and the directory
        // holding the log is removed last.
        sim().unload();
        backend_ = nullptr;
        host_ = nullptr;
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    void SetUp() override
    {
        // Activity from the load and from earlier tests is dropped here, so counts and request
        // lists in a test start from nothing.
        host_->clear_faults();
        host_->clear_requests();
        backend_->reset();
    }
    void TearDown() override
    {
        // Repeated here because a failed ASSERT leaves a test early, and an allocation fault or an
        // armed call would otherwise reach the next test.
        alloc_seam::reset();
        backend_->reset();
    }

    // Reads the simulated memory directly and not through the library, so it adds nothing to the
    // request log. Device and option matter for the I2C stores; the flash, NVRAM and VPD tests
    // leave them at 0.
    static Bytes store_read(const std::string &store, uint64_t host_no, uint64_t addr,
                            uint64_t len, uint16_t device = 0, uint16_t option = 0)
    {
        return vtfctest::read_store(*host_, store, host_no, addr, len, device, option);
    }
    // The counterpart of store_read(). It too bypasses the library, so a test may preload memory
    // after clearing the log and still count just the library's requests.
    static void store_write(const std::string &store, uint64_t host_no, uint64_t addr,
                            const Bytes &data, uint16_t device = 0, uint16_t option = 0)
    {
        vtfctest::write_store(*host_, store, host_no, addr, data, device, option);
    }

    // The logged requests of one callback, in order.
    static std::vector<vtfcsim::Request> sent(uint64_t id, const std::string &sig = kFc)
    {
        // The list holds what reached the host. A call stopped by fail_nth() is missing here and
        // shows up in FaultBackend::attempts() alone.
        return sim().sent(id, sig);
    }
    // Counted in front of the host, so a result of 0 proves the library gave up by itself and did
    // not merely lose its request on the way.
    static int flash_attempts()
    {
        return backend_->attempts(kFc, VT_READ_FLASH) + backend_->attempts(kFc, VT_WRITE_FLASH);
    }

    static std::string dir_;
    // Neither this pointer nor backend_ owns its object; both are borrowed from sim() and are set
    // between suite setup and teardown.
    static vtfcsim::Host *host_;
    static FaultBackend *backend_;
};

std::string FlashIoTest::dir_;
vtfcsim::Host *FlashIoTest::host_ = nullptr;
FaultBackend *FlashIoTest::backend_ = nullptr;

// A 64-bit type keeps sums such as start + 3 * MiB in the width of the flash addresses.
constexpr uint64_t MiB = 0x100000;

/* ------------------------------------------------------------------ */
/* Flash: chunking                                                      */
/* ------------------------------------------------------------------ */

TEST_F(FlashIoTest, ReadOfThreeMiBGoesAsTwoMiBThenOneMiB)
{
    // Two starts show that offset counts from the start of the transfer and not from the start of
    // the flash. The second range ends at 0x400000, exactly the end of this card's flash.
    for (uint64_t start : {uint64_t(0), uint64_t(0x100000)}) {
        SCOPED_TRACE("start " + std::to_string(start));
        host_->clear_requests();
        // Markers on both sides of the chunk boundary and at the ends.
        const Bytes m0 = pattern(16, 1), m1 = pattern(16, 2), m2 = pattern(16, 3),
                    m3 = pattern(16, 4);
        store_write("flash", 5, start, m0);
        store_write("flash", 5, start + 2 * MiB - 16, m1);
        store_write("flash", 5, start + 2 * MiB, m2);
        store_write("flash", 5, start + 3 * MiB - 16, m3);

        // The filler differs from the markers at the checked places, so bytes the library failed
        // to deliver would stand out.
        Bytes buf(3 * MiB, 0xA5);
        ASSERT_EQ(vtfcapi_read_flash(port_of(5), buf.data(), 3 * MiB, start), 0u);

        auto reqs = sent(VT_READ_FLASH);
        // ASSERT and not EXPECT, because the lines below index both entries.
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_EQ(reqs[0].fields["offset"], 0u);
        EXPECT_EQ(reqs[0].fields["len"], 0x200000u);
        EXPECT_EQ(reqs[1].fields["offset"], 0x200000u);
        EXPECT_EQ(reqs[1].fields["len"], 0x100000u);
        for (auto &r : reqs) {
            // Both requests carry the length and start of the whole transfer. The chunk's own
            // place is given by offset and len: 0 and 0x200000, then 0x200000 and 0x100000.
            EXPECT_EQ(r.fields["region_len"], 0x300000u);
            EXPECT_EQ(r.fields["start_addr"], start);
            EXPECT_EQ(r.host_no, 5u);
        }
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 16), m0);
        EXPECT_EQ(Bytes(buf.begin() + 2 * MiB - 16, buf.begin() + 2 * MiB), m1);
        EXPECT_EQ(Bytes(buf.begin() + 2 * MiB, buf.begin() + 2 * MiB + 16), m2);
        EXPECT_EQ(Bytes(buf.end() - 16, buf.end()), m3);
        // Everything between the markers is the card's flash as it stands.
        EXPECT_EQ(buf, store_read("flash", 5, start, 3 * MiB));
    }
}

// The edge of the chunk size: a transfer that fills one chunk exactly must not be followed by an
// empty second request.
TEST_F(FlashIoTest, ReadOfExactlyTwoMiBIsOneRequest)
{
    Bytes buf(2 * MiB);
    ASSERT_EQ(vtfcapi_read_flash(port_of(5), buf.data(), 2 * MiB, 0x10000), 0u);
    auto reqs = sent(VT_READ_FLASH);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].fields["offset"], 0u);
    EXPECT_EQ(reqs[0].fields["len"], 0x200000u);
    EXPECT_EQ(reqs[0].fields["region_len"], 0x200000u);
    EXPECT_EQ(reqs[0].fields["start_addr"], 0x10000u);
}

TEST_F(FlashIoTest, FlashIsSharedByTheFunctionsOfACard)
{
    const Bytes data = pattern(0x10000, 9);
    // The last 64 KiB of the flash: 0x3F0000 + 0x10000 is 0x400000. Start and size are whole
    // blocks, so the write needs no filling read.
    ASSERT_EQ(vtfcapi_write_flash(port_of(5), data.data(), data.size(), 0x3F0000), 0u);
    for (uint64_t h : {6u, 9u}) { // the other function, the virtual port
        Bytes back(data.size());
        ASSERT_EQ(vtfcapi_read_flash(port_of(h), back.data(), back.size(), 0x3F0000), 0u);
        EXPECT_EQ(back, data) << "through host " << h;
    }
    Bytes other(16);
    // No test writes to this card's flash, so the erased value 0xFF is expected in whatever order
    // the tests run.
    ASSERT_EQ(vtfcapi_read_flash(port_of(10), other.data(), 16, 0x1F0000), 0u);
    EXPECT_EQ(other, Bytes(16, 0xFF)) << "another card's flash is its own";
}

/* ------------------------------------------------------------------ */
/* Flash: block alignment of writes                                     */
/* ------------------------------------------------------------------ */

struct Widening {
    uint64_t start, size;         // what the caller writes
    // The start is rounded down and the end rounded up to a multiple of 0x10000. For 0x20 bytes at
    // 0x12FFF0 the end 0x130010 becomes 0x140000, so 0x20000 bytes from 0x120000 are sent.
    uint64_t new_start, new_size; // the blocks that go to the driver
};

// A write that does not cover whole blocks must first fetch them, lay the caller's bytes over the
// copy and send the result. Otherwise the neighbouring bytes in those blocks would be lost.
TEST_F(FlashIoTest, UnalignedWriteReadsItsBlocksAndWritesThemMerged)
{
    const Widening cases[] = {
        {0x120010, 0x10, 0x120000, 0x10000},    // inside one block
        {0x12FFF0, 0x20, 0x120000, 0x20000},    // across a block boundary
        {0x130000, 0x10001, 0x130000, 0x20000}, // aligned start, size not
        {0x140001, 0xFFFF, 0x140000, 0x10000},  // ends exactly on a boundary
    };
    for (const Widening &c : cases) {
        SCOPED_TRACE("write " + std::to_string(c.size) + " at " + std::to_string(c.start));
        host_->clear_requests();
        // The old contents are seeded from the start address, giving 0x10, 0xF0, 0x00 and 0x01.
        // None equals the seed 0x5C of the new data, so old and new bytes can be told apart.
        const Bytes before = pattern(c.new_size, uint8_t(c.start));
        store_write("flash", 5, c.new_start, before);
        const Bytes data = pattern(c.size, 0x5C);
        // A separate copy, since the library is handed data itself and a merge done in place would
        // change it.
        const Bytes caller = data;

        ASSERT_EQ(vtfcapi_write_flash(port_of(5), data.data(), c.size, c.start), 0u);
        EXPECT_EQ(data, caller) << "the caller's buffer is not modified";

        // The whole log and not one callback's share, so the order of read before write is checked
        // as well.
        auto all = host_->requests();
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].callback_id, uint64_t(VT_READ_FLASH));
        EXPECT_EQ(all[1].callback_id, uint64_t(VT_WRITE_FLASH));
        for (auto &r : all) {
            // Both requests must name the same widened range. The largest case is 0x20000 bytes,
            // far below the 2 MiB chunk, so a single request with offset 0 carries it.
            EXPECT_EQ(r.fields["start_addr"], c.new_start);
            EXPECT_EQ(r.fields["region_len"], c.new_size);
            EXPECT_EQ(r.fields["offset"], 0u);
            EXPECT_EQ(r.fields["len"], c.new_size);
        }

        Bytes expect = before;
        // The caller's bytes land at their distance from the block start: 0x12FFF0 - 0x120000 =
        // 0xFFF0 in the second case. Everything around them must equal the old contents.
        std::memcpy(expect.data() + (c.start - c.new_start), data.data(), data.size());
        EXPECT_EQ(store_read("flash", 5, c.new_start, c.new_size), expect);
    }
}

TEST_F(FlashIoTest, AlignedWriteIsSentUnchangedWithoutARead)
{
    // Start and size are both multiples of 0x10000, so there are no neighbouring bytes to preserve
    // and a read would be wasted.
    const Bytes one = pattern(0x10000, 0x11);
    ASSERT_EQ(vtfcapi_write_flash(port_of(5), one.data(), one.size(), 0x150000), 0u);
    sim().expect_requests({{"VT_WRITE_FLASH", 5, {{"start_addr", 0x150000}, {"len", 0x10000}}}});
    EXPECT_EQ(store_read("flash", 5, 0x150000, 0x10000), one);

    // Three MiB: two chunks, still no read.
    host_->clear_requests();
    const Bytes big = pattern(3 * MiB, 0x22);
    ASSERT_EQ(vtfcapi_write_flash(port_of(5), big.data(), big.size(), 0), 0u);
    sim().expect_requests(
        {{"VT_WRITE_FLASH", 5, {{"offset", 0}, {"len", 0x200000}, {"region_len", 0x300000}}},
         {"VT_WRITE_FLASH", 5, {{"offset", 0x200000}, {"len", 0x100000}, {"region_len", 0x300000}}}});
    // Samples both ends of the transfer and both sides of the chunk boundary, where a wrong offset
    // would show first.
    for (uint64_t at : {uint64_t(0), 2 * MiB - 64, 2 * MiB, 3 * MiB - 64})
        EXPECT_EQ(store_read("flash", 5, at, 64), Bytes(big.begin() + at, big.begin() + at + 64))
            << "at " << at;
}

TEST_F(FlashIoTest, UnusableBlockSizeIsRefusedBeforeAnyRequest)
{
    vtfctest::LogCapture log;
    vt_hw_info *hw = port_of(5)->hw_info;
    ASSERT_NE(hw, nullptr);
    // The record belongs to the loaded library and is used by later tests, so the real size has to
    // be put back. The checks in between use EXPECT, which does not leave the test early and skip
    // that.
    const uint32_t saved = hw->flash_block_size;
    const Bytes data = pattern(0x18000, 3);
    // 0 cannot be used as a divisor, and 3 and 0x18000 are not powers of two. The first write
    // below is a multiple of both non-zero values, so divisibility alone must not get it accepted.
    for (uint32_t bs : {0u, 3u, 0x18000u}) {
        hw->flash_block_size = bs;
        // Aligned by the modulus, unaligned, aligned to a real block size.
        const std::pair<uint64_t, uint64_t> writes[] = {{0, 0x18000}, {0x10, 16}, {0, 0x10000}};
        for (auto [start, size] : writes) {
            EXPECT_EQ(vtfcapi_write_flash(port_of(5), data.data(), size, start),
                      uint64_t(EXT_STATUS_ERR))
                << "block size " << bs << ", start " << start;
        }
    }
    hw->flash_block_size = saved;
    EXPECT_EQ(flash_attempts(), 0);
    // The message prints the size in hexadecimal without a prefix, so this matches the last value
    // tried, 0x18000.
    EXPECT_TRUE(log.has("vtfcapi_write_flash(" + std::to_string(port_of(5)->apihandle) +
                        "): Invalid flash block size=18000"))
        << log.text();
}

TEST_F(FlashIoTest, InvalidTransfersAreRefusedBeforeAnyRequest)
{
    Bytes buf(64);
    vt_priv_db *p = port_of(5);
    EXPECT_EQ(vtfcapi_read_flash(p, nullptr, 64, 0), uint64_t(EXT_STATUS_INVALID_PARAM));
    EXPECT_EQ(vtfcapi_read_flash(p, buf.data(), 0, 0), uint64_t(EXT_STATUS_INVALID_PARAM));
    EXPECT_EQ(vtfcapi_write_flash(p, nullptr, 64, 0), uint64_t(EXT_STATUS_INVALID_PARAM));
    EXPECT_EQ(vtfcapi_write_flash(p, buf.data(), 0, 0), uint64_t(EXT_STATUS_INVALID_PARAM));
    // A range running past the top of the address space, aligned or not:
    // widening it would wrap around and merge into a tiny block buffer.
    EXPECT_EQ(vtfcapi_write_flash(p, buf.data(), 64, UINT64_MAX - 16),
              uint64_t(EXT_STATUS_INVALID_PARAM));
    // Here the plain range still fits, ending 65504 bytes below 2^64. Rounding that end up to the
    // next 0x10000 boundary gives 2^64, which wraps to 0, so the check has to cover the widened
    // range too.
    EXPECT_EQ(vtfcapi_write_flash(p, buf.data(), 64, UINT64_MAX - 0xFFFF - 32),
              uint64_t(EXT_STATUS_INVALID_PARAM));
    EXPECT_EQ(vtfcapi_read_flash(p, buf.data(), 64, UINT64_MAX - 16),
              uint64_t(EXT_STATUS_INVALID_PARAM));
    EXPECT_EQ(flash_attempts(), 0);
    sim().expect_requests({});
}

TEST_F(FlashIoTest, RangeBeyondTheFlashIsTheDriversRefusal)
{
    Bytes buf(0x10000);
    EXPECT_EQ(vtfcapi_read_flash(port_of(5), buf.data(), buf.size(), 0x400000),
              uint64_t(EXT_STATUS_INVALID_PARAM));
    // One request in the host's log shows that the library does not compare the range with the
    // flash size itself. It passes the driver's status back to the caller.
    EXPECT_EQ(sent(VT_READ_FLASH).size(), 1u);
}

/* ------------------------------------------------------------------ */
/* Flash: failures                                                      */
/* ------------------------------------------------------------------ */

TEST_F(FlashIoTest, InvocationFailureMidTransferIsNeverSuccess)
{
    vtfctest::LogCapture log;
    // Different seeds for the old flash and the later write, 0x33 and 0x44, show which chunks were
    // replaced.
    const Bytes flash = pattern(3 * MiB, 0x33);
    store_write("flash", 5, 0, flash);

    // Read: the second request never reaches the driver.
    Bytes buf(3 * MiB, 0xA5);
    // 3 MiB takes two requests, so failing the second leaves one finished chunk and one lost one.
    backend_->fail_nth(kFc, VT_READ_FLASH, 2, VMK_FAILURE);
    EXPECT_EQ(vtfcapi_read_flash(port_of(5), buf.data(), buf.size(), 0), uint64_t(EXT_STATUS_ERR));
    EXPECT_EQ(backend_->attempts(kFc, VT_READ_FLASH), 2);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 2 * MiB), Bytes(flash.begin(), flash.begin() + 2 * MiB))
        << "the first chunk arrived";
    // The last MiB must still hold the filler. Copying out of a record that the driver did not
    // answer would deliver stale bytes as flash contents.
    EXPECT_EQ(Bytes(buf.begin() + 2 * MiB, buf.end()), Bytes(MiB, 0xA5))
        << "nothing was copied from the failed request";
    EXPECT_TRUE(log.has("): read flash callback failed.")) << log.text();

    // Read: the second request's driver status comes back.
    backend_->reset();
    // This status differs from the EXT_STATUS_ERR of a failed call, which proves that the driver's
    // own code is passed on. The reset before it is needed because the read count already stood at
    // 2.
    backend_->answer_nth(kFc, VT_READ_FLASH, 2, EXT_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(vtfcapi_read_flash(port_of(5), buf.data(), buf.size(), 0),
              uint64_t(EXT_STATUS_BUFFER_TOO_SMALL));

    // Write: the first chunk stays written, the rest is not.
    backend_->reset();
    const Bytes fresh = pattern(3 * MiB, 0x44);
    backend_->fail_nth(kFc, VT_WRITE_FLASH, 2, VMK_FAILURE);
    EXPECT_EQ(vtfcapi_write_flash(port_of(5), fresh.data(), fresh.size(), 0),
              uint64_t(EXT_STATUS_ERR));
    EXPECT_EQ(backend_->attempts(kFc, VT_WRITE_FLASH), 2);
    // The 32 bytes before the 2 MiB boundary are new and the 32 after it are old. A failed write
    // is not rolled back, so callers must expect a partly written range.
    EXPECT_EQ(store_read("flash", 5, 2 * MiB - 32, 32),
              Bytes(fresh.begin() + 2 * MiB - 32, fresh.begin() + 2 * MiB));
    EXPECT_EQ(store_read("flash", 5, 2 * MiB, 32),
              Bytes(flash.begin() + 2 * MiB, flash.begin() + 2 * MiB + 32));
    EXPECT_TRUE(log.has("): write flash callback failed.")) << log.text();
}

// 16 bytes at 0x120010 need the block at 0x120000 first, so the first request is the filling read.
// It is failed in both ways, once as a lost call and once through the driver's status.
TEST_F(FlashIoTest, FailedFillingReadEndsTheWrite)
{
    const Bytes data = pattern(16, 1);
    backend_->fail_nth(kFc, VT_READ_FLASH, 1, VMK_FAILURE);
    EXPECT_EQ(vtfcapi_write_flash(port_of(5), data.data(), 16, 0x120010), uint64_t(EXT_STATUS_ERR));
    // Going on to the write would put an unfilled buffer over the whole 64 KiB block, destroying
    // far more than the 16 bytes asked for.
    EXPECT_EQ(backend_->attempts(kFc, VT_WRITE_FLASH), 0);

    backend_->reset();
    backend_->answer_nth(kFc, VT_READ_FLASH, 1, EXT_STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(vtfcapi_write_flash(port_of(5), data.data(), 16, 0x120010),
              uint64_t(EXT_STATUS_DEVICE_NOT_READY));
    EXPECT_EQ(backend_->attempts(kFc, VT_WRITE_FLASH), 0);
}

TEST_F(FlashIoTest, FlashLockFailureSendsNothing)
{
    // The semaphore id is shared by the whole process. It is restored before the last part of this
    // test, which needs a working lock.
    const int saved = api_flash_sem_id;
    api_flash_sem_id = -1; // no semaphore set behind it: every wait fails
    Bytes buf(0x10000);
    EXPECT_EQ(vtfcapi_read_flash(port_of(5), buf.data(), buf.size(), 0), uint64_t(EXT_STATUS_ERR));
    EXPECT_EQ(vtfcapi_write_flash(port_of(5), buf.data(), buf.size(), 0), uint64_t(EXT_STATUS_ERR));
    api_flash_sem_id = saved;
    EXPECT_EQ(flash_attempts(), 0);
    sim().expect_requests({});

    // The semaphore is free again after every transfer, failed or not.
    backend_->fail_nth(kFc, VT_READ_FLASH, 1, VMK_FAILURE);
    // The failure happens after the semaphore has been taken. The next read could not succeed if
    // this path returned without releasing it, and the fault does not fire again because the count
    // has passed 1.
    EXPECT_EQ(vtfcapi_read_flash(port_of(5), buf.data(), buf.size(), 0), uint64_t(EXT_STATUS_ERR));
    EXPECT_EQ(vtfcapi_read_flash(port_of(5), buf.data(), buf.size(), 0), 0u);
}

TEST_F(FlashIoTest, BlockBufferAllocationFailureSendsNothing)
{
    const Bytes data = pattern(16, 1);
    alloc_seam::Guard guard;
    // The 16 bytes widen to one block, so 0x10000 is the size of the buffer the merge needs.
    alloc_seam::fail_size(0x10000, 1);
    EXPECT_EQ(vtfcapi_write_flash(port_of(5), data.data(), 16, 0x120010),
              uint64_t(EXT_STATUS_NO_MEMORY));
    // Switched off before the checks, so that their own allocations are not affected.
    alloc_seam::reset();
    EXPECT_EQ(flash_attempts(), 0);
    sim().expect_requests({});
}

/* ------------------------------------------------------------------ */
/* NVRAM                                                                */
/* ------------------------------------------------------------------ */

TEST_F(FlashIoTest, NvramLimitsAreCheckedBeforeAnyRequest)
{
    Bytes buf(8192, 0);
    // Two kinds of refusal: a null buffer or a size of 0 is an invalid parameter, while a size
    // above the limit is a plain error. The same table serves reading and writing.
    struct Case {
        bool null;
        uint32_t size;
        uint64_t expect;
    } cases[] = {{true, 512, EXT_STATUS_INVALID_PARAM},
                 {false, 0, EXT_STATUS_INVALID_PARAM},
                 {false, MAX_NVRAM_SIZE + 1, EXT_STATUS_ERR},
                 {false, 0xFFFFFFFFu, EXT_STATUS_ERR}};
    for (const Case &c : cases) {
        uint8_t *b = c.null ? nullptr : buf.data();
        EXPECT_EQ(vtfcapi_get_nvram(port_of(5), b, c.size), c.expect) << "read size " << c.size;
        EXPECT_EQ(vtfcapi_set_nvram(port_of(5), b, c.size), c.expect) << "write size " << c.size;
    }
    EXPECT_EQ(backend_->attempts(kFc, VT_READ_NVRAM), 0);
    EXPECT_EQ(backend_->attempts(kFc, VT_WRITE_NVRAM), 0);
    sim().expect_requests({});
}

TEST_F(FlashIoTest, NvramReadCopiesTheRequestedBytes)
{
    // Port 6 is used because no test writes its NVRAM, so the checksum below holds in whatever
    // order the tests run.
    const Bytes nv = store_read("nvram", 6, 0, 512);
    // The simulated image is a consistent one: its 32-bit words sum to 0.
    uint32_t sum = 0;
    // Each word is assembled low byte first, independent of the machine's byte order. The unsigned
    // sum wraps modulo 2^32, which is how a set of non-zero words can add up to 0.
    for (size_t i = 0; i < 512; i += 4)
        sum += uint32_t(nv[i]) | uint32_t(nv[i + 1]) << 8 | uint32_t(nv[i + 2]) << 16 |
               uint32_t(nv[i + 3]) << 24;
    EXPECT_EQ(sum, 0u);

    // Longer than the 512 bytes read below, so that index 512 is a guard byte inside the buffer.
    Bytes buf(600, 0xA5);
    ASSERT_EQ(vtfcapi_get_nvram(port_of(6), buf.data(), 100), 0u);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 100), Bytes(nv.begin(), nv.begin() + 100));
    EXPECT_EQ(buf[100], 0xA5) << "copied past the requested size";

    ASSERT_EQ(vtfcapi_get_nvram(port_of(6), buf.data(), 512), 0u);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 512), nv);
    EXPECT_EQ(buf[512], 0xA5);
    auto reqs = sent(VT_READ_NVRAM);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].fields["len"], 100u);
    EXPECT_EQ(reqs[1].fields["len"], 512u);

    // The largest transfer the record carries still goes to the driver.
    Bytes big(MAX_NVRAM_SIZE, 0xA5);
    EXPECT_EQ(vtfcapi_get_nvram(port_of(6), big.data(), MAX_NVRAM_SIZE), 0u);
    // The comparison stops at the 512 bytes fetched from the store above.
    EXPECT_EQ(Bytes(big.begin(), big.begin() + 512), nv);
}

TEST_F(FlashIoTest, NvramWriteChangesThePortsNvram)
{
    vtfctest::LogCapture log;
    const Bytes other_before = store_read("nvram", 6, 0, 512);
    // The whole 512-byte image of port 5 is replaced. Port 6 is the one whose checksum another
    // test verifies, and it is compared before and after.
    const Bytes data = pattern(512, 0x66);
    ASSERT_EQ(vtfcapi_set_nvram(port_of(5), data.data(), 512), 0u);
    EXPECT_EQ(store_read("nvram", 5, 0, 512), data);
    EXPECT_EQ(store_read("nvram", 6, 0, 512), other_before) << "each port has its own NVRAM";
    ASSERT_EQ(sent(VT_WRITE_NVRAM).size(), 1u);
    EXPECT_EQ(sent(VT_WRITE_NVRAM)[0].fields["len"], 512u);
    EXPECT_TRUE(log.has(": NVRAM data dump before vmk_MgmtCall:")) << log.text();

    Bytes back(512);
    ASSERT_EQ(vtfcapi_get_nvram(port_of(5), back.data(), 512), 0u);
    EXPECT_EQ(back, data);
}

/* ------------------------------------------------------------------ */
/* VPD                                                                  */
/* ------------------------------------------------------------------ */

TEST_F(FlashIoTest, VpdChecksComeBeforeAnyRequest)
{
    vtfctest::LogCapture log;
    Bytes buf(1024, 0);
    uint32_t size = 512;
    EXPECT_EQ(vtfcapi_get_vpd(port_of(5), nullptr, &size), uint64_t(EXT_STATUS_INVALID_PARAM));
    EXPECT_EQ(vtfcapi_get_vpd(port_of(5), buf.data(), nullptr), uint64_t(EXT_STATUS_INVALID_PARAM));
    EXPECT_EQ(vtfcapi_set_vpd(port_of(5), nullptr, 512), uint64_t(EXT_STATUS_INVALID_PARAM));
    EXPECT_EQ(vtfcapi_set_vpd(port_of(5), buf.data(), 0), uint64_t(EXT_STATUS_INVALID_PARAM));
    // One byte above the limit for a write; 512 is the size the other tests treat as the whole
    // VPD.
    EXPECT_EQ(vtfcapi_set_vpd(port_of(5), buf.data(), 513), uint64_t(EXT_STATUS_INVALID_PARAM));
    // Matched letter for letter as the library logs it, so a change to that message has to be made
    // here too.
    EXPECT_TRUE(log.has("vtfcapi_set_vpd(" + std::to_string(port_of(5)->apihandle) +
                        "): Inavlid bufsize=.513"))
        << log.text();
    // A converged FIR2 keeps its VPD in flash: not the driver's to move.
    EXPECT_EQ(vtfcapi_get_vpd(port_of(7), buf.data(), &size), uint64_t(EXT_STATUS_NOT_SUPPORTED));
    EXPECT_EQ(vtfcapi_set_vpd(port_of(7), buf.data(), 512), uint64_t(EXT_STATUS_NOT_SUPPORTED));
    EXPECT_TRUE(log.has("): adapter not supported.")) << log.text();
    // A refused read must leave the caller's size alone, since it is both input and output.
    EXPECT_EQ(size, 512u);
    EXPECT_EQ(backend_->attempts(kFc, VT_READ_VPD), 0);
    EXPECT_EQ(backend_->attempts(kFc, VT_WRITE_VPD), 0);
    sim().expect_requests({});
}

TEST_F(FlashIoTest, VpdReadNeverHandsBackMoreThanAsked)
{
    const Bytes vpd = store_read("vpd", 6, 0, 512);
    ASSERT_EQ(vpd[0], 0x82) << "the image begins with its identifier string";

    // The driver answers with its VPD length (512) whatever was asked.
    Bytes buf(5000, 0xA5);
    // Goes in as the capacity and comes out as the number of bytes delivered, the smaller of what
    // was asked and what the driver had: 100 for 100, and 512 for 4096.
    uint32_t size = 100;
    ASSERT_EQ(vtfcapi_get_vpd(port_of(6), buf.data(), &size), 0u);
    EXPECT_EQ(size, 100u) << "the size handed back is what the caller got";
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 100), Bytes(vpd.begin(), vpd.begin() + 100));
    EXPECT_EQ(buf[100], 0xA5);

    size = 4096;
    ASSERT_EQ(vtfcapi_get_vpd(port_of(6), buf.data(), &size), 0u);
    EXPECT_EQ(size, 512u);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 512), vpd);
    EXPECT_EQ(buf[512], 0xA5);

    // A request larger than the record carries asks for what it can carry.
    size = 5000;
    ASSERT_EQ(vtfcapi_get_vpd(port_of(6), buf.data(), &size), 0u);
    EXPECT_EQ(size, 512u);
    auto reqs = sent(VT_READ_VPD);
    ASSERT_EQ(reqs.size(), 3u);
    // The lengths the driver saw: 100 and 4096 go out as asked, and 5000 is cut to 4096.
    EXPECT_EQ(reqs[0].fields["len"], 100u);
    EXPECT_EQ(reqs[1].fields["len"], 4096u);
    EXPECT_EQ(reqs[2].fields["len"], 4096u);
}

TEST_F(FlashIoTest, VpdWriteChangesThePortsVpd)
{
    // Shorter than the 512-byte VPD on purpose, so that bytes 300 to 511 show whether a short
    // write leaves the rest alone.
    const Bytes data = pattern(300, 0x77);
    const Bytes before = store_read("vpd", 5, 0, 512);
    ASSERT_EQ(vtfcapi_set_vpd(port_of(5), data.data(), 300), 0u);
    ASSERT_EQ(sent(VT_WRITE_VPD).size(), 1u);
    EXPECT_EQ(sent(VT_WRITE_VPD)[0].fields["len"], 300u);
    Bytes expect = before;
    std::memcpy(expect.data(), data.data(), data.size());
    EXPECT_EQ(store_read("vpd", 5, 0, 512), expect);

    // Larger than what was written, so the read back covers the new bytes and the old ones behind
    // them.
    Bytes back(512);
    uint32_t size = 512;
    ASSERT_EQ(vtfcapi_get_vpd(port_of(5), back.data(), &size), 0u);
    EXPECT_EQ(back, expect);
}

/* ------------------------------------------------------------------ */
/* I2C                                                                  */
/* ------------------------------------------------------------------ */

TEST_F(FlashIoTest, HundredByteI2cReadGoesInTwoRequests)
{
    const Bytes page = store_read("i2c", 5, 0, 256, DEV_ADDR_SFP_A0);
    EXPECT_EQ(page[0], 0x03) << "an SFP module";
    uint8_t cc = 0;
    // Bytes 0 to 62 are added modulo 256 and the result is stored in byte 63. This confirms that
    // the simulated module presents a consistent identification page.
    for (int i = 0; i < 63; ++i)
        cc = uint8_t(cc + page[size_t(i)]);
    EXPECT_EQ(page[63], cc) << "base ID checksum";

    Bytes buf(128, 0xA5);
    // 100 bytes from offset 10 are cut into pieces of at most 64: 64 bytes at 10, then 36 bytes at
    // 74. Here the offset is the device address itself and not a distance from the start of the
    // transfer.
    ASSERT_EQ(vtfcapi_get_i2c_buffer(port_of(5), DEV_ADDR_SFP_A0, 10, 0, 100, buf.data()), 0);
    auto reqs = sent(VT_I2C_OP);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].fields["offset"], 10u);
    EXPECT_EQ(reqs[0].fields["length"], 64u);
    EXPECT_EQ(reqs[1].fields["offset"], 74u);
    EXPECT_EQ(reqs[1].fields["length"], 36u);
    for (auto &r : reqs) {
        EXPECT_EQ(r.fields["sub_code"], uint32_t(INT_SC_READ_I2C));
        EXPECT_EQ(r.fields["device"], DEV_ADDR_SFP_A0);
        EXPECT_EQ(r.fields["option"], 0u);
    }
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 100), Bytes(page.begin() + 10, page.begin() + 110));
    // The byte after the requested 100 keeps its filler, although the last request could have
    // carried more.
    EXPECT_EQ(buf[100], 0xA5);
}

TEST_F(FlashIoTest, I2cLengthsOfZeroAndOneChunk)
{
    Bytes buf(64, 0xA5);
    ASSERT_EQ(vtfcapi_get_i2c_buffer(port_of(5), DEV_ADDR_SFP_A2, 0, 0, 0, buf.data()), 0);
    auto reqs = sent(VT_I2C_OP);
    // The request goes out even though nothing is to be moved, and the buffer must stay as it was.
    ASSERT_EQ(reqs.size(), 1u) << "a length of 0 still makes one request";
    EXPECT_EQ(reqs[0].fields["length"], 0u);
    EXPECT_EQ(buf, Bytes(64, 0xA5));

    // Without this the zero-length request above would be counted again. One request is expected
    // for 64 bytes, with no empty one after it.
    host_->clear_requests();
    ASSERT_EQ(vtfcapi_get_i2c_buffer(port_of(5), DEV_ADDR_SFP_A2, 0, 0, 64, buf.data()), 0);
    EXPECT_EQ(sent(VT_I2C_OP).size(), 1u);
    EXPECT_EQ(buf, store_read("i2c", 5, 0, 64, DEV_ADDR_SFP_A2));
}

TEST_F(FlashIoTest, I2cWriteChangesTheDevice)
{
    const Bytes data = pattern(100, 0x12);
    ASSERT_EQ(vtfcapi_set_i2c_buffer(port_of(5), DEV_ADDR_SFP_A2, 128, 0, 100, data.data()), 0);
    auto reqs = sent(VT_I2C_OP);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].fields["sub_code"], uint32_t(INT_SC_WRITE_I2C));
    // The second piece starts at 128 + 64 = 192 and holds the remaining 36 bytes.
    EXPECT_EQ(reqs[1].fields["offset"], 192u);
    EXPECT_EQ(reqs[1].fields["length"], 36u);
    EXPECT_EQ(store_read("i2c", 5, 128, 100, DEV_ADDR_SFP_A2), data);

    Bytes back(100);
    ASSERT_EQ(vtfcapi_get_i2c_buffer(port_of(5), DEV_ADDR_SFP_A2, 128, 0, 100, back.data()), 0);
    EXPECT_EQ(back, data);
}

TEST_F(FlashIoTest, I2cFailureStopsTheTransfer)
{
    // 200 bytes would take four requests, of 64, 64, 64 and 8 bytes. An attempt count of 2
    // therefore shows that the transfer stopped at the failure.
    Bytes buf(200, 0xA5);
    backend_->fail_nth(kFc, VT_I2C_OP, 2, VMK_FAILURE);
    EXPECT_EQ(vtfcapi_get_i2c_buffer(port_of(5), DEV_ADDR_SFP_A0, 0, 0, 200, buf.data()),
              EXT_STATUS_ERR);
    EXPECT_EQ(backend_->attempts(kFc, VT_I2C_OP), 2);
    // Everything after the first 64 bytes, 200 - 64 = 136, still holds the filler.
    EXPECT_EQ(Bytes(buf.begin() + 64, buf.end()), Bytes(136, 0xA5));

    backend_->reset();
    backend_->answer_nth(kFc, VT_I2C_OP, 2, EXT_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(vtfcapi_get_i2c_buffer(port_of(5), DEV_ADDR_SFP_A0, 0, 0, 200, buf.data()),
              EXT_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(backend_->attempts(kFc, VT_I2C_OP), 2);

    // A write stops the same way; the chunk before the failure stays
    // written (in the module's user EEPROM, the bytes a host may write).
    backend_->reset();
    // Read just before the write, because stored bytes persist between tests and the expectation
    // is built on them.
    const Bytes before = store_read("i2c", 6, 128, 120, DEV_ADDR_SFP_A2);
    const Bytes data = pattern(120, 0x99);
    backend_->fail_nth(kFc, VT_I2C_OP, 2, VMK_FAILURE);
    EXPECT_EQ(vtfcapi_set_i2c_buffer(port_of(6), DEV_ADDR_SFP_A2, 128, 0, 120, data.data()),
              EXT_STATUS_ERR);
    Bytes expect = before;
    // The first piece of 64 bytes is new; the other 56 of the 120 keep their old values.
    std::memcpy(expect.data(), data.data(), 64);
    EXPECT_EQ(store_read("i2c", 6, 128, 120, DEV_ADDR_SFP_A2), expect);
}

TEST_F(FlashIoTest, FruRecordsOfAMezzACard)
{
    const Bytes rec = [] {
        // The 28 characters of text are followed by zero bytes up to the record length of 36. The
        // terminator is left out of the copy, as the buffer is zero there anyway.
        Bytes b(36, 0);
        const char text[] = "V:8.07.01,D:00000000,A:Y,T:G";
        std::memcpy(b.data(), text, sizeof text - 1);
        return b;
    }();
    // Taken before the write, so that a record misdirected to the module would be noticed
    // afterwards.
    const Bytes sfp = store_read("i2c", 10, 0, 256, DEV_ADDR_SFP_A0);
    ASSERT_EQ(vtfcapi_set_i2c_buffer(port_of(10), DEV_ADDR_FRU, 0x406, UPDATE_MEZZ_A_FRU_VPD, 36,
                                     rec.data()),
              0);
    // Device and option together choose the store, so both must match those used in the write.
    EXPECT_EQ(store_read("i2c", 10, 0x406, 36, DEV_ADDR_FRU, UPDATE_MEZZ_A_FRU_VPD), rec);
    EXPECT_EQ(store_read("i2c", 10, 0, 256, DEV_ADDR_SFP_A0), sfp)
        << "the FRU option reaches the FRU, not the module";

    uint8_t status = 0;
    EXPECT_EQ(vtfcapi_get_i2c_buffer(port_of(10), DEV_ADDR_STATUS, 0, UPDATE_MEZZ_A_FRU_VPD, 1,
                                     &status),
              0);
    EXPECT_NE(status & 0x10, 0) << "status register reads its pulse line";

    // A card without a FRU has no device there.
    EXPECT_EQ(vtfcapi_set_i2c_buffer(port_of(5), DEV_ADDR_FRU, 0x406, UPDATE_MEZZ_A_FRU_VPD, 36,
                                     rec.data()),
              EXT_STATUS_DEV_NOT_FOUND);
}

/* ------------------------------------------------------------------ */
/* Restarts                                                             */
/* ------------------------------------------------------------------ */

TEST_F(FlashIoTest, EachResetCodeSendsItsSubCode)
{
    // Pairs the code a caller passes with the sub-code the driver must receive and the restart
    // named in the host's log.
    struct Case {
        uint32_t code, sub_code;
        const char *restart;
    } cases[] = {{RESET_FC_FW, INT_SC_RESET_FC_FW, "fc_fw"},
                 {RESET_MPI, INT_SC_RESET_MPI, "mpi"},
                 {RESET_FCOE_CTX, INT_SC_RESET_FCOE_CTX, "fcoe_ctx"},
                 {RESET_FLASH_VERSIONS, INT_SC_RESET_FLASH_VERSIONS, "flash_versions"},
                 {RESET_VPORT_QOS, INT_SC_RESET_VPORT_QOS, "vport_qos"}};
    for (const Case &c : cases) {
        host_->clear_requests();
        // Sent through the converged FIR2, which accepts all five. The Fibre Channel-only card
        // refuses at least the MPI restart.
        EXPECT_EQ(vtfcapi_activate_region(port_of(8), c.code), 0) << c.restart;
        auto reqs = sent(VT_RESET_FW);
        ASSERT_EQ(reqs.size(), 1u) << c.restart;
        EXPECT_EQ(reqs[0].host_no, 8u);
        EXPECT_EQ(reqs[0].fields["sub_code"], c.sub_code);
        EXPECT_EQ(reqs[0].fields["restart"], c.restart);
    }
}

TEST_F(FlashIoTest, OtherResetCodesAreRefusedWithoutARequest)
{
    // The last value is the driver's own sub-code for a firmware restart. Refusing it shows that
    // callers must pass the library's reset codes, which are translated and not forwarded.
    for (uint32_t code : {0u, 0x15u, 0x2025Fu, 0x20260u, 0xFFFFFFFFu, uint32_t(INT_SC_RESET_FC_FW)})
        EXPECT_EQ(vtfcapi_activate_region(port_of(5), code), EXT_STATUS_INVALID_PARAM) << code;
    EXPECT_EQ(backend_->attempts(kFc, VT_RESET_FW), 0);
    sim().expect_requests({});
}

TEST_F(FlashIoTest, DriversRefusalOfARestartComesBack)
{
    // A Fibre Channel-only card has no management processor to restart.
    EXPECT_EQ(vtfcapi_activate_region(port_of(5), RESET_MPI), EXT_STATUS_NOT_SUPPORTED);
    // The request did reach the host, so this status is the driver's answer and not a check made
    // in the library.
    EXPECT_EQ(sent(VT_RESET_FW).size(), 1u);
}

/* ------------------------------------------------------------------ */
/* Running versions of a converged adapter                              */
/* ------------------------------------------------------------------ */

TEST_F(FlashIoTest, AdapterVersionsFillTheAdapterRecord)
{
    vt_hw_info *hw = port_of(7)->hw_info;
    ASSERT_NE(hw, nullptr);
    // The whole record is copied because the test clears and changes fields that the loaded
    // library keeps for other tests.
    const vt_hw_info saved = *hw;
    // Cleared first, so that any version found afterwards was put there by this query and not
    // during the load.
    std::memset(hw->mpi_running_ver, 0, 8);
    std::memset(hw->edc_running_ver, 0, 8);
    // Preset with an unrelated flag. The query has to add its own bit to the existing ones, and a
    // plain assignment would lose this one.
    hw->fcoe_valid = NIC_FLASH_BIOS_VERSION_VALID; // flags are only ever added

    ASSERT_EQ(vtfcapi_query_adapter_versions(port_of(7)), 0);
    // The host was configured with "1.40.6", one byte for each part, and the rest of the field is
    // zero.
    const uint8_t mpi[8] = {1, 40, 6, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(hw->mpi_running_ver, mpi, 8));
    EXPECT_EQ(hw->fcoe_valid, NIC_FLASH_BIOS_VERSION_VALID | MPI_RUNNING_VERSION_VALID)
        << "an all-zero EDC version is no version";
    const uint8_t zero[8] = {};
    EXPECT_EQ(0, std::memcmp(hw->edc_running_ver, zero, 8));
    // This query travels on the second signature, so a lookup under the default one would find
    // nothing.
    auto reqs = sent(VT_QUERY_ADAPTER_VERSIONS, kCna);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].host_no, 7u);

    // A Fibre Channel-only card: the driver's refusal, nothing filled.
    vt_hw_info *fc = port_of(5)->hw_info;
    // Noted before the refused query, since the flags must come out unchanged.
    const uint32_t fc_valid = fc->fcoe_valid;
    EXPECT_EQ(vtfcapi_query_adapter_versions(port_of(5)), EXT_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(fc->fcoe_valid, fc_valid);

    *hw = saved;
}

TEST_F(FlashIoTest, AdapterVersionsUseTheFamilysDefaults)
{
    // The FIR2 of this host overrides its versions; a FIR2 without a
    // "flash" section runs the family's MPI and EDC firmware.
    json d = test_host();
    d["adapters"][2].erase("flash");
    // A second host, separate from the loaded one, so the changed description does not disturb the
    // other tests.
    auto host = vtfcsim::Host::from_json(d);
    // Served straight from the host, as the driver answers the library.
    vt_cna_adapter_versions_cb rec{};
    // The braces above zero the record, so the host number is the one input set before the call.
    rec.host_no = 7;
    uint64_t session = 0;
    // Talking to the host directly takes the same steps as the library: register to obtain a
    // session, then invoke with that session and the size of the record.
    ASSERT_EQ(host->register_signature(vt_cnaapi_sig, VT_CNAAPI_COOKIE, &session), 0);
    ASSERT_EQ(host->invoke(session, 0, VT_QUERY_ADAPTER_VERSIONS, &rec, sizeof rec), VMK_OK);
    EXPECT_EQ(rec.status, 0u);
    const auto &e0 = rec.cna_versions.region_version[0];
    const auto &e1 = rec.cna_versions.region_version[1];
    EXPECT_EQ(e0.region, 0x40);
    EXPECT_EQ(e0.location, RUNNING_VERSION);
    EXPECT_EQ(e0.version_length, 3);
    // Any non-zero part counts as a version. The exact numbers are left open, so new defaults in
    // the simulator do not break this test.
    EXPECT_TRUE(e0.version[0] || e0.version[1] || e0.version[2]);
    EXPECT_EQ(e1.region, 0x45);
    EXPECT_EQ(e1.location, RUNNING_VERSION);
    EXPECT_TRUE(e1.version[0] || e1.version[1] || e1.version[2]);
    host->unregister(session);
}

} // namespace
