// Library load and unload: registration with the management channel and
// discovery of every driver instance into the port and adapter lists.

#include <cerrno>
#include <cstring>

#include "vt_lifecycle.h"

#include "vt_channel.h"
#include "vt_flash_io.h"
#include "vt_images.h"
#include "vt_log.h"
#include "vt_ports.h"
#include "vt_regions.h"
#include "vt_sem.h"
#include "vt_shdb.h"

int load_library_done = 0;
uint8_t api_use_database = 1;
const char api_version[] = VT_LIBRARY_VERSION;

namespace {

// Calls that found their port by handle and have not returned yet
// (vtfcapi_hold_port), and whether an unload was asked for meanwhile.
// Both under the port list lock.
uint32_t calls_in_flight = 0;
bool unload_waiting = false;

bool any_port_open() {
    for (const vt_priv_db *p = vtfcapi_first_pdb(); p != nullptr; p = vtfcapi_next_pdb(p))
        if (p->apihandle != 0)
            return true;
    return false;
}

uint64_t widen(int v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); }

// The four answers the driver gives about one instance.
struct instance_answers {
    vt_host_no_cb host{};
    vt_hba_node_cb node{};
    vt_hba_port_cb port{};
    vt_hba_chip_cb chip{};
};

// Asks the driver about instance `inst`.  An instance is usable only when
// every request reached the driver (VMware status 0) and the driver answered
// each with EXT_STATUS_OK: a request that never reached the driver leaves its
// zero-filled record, which is no answer.
bool query_instance(uint64_t inst, instance_answers &a) {
    a.host.inst = inst;
    if (vtfcapi_invoke(vt_sig::fc, VT_GET_HOST_NO, &a.host) != VMK_OK ||
        a.host.status != EXT_STATUS_OK)
        return false;

    a.node.host_no = a.host.host_no;
    if (vtfcapi_invoke(vt_sig::fc, VT_GET_HBA_NODE, &a.node) != VMK_OK ||
        a.node.status != EXT_STATUS_OK)
        return false;

    a.port.host_no = a.host.host_no;
    if (vtfcapi_invoke(vt_sig::fc, VT_GET_HBA_PORT, &a.port) != VMK_OK ||
        a.port.status != EXT_STATUS_OK)
        return false;

    a.chip.host_no = a.host.host_no;
    if (vtfcapi_invoke(vt_sig::fc, VT_GET_HBA_CHIP, &a.chip) != VMK_OK ||
        a.chip.status != EXT_STATUS_OK)
        return false;
    return true;
}

void copy_text(char (&dst)[128], const char (&src)[128]) {
    std::memcpy(dst, src, sizeof(dst));
    dst[sizeof(dst) - 1] = '\0';
}

void fill_hw_info(vt_hw_info *hw, const vt_hba_chip &chip, const vt_hba_node &node) {
    hw->flash_block_size = chip.flash_block_size;
    hw->vendor_id = chip.vendor_id;
    hw->device_id = chip.device_id;
    hw->sub_vendor_id = chip.sub_vendor_id;
    hw->sub_system_id = chip.sub_system_id;
    hw->pci_domain_num = chip.pci_domain_num;
    hw->pci_bus_num = chip.pci_bus_num;
    hw->pci_dev_num = (chip.pci_dev_func >> 3) & 0x1F;
    hw->pci_func_num = chip.pci_dev_func & 0x7;
    hw->chip_revision = chip.chip_revision;
    hw->pcie_link_cap = static_cast<uint16_t>(chip.pcie_link_cap & 0xFFFF);
    hw->pcie_link_stat = chip.pcie_link_stat;
    hw->port_num = static_cast<uint8_t>(chip.port_num & 0xFF);
    hw->family = vt_chip_family_of(chip.device_id);
    copy_text(hw->serial_num, node.serial_num);
    copy_text(hw->model, node.model);
}

enum class discovery { kept, dropped, no_memory };

// Builds the records of one instance from the driver's answers.
discovery add_instance(const instance_answers &a) {
    static const char *const func = "vtfcapi_load_lib";

    vt_priv_db *pdb = vtfcapi_alloc_pdb();
    if (pdb == nullptr)
        return discovery::no_memory;

    pdb->host_no = a.host.host_no;
    std::memcpy(pdb->wwnn, a.node.node.wwnn, sizeof(pdb->wwnn));
    std::memcpy(pdb->wwpn, a.port.port.wwpn, sizeof(pdb->wwpn));
    std::memcpy(pdb->port_id, a.port.port.port_id, sizeof(pdb->port_id));
    pdb->port_type = a.port.port.port_type;
    pdb->port_state = a.port.port.port_state;
    pdb->topology = a.port.port.topology;
    pdb->interface_type = a.node.node.interface_type;

    if (pdb->interface_type == EXT_DEF_VIRTUAL_FC_INTF_TYPE) {
        vt_priv_db *phy = vtfcapi_get_phy_pdb(a.chip.chip);
        if (phy == nullptr) {
            vt_err(func, ": phy port not found for vport.");
            vtfcapi_free_pdb(pdb);
            return discovery::dropped;
        }
        pdb->parent = phy;
        pdb->hw_info = phy->hw_info;
    } else if (pdb->interface_type == EXT_DEF_FC_INTF_TYPE) {
        vt_hw_info *hw = vtfcapi_alloc_hw_info();
        if (hw == nullptr)
            return discovery::no_memory;
        fill_hw_info(hw, a.chip.chip, a.node.node);
        pdb->hw_info = hw;
        if (!IS_RVC_SUPPORTED(pdb)) {
            vt_err(func, ": Unsupported device_id=%x", hw->device_id);
            vtfcapi_free_hw_info(hw);
            vtfcapi_free_pdb(pdb);
            return discovery::dropped;
        }
        // The region table every flash operation of this port goes through.
        if (vtfcapi_set_flash_layout(pdb) != VTFCAPI_SUCCESS) {
            vt_err(func, ": set flash layout failed.");
            vtfcapi_free_hw_info(hw);
            vtfcapi_free_pdb(pdb);
            return discovery::dropped;
        }
        if (vt_log_on(VT_LOG_TRACE))
            vtfcapi_dbg_dump(": Flash layout data dump:", hw->flt, 8, hw->flt_len);
        // Extra firmware versions of converged adapters; their outcome does
        // not change what is discovered.
        if (vt_cna_callbacks_supported) {
            if (IS_ELM1(pdb)) {
                vtfcapi_query_adapter_versions(pdb);
                vtfcapi_get_flash_mpi_edc_versions(pdb);
                vtfcapi_get_nic_bootcode_version(pdb);
            } else if (IS_GINKGO1(pdb) || IS_HAZEL1(pdb)) {
                vtfcapi_query_adapter_versions(pdb);
            }
        }
    }
    // Any other interface type is kept without an adapter record.

    vtfcapi_print_pdb(pdb);
    return discovery::kept;
}

} // namespace

uint64_t vtfcapi_load_lib() {
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    // Every physical port's layout table read shares one flash record.
    vt_flash_record_scope one_flash_record;
    vt_trace(__func__, ": entered");
    vt_trace(__func__, ": API Version: %s", api_version);

    // 1. The flash semaphore, kept for the life of the process.
    if (api_flash_sem_id == -1) {
        api_flash_sem_id = vtfcapi_sem_get(VT_FLASH_SEMKEY);
        if (api_flash_sem_id == -1) {
            const int err = errno;
            vt_err(__func__,
                   ": WARNING - semget function not supported.\n Failed creation of flash "
                   "semaphore. errno=%u",
                   err);
            // errno still tells the caller why (EACCES: the host's sets are
            // not open to this user).
            errno = err;
            return 1;
        }
        vt_trace(__func__, ": got api_flash_sem_id=%u", api_flash_sem_id);
    }

    // 2. Empty lists.
    vt_ports_reset_lists();

    // 3. Both signatures; only the FC one is required.
    const int reg = vtfcapi_channel_open();
    if (reg != 0) {
        vt_trace(__func__, ": exiting.");
        return widen(reg);
    }

    // 4. The number of driver instances.  A request that did not reach the
    // driver fails the load with its VMware status: an unanswered count is
    // not a host without adapters.
    vt_hba_cnt_cb cnt{};
    const vmk_ReturnStatus cnt_vmk = vtfcapi_invoke(vt_sig::fc, VT_GET_HBA_CNT, &cnt);
    if (cnt_vmk != VMK_OK || cnt.status != EXT_STATUS_OK) {
        vt_err(__func__, ": get hba count failed.");
        vt_trace(__func__, ": exiting.");
        return cnt_vmk != VMK_OK ? widen(cnt_vmk) : cnt.status;
    }

    // 5. Every instance, in the driver's order.  An instance the driver does
    // not describe completely, or whose request did not reach it, is left
    // out; later instances move down.
    for (uint64_t i = 0; i < cnt.hba_cnt; ++i) {
        instance_answers a;
        if (!query_instance(i, a))
            continue;
        if (add_instance(a) == discovery::no_memory) {
            vtfcapi_free_all_hw_info();
            vtfcapi_free_all_pdb();
            vt_trace(__func__, ": exiting.");
            return EXT_STATUS_NO_MEMORY;
        }
    }

    // 6. Join the shared database last, once the lists are complete: it
    // starts the event thread, which reads them.  Neither failure fails the
    // load; a host without System V semaphores runs without the database.
    int db_fd = 0;
    if (vtfcapi_open_database(&db_fd) != 0) {
        if (errno == ENOSYS) {
            api_use_database = 0;
            vt_err(__func__, ": function not supported.");
        } else {
            vt_err(__func__, ": ERROR opening database.");
        }
    }

    // 7. Loaded.  Every answer the lists were built from came back with
    // VMK_OK; a request that failed only dropped its own instance and does
    // not make a loaded library report a failed load.
    load_library_done = 1;
    vt_trace(__func__, ": exiting.");
    return VMK_OK;
}

uint64_t vtfcapi_unload_lib() {
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    if (calls_in_flight != 0) {
        // Calls on other threads still work on these records: the last of
        // them to return unloads (vtfcapi_release_port).
        unload_waiting = true;
        return 0;
    }
    vt_trace(__func__, ": entered");
    // The event thread reads the lists: it is stopped before any record goes.
    const int closed = vtfcapi_close_database(api_shm_fildes);
    vtfcapi_free_all_hw_info();
    vtfcapi_free_all_pdb();
    vtfcapi_channel_close();
    // The spare flash record goes with the rest: an unloaded library keeps
    // no memory.
    vtfcapi_flash_record_cache_free();
    load_library_done = 0;
    vt_trace(__func__, ": exiting.");
    return static_cast<uint64_t>(static_cast<int64_t>(closed));
}

vt_priv_db *vtfcapi_hold_port(uint32_t handle) {
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    vt_priv_db *pdb = vtfcapi_get_pdb_from_user_handle(handle);
    if (pdb != nullptr)
        ++calls_in_flight;
    return pdb;
}

void vtfcapi_release_port() {
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    if (calls_in_flight == 0 || --calls_in_flight != 0 || !unload_waiting)
        return;
    unload_waiting = false;
    // Asked for by a last close while calls were in flight; a port opened
    // again since then keeps the library loaded.
    if (load_library_done && !any_port_open())
        vtfcapi_unload_lib();
}
