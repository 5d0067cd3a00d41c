// The SNIA library's own calls: version, load and free, adapter count and
// names, open and close, and the adapter attributes.
//
// Every port of the port list, physical or virtual, is one adapter with
// one port; its adapter index is its position in the list and its name
// "vantrel-<model>-<index>" is made when asked for, never stored.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "hba_frame.h"
#include "vt_hba_node.h"
#include "vt_images.h"
#include "vt_wrappers_port.h"
#include "vt_lifecycle.h"
#include "vt_log.h"
#include "vt_ports.h"
#include "vt_shdb.h"
#include "vthba.h"

namespace {

/* The longest name: "vantrel-", 127 characters of model, "-", ten digits. */
constexpr size_t k_name_max = 8 + 127 + 1 + 10;

} // namespace

extern "C" {

HBA_UINT32 vthba_GetVersion() { return HBA_LIBVERSION; }

HBA_STATUS vthba_LoadLibrary()
{
    // The checks, the load and what it found are one step for the other
    // threads (the lock is recursive: the load takes it too).
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    vtfcapi_set_debug_level();
    vt_trace(__func__, ": entered.");
    if (api_use_database == 0) {
        vt_err(__func__, ": shm not used. Aborting...");
        return HBA_STATUS_ERROR_NOT_SUPPORTED;
    }
    if (vtfcapi_shared_db_ready()) {
        vt_err(__func__, ": already loaded.");
        return HBA_STATUS_OK;
    }
    // Loaded already (by the vendor API, say) but without a ready shared
    // database: a second load would start from empty lists under the ports
    // that callers hold and register the channel anew, so it is not done.
    // The interface cannot work without the database (counts and opens
    // refuse), so the caller is told the load failed.
    if (load_library_done) {
        vt_err(__func__, ": already loaded, shared database not set up.");
        return HBA_STATUS_ERROR;
    }
    const uint64_t rval = vtfcapi_load_lib();
    if (rval != 0) {
        vt_err(__func__, ": load failed. rval=%u", rval);
        return HBA_STATUS_ERROR_NOT_SUPPORTED;
    }
    if (vtfcapi_first_pdb() == nullptr) {
        vt_err(__func__, ": no adapters found.");
        return HBA_STATUS_OK;
    }
    if (!vtfcapi_shared_db_ready())
        return HBA_STATUS_ERROR;
    vt_trace(__func__, ": exiting. rval=%u", 0u);
    return HBA_STATUS_OK;
}

HBA_STATUS vthba_FreeLibrary()
{
    vt_trace(__func__, ": entered.");
    const uint64_t rval = vtfcapi_unload_lib();
    vt_trace(__func__, ": exiting. rval=%u", rval);
    return rval != 0 ? HBA_STATUS_ERROR : HBA_STATUS_OK;
}

HBA_UINT32 vthba_GetNumberOfAdapters()
{
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    vt_trace(__func__, ": entered.");
    if (api_use_database != 0 && !vtfcapi_shared_db_ready() && load_library_done == 0) {
        vt_err(__func__, ": error in shared database setup. Exiting.");
        return 0;
    }
    HBA_UINT32 cnt = 0;
    for (vt_priv_db *p = vtfcapi_first_pdb(); p != nullptr; p = vtfcapi_next_pdb(p))
        ++cnt;
    vt_trace(__func__, ": exiting. cnt=%u", cnt);
    return cnt;
}

HBA_STATUS vthba_GetAdapterName(HBA_UINT32 adapterindex, char *adaptername)
{
    // The record and its adapter record stay what they are while the name
    // is made: an unload on another thread waits for the lock.
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    vt_trace(__func__, "(%u): entered.", adapterindex);
    if (adaptername == nullptr) {
        vt_err(__func__, "(%u): Invalid parameter.", adapterindex);
        return HBA_STATUS_ERROR_ARG;
    }
    if (api_use_database != 0 && !vtfcapi_shared_db_ready()) {
        vt_err(__func__, ": error in shared database setup. Exiting.");
        return HBA_STATUS_ERROR_INVALID_HANDLE;
    }
    vt_priv_db *pdb = vtfcapi_get_pdb_from_user_instance(adapterindex);
    // A port kept without an adapter record has no model and so no name;
    // opening by name finds no such port either.
    if (pdb == nullptr || pdb->hw_info == nullptr) {
        vt_err(__func__, "(%u): get pdb failed.", adapterindex);
        return HBA_STATUS_ERROR;
    }
    // The model may fill its 128 bytes without a NUL: at most 127 of them.
    char name[k_name_max + 1];
    std::snprintf(name, sizeof name, "vantrel-%.127s-%d", pdb->hw_info->model,
                  static_cast<int>(adapterindex));
    std::memcpy(adaptername, name, std::strlen(name) + 1);
    vt_trace(__func__, ": name=%s", name);
    vt_trace(__func__, ": exiting.");
    return HBA_STATUS_OK;
}

HBA_HANDLE vthba_OpenAdapter(char *adaptername)
{
    // The lookup of the name and the open are one step for other threads.
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    vt_trace(__func__, ": entered for adaptername=%s", adaptername);
    if (adaptername == nullptr) {
        vt_err(__func__, ": Invalid parameter.");
        return HBA_HANDLE_INVALID;
    }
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
        vt_err(__func__, ": pdb not found.");
        return HBA_HANDLE_INVALID;
    }
    uint32_t instance = 0;
    if (vtfcapi_get_instance_from_pdb(pdb, &instance) != 0) {
        vt_err(__func__, ": instance num not found.");
        return HBA_HANDLE_INVALID;
    }
    uint32_t handle = HBA_HANDLE_INVALID;
    const uint64_t rc = vtfcapi_open_adapter(pdb, instance, &handle);
    if (rc != 0) {
        vt_err(__func__, "(%s): open error=%u", adaptername, rc);
        handle = HBA_HANDLE_INVALID;
    }
    vt_trace(__func__, ": exiting.");
    return handle;
}

void vthba_CloseAdapter(HBA_HANDLE Device)
{
    hba_port_call({.fn = __func__, .handle = Device, .exiting = "): exiting.", .exit_code = false},
                  [&](const hba_frame &f, vt_priv_db *pdb) {
                      if (api_use_database == 0) {
                          vt_err(f.fn, "(%u): error not using shared database. Exiting.",
                                 hba_shown(f));
                          return hba_stop(HBA_STATUS_ERROR);
                      }
                      if (!vtfcapi_shared_db_ready()) {
                          vt_err(f.fn, "(%u): error in shared database setup. Exiting.",
                                 hba_shown(f));
                          return hba_stop(HBA_STATUS_ERROR);
                      }
                      if (vtfcapi_close_adapter(pdb) != 0)
                          vt_err(f.fn, "(%u): close adapter error.", hba_shown(f));
                      return hba_done(HBA_STATUS_OK);
                  });
}

HBA_STATUS vthba_GetAdapterAttributes(HBA_HANDLE Device, HBA_ADAPTERATTRIBUTES *hbaattributes)
{
    return hba_port_call(
        {.fn = __func__, .handle = Device, .args_ok = hbaattributes != nullptr},
        [&](const hba_frame &f, vt_priv_db *pdb) {
            const uint64_t h = hba_shown(f);
            auto *node = static_cast<vt_hba_node *>(std::calloc(1, sizeof(vt_hba_node)));
            if (node == nullptr) {
                vt_err(f.fn, "(%u): mem alloc failed.", h);
                return hba_stop(HBA_STATUS_ERROR);
            }
            const uint64_t st = vtfcapi_query_hbanode(pdb, node);
            if (!hba_answered(st)) {
                vt_err(f.fn, "(%u): query hba node failed. stat=%u", h, st);
                std::free(node);
                // Pending or waiting for a retry: no answer, not a success.
                return hba_stop(hba_failure(st));
            }
            // FIR keeps its boot code versions in flash; a virtual port
            // reads its parent's.
            if (IS_FIR(pdb)) {
                vt_priv_db *port = pdb->interface_type == EXT_DEF_VIRTUAL_FC_INTF_TYPE &&
                                           pdb->parent != nullptr
                                       ? pdb->parent
                                       : pdb;
                vtfcapi_read_flash_versions(port, node);
            }
            vtfccapi_copy_hbanode_attributes(pdb, node, hbaattributes);
            std::free(node);
            return hba_done(HBA_STATUS_OK);
        });
}

} // extern "C"
