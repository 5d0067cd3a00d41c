/* Flash, offered to the layers above: flash, NVRAM, VPD and I2C transfers,
 * firmware restarts and the running versions of converged adapters, one
 * driver request wrapper per operation.
 *
 * The flash, NVRAM and VPD transfers return the driver status widened to
 * 64 bits; the others return it as a signed 32-bit value.  None of them
 * translates the status: that is each interface's business. */
#ifndef VT_FLASH_IO_H
#define VT_FLASH_IO_H

#include <cstdint>

#include "vt_ports.h"
#include "vt_status.h"

/* Reset codes: what a caller asks to restart after a flash update.  Each
 * maps to one driver sub-code (INT_SC_RESET_...). */
#define RESET_FC_FW 0x2025Cu
#define RESET_MPI 0x2025Du
#define RESET_FCOE_CTX 0x2025Eu
#define RESET_FLASH_VERSIONS 0x20261u
#define RESET_VPORT_QOS 0x20262u

/* Version cache flags of vt_hw_info.fcoe_valid. */
#define MPI_RUNNING_VERSION_VALID BIT_0
#define EDC_RUNNING_VERSION_VALID BIT_1
#define MPI_FLASH_VERSION_VALID BIT_2
#define EDC_FLASH_VERSION_VALID BIT_3
#define NIC_FLASH_BIOS_VERSION_VALID BIT_4
#define NIC_FLASH_FCODE_VERSION_VALID BIT_5
#define NIC_FLASH_EFI_VERSION_VALID BIT_6

/* Flash transfers of `size` bytes at flash address `start_addr`, in driver
 * requests of at most EXT_DEF_FLASH_SIZE bytes, under the flash semaphore.
 * Results: 0, the failing request's driver status, EXT_STATUS_INVALID_PARAM
 * (null buffer, size 0, a range beyond 64-bit addresses), EXT_STATUS_NO_MEMORY,
 * or EXT_STATUS_ERR (the flash lock could not be taken, a request did not
 * reach the driver, or the adapter's flash block size is unusable).
 * A write whose start or size is not a multiple of the flash block size is
 * widened to whole blocks: the blocks are read first and the caller's bytes
 * merged in. */
uint64_t vtfcapi_read_flash(vt_priv_db *pdb, uint8_t *pbuffer, uint64_t size,
                            uint64_t start_addr);
uint64_t vtfcapi_write_flash(vt_priv_db *pdb, const uint8_t *pbuffer, uint64_t size,
                             uint64_t start_addr);
/* One library call (a vendor API call, the load) may make many flash
 * transfers: while a scope lives on a thread, the transfers made on that
 * thread share one request record, which each puts back to zero where it
 * wrote.  When the thread's outermost scope ends, and after a transfer
 * outside any scope, the record goes to a process-wide spare slot (one
 * record; a record given back while the slot is full is freed), where the
 * next call finds it instead of allocating.  See vt_flash_io.cpp. */
class vt_flash_record_scope {
public:
    vt_flash_record_scope();
    ~vt_flash_record_scope();
    vt_flash_record_scope(const vt_flash_record_scope &) = delete;
    vt_flash_record_scope &operator=(const vt_flash_record_scope &) = delete;
};

/* Frees the spare flash record, if any: the unload calls it, so that an
 * unloaded library holds no record (a transfer still running on another
 * thread then gives its record back to the empty slot when it ends; the
 * next unload frees that one).  Internal (not exported); tests call it
 * before failing the record's allocation, so that the next transfer must
 * allocate. */
void vtfcapi_flash_record_cache_free();

/* One firmware restart; `region` is one of the RESET_... codes (any other
 * value: EXT_STATUS_INVALID_PARAM, nothing sent). */
vt_drv_status vtfcapi_activate_region(vt_priv_db *pdb, uint32_t region);

/* Driver NVRAM transfers of at most MAX_NVRAM_SIZE bytes (a larger size
 * returns EXT_STATUS_ERR, a null buffer or size 0 EXT_STATUS_INVALID_PARAM). */
uint64_t vtfcapi_get_nvram(vt_priv_db *pdb, uint8_t *pbuffer, uint32_t nvr_buf_size);
uint64_t vtfcapi_set_nvram(vt_priv_db *pdb, const uint8_t *pbuffer, uint32_t nvr_buf_size);

/* Driver VPD transfers (adapters whose VPD lives in flash:
 * EXT_STATUS_NOT_SUPPORTED).  get: *pbuf_sz in = bytes wanted, out = bytes
 * delivered.  set: at most 512 bytes. */
uint64_t vtfcapi_get_vpd(vt_priv_db *pdb, uint8_t *pBuffer, uint32_t *pbuf_sz);
uint64_t vtfcapi_set_vpd(vt_priv_db *pdb, const uint8_t *pBuffer, uint32_t bufferSize);

/* I2C transfers of `len` bytes at offset `adr` of device `dev`, in requests
 * of at most VTA_I2C_BUF bytes; stop at the first failing request. */
vt_drv_status vtfcapi_get_i2c_buffer(vt_priv_db *pdb, uint16_t dev, uint16_t adr, uint16_t opt,
                                     uint16_t len, uint8_t *i2c);
vt_drv_status vtfcapi_set_i2c_buffer(vt_priv_db *pdb, uint16_t dev, uint16_t adr, uint16_t opt,
                                     uint16_t len, const uint8_t *i2c);

/* Running MPI and EDC versions of a converged adapter into the port's
 * adapter record (mpi_running_ver, edc_running_ver, fcoe_valid). */
vt_drv_status vtfcapi_query_adapter_versions(vt_priv_db *pdb);

#endif
