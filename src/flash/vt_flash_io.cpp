// Flash transfers and firmware restarts.
//
// A transfer moves a caller's buffer to or from the adapter's flash in
// driver requests of at most EXT_DEF_FLASH_SIZE bytes, holding the host-wide
// flash semaphore from before the first request to after the last one.
// Writes are widened to whole erase blocks first.

#include "vt_flash_io.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vt_bytes.h"
#include "vt_request.h"
#include "vt_sem.h"

namespace {

/* Checks shared by both transfers.  The whole range must lie within 64-bit
 * flash addresses and fit the caller's address space (the host's user space
 * is 32-bit: a size beyond SIZE_MAX cannot describe a real buffer). */
bool valid_transfer(const void *pbuffer, uint64_t size, uint64_t start_addr)
{
    if (pbuffer == nullptr || size == 0)
        return false;
    if (size > SIZE_MAX)
        return false;
    if (start_addr > UINT64_MAX - size)
        return false;
    return true;
}

enum class vt_dir { read, write };

/*
 * The flash request record.  Every request must reach the driver zero
 * except what it fills (the transfer's header fields and, for a write, the
 * chunk's bytes), and the record is 2 MiB: clearing all of it for every
 * request made a 256-byte read pay for 2 MiB of zeroing twice over (calloc's
 * and the chunk loop's), and a load one such record per physical port.  So:
 *
 *   - A record is all zero but for its header whenever no transfer holds
 *     it; it is zero-filled by calloc when first allocated, and the first
 *     chunk of a transfer goes out in it as it is.
 *   - A read's chunk is copied out to the caller and cleared in the same
 *     pass, in blocks small enough to stay in the cache, so the next chunk
 *     finds its data zero without a second pass over 2 MiB.  A write's
 *     chunk overwrites the data it sends; only what lies beyond a shorter
 *     last chunk is cleared.  A chunk the driver refused keeps what its
 *     answer may have written until the transfer ends.
 *   - At its end a transfer clears the data bytes up to `dirty`: the
 *     furthest any chunk filled (a write's len) or any answer could have
 *     written.  The bound: a flash request lets the driver write the
 *     chunk's `len` data bytes and the status, nothing else, so an answer
 *     reaches at most the len the request asked for.  An answer whose len
 *     field says more than was asked has broken that rule and may have
 *     written anywhere in the data: the whole data area is then cleared.
 *     The 40 header bytes and the status need no clearing: every request
 *     sets all of them before it goes out.
 *
 * Where a record lives between transfers:
 *   - inside a vt_flash_record_scope (one library call) the thread keeps
 *     it, so the call's transfers share it and the call allocates at most
 *     once;
 *   - otherwise in the process-wide spare slot, one record, taken with an
 *     atomic exchange and put back with a compare-exchange from empty: a
 *     transfer that finds the slot empty (the first one, or one running
 *     while another thread holds the spare) allocates a fresh zero-filled
 *     record, and a record given back while the slot is full is freed.
 *     Concurrent calls therefore never share a record; the spare only
 *     saves the allocation and calloc's 2 MiB of clearing on every later
 *     call.  vtfcapi_flash_record_cache_free (the unload, and tests that
 *     fail the record's allocation) frees the spare.
 * A failed allocation is still reported by the transfer that needed it.
 */
struct vt_flash_scope_state {
    int depth = 0;
    vt_flash_cb *kept = nullptr;
};
thread_local vt_flash_scope_state vt_flash_scope;

std::atomic<vt_flash_cb *> vt_flash_spare{nullptr};

/* A record to send requests in: the thread's, the spare, or a fresh one
 * (nullptr when the allocation fails). */
vt_flash_cb *take_record()
{
    vt_flash_cb *p = vt_flash_scope.kept;
    if (p != nullptr) {
        vt_flash_scope.kept = nullptr;
        return p;
    }
    p = vt_flash_spare.exchange(nullptr, std::memory_order_acquire);
    if (p != nullptr)
        return p;
    return static_cast<vt_flash_cb *>(std::calloc(1, sizeof(vt_flash_cb)));
}

/* Puts a record (zero but for its header) in the spare slot, or frees it
 * when the slot is taken. */
void give_to_spare(vt_flash_cb *p)
{
    vt_flash_cb *empty = nullptr;
    if (!vt_flash_spare.compare_exchange_strong(empty, p, std::memory_order_release,
                                                std::memory_order_relaxed))
        std::free(p);
}

static_assert(offsetof(vt_flash_cb, flash.data) == 40,
              "vt_flash_cb header: host_no and the four 64-bit fields every request sets");

class vt_flash_record {
public:
    vt_flash_record() : p_(take_record()) {}
    ~vt_flash_record()
    {
        if (p_ == nullptr)
            return;
        std::memset(p_->flash.data, 0, static_cast<size_t>(dirty_));
        if (vt_flash_scope.depth > 0 && vt_flash_scope.kept == nullptr)
            vt_flash_scope.kept = p_;
        else
            give_to_spare(p_);
    }
    vt_flash_record(const vt_flash_record &) = delete;
    vt_flash_record &operator=(const vt_flash_record &) = delete;
    explicit operator bool() const { return p_ != nullptr; }
    vt_flash_cb *get() const { return p_; }

    /* Data bytes from 0 that may not be zero. */
    uint64_t dirty() const { return dirty_; }
    void set_dirty(uint64_t n) { dirty_ = n; }
    /* The answer to a request that asked for `asked` bytes may have
     * written them; an answer claiming more may have written any of them. */
    void note_answer(const vt_flash_cb &r, uint64_t asked, bool data_cleared)
    {
        if (r.flash.len > asked)
            dirty_ = EXT_DEF_FLASH_SIZE;
        else if (!data_cleared && asked > dirty_)
            dirty_ = asked;
    }

private:
    vt_flash_cb *p_;
    uint64_t dirty_ = 0;
};

/* Copies n bytes from the record's data to the caller and clears them, a
 * block at a time so that the clearing finds the block still cached. */
void copy_out_and_clear(uint8_t *dst, uint8_t *src, std::size_t n)
{
    constexpr std::size_t step = 4096;
    for (std::size_t i = 0; i < n; i += step) {
        const std::size_t k = n - i < step ? n - i : step;
        std::memcpy(dst + i, src + i, k);
        std::memset(src + i, 0, k);
    }
}

/*
 * The chunks of one transfer, every request in the record `rec`, under the
 * flash semaphore (taken and given back here).  Returns EXT_STATUS_OK, the
 * failing request's driver status, or EXT_STATUS_ERR when the lock could not
 * be taken or a request did not reach the driver.
 */
vt_drv_status chunk_loop(const char *name, vt_priv_db *pdb, vt_flash_record &held, vt_dir dir,
                         uint8_t *rbuf, const uint8_t *wbuf, uint64_t size, uint64_t start_addr)
{
    vt_flash_cb *rec = held.get();
    if (API_FLASH_LOCK() != 0) {
        vt_err(name, "(%u): Flash lock failed.", pdb->apihandle);
        return EXT_STATUS_ERR;
    }

    const vt_req_spec s{
        .name = name,
        .callback = dir == vt_dir::read ? uint64_t{VT_READ_FLASH} : uint64_t{VT_WRITE_FLASH},
    };
    uint64_t total = size;
    uint64_t last_len = 0; /* the chunk in flight */
    const vt_drv_status result = vt_transfer_chunks(
        s, pdb, rec, total, EXT_DEF_FLASH_SIZE,
        [&](vt_flash_cb &r, vt_chunk c) {
            r.flash.region_len = size;
            r.flash.start_addr = start_addr;
            r.flash.offset = c.offset;
            r.flash.len = c.len;
            last_len = c.len;
            if (dir == vt_dir::write) {
                std::memcpy(r.flash.data, wbuf + c.offset, static_cast<size_t>(c.len));
                if (c.len > held.dirty())
                    held.set_dirty(c.len);
                vt_trace(name, ": calling write flash, chunk_len=%x", c.len);
                vt_trace(name, ": region_len=%x", r.flash.region_len);
                vt_trace(name, ": len=%x", r.flash.len);
            }
        },
        [&](const vt_flash_cb &r, bool) {
            // The answer may have written the chunk's data.
            held.note_answer(r, last_len, false);
            vt_err(name, "(%u%s", pdb->apihandle,
                   dir == vt_dir::read ? "): read flash callback failed."
                   : "): write flash callback failed.");
        },
        [&](const vt_flash_cb &r, vt_chunk c, uint64_t &) {
            // A read's chunk is cleared as it is copied out; a write's
            // stays in `dirty` (its bytes were filled).
            held.note_answer(r, c.len, true);
            if (dir == vt_dir::read)
                copy_out_and_clear(rbuf + c.offset, rec->flash.data, static_cast<size_t>(c.len));
            return vt_chunk_done{.moved = c.len};
        },
        [&](vt_flash_cb &, vt_chunk next) {
            // A read's data is already clear; a write's next chunk
            // overwrites its own length and leaves the rest to clear.
            if (next.len < held.dirty()) {
                std::memset(rec->flash.data + next.len, 0,
                            static_cast<size_t>(held.dirty() - next.len));
                held.set_dirty(next.len);
            }
        });

    if (API_FLASH_UNLOCK() != 0)
        vt_err(name, "(%u): Flash unlock failed.", pdb->apihandle);
    return result;
}

/* One transfer after its checks: the request record (allocated once for all
 * chunks and freed on every path), the chunk loop and the exit line. */
uint64_t flash_chunks(const char *name, vt_priv_db *pdb, vt_dir dir, uint8_t *rbuf,
                      const uint8_t *wbuf, uint64_t size, uint64_t start_addr)
{
    vt_flash_record rec;
    if (!rec) {
        vt_err(name, "(%u): pdata alloc failed.", pdb->apihandle);
        return EXT_STATUS_NO_MEMORY;
    }
    const uint64_t status =
        vt_widen_status(chunk_loop(name, pdb, rec, dir, rbuf, wbuf, size, start_addr));
    vt_trace(name, "(%u): exiting, status=%u", pdb->apihandle, status);
    return status;
}

/* The adapter's erase block size, when it is usable for aligning writes:
 * a non-zero power of two.  0 otherwise (no adapter record, or a value the
 * driver reported that block arithmetic cannot work with). */
uint64_t usable_block_size(const vt_priv_db *pdb)
{
    if (pdb->hw_info == nullptr)
        return 0;
    const uint64_t b = pdb->hw_info->flash_block_size;
    if (b == 0 || (b & (b - 1)) != 0)
        return 0;
    return b;
}

/* The entry line, the argument checks and the range line both transfers
 * begin with.  False (after the refusal line) when the transfer is not to
 * go out. */
bool begin_transfer(const char *name, const vt_priv_db *pdb, const void *pbuffer, uint64_t size,
                    uint64_t start_addr)
{
    vt_trace(name, "(%u): entered.", pdb->apihandle);
    if (!valid_transfer(pbuffer, size, start_addr)) {
        vt_err(name, "(%u): Invalid parameter.", pdb->apihandle);
        return false;
    }
    vt_trace(name, "(%u): start_address=%x size=%x", pdb->apihandle, start_addr, size);
    return true;
}

} // namespace

vt_flash_record_scope::vt_flash_record_scope()
{
    ++vt_flash_scope.depth;
}

vt_flash_record_scope::~vt_flash_record_scope()
{
    if (--vt_flash_scope.depth == 0 && vt_flash_scope.kept != nullptr) {
        give_to_spare(vt_flash_scope.kept);
        vt_flash_scope.kept = nullptr;
    }
}

void vtfcapi_flash_record_cache_free()
{
    std::free(vt_flash_spare.exchange(nullptr, std::memory_order_acquire));
}

uint64_t vtfcapi_read_flash(vt_priv_db *pdb, uint8_t *pbuffer, uint64_t size, uint64_t start_addr)
{
    static const char *const name = __func__;
    if (!begin_transfer(name, pdb, pbuffer, size, start_addr))
        return EXT_STATUS_INVALID_PARAM;
    return flash_chunks(name, pdb, vt_dir::read, pbuffer, nullptr, size, start_addr);
}

uint64_t vtfcapi_write_flash(vt_priv_db *pdb, const uint8_t *pbuffer, uint64_t size,
                             uint64_t start_addr)
{
    static const char *const name = __func__;
    if (!begin_transfer(name, pdb, pbuffer, size, start_addr))
        return EXT_STATUS_INVALID_PARAM;

    /* Block arithmetic below divides and masks by the erase block size: a
     * size of 0 or one that is not a power of two is refused before any of
     * it, with nothing sent to the driver. */
    const uint64_t block = usable_block_size(pdb);
    if (block == 0) {
        vt_err(name, "(%u): Invalid flash block size=%x", pdb->apihandle,
               pdb->hw_info ? pdb->hw_info->flash_block_size : 0u);
        return EXT_STATUS_ERR;
    }

    const uint8_t *data = pbuffer;
    vt_heap_bytes local;
    const uint64_t mask = ~(block - 1);
    if ((start_addr & (block - 1)) != 0 || (size & (block - 1)) != 0) {
        /* Widen to whole blocks.  The end is rounded up without passing the
         * top of the 64-bit address range. */
        const uint64_t new_start = start_addr & mask;
        const uint64_t end = start_addr + size; /* checked above: no wrap */
        if (end > UINT64_MAX - (block - 1) || ((end + block - 1) & mask) - new_start > SIZE_MAX) {
            vt_err(name, "(%u): Invalid parameter.", pdb->apihandle);
            return EXT_STATUS_INVALID_PARAM;
        }
        const uint64_t new_end = (end + block - 1) & mask;
        const uint64_t new_size = new_end - new_start;

        local = vt_alloc_zeroed(static_cast<size_t>(new_size));
        if (!local) {
            vt_err(name, "(%u): local_buf alloc failed.", pdb->apihandle);
            return EXT_STATUS_NO_MEMORY;
        }
        /* The filling read takes and releases the flash semaphore itself. */
        const uint64_t rst = vtfcapi_read_flash(pdb, local.get(), new_size, new_start);
        if (rst != EXT_STATUS_OK) {
            vt_err(name, "(%u): read flash failed. status=%x", pdb->apihandle, rst);
            return rst;
        }
        std::memcpy(local.get() + (start_addr - new_start), pbuffer, static_cast<size_t>(size));
        data = local.get();
        start_addr = new_start;
        size = new_size;
        vt_trace(name, "(%u): new_start_addr=%x new_size=%x", pdb->apihandle, start_addr, size);
    }

    return flash_chunks(name, pdb, vt_dir::write, nullptr, data, size, start_addr);
}

vt_drv_status vtfcapi_activate_region(vt_priv_db *pdb, uint32_t region)
{
    static const vt_req_spec s{
        .name = "vtfcapi_activate_region",
        .callback = VT_RESET_FW,
        .alloc_msg = "): reset_fw alloc failed.",
        .fail_msg = "): reset fw failed. status=",
        .entry_trace = false, /* the entry line names the reset code */
    };
    vt_trace(s.name, "(%u): entered with reset_code=%x", pdb->apihandle, region);

    uint32_t sub_code = 0;
    switch (region) {
    case RESET_FC_FW: sub_code = INT_SC_RESET_FC_FW; break;
    case RESET_MPI: sub_code = INT_SC_RESET_MPI; break;
    case RESET_FCOE_CTX: sub_code = INT_SC_RESET_FCOE_CTX; break;
    case RESET_FLASH_VERSIONS: sub_code = INT_SC_RESET_FLASH_VERSIONS; break;
    case RESET_VPORT_QOS: sub_code = INT_SC_RESET_VPORT_QOS; break;
    default: return EXT_STATUS_INVALID_PARAM;
    }
    return vt_request<vt_reset_fw_cb>(
        s, pdb, [&](vt_reset_fw_cb &r) { r.sub_code = sub_code; }, [](const vt_reset_fw_cb &) {});
}
