// OEM interface, port QoS: switching the physical port's priority QoS on
// and off, and reading and writing its "KQOS" configuration record, from
// and to the driver's working copy and, when the record asks for it
// (KV_QOS_ATTR_PERSIST), the port's QoS flash region, flash first.
#include <cstdint>
#include <cstring>

#include "kvx_frame.h"
#include "vt_bytes.h"
#include "vt_flash_io.h"
#include "vt_regions.h"
#include "vt_wrappers_diag.h"

namespace {

/* The driver takes at most this many configuration bytes (its limit). */
constexpr uint32_t kDriverLimit = FCP_PRIO_CFG_SIZE;
static_assert(KV_QOS_CFG_SIZE == FCP_PRIO_CFG_SIZE, "a whole record fits the driver's limit");

// The QoS region of a physical port, by chip and PCI function.
uint32_t qos_region_of(const vt_priv_db *pdb)
{
    const uint16_t fn = pdb->hw_info != nullptr ? pdb->hw_info->pci_func_num : 0;
    if (IS_DOGWOOD(pdb)) {
        switch (fn) {
        case 1: return INT_OPT_ROM_REGION_KV_QOS_1;
        case 2: return INT_OPT_ROM_REGION_KV_QOS_2;
        case 3: return INT_OPT_ROM_REGION_KV_QOS_3;
        default: return INT_OPT_ROM_REGION_KV_QOS_0;
        }
    }
    return (fn & 1) != 0 ? INT_OPT_ROM_REGION_KV_QOS_1 : INT_OPT_ROM_REGION_KV_QOS_0;
}

// The region's place, traced; false after "): Region not found".
bool map_qos_region(const kvx_frame &f, const vt_priv_db *pdb, uint64_t *start, uint64_t *size)
{
    const uint32_t region = qos_region_of(pdb);
    if (vtfcapi_map_region(pdb, region, start, size) != 0) {
        vt_err(f.fn, "(%u): Region not found", f.device);
        return false;
    }
    vt_trace(f.fn, ": start address=%x", *start);
    vt_trace(f.fn, ": size=%x", *size);
    return true;
}

bool physical_or_refuse(const kvx_frame &f, const vt_priv_db *pdb)
{
    if (kvx_is_physical(pdb))
        return true;
    vt_err(f.fn, "(%u): Not supported for vport.", f.device);
    return false;
}

HBA_STATUS enable_disable(const char *fn, HBA_HANDLE Device, uint32_t flag)
{
    return kvx_port_call({.fn = fn, .device = Device}, [&](const kvx_frame &f, vt_priv_db *pdb) {
        if (!physical_or_refuse(f, pdb))
            return kvx_stop(HBA_STATUS_ERROR_ARG);
        const vt_drv_status st = vtfcapi_enable_disable_qos(pdb, flag);
        if (st != EXT_STATUS_OK) {
            vt_err(f.fn, "(%u): failed. status=%x", f.device, uint32_t(st));
            return kvx_done(kvx_translate(st));
        }
        return kvx_done(HBA_STATUS_OK);
    });
}

bool zero_sized_or_null(const char *fn, HBA_HANDLE Device, uint32_t size, const void *cfg,
                        uint32_t most = UINT32_MAX)
{
    // A record shorter than its 16-byte header cannot even be checked: it
    // is refused as an empty one is.
    if (cfg != nullptr && size >= KV_QOS_CFG_HEADER_SIZE && size <= most)
        return false;
    vt_err(fn, "(%u): Zero sized or NULL buffer.", Device);
    return true;
}

bool signature_ok(const char *fn, HBA_HANDLE Device, const KV_QOS_CONFIG *cfg)
{
    if (std::memcmp(cfg->Signature, "KQOS", 4) == 0)
        return true;
    vt_err(fn, "(%u): Invalid Signature.", Device);
    return false;
}

// The 16-bit sum of the first Length / 2 words, which must be 0.  A Length
// beyond the caller's record fails as a bad checksum would: the words it
// names are not the caller's to read.
bool checksum_ok(const char *fn, HBA_HANDLE Device, uint32_t size, const KV_QOS_CONFIG *cfg)
{
    const uint32_t words = cfg->Length / 2u;
    bool good = true;
    if (cfg->Length > size) {
        good = false;
    } else if (words != 0) {
        const uint8_t *b = reinterpret_cast<const uint8_t *>(cfg);
        uint16_t sum = 0;
        for (uint32_t i = 0; i < words; ++i)
            sum = static_cast<uint16_t>(sum + vt_le16(b + 2 * i));
        good = sum == 0;
    }
    if (!good)
        vt_err(fn, "(%u): Invalid Checksum.", Device);
    return good;
}

} // namespace

extern "C" HBA_STATUS KVXFC_QosEnable(HBA_HANDLE Device)
{
    const char *const fn = __func__; // also the name inside the lambdas
    return enable_disable(fn, Device, 1);
}

extern "C" HBA_STATUS KVXFC_QosDisable(HBA_HANDLE Device)
{
    const char *const fn = __func__; // also the name inside the lambdas
    return enable_disable(fn, Device, 0);
}

extern "C" HBA_STATUS KVXFC_QosGetConfig(HBA_HANDLE Device, HBA_UINT32 qos_config_size,
                                         KV_QOS_CONFIG *qos_config)
{
    const char *const fn = __func__; // also the name inside the lambdas
    const auto checks = [&]() -> std::optional<HBA_STATUS> {
        // A read is at most a whole record.
        if (zero_sized_or_null(fn, Device, qos_config_size, qos_config, KV_QOS_CFG_SIZE))
            return HBA_STATUS_ERROR_ARG;
        // Version is not looked at: a reader may not know the version stored.
        if (!signature_ok(fn, Device, qos_config))
            return HBA_STATUS_ERROR_ARG;
        return std::nullopt;
    };
    return kvx_port_call({.fn = fn, .device = Device}, checks,
                         [&](const kvx_frame &f, vt_priv_db *pdb) {
        if (!physical_or_refuse(f, pdb))
            return kvx_stop(HBA_STATUS_ERROR_ARG);
        const uint8_t attributes = qos_config->Attributes;
        std::memset(qos_config, 0, qos_config_size);

        uint64_t st = 0;
        if ((attributes & KV_QOS_ATTR_PERSIST) != 0) {
            uint64_t start = 0, size = 0;
            if (!map_qos_region(f, pdb, &start, &size))
                return kvx_stop(HBA_STATUS_ERROR);
            // The region is read whole into a buffer of its own; the caller
            // gets what its record holds of it, never more.
            vt_heap_bytes work = vt_alloc_zeroed(size_t(size != 0 ? size : 1));
            if (!work) {
                vt_err(f.fn, "(%u): mem alloc failed.", f.device);
                return kvx_stop(HBA_STATUS_ERROR);
            }
            st = vtfcapi_read_flash(pdb, work.get(), size, start);
            if (st == 0)
                std::memcpy(qos_config, work.get(),
                            size_t(size < qos_config_size ? size : qos_config_size));
        } else {
            st = vtfcapi_get_qos_config(pdb, qos_config, qos_config_size);
        }
        if (st != 0) {
            vt_err(f.fn, "(%u): failed. status=%x", f.device, st);
            return kvx_done(kvx_translate(st));
        }
        return kvx_done(HBA_STATUS_OK);
    });
}

extern "C" HBA_STATUS KVXFC_QosSetConfig(HBA_HANDLE Device, HBA_UINT32 qos_config_size,
                                         KV_QOS_CONFIG *qos_config)
{
    const char *const fn = __func__; // also the name inside the lambdas
    const auto checks = [&]() -> std::optional<HBA_STATUS> {
        if (zero_sized_or_null(fn, Device, qos_config_size, qos_config))
            return HBA_STATUS_ERROR_ARG;
        // The driver refuses more than its limit; refused here, before the
        // flash is written, so that a refused set changes nothing.
        if (qos_config_size > kDriverLimit) {
            vt_err(fn, "(%u): buffer too big. size=%x", Device, qos_config_size);
            return HBA_STATUS_ERROR_ARG;
        }
        if (!signature_ok(fn, Device, qos_config))
            return HBA_STATUS_ERROR_ARG;
        if (qos_config->Version != 1) {
            vt_err(fn, "(%u): Invalid header version.", Device);
            return HBA_STATUS_ERROR_ARG;
        }
        if (!checksum_ok(fn, Device, qos_config_size, qos_config))
            return HBA_STATUS_ERROR_ARG;
        return std::nullopt;
    };
    return kvx_port_call({.fn = fn, .device = Device}, checks,
                         [&](const kvx_frame &f, vt_priv_db *pdb) {
        if (!physical_or_refuse(f, pdb))
            return kvx_stop(HBA_STATUS_ERROR_ARG);

        if ((qos_config->Attributes & KV_QOS_ATTR_PERSIST) != 0) {
            uint64_t start = 0, size = 0;
            if (!map_qos_region(f, pdb, &start, &size))
                return kvx_stop(HBA_STATUS_ERROR);
            if (qos_config_size > size) {
                vt_err(f.fn, "(%u): buffer too big. size=%x", f.device, qos_config_size);
                return kvx_stop(HBA_STATUS_ERROR_ARG);
            }
            // The whole region is rewritten: the caller's record, then
            // zeros, so that no older record's entries stay behind it.
            vt_heap_bytes work = vt_alloc_zeroed(size_t(size));
            if (!work) {
                vt_err(f.fn, "(%u): mem alloc failed.", f.device);
                return kvx_stop(HBA_STATUS_ERROR);
            }
            std::memcpy(work.get(), qos_config, qos_config_size);
            const uint64_t st = vtfcapi_write_flash(pdb, work.get(), size, start);
            if (st != 0) {
                // The driver's copy is left as it was.
                vt_err(f.fn, "(%u): flash write failed. status=%x", f.device, st);
                return kvx_done(kvx_translate(st));
            }
        }
        const vt_drv_status st = vtfcapi_set_qos_config(pdb, qos_config, qos_config_size);
        if (st != EXT_STATUS_OK) {
            vt_err(f.fn, "(%u): driver cache failed. status=%x", f.device, uint32_t(st));
            return kvx_done(kvx_translate(st));
        }
        return kvx_done(HBA_STATUS_OK);
    });
}
