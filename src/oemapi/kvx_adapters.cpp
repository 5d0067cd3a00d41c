// OEM interface, the library and adapter calls: version, load and free,
// adapter count and names, open and close.  The port list, the names and
// the handles are those of the SNIA interface (every port, physical or
// virtual, one adapter); so is the shared database every call but the
// count and the load needs.
#include <cstdint>
#include <mutex>

#include "kvx_frame.h"
#include "vt_hba_names.h"
#include "vt_lifecycle.h"
#include "vt_log.h"
#include "vt_ports.h"
#include "vt_shdb.h"

extern "C" {

HBA_UINT32 KVXFC_GetVersion() { return KVXFC_LIBVERSION; }

HBA_STATUS KVXFC_LoadLibrary()
{
    // The checks, the load and what it found are one step for the other
    // threads (the lock is recursive: the load takes it too).
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    vtfcapi_set_debug_level();
    vt_trace(__func__, ": entered.");
    if (api_use_database == 0) {
        vt_err(__func__, ": shm not used.");
        return HBA_STATUS_ERROR_NOT_SUPPORTED;
    }
    if (vtfcapi_shared_db_ready()) {
        vt_err(__func__, ": already loaded.");
        return HBA_STATUS_OK;
    }
    // Loaded without a ready database: no second load, and the SNIA load's
    // answer (vt_hba_names.h says why).
    if (load_library_done) {
        vt_err(__func__, ": already loaded, shared database not set up.");
        return VT_HBA_LOADED_WITHOUT_DB;
    }
    const uint64_t result = vtfcapi_load_lib();
    if (!vtfcapi_shared_db_ready())
        return HBA_STATUS_ERROR;
    if (result == 2) {
        vt_err(__func__, ": load failed. ret=%u", result);
        return HBA_STATUS_ERROR_NOT_SUPPORTED;
    }
    // Unlike the SNIA load, an empty port list is not reported.
    vt_trace(__func__, ": exiting. ret=%u", result);
    return result != 0 ? HBA_STATUS_ERROR : HBA_STATUS_OK;
}

HBA_STATUS KVXFC_FreeLibrary()
{
    vt_trace(__func__, ": entered.");
    const uint64_t ret = vtfcapi_unload_lib();
    vt_trace(__func__, ": exiting. ret=%u", ret);
    return ret != 0 ? HBA_STATUS_ERROR : HBA_STATUS_OK;
}

HBA_UINT32 KVXFC_GetNumberOfAdapters()
{
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    vt_trace(__func__, "entered. ");
    // Whether some interface loaded the library is not asked: without a
    // ready database there is nothing to count for this interface.
    if (api_use_database != 0 && !vtfcapi_shared_db_ready()) {
        vt_err(__func__, ": error in shared database setup. Exiting.");
        return 0;
    }
    const HBA_UINT32 cnt = vtfcapi_pdb_count();
    vt_trace(__func__, ": exiting. cnt=%u", cnt);
    return cnt;
}

HBA_STATUS KVXFC_GetAdapterName(HBA_UINT32 adapterindex, char *adaptername)
{
    // The record and its adapter record stay what they are while the name
    // is made: an unload on another thread waits for the lock.
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    vt_trace(__func__, "(%u): entered", adapterindex);
    if (adaptername == nullptr) {
        vt_err(__func__, "(%u): Invalid parameter.", adapterindex);
        return HBA_STATUS_ERROR_ARG;
    }
    if (api_use_database != 0 && !vtfcapi_shared_db_ready()) {
        vt_err(__func__, ": error in shared database setup. Exiting.");
        return HBA_STATUS_ERROR;
    }
    const vt_priv_db *pdb = vtfcapi_get_pdb_from_user_instance(adapterindex);
    if (!vtfccapi_adapter_name(pdb, adapterindex, adaptername)) {
        vt_err(__func__, ": get pdb failed");
        return HBA_STATUS_ERROR;
    }
    vt_trace(__func__, ": name=%s", adaptername);
    vt_trace(__func__, "(%u): exiting. ret=%u", adapterindex, 0u);
    return HBA_STATUS_OK;
}

HBA_HANDLE KVXFC_OpenAdapter(char *adaptername)
{
    // The lookup of the name and the open are one step for other threads.
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    vt_trace(__func__, ": entered.");
    if (adaptername == nullptr) {
        vt_err(__func__, ": Invalid parameter.");
        return HBA_HANDLE_INVALID;
    }
    vt_trace(__func__, ": adapter_name=%s", adaptername);
    if (api_use_database == 0) {
        vt_err(__func__, ": not using shared database. Exiting.");
        return HBA_HANDLE_INVALID;
    }
    if (!vtfcapi_shared_db_ready()) {
        vt_err(__func__, ": error in shared database setup. Exiting.");
        return HBA_HANDLE_INVALID;
    }
    vt_priv_db *pdb = vtfcapi_get_pdb_from_adaptername(adaptername);
    if (pdb == nullptr) {
        vt_err(__func__, ": pdb not found");
        return HBA_HANDLE_INVALID;
    }
    uint32_t instance = 0;
    const uint32_t st = vtfcapi_get_instance_from_pdb(pdb, &instance);
    if (st != 0) {
        vt_err(__func__, ": instance num not found, status=%u", st);
        return HBA_HANDLE_INVALID;
    }
    uint32_t handle = HBA_HANDLE_INVALID;
    const uint64_t rc = vtfcapi_open_adapter(pdb, instance, &handle);
    if (rc != 0) {
        vt_err(__func__, ": %s open error=%u", adaptername, rc);
        handle = HBA_HANDLE_INVALID;
    }
    vt_trace(__func__, ": exiting for %s", adaptername);
    return handle;
}

void KVXFC_CloseAdapter(HBA_HANDLE Device)
{
    kvx_port_call({.fn = __func__, .device = Device, .exit = kvx_exit::bare},
                  [&](const kvx_frame &f, vt_priv_db *pdb) {
        if (api_use_database == 0) {
            vt_err(f.fn, ": error not using shared database. Exiting.");
            return kvx_stop(HBA_STATUS_ERROR);
        }
        if (!vtfcapi_shared_db_ready()) {
            vt_err(f.fn, "(%u): error in shared database setup. Exiting.", f.device);
            return kvx_stop(HBA_STATUS_ERROR);
        }
        if (vtfcapi_close_adapter(pdb) != 0)
            vt_err(f.fn, "(%u): close adapter failed.", f.device);
        return kvx_done(HBA_STATUS_OK);
    });
}

} // extern "C"
