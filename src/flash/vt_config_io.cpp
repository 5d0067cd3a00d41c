// Configuration memory the driver reaches for the library: NVRAM and VPD of
// driver-managed adapters, the I2C devices of a port, and the running
// firmware versions of converged adapters.

#include "vt_flash_io.h"

#include <cstdint>
#include <cstring>

#include "vt_regions.h"
#include "vt_request.h"
#include "vt_vpd.h"

namespace {

/* Entry line and argument checks of the NVRAM transfers: EXT_STATUS_OK when
 * the request may go out. */
uint64_t check_nvram_args(const vt_req_spec &s, const vt_priv_db *pdb, const void *pbuffer,
                          uint32_t size)
{
    vt_trace(s.name, "(%u): entered.", pdb->apihandle);
    if (pbuffer == nullptr || size == 0) {
        vt_err(s.name, "(%u): Inavlid parameter.", pdb->apihandle);
        return EXT_STATUS_INVALID_PARAM;
    }
    if (size > MAX_NVRAM_SIZE) {
        vt_err(s.name, "(%u): size greater than max nvram size.", pdb->apihandle);
        return EXT_STATUS_ERR;
    }
    return EXT_STATUS_OK;
}

/* Entry line and the checks of the driver VPD transfers shared by both:
 * the caller's arguments (`args_ok`), then the family (a VPD in flash is
 * not the driver's to move).  EXT_STATUS_OK when the request may go out. */
uint64_t check_vpd_args(const vt_req_spec &s, const vt_priv_db *pdb, bool args_ok)
{
    vt_trace(s.name, "(%u): entered.", pdb->apihandle);
    if (!args_ok) {
        vt_err(s.name, "(%u): Inavlid parameter.", pdb->apihandle);
        return EXT_STATUS_INVALID_PARAM;
    }
    if (vtfcapi_is_flash_vpd(pdb)) {
        vt_err(s.name, "(%u): adapter not supported.", pdb->apihandle);
        return EXT_STATUS_NOT_SUPPORTED;
    }
    return EXT_STATUS_OK;
}

} // namespace

/* ------------------------------------------------------------------ */
/* NVRAM                                                                */
/* ------------------------------------------------------------------ */

uint64_t vtfcapi_get_nvram(vt_priv_db *pdb, uint8_t *pbuffer, uint32_t nvr_buf_size)
{
    static const vt_req_spec s{
        .name = "vtfcapi_get_nvram",
        .callback = VT_READ_NVRAM,
        .alloc_msg = "): nvram_ds alloc failed.",
        .fail_msg = "): read nvram failed. status=",
        .entry_trace = false, /* written with the argument checks */
    };
    if (const uint64_t st = check_nvram_args(s, pdb, pbuffer, nvr_buf_size); st != EXT_STATUS_OK)
        return st;
    return vt_widen_status(vt_request<vt_nvram_cb>(
        s, pdb, [&](vt_nvram_cb &r) { r.nvram.len = nvr_buf_size; },
        [&](const vt_nvram_cb &r) {
            vt_copy_bounded(pbuffer, nvr_buf_size, r.nvram.data, sizeof r.nvram.data,
                            nvr_buf_size);
        }));
}

uint64_t vtfcapi_set_nvram(vt_priv_db *pdb, const uint8_t *pbuffer, uint32_t nvr_buf_size)
{
    static const vt_req_spec s{
        .name = "vtfcapi_set_nvram",
        .callback = VT_WRITE_NVRAM,
        .alloc_msg = "): nvram_ds alloc failed.",
        .fail_msg = "): write nvram failed. status=",
        .entry_trace = false, /* written with the argument checks */
    };
    if (const uint64_t st = check_nvram_args(s, pdb, pbuffer, nvr_buf_size); st != EXT_STATUS_OK)
        return st;
    return vt_widen_status(vt_request<vt_nvram_cb>(
        s, pdb,
        [&](vt_nvram_cb &r) {
            r.nvram.len = nvr_buf_size;
            if (vt_log_on(VT_LOG_ERROR))
                vtfcapi_dbg_dump(": NVRAM data dump before vmk_MgmtCall:", pbuffer, 8,
                                 nvr_buf_size);
            vt_copy_bounded(r.nvram.data, sizeof r.nvram.data, pbuffer, nvr_buf_size,
                            nvr_buf_size);
        },
        [](const vt_nvram_cb &) {}));
}

/* ------------------------------------------------------------------ */
/* VPD                                                                  */
/* ------------------------------------------------------------------ */

uint64_t vtfcapi_get_vpd(vt_priv_db *pdb, uint8_t *pBuffer, uint32_t *pbuf_sz)
{
    static const vt_req_spec s{
        .name = "vtfcapi_get_vpd",
        .callback = VT_READ_VPD,
        .alloc_msg = "): read_vpd alloc failed.",
        .fail_msg = "): read vpd failed. status=",
        .entry_trace = false, /* written with the argument checks */
    };
    if (const uint64_t st = check_vpd_args(s, pdb, pBuffer != nullptr && pbuf_sz != nullptr);
        st != EXT_STATUS_OK)
        return st;
    const uint32_t wanted = *pbuf_sz;
    return vt_widen_status(vt_request<vt_vpd_cb>(
        s, pdb,
        /* The request never asks for more than the record can carry. */
        [&](vt_vpd_cb &r) { r.vpd.len = wanted < MAX_VPD_SIZE ? wanted : MAX_VPD_SIZE; },
        [&](const vt_vpd_cb &r) {
            /* The driver answers with the length of its VPD, which may be
             * more than was asked for: the caller gets at most what it asked
             * for, and the size handed back is what it really got, so that
             * no caller walks past the bytes it holds. */
            const uint64_t have = r.vpd.len;
            const uint32_t n = static_cast<uint32_t>(have < wanted ? have : wanted);
            *pbuf_sz = vt_copy_bounded(pBuffer, wanted, r.vpd.data, sizeof r.vpd.data, n);
        }));
}

uint64_t vtfcapi_set_vpd(vt_priv_db *pdb, const uint8_t *pBuffer, uint32_t bufferSize)
{
    static const vt_req_spec s{
        .name = "vtfcapi_set_vpd",
        .callback = VT_WRITE_VPD,
        .alloc_msg = "): new_vpd alloc failed.",
        .fail_msg = "): write vpd failed. status=",
        .entry_trace = false, /* written with the argument checks */
    };
    if (const uint64_t st = check_vpd_args(s, pdb, pBuffer != nullptr && bufferSize != 0);
        st != EXT_STATUS_OK)
        return st;
    if (bufferSize > VT_VPD_SIZE) { /* the largest VPD the driver writes */
        vt_err(s.name, "(%u): Inavlid bufsize=.%u", pdb->apihandle, bufferSize);
        return EXT_STATUS_INVALID_PARAM;
    }
    return vt_widen_status(vt_request<vt_vpd_cb>(
        s, pdb,
        [&](vt_vpd_cb &r) {
            vt_copy_bounded(r.vpd.data, sizeof r.vpd.data, pBuffer, bufferSize, bufferSize);
            r.vpd.len = bufferSize;
        },
        [](const vt_vpd_cb &) {}));
}

/* ------------------------------------------------------------------ */
/* I2C                                                                  */
/* ------------------------------------------------------------------ */

namespace {

/*
 * One chunked I2C transfer.  Every request carries at most VTA_I2C_BUF
 * bytes at offset adr + bytes done; the transfer stops at the first request
 * that fails (earlier chunks stay written).  A length of 0 still makes one
 * request of length 0.  Returns EXT_STATUS_OK, the failing request's
 * status, or EXT_STATUS_ERR for a request that did not reach the driver.
 */
vt_drv_status i2c_transfer(const vt_req_spec &s, vt_priv_db *pdb, uint32_t sub_code,
                           uint16_t dev, uint16_t adr, uint16_t opt, uint16_t len, uint8_t *rbuf,
                           const uint8_t *wbuf)
{
    vt_trace(s.name, "(%u): entered.", pdb->apihandle);
    vt_record<vt_i2c_op_cb> rec;
    if (!rec) {
        vt_err(s.name, "(%u%s", pdb->apihandle, s.alloc_msg);
        return EXT_STATUS_NO_MEMORY;
    }
    uint64_t size = len;
    const vt_drv_status status = vt_transfer_chunks(
        s, pdb, rec.get(), size, VTA_I2C_BUF,
        [&](vt_i2c_op_cb &r, vt_chunk c) {
            r.sub_code = sub_code;
            r.i2c.device = dev;
            r.i2c.option = opt;
            r.i2c.offset = static_cast<uint16_t>(adr + c.offset);
            r.i2c.length = static_cast<uint16_t>(c.len);
            if (wbuf != nullptr && c.len != 0)
                std::memcpy(r.i2c.buffer, wbuf + c.offset, c.len);
        },
        [&](const vt_i2c_op_cb &r, bool reached) {
            if (reached)
                vt_request_log_failure(s, pdb, r.status);
        },
        [&](const vt_i2c_op_cb &r, vt_chunk c, uint64_t &) {
            if (rbuf != nullptr && c.len != 0)
                std::memcpy(rbuf + c.offset, r.i2c.buffer, c.len);
            return vt_chunk_done{.moved = c.len};
        });
    vt_trace(s.name, "(%u%s%u", pdb->apihandle, s.exit_msg, status);
    return status;
}

} // namespace

vt_drv_status vtfcapi_get_i2c_buffer(vt_priv_db *pdb, uint16_t dev, uint16_t adr, uint16_t opt,
                                     uint16_t len, uint8_t *i2c)
{
    static const vt_req_spec s{
        .name = "vtfcapi_get_i2c_buffer",
        .callback = VT_I2C_OP,
        .alloc_msg = "): vt_i2c alloc failed.",
        .fail_msg = "): get i2c buffer failed. status=",
    };
    return i2c_transfer(s, pdb, INT_SC_READ_I2C, dev, adr, opt, len, i2c, nullptr);
}

vt_drv_status vtfcapi_set_i2c_buffer(vt_priv_db *pdb, uint16_t dev, uint16_t adr, uint16_t opt,
                                     uint16_t len, const uint8_t *i2c)
{
    static const vt_req_spec s{
        .name = "vtfcapi_set_i2c_buffer",
        .callback = VT_I2C_OP,
        .alloc_msg = "): vt_i2c alloc failed.",
        .fail_msg = "): set i2c buffer failed. status=",
    };
    return i2c_transfer(s, pdb, INT_SC_WRITE_I2C, dev, adr, opt, len, nullptr, i2c);
}

/* ------------------------------------------------------------------ */
/* Running versions of a converged adapter                              */
/* ------------------------------------------------------------------ */

namespace {

/* Copies a running version entry into the cache; the flag is set only when
 * the driver reported a version with some non-zero byte. */
void take_running_version(const vt_cna_region_version &e, uint16_t region, uint8_t *dst,
                          uint32_t *valid, uint32_t flag)
{
    if (e.region != region || e.location != RUNNING_VERSION)
        return;
    const uint32_t n =
        vt_copy_bounded(dst, 8, e.version, sizeof e.version, e.version_length);
    for (uint32_t i = 0; i < n; ++i)
        if (dst[i] != 0) {
            *valid |= flag;
            break;
        }
}

} // namespace

vt_drv_status vtfcapi_query_adapter_versions(vt_priv_db *pdb)
{
    static const vt_req_spec s{
        .name = "vtfcapi_query_adapter_versions",
        .sig = vt_sig::cna,
        .callback = VT_QUERY_ADAPTER_VERSIONS,
        .alloc_msg = "): CNA adapter versions alloc failed.",
        .fail_msg = "): CNA query port failed, status=",
        .exit_msg = "): exiting. status=",
    };
    return vt_request<vt_cna_adapter_versions_cb>(
        s, pdb, [](vt_cna_adapter_versions_cb &) {},
        [&](const vt_cna_adapter_versions_cb &r) {
            vt_hw_info *hw = pdb->hw_info;
            if (hw == nullptr)
                return; /* no adapter record to keep the versions in */
            take_running_version(r.cna_versions.region_version[0], INT_OPT_ROM_REGION_MPI_RISC_FW,
                                 hw->mpi_running_ver, &hw->fcoe_valid, MPI_RUNNING_VERSION_VALID);
            take_running_version(r.cna_versions.region_version[1], INT_OPT_ROM_REGION_EDC_PHY_FW,
                                 hw->edc_running_ver, &hw->fcoe_valid, EDC_RUNNING_VERSION_VALID);
        });
}
