// Vendor API port diagnostics: the port's and a remote port's counters, the
// firmware's loopback and echo test (with the firmware restart the driver
// may ask for), the firmware event trace and the firmware dump.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "hx_frame.h"
#include "hxapi.h"
#include "vt_flash_io.h"
#include "vt_log.h"
#include "vt_ports.h"
#include "vt_regions.h"
#include "vt_wrappers_diag.h"

// HXRunDiagLoopbackEx checks the caller's sizes against the API's limit but copies through the
// driver's records, so the two limits have to agree at build time.
static_assert(HXPGT_LB_MAX_BUFFER_SIZE == VT_VMKMGMT_MAX_LOOPBACK_BUFFER_SIZE, "loopback room");
// The driver's CommandSent value goes to the caller unconverted, which is right only while both
// sides use the same codes.
static_assert(HXPGT_LB_CMD_LOOPBACK == INT_DEF_LB_LOOPBACK_CMD &&
                  HXPGT_LB_CMD_ECHO == INT_DEF_LB_ECHO_CMD,
              "loopback commands");
// HXGetStatisticsFC copies AddressType into DestType without a conversion and relies on this
// equality.
static_assert(HXPGT_ADDRESSTYPE_PORT == EXT_DEF_DESTTYPE_WWPN, "address types");

namespace {

// Memory from calloc has to go back through free, not delete. No destructor runs, so T must be a
// plain C record.
template <typename T> struct heap_free {
    void operator()(T *p) const { std::free(p); }
};
template <typename T> using heap_ptr = std::unique_ptr<T, heap_free<T>>;
// Gives a zero-filled T that frees itself when its owner leaves scope. The pointer is null when
// calloc fails, so each caller tests it before use.
template <typename T> heap_ptr<T> heap_zeroed()
{
    return heap_ptr<T>(static_cast<T *>(std::calloc(1, sizeof(T))));
}

// The counters of the port (dest null) or of a remote port, into the
// caller's record by field; InterruptCount and Reserved are not written.
hx_result query_statistics(const hx_frame &f, vt_priv_db *pdb, const EXT_DEST_ADDR *dest,
                           STATISTICS *out)
{
    // The driver fills this private record first, so a failed call leaves the caller's counters as
    // they were.
    auto stats = heap_zeroed<EXT_HBA_PORT_STAT>();
    if (!stats) {
        vt_err(f.fn, "(%u): mem alloc failed.", hx_shown(f));
        return hx_stop(HXPGT_OUT_OF_MEMORY);
    }
    // Starts at 0 so that the log line and the translation below have a defined value even if the
    // call sets no detail.
    uint32_t detail = 0;
    const vt_drv_status st = dest == nullptr
                                 ? vtfcapi_get_statistics(pdb, stats.get(), &detail)
                                 : vtfcapi_get_port_statistics(pdb, dest, stats.get(), &detail);
    if (st != EXT_STATUS_OK) {
        vt_err(f.fn, "(%u): vmkMgmt callback failed. status=%x detail_status=%x", hx_shown(f),
               uint32_t(st), detail);
        return hx_done(HXXlateHXPErr(uint32_t(st), detail));
    }
    const EXT_HBA_PORT_STAT &s = *stats;
    // The two records name their counters differently (TotalIoCount becomes IOCount, TotalMBytes
    // becomes MegabyteCount), so each one is assigned by name instead of copying the record as a
    // block.
    out->ControllerErrorCount = s.ControllerErrorCount;
    out->DeviceErrorCount = s.DeviceErrorCount;
    out->IOCount = s.TotalIoCount;
    out->MegabyteCount = s.TotalMBytes;
    out->LipResetCount = s.TotalLipResets;
    out->LinkFailureCount = s.TotalLinkFailures;
    out->LossOfSyncCount = s.TotalLossOfSync;
    out->LossOfSignalCount = s.TotalLossOfSignals;
    out->PrimitiveSeqProtocolErrorCount = s.PrimitiveSeqProtocolErrorCount;
    out->InvalidTransmissionWordCount = s.InvalidTransmissionWordCount;
    out->InvalidCRCCount = s.InvalidCRCCount;
    return hx_done(0);
}

} // namespace

extern "C" HX_UINT32 HXGetStatistics(int Device, HX_UINT16 /*HbaDevPortNum*/,
                                     PSTATISTICS pStatistics)
{
    // The body passes pStatistics on without a test of its own; args_ok is what tells hx_port_call
    // that the pointer is missing.
    return hx_port_call({.fn = __func__,
                         .device = Device,
                         .stale_code = HXPGT_DEV_NOT_FOUND,
                         .args_ok = pStatistics != nullptr},
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        return query_statistics(f, pdb, nullptr, pStatistics);
    });
}

extern "C" HX_UINT32 HXGetStatisticsFC(int Device, HX_UINT16 /*HbaDevPortNum*/,
                                       PDESTINATIONADDRESS pTargetAddr, PSTATISTICS pStatistics)
{
    return hx_port_call({.fn = __func__,
                         .device = Device,
                         .stale_code = HXPGT_DEV_NOT_FOUND,
                         .args_ok = pTargetAddr != nullptr && pStatistics != nullptr},
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        // The copy below reads AddressUsing as a port name. With another address type those bytes
        // would mean something else and the request would name the wrong port.
        if (pTargetAddr->AddressType != HXPGT_ADDRESSTYPE_PORT) {
            vt_err(f.fn, "(%u): Unsupported WW Address Type=%u", hx_shown(f),
                   unsigned(pTargetAddr->AddressType));
            return hx_stop(HXPGT_INVALID_PARAMETER);
        }
        // Empty braces zero the whole address, so the bytes not set below reach the driver as 0.
        EXT_DEST_ADDR dest{};
        dest.DestType = pTargetAddr->AddressType;
        std::memcpy(dest.DestAddr.WWPN, pTargetAddr->AddressUsing.PortWWN,
                    sizeof dest.DestAddr.WWPN);
        return query_statistics(f, pdb, &dest, pStatistics);
    });
}

extern "C" HX_UINT32 HXGetPortStatisticsFC(int Device, HX_UINT16 HbaDevPortNum,
                                           PDESTINATIONADDRESS pTargetAddr,
                                           PSTATISTICS pStatistics)
{
    // HbaDevPortNum is passed on but the callee ignores it. Log lines from this path carry the
    // name HXGetStatisticsFC, because the frame is built there.
    return HXGetStatisticsFC(Device, HbaDevPortNum, pTargetAddr, pStatistics);
}

// ---------------------------------------------------------------- loopback

namespace {

// Chips whose driver may ask for a firmware restart before a loopback.
bool loopback_may_reset(const vt_priv_db *pdb)
{
    // On a chip outside this list a CrcErrorCount equal to INT_DEF_LB_NEED_RESET does not cause a
    // restart, and the first attempt is final.
    return IS_BIRCH(pdb) || IS_CEDAR(pdb) || IS_DOGWOOD(pdb) || IS_GROVE(pdb);
}

// Counts restarts, not attempts: two restarts allow three loopback attempts in one call.
constexpr unsigned kMaxLoopbackResets = 2;
// Slept after each successful restart, so a call that uses both restarts blocks its thread for at
// least 40 seconds, barring signals.
constexpr unsigned kResetSettleSeconds = 20;

// Turns the driver's completion code into the API's result code. A code not listed still gives
// HXPGT_LB_RESULT_ERROR, so the caller gets a defined result whatever the firmware reports.
HX_UINT16 test_result_of(const hx_frame &f, uint16_t completion)
{
    switch (completion) {
    case INT_DEF_LB_COMPLETE: return HXPGT_LB_RESULT_COMPLETE;
    case INT_DEF_LB_PARAM_ERR: return HXPGT_LB_RESULT_PARAM_ERROR;
    case INT_DEF_LB_LOOP_DOWN: return HXPGT_LB_RESULT_LOOP_DOWN;
    case INT_DEF_LB_CMD_ERROR: return HXPGT_LB_RESULT_ERROR;
    default:
        // A failed echo command is a known outcome and shares the general error result; only codes
        // that are truly unknown are logged.
        if (completion != INT_DEF_LB_ECHO_CMD_ERR)
            vt_err(f.fn, "(%u): unknown result value=%x", hx_shown(f), unsigned(completion));
        return HXPGT_LB_RESULT_ERROR;
    }
}

} // namespace

extern "C" HX_UINT32 HXRunDiagLoopbackEx(int Device, HX_UINT16 /*HbaDevPortNum*/,
                                         HX_UINT16 TestOptions, HX_PUINT8 pTxBuffer,
                                         HX_UINT32 TxBufferSize, HX_PUINT8 pRxBuffer,
                                         HX_UINT32 RxBufferSize, HX_UINT32 NumberOfIteration,
                                         PLOOPBACKSTATUS pLoopbackStatus)
{
    // The record holds at most 64 KiB each way: a larger transfer, or a
    // buffer missing for a non-zero size, is refused before anything is sent.
    const bool args_ok = pLoopbackStatus != nullptr &&
                         (pTxBuffer != nullptr || TxBufferSize == 0) &&
                         (pRxBuffer != nullptr || RxBufferSize == 0) &&
                         TxBufferSize <= HXPGT_LB_MAX_BUFFER_SIZE &&
                         RxBufferSize <= HXPGT_LB_MAX_BUFFER_SIZE;
    return hx_port_call({.fn = __func__,
                         .device = Device,
                         .stale_code = HXPGT_INVALID_HANDLE,
                         .args_ok = args_ok},
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        // Both records are allocated once, before the loop, and reused by every attempt; their
        // owners free them on each way out.
        auto req = heap_zeroed<INT_LOOPBACK_REQ>();
        if (!req) {
            vt_err(f.fn, "(%u): reqest mem alloc failed.", hx_shown(f));
            return hx_stop(HXPGT_OUT_OF_MEMORY);
        }
        auto rsp = heap_zeroed<INT_LOOPBACK_RSP>();
        if (!rsp) {
            vt_err(f.fn, "(%u): response mem alloc failed.", hx_shown(f));
            return hx_stop(HXPGT_OUT_OF_MEMORY);
        }
        LOOPBACKSTATUS &out = *pLoopbackStatus;
        HX_UINT32 ret = 0;
        // The loop has no condition of its own and ends only at a break. If every attempt asks for
        // a restart, attempts run with resets at 0, 1 and 2, and the third one stops because 2 >=
        // kMaxLoopbackResets.
        for (unsigned resets = 0;;) {
            // Both records are cleared for every attempt. Otherwise a restart request or received
            // data left by the previous attempt could be taken for the new one's answer.
            std::memset(req.get(), 0, sizeof *req);
            std::memset(rsp.get(), 0, sizeof *rsp);
            req->Options = TestOptions;
            req->TransferCount = TxBufferSize;
            req->BufferLength = TxBufferSize;
            req->IterationCount = NumberOfIteration;
            // pTxBuffer may be null when the size is 0, and memcpy must not be given a null
            // pointer even for zero bytes.
            if (TxBufferSize != 0)
                std::memcpy(req->Buffer, pTxBuffer, TxBufferSize);
            // The response record also carries input: the room for received data. It has to be set
            // after the memset, which would wipe it.
            rsp->BufferLength = RxBufferSize;
            out.TestResult = 0;
            out.CRCErrorCount = 0;

            const vt_drv_status st = vtfcapi_loopback_test(pdb, req.get(), rsp.get());
            // What came back, whatever the status (after a failure: the
            // cleared response).
            if (RxBufferSize != 0)
                std::memcpy(pRxBuffer, rsp->Buffer, RxBufferSize);
            out.CommandSent = rsp->CommandSent;
            if (st != EXT_STATUS_OK) {
                vt_err(f.fn, "(%u): vmkMgmt callback failed. status=%x", hx_shown(f),
                       uint32_t(st));
                // A failed call does not leave the loop by itself; the restart test below still
                // looks at the response. The code kept here is returned only if no later attempt
                // replaces it.
                ret = hx_translate(uint32_t(st));
            } else {
                // Drops the error of an earlier attempt, so a success after a restart returns 0.
                ret = 0;
            }

            // CrcErrorCount doubles as the driver's signal that it wants a firmware restart. The
            // loop goes on only if the chip may ask, the signal is there and a restart is left.
            if (!loopback_may_reset(pdb) || rsp->CrcErrorCount != INT_DEF_LB_NEED_RESET ||
                resets >= kMaxLoopbackResets)
                break;
            ++resets;
            const uint32_t rst = vtfcapi_reset_region(pdb, RESET_FC_FW);
            if (rst != 0) {
                // No further attempt; the result fields below describe the
                // attempt that asked for the restart.
                vt_err(f.fn, "(%u): Reset failed for Region=%x", hx_shown(f), RESET_FC_FW);
                ret = hx_translate(rst);
                break;
            }
            // Gives the restarted firmware time to come up before the next attempt is sent.
            sleep(kResetSettleSeconds);
        }

        // The return code and TestResult are separate answers: the first tells whether the driver
        // calls worked, the second how the test went. A test that failed can therefore come with a
        // return code of 0.
        out.TestResult = test_result_of(f, rsp->CompletionStatus);
        // The detailed counters are filled for this completion only. With any other, CRCErrorCount
        // stays 0 from the loop, while the disparity, frame length and last error fields keep the
        // caller's values.
        if (rsp->CompletionStatus == INT_DEF_LB_CMD_ERROR) {
            out.CRCErrorCount = rsp->CrcErrorCount;
            out.DisparityErrorCount = rsp->DisparityErrorCount;
            out.FrameLengthErrorCount = rsp->FrameLengthErrorCount;
            // One 32-bit value is split over two 16-bit fields, low half first: 0x00030007 gives
            // LastError1 = 7 and LastError2 = 3.
            out.LastError1 = HX_UINT16(rsp->IterationCountLastError & 0xFFFFu);
            out.LastError2 = HX_UINT16(rsp->IterationCountLastError >> 16);
        }
        return hx_done(ret);
    });
}

extern "C" HX_UINT32 HXRunDiagLoopback(int Device, HX_UINT16 HbaDevPortNum, HX_UINT16 TestOptions,
                                       HX_PUINT8 pTxBuffer, HX_UINT16 TxBufferSize,
                                       HX_PUINT8 pRxBuffer, HX_UINT16 RxBufferSize,
                                       HX_UINT16 NumberOfIteration,
                                       PLOOPBACKSTATUS pLoopbackStatus)
{
    // The 16-bit sizes end at 65,535, one byte short of 64 KiB, so a full-size transfer needs
    // HXRunDiagLoopbackEx itself. Log lines carry that function's name too.
    return HXRunDiagLoopbackEx(Device, HbaDevPortNum, TestOptions, pTxBuffer, TxBufferSize,
                               pRxBuffer, RxBufferSize, NumberOfIteration, pLoopbackStatus);
}

// ---------------------------------------------------------------- trace, dump

extern "C" HX_UINT32 HXGetTraceBuffer(int Device, HX_UINT8 *buffer, HX_UINT32 *size)
{
    // The buffer checks come before the handle is looked at.
    if (buffer == nullptr || size == nullptr || *size == 0) {
        vt_err(__func__, "(%u): Invalid parameter.", uint32_t(Device));
        return HXPGT_INVALID_PARAMETER;
    }
    // The needed size is written back, so a caller can pass a small non-zero size, read the answer
    // and call again with enough room.
    if (*size < HXPGT_FCE_TRACE_BUFSIZE) {
        *size = HXPGT_FCE_TRACE_BUFSIZE;
        vt_err(__func__, "(%u): smaller buf allocated.", uint32_t(Device));
        return HXPGT_BUFFER_TOO_SMALL;
    }
    // No args_ok here, since the buffer and size were already checked above.
    return hx_port_call({.fn = __func__, .device = Device, .stale_code = HXPGT_INVALID_HANDLE},
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        // Not the same set as loopback_may_reset: IS_ELM1 and IS_GINKGO1 are accepted here and
        // IS_GROVE is not.
        if (!(IS_BIRCH(pdb) || IS_CEDAR(pdb) || IS_DOGWOOD(pdb) || IS_ELM1(pdb) ||
              IS_GINKGO1(pdb))) {
            vt_err(f.fn, "(%u): Card not supported.", hx_shown(f));
            return hx_stop(HXPGT_COMMAND_NOT_SUPPORTED);
        }
        // The driver call gets the caller's own buffer and size with no copy in between, which is
        // why the size has to be checked before this point.
        const vt_drv_status st = vtfcapi_get_fce_buffer(pdb, buffer, size);
        if (st != EXT_STATUS_OK) {
            vt_err(f.fn, "(%u): vmkMgmt callback failed. status=%x", hx_shown(f), uint32_t(st));
            return hx_done(hx_translate(uint32_t(st)));
        }
        return hx_done(0);
    });
}

extern "C" HX_UINT32 HXGetFwDump(int Device, HX_UINT16 /*HbaDevPortNum*/, HX_PUINT8 pBuffer,
                                 HX_UINT32 *BufferSize)
{
    // A null buffer is only the size query (*BufferSize 0).
    const bool args_ok = BufferSize != nullptr && (pBuffer != nullptr || *BufferSize == 0);
    return hx_port_call({.fn = __func__,
                         .device = Device,
                         .stale_code = HXPGT_INVALID_HANDLE,
                         .args_ok = args_ok},
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        // Only a handle whose interface is the physical FC type gets through; the test comes
        // before the driver is asked for anything.
        if (pdb->interface_type != EXT_DEF_FC_INTF_TYPE) {
            vt_err(f.fn, "(%u): Not supported for virtual port, handle=%u", hx_shown(f),
                   hx_shown(f));
            return hx_stop(HXPGT_INVALID_REQUEST);
        }
        // The size query and the real fetch take this same path. A null buffer with *BufferSize 0
        // gets here, while a null buffer with 4,096 is refused through args_ok.
        const vt_drv_status st = vtfcapi_get_fw_dump(pdb, pBuffer, BufferSize);
        if (st != EXT_STATUS_OK) {
            vt_err(f.fn, "(%u): vmkMgmt callback failed. status=%x", hx_shown(f), uint32_t(st));
            return hx_done(hx_translate(uint32_t(st)));
        }
        return hx_done(0);
    });
}
