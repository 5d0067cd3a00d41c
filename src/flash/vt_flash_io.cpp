// Flash transfers and firmware restarts.
//
// A transfer moves a caller's buffer to or from the adapter's flash in
// driver requests of at most EXT_DEF_FLASH_SIZE bytes, holding the host-wide
// flash semaphore from before the first request to after the last one.
// Writes are widened to whole erase blocks first.

#include "vt_flash_io.h"

#include <cstdint>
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
 * The chunk loop of one transfer, every request in the record `rec`.
 * Takes and releases the flash semaphore.  Returns the last request's
 * driver status; a request that did not reach the driver ends the loop with
 * EXT_STATUS_ERR (its zero-filled record is no answer).
 */
uint64_t chunk_loop(const char *name, vt_priv_db *pdb, vt_flash_cb *rec, vt_dir dir,
                    uint8_t *rbuf, const uint8_t *wbuf, uint64_t size, uint64_t start_addr)
{
    if (API_FLASH_LOCK() != 0) {
        vt_err(name, "(%u): Flash lock failed.", pdb->apihandle);
        return EXT_STATUS_ERR;
    }

    uint64_t result = EXT_STATUS_OK;
    uint64_t done = 0;
    while (done < size) {
        const uint64_t left = size - done;
        const uint64_t len = left < EXT_DEF_FLASH_SIZE ? left : EXT_DEF_FLASH_SIZE;
        std::memset(rec, 0, sizeof *rec);
        rec->host_no = pdb->host_no;
        rec->flash.region_len = size;
        rec->flash.start_addr = start_addr;
        rec->flash.offset = done;
        rec->flash.len = len;
        rec->status = 0;

        uint64_t callback = VT_READ_FLASH;
        if (dir == vt_dir::write) {
            std::memcpy(rec->flash.data, wbuf + done, static_cast<size_t>(len));
            vt_trace(name, ": calling write flash, chunk_len=%x", len);
            vt_trace(name, ": region_len=%x", rec->flash.region_len);
            vt_trace(name, ": len=%x", rec->flash.len);
            callback = VT_WRITE_FLASH;
        }

        const vmk_ReturnStatus vmk = vtfcapi_invoke(vt_sig::fc, callback, rec);
        if (vmk != VMK_OK || rec->status != EXT_STATUS_OK) {
            vt_err(name, "(%u%s", pdb->apihandle,
                   dir == vt_dir::read ? "): read flash callback failed."
                                              : "): write flash callback failed.");
            if (vmk != VMK_OK)
                vt_err(name, "(%u): management call failed. vmk status=%x", pdb->apihandle,
                       static_cast<uint32_t>(vmk));
            /* The driver never saw a request whose invocation failed. */
            result = vmk != VMK_OK ? uint64_t(EXT_STATUS_ERR) : uint64_t(rec->status);
            break;
        }
        if (dir == vt_dir::read)
            std::memcpy(rbuf + done, rec->flash.data, static_cast<size_t>(len));
        result = rec->status;
        done += len;
    }

    if (API_FLASH_UNLOCK() != 0)
        vt_err(name, "(%u): Flash unlock failed.", pdb->apihandle);
    return result;
}

/* One transfer after its checks: the request record (allocated once for all
 * chunks and freed on every path), the chunk loop and the exit line. */
uint64_t flash_chunks(const char *name, vt_priv_db *pdb, vt_dir dir, uint8_t *rbuf,
                      const uint8_t *wbuf, uint64_t size, uint64_t start_addr)
{
    vt_record<vt_flash_cb> rec;
    if (!rec) {
        vt_err(name, "(%u): pdata alloc failed.", pdb->apihandle);
        return EXT_STATUS_NO_MEMORY;
    }
    const uint64_t status = chunk_loop(name, pdb, rec.get(), dir, rbuf, wbuf, size, start_addr);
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

int32_t vtfcapi_activate_region(vt_priv_db *pdb, uint32_t region)
{
    static const vt_req_spec s = [] {
        vt_req_spec x = vt_make_spec("vtfcapi_activate_region", vt_sig::fc, VT_RESET_FW,
                                     vt_rule::A, "): reset_fw alloc failed.",
                                     "): reset fw failed. status=");
        x.entry_trace = false; /* the entry line names the reset code */
        return x;
    }();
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
