// What a port sees on its link, through the vendor API: discovered ports
// and targets by index, the whole port database as a DEVICEINFO list, and
// the link speed the firmware uses towards one remote port (iDMA).  Every
// call asks the driver; nothing is kept.  None of them clears the caller's
// record: fields not written keep the caller's contents.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "hx_frame.h"
#include "hxapi.h"
#include "vt_log.h"
#include "vt_wrappers_port.h"

static_assert(HXPGT_DEVDATABASE_TYPEMODE_KNOWN == EXT_DEF_GET_KNOWN_DEVICE &&
                  HXPGT_DEVDATABASE_TYPEMODE_VISIBLE == EXT_DEF_GET_VISIBLE_DEVICE &&
                  HXPGT_DEVDATABASE_TYPEMODE_HIDDEN == EXT_DEF_GET_HIDDEN_DEVICE &&
                  HXPGT_DEVDATABASE_TYPEMODE_FABRIC == EXT_DEF_GET_FABRIC_DEVICE &&
                  HXPGT_DEVDATABASE_TYPEMODE_LOOP == EXT_DEF_GET_LOOP_DEVICE &&
                  HXPGT_DEVDATABASE_TYPEMODE_TRUE_NN == EXT_DEF_GET_TRUE_NN_DEVICE,
              "the port database selections are the driver's");

namespace {

bool answered(vt_drv_status st)
{
    return st == EXT_STATUS_OK || st == EXT_STATUS_DATA_OVERRUN || st == EXT_STATUS_DATA_UNDERRUN;
}

template <typename T> struct heap_free {
    void operator()(T *p) const { std::free(p); }
};
template <typename T> using heap_ptr = std::unique_ptr<T, heap_free<T>>;
template <typename T> heap_ptr<T> heap_zeroed()
{
    return heap_ptr<T>(static_cast<T *>(std::calloc(1, sizeof(T))));
}

// The driver's index field carries 16 bits: a larger index would name the
// device at index mod 65,536.  No such device exists.
constexpr HX_UINT32 kLargestIndex = 0xFFFF;

// The fields the port and target properties share.
template <typename Prop, typename Data> void fill_common(Prop &u, const Data &d)
{
    std::memcpy(u.NodeWWN, d.wwnn, sizeof(u.NodeWWN));
    std::memcpy(u.PortWWN, d.wwpn, sizeof(u.PortWWN));
    std::memcpy(u.PortID, &d.id[1], sizeof(u.PortID));
    u.BusNumber = d.bus;
    u.TargetID = d.target_id;
    u.PortState = static_cast<HX_UINT8>(d.status & 0xFF);
    u.LoopID = d.loop_id;
}

// Entries a summary of 262,144 bytes holds, whatever its count says.
constexpr uint32_t kSummaryRoom = VT_VMKMGMT_MAX_BUFFER_SIZE / sizeof(EXT_DEVICEDATAENTRY);
constexpr uint32_t kOneEntryList = sizeof(DEVICEINFO); // 300
constexpr uint32_t kListHeader = offsetof(DEVICEINFO, EntryList);

// iDMA speed codes: the port speeds of the adapter properties.
bool is_speed_code(uint32_t v)
{
    switch (v) {
    case HXPGT_PORTSPEED_1GBIT:
    case HXPGT_PORTSPEED_2GBIT:
    case HXPGT_PORTSPEED_4GBIT:
    case HXPGT_PORTSPEED_8GBIT:
    case HXPGT_PORTSPEED_10GBIT:
    case HXPGT_PORTSPEED_16GBIT:
    case HXPGT_PORTSPEED_32GBIT:
        return true;
    default:
        return false;
    }
}

// Adapters whose firmware sets a per-target link speed.
bool has_idma(const vt_priv_db *pdb)
{
    return IS_ARBOR(pdb) || IS_BIRCH(pdb) || IS_CEDAR(pdb) || IS_DOGWOOD(pdb) || IS_ELM1(pdb) ||
           IS_GINKGO1(pdb);
}

// The checks both iDMA calls make before any request: the chip, then the
// address.  0 when the call may go on.
HX_UINT32 idma_refusal(const hx_frame &f, const vt_priv_db *pdb, const DESTINATIONADDRESS &addr)
{
    if (!has_idma(pdb)) {
        vt_err(f.fn, "(%u): Card not supported.", hx_shown(f));
        return HXPGT_COMMAND_NOT_SUPPORTED;
    }
    if (addr.AddressType != HXPGT_ADDRESSTYPE_PORT) {
        vt_err(f.fn, "(%u): Unsupported WW Address Type=%u", hx_shown(f), addr.AddressType);
        return HXPGT_INVALID_PARAMETER;
    }
    return 0;
}

} // namespace

extern "C" HX_UINT32 HXGetDiscPortProperty(int Device, HX_UINT16 /*HbaDevPortNum*/,
                                           HX_UINT32 DiscPortNum, HX_UINT32 /*GetType*/,
                                           PDISCPORTPROPERTY pDiscPortProperty)
{
    return hx_port_call({.fn = __func__,
                         .device = Device,
                         .stale_code = HXPGT_INVALID_HANDLE,
                         .args_ok = pDiscPortProperty != nullptr},
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        if (DiscPortNum > kLargestIndex) {
            vt_err(f.fn, "(%u): no discovered port at index %u", hx_shown(f), DiscPortNum);
            return hx_done(HXPGT_DEV_NOT_FOUND);
        }
        auto d = heap_zeroed<vt_disc_port_op_data>();
        if (!d) {
            vt_err(f.fn, "(%u): mem alloc failed.", hx_shown(f));
            return hx_stop(HXPGT_OUT_OF_MEMORY);
        }
        const vt_drv_status st =
            vtfcapi_query_discport(pdb, static_cast<uint16_t>(DiscPortNum), d.get());
        if (!answered(st)) {
            vt_err(f.fn, "(%u): query disc port failed, status=%u", hx_shown(f),
                   static_cast<uint32_t>(st));
            return hx_done(hx_translate(static_cast<uint32_t>(st)));
        }
        DISCPORTPROPERTY &u = *pDiscPortProperty;
        fill_common(u, *d);
        // Initiators and targets only; any other kind of device leaves the
        // caller's value.
        if (d->type == EXT_DEF_INITIATOR_DEV)
            u.PortType = HXPGT_PORTTYPE_INITIATOR;
        else if (d->type == EXT_DEF_TARGET_DEV)
            u.PortType = HXPGT_PORTTYPE_TARGET;
        return hx_done(HXPGT_NONE);
    });
}

extern "C" HX_UINT32 HXGetDiscTargetProperty(int Device, HX_UINT16 /*HbaDevPortNum*/,
                                             HX_UINT32 DiscTargetNum, HX_UINT32 /*GetType*/,
                                             PDISCTARGETPROPERTY pDiscTargetProperty)
{
    return hx_port_call({.fn = __func__,
                         .device = Device,
                         .stale_code = HXPGT_DEV_NOT_FOUND,
                         .args_ok = pDiscTargetProperty != nullptr},
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        if (DiscTargetNum > kLargestIndex) {
            vt_err(f.fn, "(%u): no discovered target at index %u", hx_shown(f), DiscTargetNum);
            return hx_done(HXPGT_DEV_NOT_FOUND);
        }
        auto d = heap_zeroed<vt_disc_target_op_data>();
        if (!d) {
            vt_err(f.fn, "(%u): mem alloc failed.", hx_shown(f));
            return hx_stop(HXPGT_OUT_OF_MEMORY);
        }
        const vt_drv_status st =
            vtfcapi_query_disctgt(pdb, static_cast<uint16_t>(DiscTargetNum), d.get());
        if (!answered(st)) {
            vt_err(f.fn, "(%u): query disc tgt failed, status=%u", hx_shown(f),
                   static_cast<uint32_t>(st));
            return hx_done(hx_translate(static_cast<uint32_t>(st)));
        }
        // Offline and not in the configuration: gone, as far as the caller
        // is concerned.
        if ((d->status & (EXT_DEF_TGTSTAT_OFFLINE | EXT_DEF_TGTSTAT_IN_CFG)) ==
            EXT_DEF_TGTSTAT_OFFLINE)
            return hx_done(HXPGT_DEV_NOT_FOUND);
        DISCTARGETPROPERTY &u = *pDiscTargetProperty;
        fill_common(u, *d);
        u.PortType = static_cast<HX_UINT8>(d->type & 0xFF);
        return hx_done(HXPGT_NONE);
    });
}

extern "C" HX_UINT32 HXGetPortDatabase(int Device, HX_UINT16 /*TypeMode*/,
                                       PDEVICEINFO pDeviceInfo, HX_UINT32 DeviceInfoSize)
{
    // TypeMode selects nothing: the driver always returns every device.
    return hx_port_call({.fn = __func__,
                         .device = Device,
                         .stale_code = HXPGT_DEV_NOT_FOUND,
                         .args_ok = pDeviceInfo != nullptr},
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        const uint64_t h = hx_shown(f);
        // Below one entry's room there is no list; with room for the two
        // counts the caller still learns how many devices there are (so it
        // can size a second call), below that nothing is asked or written.
        if (DeviceInfoSize < kListHeader) {
            vt_err(f.fn, "(%u): buffer too small.", h);
            return hx_done(HXPGT_BUFFER_TOO_SMALL);
        }
        auto sum = heap_zeroed<vt_get_port_summary_data>();
        if (!sum) {
            vt_err(f.fn, "(%u): port summary malloc failed.", h);
            return hx_stop(HXPGT_OUT_OF_MEMORY);
        }
        const vt_drv_status st = vtfcapi_get_port_summary(pdb, 0, sum.get());
        if (st != EXT_STATUS_OK) {
            vt_err(f.fn, "(%u): vmkMgmt callback failed. status=%u", h, static_cast<uint32_t>(st));
            return hx_done(hx_translate(static_cast<uint32_t>(st)));
        }
        // The entries the summary can hold, whatever the driver's count
        // claims: the walk stays inside the record, and a caller with room
        // for all of them is told so.
        uint32_t total = sum->TotalDevices;
        if (total > kSummaryRoom) {
            vt_err(f.fn, "(%u): driver claims TotalDevices=%u; the summary holds %u", h, total,
                   kSummaryRoom);
            total = kSummaryRoom;
        }
        // The caller's record may lie at any address (its size, not its
        // alignment, is what the caller declares): every field goes in by
        // its offset, as bytes.
        unsigned char *const base = reinterpret_cast<unsigned char *>(pDeviceInfo);
        const auto put_count = [base](size_t at, uint32_t v) { std::memcpy(base + at, &v, sizeof v); };
        put_count(offsetof(DEVICEINFO, TotalDevices), total);
        put_count(offsetof(DEVICEINFO, ReturnListEntryCount), 0);
        if (DeviceInfoSize < kOneEntryList) {
            vt_err(f.fn, "(%u): buffer too small.", h);
            return hx_done(HXPGT_BUFFER_TOO_SMALL);
        }
        const uint32_t capacity = 1 + (DeviceInfoSize - kOneEntryList) / sizeof(DEVICEINFOENTRY);
        // From the offset of the first entry: the list runs past the one
        // element the record declares.  Each entry is read from the caller's
        // bytes, filled and written back, so that its fields not set here
        // keep what the caller had.
        unsigned char *const list = base + offsetof(DEVICEINFO, EntryList);
        uint32_t n = 0;
        for (uint32_t i = 0; i < total && n < capacity; ++i) {
            EXT_DEVICEDATAENTRY e;
            std::memcpy(&e, sum->response_buffer + size_t(i) * sizeof e, sizeof e);
            DEVICEINFOENTRY u;
            unsigned char *const slot = list + size_t(n) * sizeof u;
            std::memcpy(&u, slot, sizeof u);
            std::memcpy(u.NodeWWN, e.NodeWWN, sizeof(u.NodeWWN));
            std::memcpy(u.PortWWN, e.PortWWN, sizeof(u.PortWWN));
            std::memcpy(u.PortID, e.PortID, sizeof(u.PortID));
            u.ControlFlags = e.ControlFlags;
            u.TargetAddress.BusNumber = e.TargetAddress.Bus;
            u.TargetAddress.TargetID = e.TargetAddress.Target;
            u.TargetAddress.LUN = e.TargetAddress.Lun;
            u.DeviceFlags = e.DeviceFlags;
            u.LoopID = e.LoopID;
            u.BaseLunNumber = e.BaseLunNumber;
            vtfcapi_complete_port_id(u.PortID, e.ControlFlags, e.LoopID);
            std::memcpy(slot, &u, sizeof u);
            put_count(offsetof(DEVICEINFO, ReturnListEntryCount), ++n);
        }
        if (n < total) {
            vt_err(f.fn, "(%u): buffer too small.", h);
            return hx_done(HXPGT_BUFFER_TOO_SMALL);
        }
        return hx_done(HXPGT_NONE);
    });
}

extern "C" HX_UINT32 HXGetTargetIDMALinkSpeed(int Device, HX_UINT16 /*HbaDevPortNum*/,
                                              DESTINATIONADDRESS *pTargetAddr,
                                              HX_UINT32 *pIDMALinkSpeed)
{
    return hx_port_call({.fn = __func__,
                         .device = Device,
                         .stale_code = HXPGT_DEV_NOT_FOUND,
                         .args_ok = pTargetAddr != nullptr && pIDMALinkSpeed != nullptr},
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        if (HX_UINT32 refused = idma_refusal(f, pdb, *pTargetAddr))
            return hx_done(refused);
        vt_update_port_param_data p;
        std::memset(&p, 0, sizeof p);
        std::memcpy(p.FCScsiAddr.WWPN, pTargetAddr->AddressUsing.PortWWN, sizeof(p.FCScsiAddr.WWPN));
        const vt_drv_status st = vtfcapi_port_param(pdb, &p, sizeof p);
        if (st != EXT_STATUS_OK) {
            vt_err(f.fn, "(%u): vmkMgmt callback failed. status=%u", hx_shown(f),
                   static_cast<uint32_t>(st));
            return hx_done(hx_translate(static_cast<uint32_t>(st)));
        }
        // A value that is no speed code means nothing to the caller.
        if (is_speed_code(p.Speed))
            *pIDMALinkSpeed = p.Speed;
        return hx_done(HXPGT_NONE);
    });
}

extern "C" HX_UINT32 HXSetTargetIDMALinkSpeed(int Device, HX_UINT16 /*HbaDevPortNum*/,
                                              HX_UINT32 Mode, DESTINATIONADDRESS *pTargetAddr,
                                              HX_UINT32 iDMALinkSpeed)
{
    return hx_port_call({.fn = __func__,
                         .device = Device,
                         .stale_code = HXPGT_DEV_NOT_FOUND,
                         .args_ok = pTargetAddr != nullptr},
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        if (HX_UINT32 refused = idma_refusal(f, pdb, *pTargetAddr))
            return hx_done(refused);
        if (!is_speed_code(iDMALinkSpeed)) {
            vt_err(f.fn, "(%u): Unsupported Speed=%x", hx_shown(f), iDMALinkSpeed);
            return hx_done(HXPGT_INVALID_PARAMETER);
        }
        vt_update_port_param_data p;
        std::memset(&p, 0, sizeof p);
        std::memcpy(p.FCScsiAddr.WWPN, pTargetAddr->AddressUsing.PortWWN, sizeof(p.FCScsiAddr.WWPN));
        p.Mode = static_cast<uint16_t>(Mode & 0xFFFF);
        p.Speed = static_cast<uint16_t>(iDMALinkSpeed);
        const vt_drv_status st = vtfcapi_port_param(pdb, &p, sizeof p);
        if (st != EXT_STATUS_OK) {
            vt_err(f.fn, "(%u): vmkMgmt callback failed. status=%u", hx_shown(f),
                   static_cast<uint32_t>(st));
            return hx_done(hx_translate(static_cast<uint32_t>(st)));
        }
        return hx_done(HXPGT_NONE);
    });
}
