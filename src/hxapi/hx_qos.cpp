// Vendor API QoS: the port's priority and bandwidth settings per remote
// port.  HXSetQoS writes them into the port's QoS flash region as a "VQOS"
// record and has the driver reload them; HXGetQoS reads the driver's
// working copy, with each entry's status.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hx_frame.h"
#include "hxapi.h"
#include "vt_bytes.h"
#include "vt_flash_io.h"
#include "vt_log.h"
#include "vt_ports.h"
#include "vt_regions.h"
#include "vt_wrappers_diag.h"

static_assert(sizeof(HXP_QOS_ENTRY) == sizeof(vt_qos_entry), "QoS entries");
static_assert(HXPGT_QOS_VENDOR_KV == VTA_QOS_VENDOR_KV && HXPGT_QOS_VENDOR_VT == VTA_QOS_VENDOR_VT,
              "QoS vendors");

namespace {

constexpr uint32_t kFlashQosHeader = 16;
constexpr uint32_t kFlashQosEntry = 32;
constexpr uint32_t kQosConfigHeader = 4; // num_entries, qos_vendor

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

struct qos_place {
    uint32_t region;
    uint64_t start, size;
};

// The checks both calls share after the handle: chip, physical port,
// region writable and present.  False with *refusal set when refused.
bool qos_checks(const hx_frame &f, const vt_priv_db *pdb, qos_place *place, hx_result *refusal)
{
    if (!(IS_CEDAR1(pdb) || IS_DOGWOOD(pdb) || IS_GINKGO1(pdb))) {
        vt_err(f.fn, "(%u): Card not supported.", hx_shown(f));
        *refusal = hx_stop(HXPGT_COMMAND_NOT_SUPPORTED);
        return false;
    }
    if (pdb->interface_type != EXT_DEF_FC_INTF_TYPE) {
        vt_err(f.fn, "(%u): Not supported for vport.", hx_shown(f));
        *refusal = hx_stop(HXPGT_COMMAND_NOT_SUPPORTED);
        return false;
    }
    place->region = qos_region_of(pdb);
    if (vtfcapi_is_readonly_region(pdb, place->region) == 0) {
        vt_err(f.fn, "(%u): Read only Region, can't do write.", hx_shown(f));
        *refusal = hx_stop(HXPGT_COMMAND_NOT_SUPPORTED);
        return false;
    }
    if (vtfcapi_map_region(pdb, place->region, &place->start, &place->size) != 0) {
        vt_err(f.fn, "(%u): No such Region=%x", hx_shown(f), place->region);
        *refusal = hx_stop(HXPGT_REGION_NOT_FOUND);
        return false;
    }
    return true;
}

void put_le16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

} // namespace

extern "C" HX_UINT32 HXSetQoS(int Device, HXP_QOS_CONFIG *pQoS)
{
    if (pQoS == nullptr) {
        vt_err(__func__, "(%u): invalid parameter.", uint32_t(Device));
        return HXPGT_INVALID_PARAMETER;
    }
    return hx_port_call({.fn = __func__, .device = Device, .stale_code = HXPGT_DEV_NOT_FOUND},
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        qos_place place{};
        hx_result refusal{};
        if (!qos_checks(f, pdb, &place, &refusal))
            return refusal;
        const uint32_t n = pQoS->NumEntries;
        // With no entries the whole region is rewritten (header and zeros).
        // A region too small for even the header is refused: the header
        // would be written past the record.
        const uint64_t size =
            n != 0 ? uint64_t(kFlashQosHeader) + uint64_t(kFlashQosEntry) * n : place.size;
        if (size > place.size || place.size < kFlashQosHeader) {
            vt_err(f.fn, "(%u): buffer too big, actual size=%x", hx_shown(f), size);
            return hx_stop(HXPGT_OPT_ROM_SIZE_TOO_BIG);
        }
        vt_heap_bytes rec = vt_alloc_zeroed(size_t(size));
        if (!rec) {
            vt_err(f.fn, "(%u): mem alloc failed.", hx_shown(f));
            return hx_stop(HXPGT_OUT_OF_MEMORY);
        }
        uint8_t *b = rec.get();
        std::memcpy(b, "VQOS", 4);
        put_le16(b + 4, 1);
        put_le16(b + 6, uint16_t(size & 0xFFFFu));
        put_le16(b + 10, uint16_t(n));
        put_le16(b + 12, uint16_t(kFlashQosEntry));
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t *e = b + kFlashQosHeader + kFlashQosEntry * i;
            e[2] = pQoS->Entry[i].Val; // value before type on flash
            e[3] = pQoS->Entry[i].Type;
            std::memcpy(e + 16, pQoS->Entry[i].WWPN, 8);
        }
        uint16_t sum = 0;
        for (uint64_t i = 0; i + 2 < size; i += 2)
            sum = uint16_t(sum + (b[i] | (b[i + 1] << 8)));
        put_le16(b + 8, uint16_t(0u - sum));

        const uint64_t wst = vtfcapi_write_flash(pdb, b, size, place.start);
        if (wst != EXT_STATUS_OK) {
            vt_err(f.fn, "(%u): write flash failed for region=%x status=%x", hx_shown(f),
                   place.region, wst);
            return hx_done(hx_translate(wst));
        }
        const uint32_t rst = vtfcapi_reset_region(pdb, RESET_VPORT_QOS);
        if (rst != 0)
            vt_err(f.fn, "(%u): Reset failed for Region=%x", hx_shown(f), RESET_VPORT_QOS);
        return hx_done(hx_translate(rst));
    });
}

extern "C" HX_UINT32 HXGetQoS(int Device, HXP_QOS_CONFIG *pQoS)
{
    if (pQoS == nullptr || pQoS->NumEntries == 0) {
        vt_err(__func__, "(%u): invalid parameter.", uint32_t(Device));
        return HXPGT_INVALID_PARAMETER;
    }
    return hx_port_call({.fn = __func__, .device = Device, .stale_code = HXPGT_DEV_NOT_FOUND},
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        qos_place place{};
        hx_result refusal{};
        if (!qos_checks(f, pdb, &place, &refusal))
            return refusal;
        const uint32_t room = pQoS->NumEntries;
        const uint32_t size = kQosConfigHeader + kFlashQosEntry * room;
        vt_heap_bytes buf = vt_alloc_zeroed(size);
        if (!buf) {
            vt_err(f.fn, "(%u): mem alloc failed.", hx_shown(f));
            return hx_stop(HXPGT_OUT_OF_MEMORY);
        }
        // Only the first `size` bytes of the record are ours: the wrapper
        // copies no more than that.
        auto *cfg = reinterpret_cast<vt_qos_config *>(buf.get());
        put_le16(buf.get(), uint16_t(room));
        const vt_drv_status st = vtfcapi_get_qos(pdb, cfg, size);
        const uint16_t held = uint16_t(buf.get()[0] | (buf.get()[1] << 8));
        if (st != EXT_STATUS_OK) {
            vt_err(f.fn, "(%u): vmkMgmt callback failed. status=%x", hx_shown(f), uint32_t(st));
            if (st == EXT_STATUS_BUFFER_TOO_SMALL)
                pQoS->NumEntries = held;
            return hx_done(hx_translate(uint32_t(st)));
        }
        pQoS->NumEntries = held;
        pQoS->QoSVendor = uint16_t(buf.get()[2] | (buf.get()[3] << 8));
        // A driver claiming more entries than the caller has room for gets
        // those that fit copied and the count it holds reported as too
        // small: nothing is written past the caller's entries.
        const uint32_t copy = held < room ? held : room;
        for (uint32_t i = 0; i < copy; ++i) {
            const uint8_t *e = buf.get() + kQosConfigHeader + kFlashQosEntry * i;
            pQoS->Entry[i].Type = e[0];
            pQoS->Entry[i].Val = e[1];
            pQoS->Entry[i].Status = e[2];
            std::memcpy(pQoS->Entry[i].WWPN, e + 4, 8);
        }
        if (held > room) {
            vt_err(f.fn, "(%u): driver answered more entries than asked, num_entries=%u",
                   hx_shown(f), unsigned(held));
            return hx_done(HXPGT_BUFFER_TOO_SMALL);
        }
        return hx_done(0);
    });
}
