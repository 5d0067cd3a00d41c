// SCSI passthrough of the vendor API: any CDB by the driver's SCSI address
// (bus 0, target, LUN) or by port name and LUN, and the canned INQUIRY,
// READ CAPACITY(10) and REPORT LUNS of both addressing styles.  A target
// that refuses REPORT LUNS has its LUNs 0 to 255 probed and the list built
// here.
//
// The canned commands and the LUN probes are calls of the passthrough
// functions made on the port the outer call already holds: they write the
// lines of the function they call, and a close of the device meanwhile
// does not end them half way (the port stays the outer call's).
#include <cstdlib>
#include <cstring>
#include <memory>

#include "hx_frame.h"
#include "hxapi.h"
#include "vt_log.h"
#include "vt_wrappers_port.h"

namespace {

constexpr uint32_t kSenseRoom = MAX_SENSE_LEN; // the local sense buffers
constexpr uint32_t kLunsProbed = 256;           // LUNs 0..255
constexpr uint32_t kPresenceMap = 4096;

constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kReadCapacity10 = 0x25;
constexpr uint8_t kReportLuns = 0xA0;
constexpr uint8_t kFixedCurrentSense = 0x70; // response code of fixed-format current sense
constexpr uint8_t kSenseKeyMask = 0x0F;
constexpr uint8_t kIllegalRequest = 0x05;
constexpr uint8_t kLunNotConnected = 0x20; // peripheral qualifier 1
constexpr uint8_t kLunNotSupported = 0x7F; // qualifier 3, no device type

bool completed(vt_drv_status st)
{
    return st == EXT_STATUS_OK || st == EXT_STATUS_DATA_OVERRUN || st == EXT_STATUS_DATA_UNDERRUN;
}

uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

struct heap_free {
    void operator()(void *p) const { std::free(p); }
};
using heap_bytes = std::unique_ptr<uint8_t, heap_free>;
heap_bytes zeroed_bytes(size_t n) { return heap_bytes(static_cast<uint8_t *>(std::calloc(1, n))); }

// A call inside another on the port that call holds: the entry and exit
// lines and the argument check of the frame, without a second look-up.
template <typename Body> HX_UINT32 held_call(const hx_frame &f, vt_priv_db *pdb, Body &&body)
{
    vt_trace(f.fn, "(%u): entered.", hx_shown(f));
    if (!f.args_ok) {
        vt_err(f.fn, "(%u): Invalid parameter.", hx_shown(f));
        return HXPGT_INVALID_PARAMETER;
    }
    return hx_leave(f, body(f, pdb));
}

// The exported call (held == null: the frame looks the handle up and holds
// the port) or one made on a port already held.
template <typename Body> HX_UINT32 run(const hx_frame &f, vt_priv_db *held, Body &&body)
{
    if (held == nullptr)
        return hx_port_call(f, body);
    return held_call(f, held, body);
}

hx_frame scsi_frame(const char *fn, int device, bool args_ok)
{
    return {.fn = fn, .device = device, .stale_code = HXPGT_INVALID_HANDLE, .args_ok = args_ok};
}

// ------------------------------------------------------------ passthrough

HX_UINT32 passthru(vt_priv_db *held, int Device, PTARGETINFORMATION pTargetInfo,
                   const HX_UINT8 *pCdbBuf, HX_UINT32 ValidCdbLen, void *pReqBuf,
                   HX_UINT32 ReqBufSize, void *pRespBuf, HX_UINT32 RespBufSize,
                   HX_UINT8 *pSenseBuf, HX_UINT32 SenseBufSize)
{
    const hx_frame fr =
        scsi_frame("HXSendScsiPassThru", Device, pTargetInfo != nullptr && pCdbBuf != nullptr);
    return run(fr, held, [&](const hx_frame &f, vt_priv_db *pdb) {
        const uint64_t h = hx_shown(f);
        if (ValidCdbLen > EXT_DEF_SCSI_PASSTHRU_CDB_LENGTH) {
            vt_err(f.fn, "(%u): invalid cdb length=%u", h, ValidCdbLen);
            return hx_done(HXPGT_INVALID_PARAMETER);
        }
        // One data direction, and this function always moves data: both
        // refused before the caller's sense buffer is touched.
        if ((pReqBuf == nullptr) == (pRespBuf == nullptr)) {
            vt_err(f.fn, "(%u): Invalid direction. No valid buffer pointers.", h);
            return hx_done(HXPGT_INVALID_PARAMETER);
        }
        uint32_t sense_size = pSenseBuf != nullptr ? SenseBufSize : 0;
        if (sense_size != 0)
            std::memset(pSenseBuf, 0, sense_size);
        const EXT_SCSI_ADDR addr{0, pTargetInfo->TargetID, pTargetInfo->LUN};
        uint32_t resp_size = RespBufSize;
        uint8_t scsi_stat = 0;
        const vt_drv_status st =
            vtfcapi_send_scsipt_n(pdb, &addr, pCdbBuf, ValidCdbLen, pReqBuf, ReqBufSize, pRespBuf,
                                  &resp_size, pSenseBuf, &sense_size, &scsi_stat);
        if (completed(st))
            return hx_done(HXPGT_NONE);
        return hx_done(HXXlateHXPErr(static_cast<HX_UINT32>(st), scsi_stat));
    });
}

HX_UINT32 passthru_fc(vt_priv_db *held, int Device, PDESTINATIONADDRESS pDestAddr,
                      const HX_UINT8 *pCdbBuf, HX_UINT32 ValidCdbLen, void *pReqBuf,
                      HX_UINT32 ReqBufSize, void *pRespBuf, HX_UINT32 RespBufSize,
                      HX_UINT8 *pSenseBuf, HX_UINT32 SenseBufSize)
{
    const hx_frame fr =
        scsi_frame("HXSendScsiPassThruFC", Device, pDestAddr != nullptr && pCdbBuf != nullptr);
    return run(fr, held, [&](const hx_frame &f, vt_priv_db *pdb) {
        const uint64_t h = hx_shown(f);
        if (ValidCdbLen > EXT_DEF_SCSI_PASSTHRU_CDB_LENGTH) {
            vt_err(f.fn, "(%u): Invalid cdb length=%u", h, ValidCdbLen);
            return hx_done(HXPGT_INVALID_PARAMETER);
        }
        if (pDestAddr->AddressType != HXPGT_ADDRESSTYPE_PORT) {
            vt_err(f.fn, "(%u): Unsupported WW Address Type=%u", h, pDestAddr->AddressType);
            return hx_done(HXPGT_INVALID_PARAMETER);
        }
        EXT_FC_SCSI_ADDR addr{};
        std::memcpy(addr.WWPN, pDestAddr->AddressUsing.PortWWN, sizeof(addr.WWPN));
        addr.Lun = pDestAddr->LunNumber;
        // The core takes a sense buffer always: without one of the caller's
        // it gets one with no room, and no sense comes back.
        uint8_t no_sense[1] = {0};
        uint8_t *sense = pSenseBuf != nullptr ? pSenseBuf : no_sense;
        uint32_t sense_size = pSenseBuf != nullptr ? SenseBufSize : 0;
        uint32_t scsi_stat = 0;
        const vt_drv_status st =
            vtfcapi_send_fc_scsipt_n(pdb, &addr, pCdbBuf, ValidCdbLen, pReqBuf, ReqBufSize,
                                     pRespBuf, RespBufSize, sense, &sense_size, &scsi_stat);
        if (completed(st))
            return hx_done(HXPGT_NONE);
        vt_err(f.fn, "(%u): vmkMgmt callback failed. status=%u", h, static_cast<uint32_t>(st));
        return hx_done(HXXlateHXPErr(static_cast<HX_UINT32>(st), scsi_stat));
    });
}

// ------------------------------------------------------------ canned commands

// The caller's address record, by target information or by port name: the
// record the canned commands and the probes go through.
struct lun_address {
    bool by_port_name;
    PTARGETINFORMATION ti;   // by target information, or
    PDESTINATIONADDRESS da;  // by port name
    bool given() const { return by_port_name ? da != nullptr : ti != nullptr; }
    void set_lun(uint16_t lun) const
    {
        if (by_port_name)
            da->LunNumber = lun;
        else
            ti->LUN = lun;
    }
};

// A CDB that reads into pResp, through the passthrough of the address's
// style on the port already held.
HX_UINT32 send_read_cdb(vt_priv_db *pdb, int device, const lun_address &addr, const uint8_t *cdb,
                        HX_UINT32 cdb_len, void *pResp, HX_UINT32 RespSize, HX_UINT8 *pSense,
                        HX_UINT32 SenseSize)
{
    if (addr.by_port_name)
        return passthru_fc(pdb, device, addr.da, cdb, cdb_len, nullptr, 0, pResp, RespSize, pSense,
                           SenseSize);
    return passthru(pdb, device, addr.ti, cdb, cdb_len, nullptr, 0, pResp, RespSize, pSense,
                    SenseSize);
}

// ------------------------------------------------------------ INQUIRY

HX_UINT32 inquiry(vt_priv_db *held, int Device, const lun_address &addr, void *pResp,
                  HX_UINT32 RespSize, void *pSense, HX_UINT32 SenseSize)
{
    const hx_frame fr =
        scsi_frame(addr.by_port_name ? "HXSendScsiInquiryCmdFC" : "HXSendScsiInquiryCmd", Device,
                   addr.given() && pResp != nullptr);
    return run(fr, held, [&](const hx_frame &f, vt_priv_db *pdb) {
        uint8_t cdb[6] = {kInquiry};
        cdb[4] = static_cast<uint8_t>(RespSize < 256 ? RespSize : 255);
        return hx_done(send_read_cdb(pdb, f.device, addr, cdb, sizeof cdb, pResp, RespSize,
                                     static_cast<HX_UINT8 *>(pSense), SenseSize));
    });
}

// ------------------------------------------------------------ READ CAPACITY

HX_UINT32 read_capacity(vt_priv_db *held, int Device, PTARGETINFORMATION pTargetInfo, void *pResp,
                        HX_UINT32 RespSize, void *pSense, HX_UINT32 SenseSize)
{
    const hx_frame fr = scsi_frame("HXSendScsiReadCapacityCmd", Device,
                                   pTargetInfo != nullptr && pResp != nullptr);
    return run(fr, held, [&](const hx_frame &f, vt_priv_db *pdb) {
        heap_bytes sense = zeroed_bytes(kSenseRoom);
        if (!sense) {
            vt_err(f.fn, "(%u): mem alloc failed.", hx_shown(f));
            return hx_stop(HXPGT_OUT_OF_MEMORY);
        }
        const uint8_t cdb[10] = {kReadCapacity10};
        const HX_UINT32 rc = passthru(pdb, f.device, pTargetInfo, cdb, sizeof cdb, nullptr, 0,
                                      pResp, RespSize, sense.get(), kSenseRoom);
        // The sense goes back whatever the result (zeros when the target
        // sent none).
        if (pSense != nullptr && SenseSize != 0) {
            const uint32_t n = min_u32(SenseSize, kSenseRoom);
            std::memcpy(pSense, sense.get(), n);
            if (vt_log_on(VT_LOG_ERROR)) {
                vt_err(f.fn, ": dump sense buf");
                vtfcapi_dbg_dump("", sense.get(), 8, n);
            }
        }
        return hx_done(rc);
    });
}

HX_UINT32 read_capacity_fc(vt_priv_db *held, int Device, PDESTINATIONADDRESS pDestAddr,
                           void *pResp, HX_UINT32 RespSize, void *pSense, HX_UINT32 SenseSize)
{
    const hx_frame fr = scsi_frame("HXSendScsiReadCapacityCmdFC", Device,
                                   pDestAddr != nullptr && pResp != nullptr);
    return run(fr, held, [&](const hx_frame &f, vt_priv_db *pdb) {
        const uint8_t cdb[10] = {kReadCapacity10};
        return hx_done(passthru_fc(pdb, f.device, pDestAddr, cdb, sizeof cdb, nullptr, 0, pResp,
                                   RespSize, static_cast<HX_UINT8 *>(pSense), SenseSize));
    });
}

// ------------------------------------------------------------ REPORT LUNS

// Fixed-format current sense with sense key ILLEGAL REQUEST: the target
// does not know REPORT LUNS.
bool refuses_report_luns(const uint8_t *sense)
{
    return sense[0] == kFixedCurrentSense && (sense[2] & kSenseKeyMask) == kIllegalRequest;
}

// Probes LUNs 0 to 255 and writes the list of those present into the
// caller's response buffer as REPORT LUNS data.  The list never goes past
// RespBufSize: its length field (as much of it as fits) gives the whole
// list's length, and entries that do not fit whole are left out, as a
// target cuts its own answer to the allocation length.  Bytes 4 to 7 of the
// header are the target's (not written).
HX_UINT32 enumerate_luns(const hx_frame &f, vt_priv_db *pdb, const lun_address &addr,
                         uint8_t *resp, HX_UINT32 resp_size, uint8_t *sense)
{
    const uint64_t h = hx_shown(f);
    heap_bytes map = zeroed_bytes(kPresenceMap);
    if (!map) {
        vt_err(f.fn, "(%u): mem alloc failed.", h);
        return HXPGT_OUT_OF_MEMORY;
    }
    uint8_t *present = map.get();
    for (uint32_t n = 0; n < kLunsProbed; ++n) {
        addr.set_lun(static_cast<uint16_t>(n));
        std::memset(sense, 0, 4);
        uint8_t cap[8] = {};
        if (!addr.by_port_name) {
            if (read_capacity(pdb, f.device, addr.ti, cap, sizeof cap, sense, kSenseRoom) == 0)
                present[n] = 1;
            continue;
        }
        uint8_t inq[36] = {};
        const HX_UINT32 r = inquiry(pdb, f.device, addr, inq, sizeof inq, sense, kSenseRoom);
        if (r == 0 && inq[0] == kLunNotConnected)
            continue;
        if (r == 0 && inq[0] == kLunNotSupported) {
            vt_trace(f.fn, "(%u): Inquiry terminate at lun=%u", h, n);
            break;
        }
        if (read_capacity_fc(pdb, f.device, addr.da, cap, sizeof cap, sense, kSenseRoom) == 0)
            present[n] = 1;
    }

    uint32_t count = 0;
    for (uint32_t n = 0; n < kLunsProbed; ++n)
        count += present[n];
    const uint32_t list_len = count * 8;
    vt_trace(f.fn, ": Lun cnt=%u", count);
    vt_trace(f.fn, ": Lun list len=%u", list_len);

    const uint8_t header[4] = {uint8_t(list_len >> 24), uint8_t(list_len >> 16),
                               uint8_t(list_len >> 8), uint8_t(list_len)};
    std::memcpy(resp, header, min_u32(resp_size, sizeof header));
    uint32_t entry = 0;
    for (uint32_t n = 0; n < kLunsProbed; ++n) {
        if (!present[n])
            continue;
        const uint64_t at = 8 + uint64_t(entry) * 8;
        if (at + 8 > resp_size) {
            vt_err(f.fn, "(%u): LUN list cut to %u entries by RespBufSize=%u", h, entry, resp_size);
            break;
        }
        uint8_t *e = resp + at;
        e[0] = static_cast<uint8_t>((n >> 8) & 0x3F); // peripheral device addressing
        e[1] = static_cast<uint8_t>(n);
        std::memset(e + 2, 0, 6);
        vt_err(f.fn, "(%u): setting entry=%u with LUN=%u", h, entry, n);
        ++entry;
    }
    return HXPGT_API_BUILT_DATA;
}

HX_UINT32 report_luns(vt_priv_db *held, int Device, const lun_address &addr, void *pRespBuf,
                      HX_UINT32 RespBufSize, void *pSense, HX_UINT32 SenseSize)
{
    const bool by_port_name = addr.by_port_name;
    const hx_frame fr =
        scsi_frame(by_port_name ? "HXSendScsiReportLunsCmdFC" : "HXSendScsiReportLunsCmd", Device,
                   addr.given() && pRespBuf != nullptr);
    return run(fr, held, [&](const hx_frame &f, vt_priv_db *pdb) {
        const uint64_t h = hx_shown(f);
        // A destination the passthrough would refuse is refused here, before
        // the caller's sense buffer gets the (empty) local one.
        if (by_port_name && addr.da->AddressType != HXPGT_ADDRESSTYPE_PORT) {
            vt_err(f.fn, "(%u): Unsupported WW Address Type=%u", h, addr.da->AddressType);
            return hx_done(HXPGT_INVALID_PARAMETER);
        }
        heap_bytes sense = zeroed_bytes(kSenseRoom);
        if (!sense) {
            vt_err(f.fn, "(%u): mem alloc failed.", h);
            return hx_stop(HXPGT_OUT_OF_MEMORY);
        }
        uint8_t cdb[12] = {kReportLuns};
        cdb[6] = static_cast<uint8_t>(RespBufSize >> 24);
        cdb[7] = static_cast<uint8_t>(RespBufSize >> 16);
        cdb[8] = static_cast<uint8_t>(RespBufSize >> 8);
        cdb[9] = static_cast<uint8_t>(RespBufSize);
        const HX_UINT32 rc = send_read_cdb(pdb, f.device, addr, cdb, sizeof cdb, pRespBuf,
                                           RespBufSize, sense.get(), kSenseRoom);
        if (pSense != nullptr && SenseSize != 0)
            std::memcpy(pSense, sense.get(), min_u32(SenseSize, kSenseRoom));
        if (refuses_report_luns(sense.get())) {
            vt_err(f.fn, "(%u): RLC failed. Enumerating.", h);
            return hx_done(enumerate_luns(f, pdb, addr, static_cast<uint8_t *>(pRespBuf),
                                          RespBufSize, sense.get()));
        }
        if (by_port_name)
            vt_trace(f.fn, "(%u): RLC executed.", h);
        else
            vt_trace(f.fn, "(%u): RLC executed..", h);
        return hx_done(rc);
    });
}

} // namespace

extern "C" HX_UINT32 HXSendScsiPassThru(int Device, PTARGETINFORMATION pTargetInfo,
                                        HX_UINT8 *pCdbBuf, HX_UINT32 ValidCdbLen, void *pReqBuf,
                                        HX_UINT32 ReqBufSize, void *pRespBuf,
                                        HX_UINT32 RespBufSize, HX_UINT8 *pSenseBuf,
                                        HX_UINT32 SenseBufSize)
{
    return passthru(nullptr, Device, pTargetInfo, pCdbBuf, ValidCdbLen, pReqBuf, ReqBufSize,
                    pRespBuf, RespBufSize, pSenseBuf, SenseBufSize);
}

extern "C" HX_UINT32 HXSendScsiPassThruFC(int Device, PDESTINATIONADDRESS pDestAddr,
                                          HX_UINT8 *pCdbBuf, HX_UINT32 ValidCdbLen,
                                          void *pReqBuf, HX_UINT32 ReqBufSize, void *pRespBuf,
                                          HX_UINT32 RespBufSize, HX_UINT8 *pSenseBuf,
                                          HX_UINT32 SenseBufSize)
{
    return passthru_fc(nullptr, Device, pDestAddr, pCdbBuf, ValidCdbLen, pReqBuf, ReqBufSize,
                       pRespBuf, RespBufSize, pSenseBuf, SenseBufSize);
}

extern "C" HX_UINT32 HXSendScsiInquiryCmd(int Device, PTARGETINFORMATION pTargetInfo,
                                          void *pResp, HX_UINT32 RespSize, void *pSense,
                                          HX_UINT32 SenseSize)
{
    return inquiry(nullptr, Device, lun_address{false, pTargetInfo, nullptr}, pResp, RespSize,
                   pSense, SenseSize);
}

extern "C" HX_UINT32 HXSendScsiInquiryCmdFC(int Device, PDESTINATIONADDRESS pDestAddr,
                                            void *pResp, HX_UINT32 RespSize, void *pSense,
                                            HX_UINT32 SenseSize)
{
    return inquiry(nullptr, Device, lun_address{true, nullptr, pDestAddr}, pResp, RespSize, pSense,
                   SenseSize);
}

extern "C" HX_UINT32 HXSendScsiReadCapacityCmd(int Device, PTARGETINFORMATION pTargetInfo,
                                               void *pResp, HX_UINT32 RespSize, void *pSense,
                                               HX_UINT32 SenseSize)
{
    return read_capacity(nullptr, Device, pTargetInfo, pResp, RespSize, pSense, SenseSize);
}

extern "C" HX_UINT32 HXSendScsiReadCapacityCmdFC(int Device, PDESTINATIONADDRESS pDestAddr,
                                                 void *pResp, HX_UINT32 RespSize, void *pSense,
                                                 HX_UINT32 SenseSize)
{
    return read_capacity_fc(nullptr, Device, pDestAddr, pResp, RespSize, pSense, SenseSize);
}

extern "C" HX_UINT32 HXSendScsiReportLunsCmd(int Device, PTARGETINFORMATION pTargetInfo,
                                             void *pRespBuf, HX_UINT32 RespBufSize, void *pSense,
                                             HX_UINT32 SenseSize)
{
    return report_luns(nullptr, Device, lun_address{false, pTargetInfo, nullptr}, pRespBuf, RespBufSize,
                       pSense, SenseSize);
}

extern "C" HX_UINT32 HXSendScsiReportLunsCmdFC(int Device, PDESTINATIONADDRESS pDestAddr,
                                               void *pRespBuf, HX_UINT32 RespBufSize,
                                               void *pSense, HX_UINT32 SenseSize)
{
    return report_luns(nullptr, Device, lun_address{true, nullptr, pDestAddr}, pRespBuf, RespBufSize,
                       pSense, SenseSize);
}
