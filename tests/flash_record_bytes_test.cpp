// What the simulated driver receives, byte for byte, for flash transfers:
// every request record is zero except what the request fills (host number,
// the transfer's length and start, the chunk's offset and length, and for a
// write the chunk's bytes).  Each case is a sequence of transfers on one
// loaded host; a front before the host keeps a copy of every record as it
// arrived, and each is compared with the record built from the transfer.
// The sequences matter: a record that carried an earlier answer (a full
// chunk of a large read, a write's bytes, an answer the transfer refused)
// must not carry any of it into the next request, also when the transfers
// of one library call share their record.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host_fronts.h"
#include "loaded_host.h"
#include "vt_flash_io.h"
#include "vt_ports.h"
#include "vtnativefc_mgmt.h"

namespace {

using nlohmann::json;
using Bytes = std::vector<uint8_t>;

// Keeps every request record as the driver received it.
class RecordCopies : public vtfctest::HostFront {
public:
    using HostFront::HostFront;
    vmk_ReturnStatus invoke(uint64_t session, uint64_t instance_id, uint64_t callback_id,
                            void *record, size_t size) override
    {
        if (callback_id == VT_READ_FLASH || callback_id == VT_WRITE_FLASH) {
            std::lock_guard<std::mutex> g(m_);
            const auto *b = static_cast<const uint8_t *>(record);
            got_.push_back({callback_id, Bytes(b, b + size)});
        }
        return host_->invoke(session, instance_id, callback_id, record, size);
    }
    struct Got {
        uint64_t callback;
        Bytes bytes;
    };
    std::vector<Got> take()
    {
        std::lock_guard<std::mutex> g(m_);
        return std::move(got_);
    }

private:
    std::mutex m_;
    std::vector<Got> got_;
};

// The record a request must arrive as.
struct Expected {
    uint64_t callback;
    uint64_t region_len, start_addr, offset, len;
    Bytes data; // a write's chunk bytes (len of them); empty for a read
};

Bytes record_of(uint64_t host_no, const Expected &e)
{
    Bytes r(sizeof(vt_flash_cb), 0);
    auto *f = reinterpret_cast<vt_flash_cb *>(r.data());
    f->host_no = host_no;
    f->flash.region_len = e.region_len;
    f->flash.start_addr = e.start_addr;
    f->flash.offset = e.offset;
    f->flash.len = e.len;
    if (!e.data.empty()) std::memcpy(f->flash.data, e.data.data(), e.data.size());
    return r;
}

// Where two records first differ, for the failure message.
std::string first_difference(const Bytes &got, const Bytes &want)
{
    if (got.size() != want.size())
        return "size " + std::to_string(got.size()) + " instead of " + std::to_string(want.size());
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i])
            return "byte " + std::to_string(i) + " (data offset " +
                   std::to_string(i >= 40 ? i - 40 : 0) + ") is " + std::to_string(got[i]) +
                   ", expected " + std::to_string(want[i]);
    return "";
}

Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7 + (i >> 9));
    return b;
}

constexpr uint64_t MiB = 0x100000;
constexpr uint64_t kBlock = 0x10000; // the card's erase block

// One transfer of a sequence: it runs on the port and says which records
// it must have sent (it may read the flash before it runs, through the
// host's controls, to know what a block holds).
struct Step {
    std::string what;
    std::function<std::vector<Expected>(vtfcsim::Host &, vt_priv_db *)> run;
};

Step read_step(uint64_t size, uint64_t at)
{
    return {"read " + std::to_string(size) + " at " + std::to_string(at),
            [=](vtfcsim::Host &, vt_priv_db *pdb) {
                Bytes buf(size);
                EXPECT_EQ(vtfcapi_read_flash(pdb, buf.data(), size, at), 0u);
                std::vector<Expected> e;
                for (uint64_t off = 0; off < size; off += 2 * MiB)
                    e.push_back({VT_READ_FLASH, size, at, off, std::min<uint64_t>(2 * MiB, size - off), {}});
                return e;
            }};
}

// A write of `size` bytes at `at`, widened to whole blocks when it is not
// aligned: the block read first, then the write of the patched blocks.
Step write_step(uint64_t size, uint64_t at, uint8_t seed)
{
    return {"write " + std::to_string(size) + " at " + std::to_string(at),
            [=](vtfcsim::Host &h, vt_priv_db *pdb) {
                const Bytes mine = pattern(size, seed);
                const uint64_t start = at & ~(kBlock - 1);
                const uint64_t end = (at + size + kBlock - 1) & ~(kBlock - 1);
                std::vector<Expected> e;
                Bytes whole = mine;
                if (start != at || end != at + size) {
                    whole = vtfctest::read_flash(h, pdb->host_no, start, end - start);
                    std::memcpy(whole.data() + (at - start), mine.data(), mine.size());
                    for (uint64_t off = 0; off < end - start; off += 2 * MiB)
                        e.push_back({VT_READ_FLASH, end - start, start, off,
                                     std::min<uint64_t>(2 * MiB, end - start - off), {}});
                }
                EXPECT_EQ(vtfcapi_write_flash(pdb, mine.data(), size, at), 0u);
                for (uint64_t off = 0; off < whole.size(); off += 2 * MiB) {
                    const uint64_t len = std::min<uint64_t>(2 * MiB, whole.size() - off);
                    e.push_back({VT_WRITE_FLASH, whole.size(), start, off, len,
                                 Bytes(whole.begin() + off, whole.begin() + off + len)});
                }
                return e;
            }};
}

// A read whose second chunk the driver answers in full and then refuses
// (the transfer fails; the record went back holding a whole chunk).
Step refused_read_step()
{
    return {"read of 3 MiB whose second chunk is refused after its data",
            [](vtfcsim::Host &h, vt_priv_db *pdb) {
                h.add_fault({{"callback", "VT_READ_FLASH"}, {"after", 1}, {"count", 1},
                             {"driver_status", "EXT_STATUS_ERR"}, {"with_data", true}});
                Bytes buf(3 * MiB);
                EXPECT_NE(vtfcapi_read_flash(pdb, buf.data(), 3 * MiB, 0), 0u);
                return std::vector<Expected>{{VT_READ_FLASH, 3 * MiB, 0, 0, 2 * MiB, {}},
                                             {VT_READ_FLASH, 3 * MiB, 0, 2 * MiB, MiB, {}}};
            }};
}

struct Case {
    std::string name;
    std::vector<Step> steps;
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class FlashRecordBytes : public vtfctest::LoadedHost,
                         public ::testing::WithParamInterface<Case> {};

TEST_P(FlashRecordBytes, DriverReceivesZeroExceptTheRequest)
{
    // One DOGWOOD1 card: 16 MiB of flash in blocks of 64 KiB.
    use(json{{"adapters", json::array({{{"family", "DOGWOOD1"}}})}});
    RecordCopies &copies = front<RecordCopies>();
    ASSERT_EQ(load(), 0u);
    vt_priv_db *pdb = vtfcapi_first_pdb();
    ASSERT_NE(pdb, nullptr);
    copies.take(); // what the load sent

    // The sequence as separate calls (each transfer with its own record),
    // then inside one library call, whose transfers share one record.
    for (bool one_call : {false, true}) {
        SCOPED_TRACE(one_call ? "in one call" : "as separate calls");
        std::optional<vt_flash_record_scope> call;
        if (one_call) call.emplace();
        for (const Step &s : GetParam().steps) {
            SCOPED_TRACE(s.what);
            const std::vector<Expected> want = s.run(*host, pdb);
            const std::vector<RecordCopies::Got> got = copies.take();
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < want.size(); ++i) {
                SCOPED_TRACE("request " + std::to_string(i));
                EXPECT_EQ(got[i].callback, want[i].callback);
                const std::string diff =
                    first_difference(got[i].bytes, record_of(pdb->host_no, want[i]));
                EXPECT_EQ(diff, "");
            }
        }
    }
}

const Case kCases[] = {
    {"SmallRead", {read_step(256, 0x80000)}},
    {"LargeReadSecondChunk", {read_step(3 * MiB, 0)}},
    {"UnalignedWrite", {write_step(16, 0x190010, 0x31)}},
    {"TwoSmallReads", {read_step(4096, 0x3F1000), read_step(256, 0x80000)}},
    {"LargeReadThenSmallRead", {read_step(4 * MiB, 0), read_step(256, 0x100)}},
    {"AlignedWriteShortLastChunkThenRead",
     {write_step(2 * MiB + 8 * kBlock, 0x800000, 0x52), read_step(512, 0x800000)}},
    {"UnalignedWriteThenLargeRead", {write_step(16, 0x190010, 0x77), read_step(3 * MiB, 0)}},
    {"RefusedChunkThenSmallRead", {refused_read_step(), read_step(256, 0x80000)}},
};

INSTANTIATE_TEST_SUITE_P(Transfers, FlashRecordBytes, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });

} // namespace
