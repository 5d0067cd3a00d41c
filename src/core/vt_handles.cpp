// Handles and lookups: instance numbers (positions in the port list),
// handles (instance + 1 while the port is open), adapter names and the
// sibling ports of one card.  Each takes the port list lock (vt_ports.h).
// Instance, handle, record and name lookups answer from the list's index
// (vt_ports_index.h) in constant time, with the results of a walk of the
// list in order; the sibling lookups walk.

#include <cstdio>
#include <cstring>

#include "vt_ports.h"
#include "vt_ports_index.h"
#include "vt_log.h"

namespace {

// True (after logging `msg` for `func`) when no port record exists.
bool no_ports(const char *func, const char *msg) {
    if (vtfcapi_first_pdb() != nullptr)
        return false;
    vt_err(func, "%s", msg);
    return true;
}

constexpr const char *k_no_pdb = ": no pdb allocated.";
constexpr const char *k_no_priv = ": no memory allocated for api_priv_data";

bool same_card(const vt_hw_info *a, const vt_hw_info *b) {
    return a->pci_domain_num == b->pci_domain_num && a->pci_bus_num == b->pci_bus_num &&
           a->pci_dev_num == b->pci_dev_num;
}

// The first other physical function of the card of `pdb` that `accept`
// takes.  A port without an adapter record has no card.
template <typename Accept> vt_priv_db *find_sibling(const vt_priv_db *pdb, Accept accept) {
    if (pdb == nullptr || pdb->hw_info == nullptr)
        return nullptr;
    const vt_hw_info *mine = pdb->hw_info;
    for (vt_priv_db *p = vtfcapi_first_pdb(); p != nullptr; p = vtfcapi_next_pdb(p)) {
        if (p->interface_type != EXT_DEF_FC_INTF_TYPE || p->hw_info == nullptr)
            continue;
        const vt_hw_info *hw = p->hw_info;
        if (same_card(hw, mine) && hw->pci_func_num != mine->pci_func_num && accept(*hw))
            return p;
    }
    return nullptr;
}

/*
 * Names are "vantrel-<model>-<instance>".  The instance, written in
 * decimal, holds no '-', so it is what follows the name's last '-'; and
 * since a name is built from the position of the record it names, only
 * the record at that position can carry it.  The number must be written
 * the way the name is built (no sign, no leading zeros, no blanks), else
 * no record has that name.  Returns the instance, or -1.
 */
int32_t name_index(const char *name) {
    const char *dash = std::strrchr(name, '-');
    if (dash == nullptr)
        return -1;
    const char *d = dash + 1;
    if (*d == '\0' || (d[0] == '0' && d[1] != '\0'))
        return -1;
    int64_t v = 0;
    for (; *d != '\0'; ++d) {
        if (*d < '0' || *d > '9')
            return -1;
        v = v * 10 + (*d - '0');
        if (v > INT32_MAX)
            return -1;
    }
    return static_cast<int32_t>(v);
}

// The record's name, built as the interfaces hand it out, equals `name`.
bool name_is(const vt_priv_db *p, int32_t index, const char *name) {
    char buf[256];
    std::snprintf(buf, sizeof(buf), "vantrel-%.*s-%d",
                  static_cast<int>(sizeof(p->hw_info->model)), p->hw_info->model, index);
    return std::strcmp(buf, name) == 0;
}

} // namespace

uint64_t vtfcapi_open_adapter(vt_priv_db *pdb, uint32_t instance, uint32_t *handle) {
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    vt_trace(__func__, ": entered");
    if (no_ports(__func__, k_no_pdb) || pdb == nullptr || handle == nullptr)
        return 1;
    pdb->open_cnt++;
    vt_index_set_handle(pdb, instance + 1);
    *handle = pdb->apihandle;
    vt_trace(__func__, ": exiting.");
    return 0;
}

uint64_t vtfcapi_close_adapter(vt_priv_db *pdb) {
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    vt_trace(__func__, ": entered");
    if (no_ports(__func__, k_no_pdb) || pdb == nullptr)
        return 1;
    if (pdb->open_cnt != 0) {
        if (--pdb->open_cnt == 0)
            vt_index_set_handle(pdb, 0);
    }
    vt_trace(__func__, ": exiting.");
    return 0;
}

vt_priv_db *vtfcapi_get_pdb_from_user_instance(uint32_t instance) {
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    vt_trace(__func__, ": entered");
    if (no_ports(__func__, k_no_pdb))
        return nullptr;
    vt_priv_db *p = vt_index_at(instance);
    vt_trace(__func__, ": exiting.");
    return p;
}

vt_priv_db *vtfcapi_get_pdb_from_user_handle(uint32_t handle) {
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    vt_trace(__func__, ": entered");
    if (no_ports(__func__, k_no_pdb))
        return nullptr;
    if (handle == 0) {
        vt_err(__func__, ": Invalid handle.");
        return nullptr;
    }
    vt_priv_db *p = nullptr;
    if (vt_index_handles_in_place()) {
        // Only the record at position handle - 1 can hold the handle.
        p = vt_index_at(handle - 1);
        if (p != nullptr && p->apihandle != handle)
            p = nullptr;
    } else {
        // A record opened under another record's instance: the first
        // record in list order with the handle is the answer.
        for (p = vtfcapi_first_pdb(); p != nullptr; p = vtfcapi_next_pdb(p))
            if (p->apihandle == handle)
                break;
    }
    vt_trace(__func__, ": exiting.");
    return p;
}

uint32_t vtfcapi_get_instance_from_pdb(const vt_priv_db *pdb, uint32_t *instance) {
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    vt_trace(__func__, ": entered");
    if (no_ports(__func__, k_no_priv) || instance == nullptr)
        return 1;
    // A record that is not on the list counts as past its end.
    const uint32_t i = vt_index_position(pdb);
    *instance = i == VT_INDEX_NOT_LISTED ? vt_index_count() : i;
    vt_trace(__func__, ": exiting.");
    return 0;
}

uint32_t vtfcapi_get_open_adapter_count() {
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    vt_trace(__func__, ": entered");
    if (no_ports(__func__, k_no_pdb))
        return 0;
    uint32_t n = 0;
    for (const vt_priv_db *p = vtfcapi_first_pdb(); p != nullptr; p = vtfcapi_next_pdb(p))
        if (p->apihandle != 0)
            ++n;
    vt_trace(__func__, ": exiting.");
    return n;
}

vt_priv_db *vtfcapi_get_pdb_from_adaptername(const char *name) {
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    vt_trace(__func__, ": entered");
    if (no_ports(__func__, k_no_priv) || name == nullptr)
        return nullptr;
    vt_priv_db *p = nullptr;
    const int32_t index = name_index(name);
    if (index >= 0) {
        p = vt_index_at(static_cast<uint32_t>(index));
        // A port without an adapter record has no model and so no name.
        if (p != nullptr && (p->hw_info == nullptr || !name_is(p, index, name)))
            p = nullptr;
    }
    vt_trace(__func__, ": exiting.");
    return p;
}

vt_priv_db *vtfcapi_get_vport_from_wwn(const vt_priv_db *parent, const uint8_t *wwnn,
                                       const uint8_t *wwpn) {
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    const uint32_t handle = parent != nullptr ? parent->apihandle : 0;
    vt_trace(__func__, "(%u): entered.", handle);
    if (no_ports(__func__, k_no_pdb) || parent == nullptr || wwnn == nullptr || wwpn == nullptr)
        return nullptr;
    vt_priv_db *p = vtfcapi_first_pdb();
    for (; p != nullptr; p = vtfcapi_next_pdb(p)) {
        if (p->interface_type == EXT_DEF_VIRTUAL_FC_INTF_TYPE && p->parent == parent &&
            std::memcmp(p->wwnn, wwnn, sizeof(p->wwnn)) == 0 &&
            std::memcmp(p->wwpn, wwpn, sizeof(p->wwpn)) == 0)
            break;
    }
    vt_trace(__func__, "(%u): exiting.", handle);
    return p;
}

vt_priv_db *vtfcapi_get_other_port_pdb_from_pdb(const vt_priv_db *pdb) {
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    vt_trace(__func__, ": entered");
    if (no_ports(__func__, k_no_pdb))
        return nullptr;
    vt_priv_db *p = find_sibling(pdb, [](const vt_hw_info &) { return true; });
    vt_trace(__func__, ": exiting.");
    return p;
}

vt_priv_db *vtfcapi_get_quad_port_pdb_from_pdb(const vt_priv_db *pdb, uint8_t port_num) {
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    vt_trace(__func__, ": entered");
    if (no_ports(__func__, k_no_pdb))
        return nullptr;
    vt_priv_db *p =
        find_sibling(pdb, [port_num](const vt_hw_info &hw) { return hw.port_num == port_num; });
    vt_trace(__func__, ": exiting.");
    return p;
}
