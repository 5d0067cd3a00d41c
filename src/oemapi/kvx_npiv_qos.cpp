// OEM interface, NPIV QoS: the service-level objectives and traffic
// counters of a physical port's virtual ports, the list of its virtual
// ports and the switch of the whole, through the driver's host-side QoS
// operations (ARBOR and BIRCH adapters); the capabilities and component
// registration, answered by the library on a virtual port.
#include <cstdint>
#include <cstring>

#include "kvx_frame.h"
#include "vt_wrappers_diag.h"

// The records travel to and from the driver as they are.
static_assert(sizeof(KV_NPIV_QOS_PARAM) == sizeof(EXT_HOST_SIDE_QOS_PARAM), "param size");
static_assert(offsetof(KV_NPIV_QOS_PARAM, WWPN) == offsetof(EXT_HOST_SIDE_QOS_PARAM, WWPN), "WWPN");
static_assert(offsetof(KV_NPIV_QOS_PARAM, WWNN) == offsetof(EXT_HOST_SIDE_QOS_PARAM, WWNN), "WWNN");
static_assert(offsetof(KV_NPIV_QOS_PARAM, SloType) == offsetof(EXT_HOST_SIDE_QOS_PARAM, SloType),
              "SloType");
static_assert(offsetof(KV_NPIV_QOS_PARAM, SloValue) ==
                  offsetof(EXT_HOST_SIDE_QOS_PARAM, SloValue), "SloValue");
static_assert(sizeof(KV_NPIV_QOS_PERF) == sizeof(EXT_HOST_SIDE_QOS_PERF), "perf size");
static_assert(offsetof(KV_NPIV_QOS_PERF, InputMegaBytes) ==
                  offsetof(EXT_HOST_SIDE_QOS_PERF, InputMegaBytes), "InputMegaBytes");
static_assert(offsetof(KV_NPIV_QOS_PERF, OutputMegaBytes) ==
                  offsetof(EXT_HOST_SIDE_QOS_PERF, OutputMegaBytes), "OutputMegaBytes");
static_assert(sizeof(KV_NPIV_QOS_VP) == sizeof(EXT_VPORT_ENTRY), "list entry size");
static_assert(offsetof(KV_NPIV_QOS_LIST, NumOfEntries) ==
                  offsetof(vt_get_vport_list_data, NumOfEntries), "NumOfEntries");
static_assert(offsetof(KV_NPIV_QOS_LIST, Vp) == offsetof(vt_get_vport_list_data, VP), "Vp");
static_assert(KV_NPIV_QOS_MAX_VPS == VT_MAX_VPORT_LIST_ENTRIES, "the driver's longest list");
static_assert(8 + KV_NPIV_QOS_MAX_VPS * sizeof(KV_NPIV_QOS_VP) == sizeof(vt_get_vport_list_data),
              "the longest list is the driver's record");

namespace {

constexpr uint32_t kParamSize = 36;
constexpr uint32_t kPerfSize = 48;

/* The signature and version every NPIV record begins with. */
struct npiv_header {
    uint8_t Signature[4];
    uint16_t Version;
};

bool npiv_adapter(const vt_priv_db *pdb) { return IS_ARBOR(pdb) || IS_BIRCH(pdb); }

// Checks 1 to 3: the record, its signature and version.
std::optional<HBA_STATUS> record_checks(const char *fn, HBA_HANDLE Device, const void *rec)
{
    if (rec == nullptr) {
        vt_err(fn, "(%u): NULL buffer.", Device);
        return HBA_STATUS_ERROR_ARG;
    }
    npiv_header h;
    std::memcpy(&h, rec, sizeof h);
    if (std::memcmp(h.Signature, "KQVP", 4) != 0) {
        vt_err(fn, ": Invalid Signature.");
        return HBA_STATUS_ERROR_ARG;
    }
    if (h.Version != 1) {
        vt_err(fn, ": Invalid header version.");
        return HBA_STATUS_ERROR_ARG;
    }
    return std::nullopt;
}

// Checks 5 and 6, after the handle: the adapter family, a physical port.
bool port_checks(const kvx_frame &f, const vt_priv_db *pdb, kvx_result *refusal)
{
    if (!npiv_adapter(pdb)) {
        vt_err(f.fn, "(%u): HBA not supported.", f.device);
        *refusal = kvx_stop(HBA_STATUS_ERROR_NOT_SUPPORTED);
        return false;
    }
    if (!kvx_is_physical(pdb)) {
        vt_err(f.fn, "(%u): Not supported for virtual port.", f.device);
        *refusal = kvx_stop(HBA_STATUS_ERROR_ARG);
        return false;
    }
    return true;
}

// Check 7: the record names a virtual port of this physical port.
bool vport_check(const kvx_frame &f, const vt_priv_db *pdb, const HBA_WWN &wwnn,
                 const HBA_WWN &wwpn, kvx_result *refusal)
{
    if (vtfcapi_get_vport_from_wwn(pdb, wwnn.wwn, wwpn.wwn) != nullptr)
        return true;
    vt_err(f.fn, "(%u): Invalid vport WWNN/WWPN.", f.device);
    *refusal = kvx_stop(HBA_STATUS_ERROR_ARG);
    return false;
}

kvx_result driver_result(const kvx_frame &f, vt_drv_status st, const char *what)
{
    if (st != EXT_STATUS_OK) {
        vt_err(f.fn, "(%u): %s status=%x", f.device, what, uint32_t(st));
        return kvx_done(kvx_translate(st));
    }
    return kvx_done(HBA_STATUS_OK);
}

HBA_STATUS enable_disable(const char *fn, HBA_HANDLE Device, uint32_t flag, const char *what)
{
    return kvx_port_call({.fn = fn, .device = Device}, [&](const kvx_frame &f, vt_priv_db *pdb) {
        kvx_result refusal{};
        if (!port_checks(f, pdb, &refusal))
            return refusal;
        return driver_result(f, vtfcapi_enable_disable_npiv_qos(pdb, flag), what);
    });
}

// The capability and registration answers: a virtual port of an NPIV QoS
// adapter; `fill` writes the record.
template <typename Fill>
HBA_STATUS answered_here(const char *fn, HBA_HANDLE Device, const void *rec, Fill &&fill)
{
    const auto checks = [&]() -> std::optional<HBA_STATUS> {
        // Nothing to write the answer into: refused as the other NPIV
        // calls refuse a null record.
        if (rec == nullptr) {
            vt_err(fn, "(%u): NULL buffer.", Device);
            return HBA_STATUS_ERROR_ARG;
        }
        return std::nullopt;
    };
    return kvx_port_call({.fn = fn, .device = Device, .exit = kvx_exit::bare}, checks,
                         [&](const kvx_frame &f, vt_priv_db *pdb) {
        if (!npiv_adapter(pdb)) {
            vt_err(f.fn, "(%u): HBA not supported.", f.device);
            return kvx_stop(HBA_STATUS_ERROR_NOT_SUPPORTED);
        }
        if (!kvx_is_virtual(pdb)) {
            vt_err(f.fn, "(%u): Not supported for physical port.", f.device);
            return kvx_stop(HBA_STATUS_ERROR_ARG);
        }
        fill(pdb);
        return kvx_done(HBA_STATUS_OK);
    });
}

/* A read of one virtual port's QoS record (its objectives or its
 * performance): the common checks, the virtual port named by the record,
 * the driver's answer into a copy of the caller's record, copied back only
 * when the driver succeeded. */
template <typename Rec, typename DrvRec>
HBA_STATUS npiv_read(const char *fn, HBA_HANDLE Device, Rec *rec, uint32_t size,
                     vt_drv_status (*read)(vt_priv_db *, DrvRec *, uint32_t),
                     const char *failed)
{
    static_assert(sizeof(Rec) == sizeof(DrvRec), "the caller's record is the driver's");
    return kvx_port_call(
        {.fn = fn, .device = Device},
        [&] { return record_checks(fn, Device, rec); },
        [&](const kvx_frame &f, vt_priv_db *pdb) {
            kvx_result refusal{};
            if (!port_checks(f, pdb, &refusal) ||
                !vport_check(f, pdb, rec->WWNN, rec->WWPN, &refusal))
                return refusal;
            DrvRec p;
            std::memcpy(&p, rec, size);
            const vt_drv_status st = read(pdb, &p, size);
            if (st == EXT_STATUS_OK)
                std::memcpy(rec, &p, size);
            return driver_result(f, st, failed);
        });
}

} // namespace

extern "C" HBA_STATUS KVXFC_NpivSetQos(HBA_HANDLE Device, KV_NPIV_QOS_PARAM *npiv_qos_param)
{
    const char *const fn = __func__; // also the name inside the lambdas
    return kvx_port_call(
        {.fn = fn, .device = Device},
        [&] { return record_checks(fn, Device, npiv_qos_param); },
        [&](const kvx_frame &f, vt_priv_db *pdb) {
            kvx_result refusal{};
            if (!port_checks(f, pdb, &refusal) ||
                !vport_check(f, pdb, npiv_qos_param->WWNN, npiv_qos_param->WWPN, &refusal))
                return refusal;
            EXT_HOST_SIDE_QOS_PARAM p;
            std::memcpy(&p, npiv_qos_param, kParamSize);
            return driver_result(f, vtfcapi_set_npiv_qos_config(pdb, &p, kParamSize),
                                 "set driver cache failed.");
        });
}

extern "C" HBA_STATUS KVXFC_NpivGetQos(HBA_HANDLE Device, KV_NPIV_QOS_PARAM *npiv_qos_param)
{
    return npiv_read(__func__, Device, npiv_qos_param, kParamSize, vtfcapi_get_npiv_qos_config,
                     "get driver cache failed.");
}

extern "C" HBA_STATUS KVXFC_NpivQosTuneSlo(HBA_HANDLE Device, KV_NPIV_QOS_PARAM *npiv_qos_param)
{
    const char *const fn = __func__; // also the name inside the lambdas
    // Tuning an objective is setting it.
    vt_trace(fn, "(%u): entered", Device);
    const HBA_STATUS r = KVXFC_NpivSetQos(Device, npiv_qos_param);
    vt_trace(fn, "(%u): exiting. ret=%x", Device, r);
    return r;
}

extern "C" HBA_STATUS KVXFC_NpivQosGetPerf(HBA_HANDLE Device, KV_NPIV_QOS_PERF *npiv_qos_perf)
{
    return npiv_read(__func__, Device, npiv_qos_perf, kPerfSize, vtfcapi_get_npiv_qos_perf,
                     "get npiv qos perf failed.");
}

extern "C" HBA_STATUS KVXFC_NpivQosGetList(HBA_HANDLE Device, KV_NPIV_QOS_LIST *npiv_qos_list)
{
    const char *const fn = __func__; // also the name inside the lambdas
    const auto checks = [&]() -> std::optional<HBA_STATUS> {
        if (auto r = record_checks(fn, Device, npiv_qos_list))
            return r;
        if (npiv_qos_list->NumOfEntries == 0) {
            vt_err(fn, ": Invalid number of entries.");
            return HBA_STATUS_ERROR_ARG;
        }
        return std::nullopt;
    };
    return kvx_port_call({.fn = fn, .device = Device}, checks,
                         [&](const kvx_frame &f, vt_priv_db *pdb) {
        kvx_result refusal{};
        if (!port_checks(f, pdb, &refusal))
            return refusal;
        // The driver's list holds at most 256 entries: a larger room is
        // asked for as 256 (8,200 bytes), and no more of the caller's
        // record is read or written.
        uint32_t n = npiv_qos_list->NumOfEntries;
        if (n > KV_NPIV_QOS_MAX_VPS)
            n = KV_NPIV_QOS_MAX_VPS;
        const uint32_t size = n * uint32_t(sizeof(KV_NPIV_QOS_VP)) + 8;
        return driver_result(f, vtfcapi_get_npiv_qos_list(pdb, npiv_qos_list, size),
                             "get npiv qos list failed.");
    });
}

extern "C" HBA_STATUS KVXFC_NpivEnableQos(HBA_HANDLE Device)
{
    const char *const fn = __func__; // also the name inside the lambdas
    return enable_disable(fn, Device, 1, "enable npiv qos failed.");
}

extern "C" HBA_STATUS KVXFC_NpivDisableQos(HBA_HANDLE Device)
{
    const char *const fn = __func__; // also the name inside the lambdas
    return enable_disable(fn, Device, 0, "disable npiv qos failed.");
}

extern "C" HBA_STATUS KVXFC_NpivQosGetCap(HBA_HANDLE Device, KV_NPIV_QOS_CAP *npiv_qos_cap)
{
    const char *const fn = __func__; // also the name inside the lambdas
    // Only the fields below are written; ErrorCode, the port counts, the
    // other capabilities and Reserved keep the caller's contents.
    return answered_here(fn, Device, npiv_qos_cap, [&](const vt_priv_db *) {
        std::memcpy(npiv_qos_cap->Signature, "KQVP", 4);
        npiv_qos_cap->Version = 1;
        npiv_qos_cap->NumOfCap = 1;
        npiv_qos_cap->Cap[0] = VT_NPIV_CAP_QUANT_BW_ONLY;
    });
}

extern "C" HBA_STATUS KVXFC_NpivQosCompRegister(HBA_HANDLE Device,
                                                KV_NPIV_QOS_PROP *npiv_qos_prop)
{
    const char *const fn = __func__; // also the name inside the lambdas
    // ErrorCode and Reserved keep the caller's contents.
    return answered_here(fn, Device, npiv_qos_prop, [&](const vt_priv_db *pdb) {
        std::memcpy(npiv_qos_prop->Signature, "KQVP", 4);
        npiv_qos_prop->Version = 1;
        npiv_qos_prop->CompType = CNTLR_CLASS_FIBRE_CHANNEL;
        npiv_qos_prop->VendorId = pdb->hw_info->vendor_id;
        npiv_qos_prop->DeviceId = pdb->hw_info->device_id;
    });
}
