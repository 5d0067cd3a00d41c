// SCSI commands of the SNIA HBA API, to a target named by its port name:
// any CDB by SCSI address (vthba_SendScsiPassThru, internal), the canned
// INQUIRY, READ CAPACITY(10) and REPORT LUNS in their V1 and V2 forms.  The
// port name is resolved to the driver's SCSI address (bus, target, LUN)
// and the command goes through the SCSI address passthrough of the core.
//
// Sizes the caller declares are rooms, never amounts to touch: a sense
// buffer is cleared and filled over at most the 256 bytes a driver record
// carries, a response over at most what one request moves.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "hba_frame.h"
#include "hba_scsi.h"
#include "vt_log.h"
#include "vt_wrappers_port.h"

namespace {

constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kReadCapacity10 = 0x25;
constexpr uint8_t kReportLuns = 0xA0;
constexpr uint8_t kFlatSpace = 0x40; // address method 1 in byte 0 of an FCP LUN

uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

uint32_t sense_room(uint32_t declared) { return min_u32(declared, VT_HBA_SENSE_ROOM); }

struct heap_free {
    void operator()(void *p) const { std::free(p); }
};
using heap_bytes = std::unique_ptr<uint8_t, heap_free>;
heap_bytes zeroed_bytes(size_t n) { return heap_bytes(static_cast<uint8_t *>(std::calloc(1, n))); }

void inquiry_cdb_v1(uint8_t (&cdb)[6], HBA_UINT8 EVPD, HBA_UINT32 PageCode, HBA_UINT32 size)
{
    std::memset(cdb, 0, sizeof cdb);
    cdb[0] = kInquiry;
    cdb[1] = EVPD & 1;
    cdb[2] = (EVPD & 1) != 0 ? static_cast<uint8_t>(PageCode & 0xFF) : 0;
    cdb[4] = static_cast<uint8_t>(size < 256 ? size : 255);
}

void read_capacity_cdb(uint8_t (&cdb)[10], uint16_t lun)
{
    std::memset(cdb, 0, sizeof cdb);
    cdb[0] = kReadCapacity10;
    cdb[1] = static_cast<uint8_t>((lun << 5) & 0xFF);
}

void report_luns_cdb(uint8_t (&cdb)[12], HBA_UINT32 size)
{
    std::memset(cdb, 0, sizeof cdb);
    cdb[0] = kReportLuns;
    cdb[6] = static_cast<uint8_t>(size >> 24);
    cdb[7] = static_cast<uint8_t>(size >> 16);
    cdb[8] = static_cast<uint8_t>(size >> 8);
    cdb[9] = static_cast<uint8_t>(size);
}

// A buffer and the room declared for it: a room without a buffer is a
// careless caller's, refused before anything is sent.
bool buffer_ok(const void *buf, HBA_UINT32 room) { return buf != nullptr || room == 0; }

// What a V2 command reports back, as the V2 INQUIRY does: the bytes
// received, the SCSI status byte, and the sense bytes.
struct v2_report {
    HBA_UINT32 *resp_size;
    HBA_UINT8 *scsi_status;
    HBA_UINT32 *sense_size;
};

// Sends one V2 command with the caller's buffers (a null sense buffer has
// no room) and reports on it.  Sense bytes are those copied with CHECK
// CONDITION; with any other answer none arrived and 0 is reported (not the
// room the caller declared).
vt_drv_status send_v2(vt_priv_db *pdb, const EXT_SCSI_ADDR &addr, const uint8_t *cdb,
                      uint32_t cdb_len, void *pRsp, uint8_t *pSense, uint32_t sense_declared,
                      const v2_report &rep)
{
    uint32_t resp_size = *rep.resp_size;
    uint32_t room = pSense != nullptr ? sense_room(sense_declared) : 0;
    uint32_t sense_size = room;
    uint8_t scsi_status = 0;
    const vt_drv_status st = vtfcapi_send_scsipt_n(pdb, &addr, cdb, cdb_len, nullptr, 0, pRsp,
                                                   &resp_size, pSense, &sense_size, &scsi_status);
    const bool sensed = st == EXT_STATUS_SCSI_STATUS && (scsi_status & EXT_DSTATUS_CHECK_CONDITION);
    *rep.resp_size = pRsp != nullptr ? resp_size : 0;
    *rep.scsi_status = scsi_status;
    *rep.sense_size = sensed ? min_u32(sense_size, room) : 0;
    return st;
}

} // namespace

HBA_STATUS vt_hba_resolve(const char *fn, HBA_HANDLE Device, vt_priv_db *pdb, const HBA_WWN &wwpn,
                          EXT_SCSI_ADDR *addr)
{
    std::memset(addr, 0, sizeof *addr);
    const vt_drv_status st = vtfcapi_wwpn_to_scsiaddr(pdb, wwpn.wwn, sizeof wwpn.wwn, addr);
    if (st == EXT_STATUS_OK)
        return HBA_STATUS_OK;
    vt_err(fn, "(%u): wwpn to scsiaddr failed. status=%u", Device, static_cast<uint32_t>(st));
    // A target the driver does not know is a bad port name, not a bad
    // index: the caller named it by WWN.
    if (st == EXT_STATUS_DEV_NOT_FOUND)
        return HBA_STATUS_ERROR_ILLEGAL_WWN;
    return hba_failure(st);
}

uint16_t vt_hba_lun_of(HBA_UINT64 fcLUN)
{
    uint8_t b[8];
    std::memcpy(b, &fcLUN, sizeof b);
    if ((b[0] & kFlatSpace) != 0)
        return static_cast<uint16_t>(b[0] << 8 | b[1]);
    return b[1];
}

namespace {

// The frame's lines and checks for a call made on a port already held (by
// the outer call), without a second look-up; the exported call (held ==
// null) runs in the frame itself.
template <typename Body> HBA_STATUS run(const hba_frame &f, vt_priv_db *held, Body &&body)
{
    if (held == nullptr)
        return hba_port_call(f, body);
    const uint64_t h = hba_shown(f);
    if (f.entry_count <= 0)
        vt_trace(f.fn, "(%u%s", h, f.entered);
    else if (f.entry_count == 1)
        vt_trace(f.fn, "(%u%s%u", h, f.entered, f.entry_args[0]);
    else
        vt_trace(f.fn, "(%u%s%u%s%u", h, f.entered, f.entry_args[0], f.entry_mid,
                 f.entry_args[1]);
    if (!f.args_ok) {
        vt_err(f.fn, "(%u): Invalid parameter.", h);
        return HBA_STATUS_ERROR_ARG;
    }
    return hba_leave(f, body(f, held));
}

// ------------------------------------------------------------ passthrough

// vthba_SendScsiPassThru; `received` (when given) gets the bytes read.
HBA_STATUS passthru(vt_priv_db *held, HBA_HANDLE Device, EXT_SCSI_ADDR scsi_addr,
                    const HBA_UINT8 *pCdbBuf, HBA_UINT32 ValidCdbLen, void *pReqBuf,
                    HBA_UINT32 ReqBufSize, void *pRespBuf, const HBA_UINT32 *RespBufSize,
                    HBA_UINT8 *pSenseBuf, HBA_UINT32 SenseBufSize, uint32_t *received)
{
    if (received)
        *received = 0;
    const hba_frame fr{
        .fn = "vthba_SendScsiPassThru",
        .handle = Device,
        .args_ok = (pCdbBuf != nullptr || ValidCdbLen == 0) &&
                   (pRespBuf == nullptr || RespBufSize != nullptr) &&
                   (pRespBuf != nullptr || RespBufSize == nullptr || *RespBufSize == 0) &&
                   buffer_ok(pReqBuf, ReqBufSize) && buffer_ok(pSenseBuf, SenseBufSize),
        .entered = ") entered. Tgt=",
        .entry_count = 2,
        .entry_args = {scsi_addr.Target, scsi_addr.Lun},
        .entry_mid = " LUN=",
    };
    return run(fr, held, [&](const hba_frame &f, vt_priv_db *pdb) {
        const uint64_t h = hba_shown(f);
        if (ValidCdbLen > EXT_DEF_SCSI_PASSTHRU_CDB_LENGTH) {
            vt_err(f.fn, "(%u): invalid cdb length=%u", h, ValidCdbLen);
            return hba_done(HBA_STATUS_ERROR);
        }
        uint32_t sense_size = pSenseBuf != nullptr ? sense_room(SenseBufSize) : 0;
        if (sense_size != 0)
            std::memset(pSenseBuf, 0, sense_size);
        if (pReqBuf == nullptr && pRespBuf == nullptr) {
            vt_err(f.fn, "(%u): Invalid direction. No valid buffer pointers.", h);
            return hba_done(HBA_STATUS_ERROR);
        }
        // The caller's size is read, never written back: this function
        // does not report the bytes received.
        uint32_t resp_size = pRespBuf != nullptr ? *RespBufSize : 0;
        uint8_t scsi_status = 0;
        const vt_drv_status st =
            vtfcapi_send_scsipt_n(pdb, &scsi_addr, pCdbBuf, ValidCdbLen, pReqBuf, ReqBufSize,
                                  pRespBuf, &resp_size, pSenseBuf, &sense_size, &scsi_status);
        if (received && pRespBuf != nullptr)
            *received = resp_size;
        if (hba_answered(st))
            return hba_done(HBA_STATUS_OK);
        vt_err(f.fn, "(%u): scsi passthru failed. status=%u scsi_status=%u", h,
               static_cast<uint32_t>(st), scsi_status);
        return hba_done(hba_failure(st, scsi_status));
    });
}

// ------------------------------------------------------------ V1 commands

// INQUIRY and READ CAPACITY: the LUN comes from the FCP LUN.
HBA_STATUS lun_command(const hba_frame &f, vt_priv_db *pdb, const HBA_WWN &PortWWN,
                       HBA_UINT64 fcLUN, bool inquiry, HBA_UINT8 EVPD, HBA_UINT32 PageCode,
                       void *pRspBuffer, HBA_UINT32 RspBufferSize, void *pSenseBuffer,
                       HBA_UINT32 SenseBufferSize)
{
    const uint64_t h = hba_shown(f);
    EXT_SCSI_ADDR addr;
    const HBA_STATUS resolved = vt_hba_resolve(f.fn, f.handle, pdb, PortWWN, &addr);
    if (resolved != HBA_STATUS_OK)
        return resolved;
    addr.Lun = vt_hba_lun_of(fcLUN);
    uint8_t cdb[10];
    uint32_t cdb_len;
    if (inquiry) {
        uint8_t inq[6];
        inquiry_cdb_v1(inq, EVPD, PageCode, RspBufferSize);
        std::memcpy(cdb, inq, sizeof inq);
        cdb_len = sizeof inq;
    } else {
        read_capacity_cdb(cdb, addr.Lun);
        cdb_len = sizeof cdb;
    }
    if (vt_log_on(VT_LOG_ERROR))
        vtfcapi_dbg_dump(": before SendScsiPassThru callback. CDB=", cdb, 8, cdb_len);
    uint32_t received = 0;
    const HBA_STATUS rc = passthru(pdb, f.handle, addr, cdb, cdb_len, nullptr, 0, pRspBuffer,
                                   &RspBufferSize, static_cast<HBA_UINT8 *>(pSenseBuffer),
                                   SenseBufferSize, &received);
    if (vt_log_on(VT_LOG_ERROR))
        vtfcapi_dbg_dump(": after SendScsiPassThru callback. RspBuffer=", pRspBuffer, 8, received);
    if (rc != HBA_STATUS_OK)
        vt_err(f.fn, "(%u): send scsi passthru failed. status=%u", h, rc);
    return rc;
}

HBA_STATUS report_luns(vt_priv_db *held, HBA_HANDLE Device, const HBA_WWN &PortWWN,
                       void *pRspBuffer, HBA_UINT32 RspBufferSize, void *pSenseBuffer,
                       HBA_UINT32 SenseBufferSize, uint32_t *received)
{
    if (received)
        *received = 0;
    const hba_frame fr{
        .fn = "vthba_SendReportLUNs",
        .handle = Device,
        .args_ok = buffer_ok(pRspBuffer, RspBufferSize) && buffer_ok(pSenseBuffer, SenseBufferSize),
    };
    return run(fr, held, [&](const hba_frame &f, vt_priv_db *pdb) {
        const uint64_t h = hba_shown(f);
        EXT_SCSI_ADDR addr;
        const HBA_STATUS resolved = vt_hba_resolve(f.fn, f.handle, pdb, PortWWN, &addr);
        if (resolved != HBA_STATUS_OK)
            return hba_stop(resolved);
        heap_bytes sense = zeroed_bytes(VT_HBA_SENSE_ROOM);
        if (!sense) {
            vt_err(f.fn, "(%u): no memory for sense data", h);
            return hba_stop(HBA_STATUS_ERROR);
        }
        const uint32_t room = pSenseBuffer != nullptr ? sense_room(SenseBufferSize) : 0;
        uint8_t cdb[12];
        report_luns_cdb(cdb, RspBufferSize);
        const HBA_STATUS rc = passthru(pdb, f.handle, addr, cdb, sizeof cdb, nullptr, 0,
                                       pRspBuffer, &RspBufferSize, sense.get(), room, received);
        if (rc == HBA_STATUS_OK) {
            if (room != 0)
                std::memset(pSenseBuffer, 0, room);
            return hba_done(HBA_STATUS_OK);
        }
        // Whatever the passthrough said (a CHECK CONDITION included), the
        // list did not come: the sense data goes back to the caller.
        vt_err(f.fn, "(%u): send scsi passthru failed. status=%u", h, rc);
        if (room != 0)
            std::memcpy(pSenseBuffer, sense.get(), room);
        return hba_stop(HBA_STATUS_ERROR);
    });
}

// ------------------------------------------------------------ V2 commands

// The checks every V2 command makes before anything else: the size and
// status pointers are the caller's to give, and a buffer is needed where
// its room is not 0.
bool v2_args_ok(const void *pRspBuffer, const HBA_UINT32 *pRspBufferSize,
                const HBA_UINT8 *pScsiStatus, const void *pSenseBuffer,
                const HBA_UINT32 *pSenseBufferSize)
{
    return pRspBufferSize != nullptr && pScsiStatus != nullptr && pSenseBufferSize != nullptr &&
           buffer_ok(pRspBuffer, *pRspBufferSize) && buffer_ok(pSenseBuffer, *pSenseBufferSize);
}

} // namespace

HBA_STATUS vt_hba_report_luns(HBA_HANDLE Device, vt_priv_db *pdb, const HBA_WWN &PortWWN,
                              void *pRspBuffer, HBA_UINT32 RspBufferSize, void *pSenseBuffer,
                              HBA_UINT32 SenseBufferSize, uint32_t *received)
{
    return report_luns(pdb, Device, PortWWN, pRspBuffer, RspBufferSize, pSenseBuffer,
                       SenseBufferSize, received);
}

// ------------------------------------------------------------ entry points

extern "C" HBA_STATUS vthba_SendScsiPassThru(HBA_HANDLE Device, EXT_SCSI_ADDR scsi_addr,
                                             HBA_UINT8 *pCdbBuf, HBA_UINT32 ValidCdbLen,
                                             void *pReqBuf, HBA_UINT32 ReqBufSize,
                                             void *pRespBuf, HBA_UINT32 *RespBufSize,
                                             HBA_UINT8 *pSenseBuf, HBA_UINT32 SenseBufSize)
{
    return passthru(nullptr, Device, scsi_addr, pCdbBuf, ValidCdbLen, pReqBuf, ReqBufSize,
                    pRespBuf, RespBufSize, pSenseBuf, SenseBufSize, nullptr);
}

extern "C" HBA_STATUS vthba_SendScsiInquiry(HBA_HANDLE Device, HBA_WWN PortWWN, HBA_UINT64 fcLUN,
                                            HBA_UINT8 EVPD, HBA_UINT32 PageCode,
                                            void *pRspBuffer, HBA_UINT32 RspBufferSize,
                                            void *pSenseBuffer, HBA_UINT32 SenseBufferSize)
{
    return hba_port_call(
        {.fn = __func__,
         .handle = Device,
         .args_ok = buffer_ok(pRspBuffer, RspBufferSize) &&
                    buffer_ok(pSenseBuffer, SenseBufferSize),
         .entered = "): entered. Lun=",
         .entry_count = 1,
         .entry_args = {static_cast<uint64_t>(fcLUN), 0}},
        [&](const hba_frame &f, vt_priv_db *pdb) {
            const HBA_STATUS rc = lun_command(f, pdb, PortWWN, fcLUN, true, EVPD, PageCode,
                                              pRspBuffer, RspBufferSize, pSenseBuffer,
                                              SenseBufferSize);
            return hba_done(rc);
        });
}

extern "C" HBA_STATUS vthba_SendReadCapacity(HBA_HANDLE Device, HBA_WWN portWWN, HBA_UINT64 fcLUN,
                                             void *pRspBuffer, HBA_UINT32 RspBufferSize,
                                             void *pSenseBuffer, HBA_UINT32 SenseBufferSize)
{
    return hba_port_call({.fn = __func__,
                          .handle = Device,
                          .args_ok = buffer_ok(pRspBuffer, RspBufferSize) &&
                                     buffer_ok(pSenseBuffer, SenseBufferSize)},
                         [&](const hba_frame &f, vt_priv_db *pdb) {
        const HBA_STATUS rc = lun_command(f, pdb, portWWN, fcLUN, false, 0, 0, pRspBuffer,
                                          RspBufferSize, pSenseBuffer, SenseBufferSize);
        return hba_done(rc);
    });
}

extern "C" HBA_STATUS vthba_SendReportLUNs(HBA_HANDLE Device, HBA_WWN portWWN, void *pRspBuffer,
                                           HBA_UINT32 RspBufferSize, void *pSenseBuffer,
                                           HBA_UINT32 SenseBufferSize)
{
    return report_luns(nullptr, Device, portWWN, pRspBuffer, RspBufferSize, pSenseBuffer,
                       SenseBufferSize, nullptr);
}

extern "C" HBA_STATUS vthba_ScsiInquiryV2(HBA_HANDLE Device, HBA_WWN /*hbaPortWWN*/,
                                          HBA_WWN discoveredPortWWN, HBA_UINT64 fcLUN,
                                          HBA_UINT8 CDB_Byte1, HBA_UINT8 CDB_Byte2,
                                          void *pRspBuffer, HBA_UINT32 *pRspBufferSize,
                                          HBA_UINT8 *pScsiStatus, void *pSenseBuffer,
                                          HBA_UINT32 *pSenseBufferSize)
{
    return hba_port_call(
        {.fn = __func__,
         .handle = Device,
         .args_ok = v2_args_ok(pRspBuffer, pRspBufferSize, pScsiStatus, pSenseBuffer,
                               pSenseBufferSize)},
        [&](const hba_frame &f, vt_priv_db *pdb) {
            EXT_SCSI_ADDR addr;
            const HBA_STATUS resolved =
                vt_hba_resolve(f.fn, f.handle, pdb, discoveredPortWWN, &addr);
            if (resolved != HBA_STATUS_OK)
                return hba_stop(resolved);
            addr.Lun = vt_hba_lun_of(fcLUN);
            const HBA_UINT32 size = *pRspBufferSize;
            const uint8_t cdb[6] = {kInquiry, CDB_Byte1, CDB_Byte2, 0,
                                    static_cast<uint8_t>(size < 256 ? size : 255), 0};
            const vt_drv_status st = send_v2(pdb, addr, cdb, sizeof cdb, pRspBuffer,
                                             static_cast<uint8_t *>(pSenseBuffer),
                                             *pSenseBufferSize,
                                             {pRspBufferSize, pScsiStatus, pSenseBufferSize});
            if (hba_answered(st))
                return hba_done(HBA_STATUS_OK);
            vt_err(f.fn, "(%u): send scsi passthru failed. status=%u", hba_shown(f),
                   static_cast<uint32_t>(st));
            return hba_done(hba_failure(st, *pScsiStatus));
        });
}

// V2 READ CAPACITY and REPORT LUNS report the SCSI status, the bytes
// received and the sense bytes as the V2 INQUIRY does: a V2 caller reads
// them after every command, and sizes left as the caller set them would
// read as data that never came.  Their result stays HBA_STATUS_ERROR for
// any failure.
extern "C" HBA_STATUS vthba_ScsiReadCapacityV2(HBA_HANDLE Device, HBA_WWN /*hbaPortWWN*/,
                                               HBA_WWN discoveredPortWWN, HBA_UINT64 fcLUN,
                                               void *pRspBuffer, HBA_UINT32 *pRspBufferSize,
                                               HBA_UINT8 *pScsiStatus, void *pSenseBuffer,
                                               HBA_UINT32 *pSenseBufferSize)
{
    return hba_port_call(
        {.fn = __func__,
         .handle = Device,
         .args_ok = v2_args_ok(pRspBuffer, pRspBufferSize, pScsiStatus, pSenseBuffer,
                               pSenseBufferSize),
         .exiting = "): exiting.",
         .exit_code = false},
        [&](const hba_frame &f, vt_priv_db *pdb) {
            EXT_SCSI_ADDR addr;
            const HBA_STATUS resolved =
                vt_hba_resolve(f.fn, f.handle, pdb, discoveredPortWWN, &addr);
            if (resolved != HBA_STATUS_OK)
                return hba_stop(resolved);
            addr.Lun = vt_hba_lun_of(fcLUN);
            uint8_t cdb[10];
            read_capacity_cdb(cdb, addr.Lun);
            const vt_drv_status st = send_v2(pdb, addr, cdb, sizeof cdb, pRspBuffer,
                                             static_cast<uint8_t *>(pSenseBuffer),
                                             *pSenseBufferSize,
                                             {pRspBufferSize, pScsiStatus, pSenseBufferSize});
            if (hba_answered(st))
                return hba_done(HBA_STATUS_OK);
            vt_err(f.fn, "(%u): send scsi passthru failed. status=%u", hba_shown(f),
                   static_cast<uint32_t>(st));
            return hba_stop(HBA_STATUS_ERROR);
        });
}

extern "C" HBA_STATUS vthba_ScsiReportLUNsV2(HBA_HANDLE Device, HBA_WWN /*hbaPortWWN*/,
                                             HBA_WWN discoveredPortWWN, void *pRespBuffer,
                                             HBA_UINT32 *pRespBufferSize, HBA_UINT8 *pScsiStatus,
                                             void *pSenseBuffer, HBA_UINT32 *pSenseBufferSize)
{
    return hba_port_call(
        {.fn = __func__,
         .handle = Device,
         .args_ok = v2_args_ok(pRespBuffer, pRespBufferSize, pScsiStatus, pSenseBuffer,
                               pSenseBufferSize),
         .exiting = "): exiting.",
         .exit_code = false},
        [&](const hba_frame &f, vt_priv_db *pdb) {
            const uint64_t h = hba_shown(f);
            const HBA_UINT32 sense_declared = *pSenseBufferSize; // read once
            EXT_SCSI_ADDR addr;
            const HBA_STATUS resolved =
                vt_hba_resolve(f.fn, f.handle, pdb, discoveredPortWWN, &addr);
            if (resolved != HBA_STATUS_OK)
                return hba_stop(resolved);
            heap_bytes sense = zeroed_bytes(VT_HBA_SENSE_ROOM);
            if (!sense) {
                vt_err(f.fn, "(%u): no memory for sense data.", h);
                return hba_stop(HBA_STATUS_ERROR);
            }
            const uint32_t room = pSenseBuffer != nullptr ? sense_room(sense_declared) : 0;
            uint8_t cdb[12];
            report_luns_cdb(cdb, *pRespBufferSize);
            const vt_drv_status st = send_v2(pdb, addr, cdb, sizeof cdb, pRespBuffer, sense.get(),
                                             room, {pRespBufferSize, pScsiStatus, pSenseBufferSize});
            if (hba_answered(st)) {
                if (room != 0)
                    std::memset(pSenseBuffer, 0, room);
                return hba_done(HBA_STATUS_OK);
            }
            vt_err(f.fn, "(%u): send scsi passthru failed. status=%u", h,
                   static_cast<uint32_t>(st));
            if (room != 0)
                std::memcpy(pSenseBuffer, sense.get(), room);
            return hba_stop(HBA_STATUS_ERROR);
        });
}
