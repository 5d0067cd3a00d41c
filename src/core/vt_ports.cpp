// The in-process port list (vt_priv_db records, one per driver host number,
// in discovery order) and the adapter list (vt_hw_info records, one per
// physical PCI function), their allocation and release, the chip predicates
// and the small byte utilities shared by the whole library.

#include "vt_ports.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "vt_log.h"
#include "vt_ports_index.h"

// Sentinel heads of the two circular lists; an empty list points to itself.
vmk_ListLinks vtfcapi_pdb = {&vtfcapi_pdb, &vtfcapi_pdb};
vmk_ListLinks vtfcapi_hw_info = {&vtfcapi_hw_info, &vtfcapi_hw_info};

namespace {

// A broken list is a programming error no input can cause: stop at once
// rather than walk corrupted links.  Checked in every build.
[[noreturn]] void vt_list_fatal(const char *what) {
    std::fprintf(stderr, "vtfcapi: list integrity check failed: %s\n", what);
    std::abort();
}

#define VT_LIST_CHECK(cond, what) \
    do {                          \
        if (!(cond))              \
            vt_list_fatal(what);  \
    } while (0)

bool list_empty(const vmk_ListLinks *head) { return head->nextPtr == head; }

bool list_contains(const vmk_ListLinks *head, const vmk_ListLinks *item) {
    for (const vmk_ListLinks *l = head->nextPtr; l != head; l = l->nextPtr)
        if (l == item)
            return true;
    return false;
}

// Appending is O(1): a record that is on a list has both links set, and
// one that is not has neither (new records are zero-filled, and removal
// clears them), so the links themselves say whether the item is already
// linked, without a walk.
void list_append(vmk_ListLinks *head, vmk_ListLinks *item) {
    VT_LIST_CHECK(head->prevPtr != nullptr && head->prevPtr->nextPtr == head,
                  "tail does not point back to the head");
    VT_LIST_CHECK(item != head && item->nextPtr == nullptr && item->prevPtr == nullptr,
                  "item already on a list");
    vmk_ListLinks *tail = head->prevPtr;
    item->prevPtr = tail;
    item->nextPtr = head;
    tail->nextPtr = item;
    head->prevPtr = item;
}

void list_remove(vmk_ListLinks *head, vmk_ListLinks *item) {
    VT_LIST_CHECK(item != head, "removing the list head");
    VT_LIST_CHECK(item->nextPtr != item && item->prevPtr != item, "item linked to itself");
    VT_LIST_CHECK(item->prevPtr->nextPtr == item && item->nextPtr->prevPtr == item,
                  "neighbours do not point back to the item");
    VT_LIST_CHECK(list_contains(head, item), "item not on the list");
    item->prevPtr->nextPtr = item->nextPtr;
    item->nextPtr->prevPtr = item->prevPtr;
    item->prevPtr = nullptr;
    item->nextPtr = nullptr;
}

/*
 * The index of the port list, kept beside it so that the lookups by
 * instance, handle, record and PCI location need no walk.  All of it is
 * under the port list lock, like the list.
 *
 *   at[i]       the record at position i (instance i), in list order;
 *   pos         record -> position;
 *   mismatched  listed records whose handle is neither 0 nor their own
 *               position + 1.  Handles change only through open and close
 *               (vt_index_set_handle), so while this is 0 the only record
 *               that can hold handle h is at[h - 1], and the first record
 *               with that handle (what the walk finds) is that one.  A
 *               caller that opened a record under another record's
 *               instance makes it non-zero, and handle lookups walk again
 *               until that open is closed;
 *   phy         PCI location -> the first physical port there, filled
 *               lazily: positions below phy_scanned have been looked at.
 *               A physical port whose adapter record is not set yet (the
 *               moment between its allocation and its filling) stops the
 *               scan, so it is looked at again once it is complete.  A
 *               port's interface type and its adapter's location are set
 *               once, at discovery; a hit is checked against the record
 *               all the same, and a stale one sends the lookup back to
 *               the walk.
 */
struct vt_port_index {
    std::vector<vt_priv_db *> at;
    std::unordered_map<const vt_priv_db *, uint32_t> pos;
    uint32_t mismatched = 0;
    std::unordered_map<uint64_t, vt_priv_db *> phy;
    std::size_t phy_scanned = 0;
    bool clearing = false; // freeing every record: the index is already empty
};

vt_port_index &port_index() {
    static vt_port_index *i = new vt_port_index; // never destroyed: lookups may run at exit
    return *i;
}

bool handle_mismatched(uint32_t handle, uint32_t position) {
    return handle != 0 && handle != position + 1;
}

uint64_t pci_key(uint16_t domain, uint16_t bus, uint16_t dev, uint16_t func) {
    return (uint64_t{domain} << 32) | (uint64_t{bus} << 16) | (uint64_t{dev} << 8) | func;
}

void index_append(vt_priv_db *pdb) {
    vt_port_index &x = port_index();
    x.pos[pdb] = static_cast<uint32_t>(x.at.size());
    x.at.push_back(pdb);
}

void index_clear() {
    vt_port_index &x = port_index();
    x.at.clear();
    x.pos.clear();
    x.mismatched = 0;
    x.phy.clear();
    x.phy_scanned = 0;
}

// Removal from the end (a port dropped during discovery) is O(1); from
// anywhere else the positions after it move down and are renumbered.
void index_remove(const vt_priv_db *pdb) {
    vt_port_index &x = port_index();
    if (x.clearing)
        return;
    auto it = x.pos.find(pdb);
    if (it == x.pos.end())
        return;
    const uint32_t p = it->second;
    x.pos.erase(it);
    x.at.erase(x.at.begin() + p);
    x.phy.clear();
    x.phy_scanned = 0;
    if (p == x.at.size()) {
        if (handle_mismatched(pdb->apihandle, p))
            --x.mismatched;
        return;
    }
    x.mismatched = 0;
    for (uint32_t i = 0; i < x.at.size(); ++i) {
        x.pos[x.at[i]] = i;
        if (handle_mismatched(x.at[i]->apihandle, i))
            ++x.mismatched;
    }
}

vt_priv_db *pdb_of(vmk_ListLinks *l) {
    return reinterpret_cast<vt_priv_db *>(reinterpret_cast<char *>(l) -
                                          offsetof(vt_priv_db, list));
}

vt_hw_info *hw_of(vmk_ListLinks *l) {
    return reinterpret_cast<vt_hw_info *>(reinterpret_cast<char *>(l) -
                                          offsetof(vt_hw_info, list));
}

void release_hw(vt_hw_info *hw) {
    list_remove(&vtfcapi_hw_info, &hw->list);
    std::free(hw->flt);
    std::free(hw);
}

void release_pdb(vt_priv_db *pdb) {
    index_remove(pdb);
    pdb->hw_info = nullptr;
    pdb->parent = nullptr;
    list_remove(&vtfcapi_pdb, &pdb->list);
    std::free(pdb);
}

} // namespace

/* ------------------------------------------------------------------ */
/* Allocation and release                                               */
/* ------------------------------------------------------------------ */

std::recursive_mutex &vt_ports_lock() {
    // Constructed on first use, so that no static initialisation order can
    // reach it unbuilt.
    static std::recursive_mutex lock;
    return lock;
}

vt_priv_db *vtfcapi_alloc_pdb() {
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    auto *pdb = static_cast<vt_priv_db *>(std::calloc(1, sizeof(vt_priv_db)));
    if (pdb == nullptr) {
        vt_err(__func__, ": pdb alloc failed.");
        return nullptr;
    }
    list_append(&vtfcapi_pdb, &pdb->list);
    index_append(pdb);
    return pdb;
}

vt_hw_info *vtfcapi_alloc_hw_info() {
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    auto *hw = static_cast<vt_hw_info *>(std::calloc(1, sizeof(vt_hw_info)));
    if (hw == nullptr) {
        vt_err(__func__, ": hw_info alloc failed.");
        return nullptr;
    }
    list_append(&vtfcapi_hw_info, &hw->list);
    return hw;
}

void vtfcapi_free_pdb(vt_priv_db *pdb) {
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    if (list_empty(&vtfcapi_pdb)) {
        vt_err(__func__, ": no pdb allocated.");
        return;
    }
    for (vmk_ListLinks *l = vtfcapi_pdb.nextPtr; l != &vtfcapi_pdb; l = l->nextPtr) {
        if (pdb_of(l) == pdb) {
            release_pdb(pdb);
            return;
        }
    }
}

void vtfcapi_free_hw_info(vt_hw_info *hw) {
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    if (list_empty(&vtfcapi_hw_info)) {
        vt_err(__func__, ": no hw_info allocated.");
        return;
    }
    for (vmk_ListLinks *l = vtfcapi_hw_info.nextPtr; l != &vtfcapi_hw_info; l = l->nextPtr) {
        if (hw_of(l) == hw) {
            release_hw(hw);
            return;
        }
    }
}

void vtfcapi_free_all_pdb() {
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    if (list_empty(&vtfcapi_pdb)) {
        vt_err(__func__, ": no pdb allocated.");
        return;
    }
    index_clear();
    port_index().clearing = true;
    while (!list_empty(&vtfcapi_pdb))
        release_pdb(pdb_of(vtfcapi_pdb.nextPtr));
    port_index().clearing = false;
}

void vt_ports_reset_lists() {
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    vtfcapi_pdb.prevPtr = vtfcapi_pdb.nextPtr = &vtfcapi_pdb;
    vtfcapi_hw_info.prevPtr = vtfcapi_hw_info.nextPtr = &vtfcapi_hw_info;
    index_clear();
}

/* ------------------------------------------------------------------ */
/* The index (vt_ports_index.h)                                         */
/* ------------------------------------------------------------------ */

uint32_t vt_index_count() {
    return static_cast<uint32_t>(port_index().at.size());
}

vt_priv_db *vt_index_at(uint32_t position) {
    const vt_port_index &x = port_index();
    return position < x.at.size() ? x.at[position] : nullptr;
}

uint32_t vt_index_position(const vt_priv_db *pdb) {
    const vt_port_index &x = port_index();
    auto it = x.pos.find(pdb);
    return it == x.pos.end() ? VT_INDEX_NOT_LISTED : it->second;
}

void vt_index_set_handle(vt_priv_db *pdb, uint32_t handle) {
    vt_port_index &x = port_index();
    auto it = x.pos.find(pdb);
    if (it != x.pos.end()) {
        if (handle_mismatched(pdb->apihandle, it->second))
            --x.mismatched;
        if (handle_mismatched(handle, it->second))
            ++x.mismatched;
    }
    // Written only when it changes: calls in flight on this port read it
    // (for their log lines) without the lock.
    if (pdb->apihandle != handle)
        pdb->apihandle = handle;
}

bool vt_index_handles_in_place() {
    return port_index().mismatched == 0;
}

void vtfcapi_free_all_hw_info() {
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    if (list_empty(&vtfcapi_hw_info)) {
        vt_err(__func__, ": no hw_info allocated.");
        return;
    }
    while (!list_empty(&vtfcapi_hw_info))
        release_hw(hw_of(vtfcapi_hw_info.nextPtr));
}

/* ------------------------------------------------------------------ */
/* Iteration and lookups by PCI location                                */
/* ------------------------------------------------------------------ */

vt_priv_db *vtfcapi_first_pdb() {
    return list_empty(&vtfcapi_pdb) ? nullptr : pdb_of(vtfcapi_pdb.nextPtr);
}

vt_priv_db *vtfcapi_next_pdb(const vt_priv_db *pdb) {
    if (pdb == nullptr || pdb->list.nextPtr == nullptr || pdb->list.nextPtr == &vtfcapi_pdb)
        return nullptr;
    return pdb_of(pdb->list.nextPtr);
}

vt_hw_info *vtfcapi_first_hw_info() {
    return list_empty(&vtfcapi_hw_info) ? nullptr : hw_of(vtfcapi_hw_info.nextPtr);
}

vt_hw_info *vtfcapi_next_hw_info(const vt_hw_info *hw) {
    if (hw == nullptr || hw->list.nextPtr == nullptr || hw->list.nextPtr == &vtfcapi_hw_info)
        return nullptr;
    return hw_of(hw->list.nextPtr);
}

uint32_t vtfcapi_pdb_count() {
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    return vt_index_count();
}

uint32_t vtfcapi_hw_info_count() {
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    uint32_t n = 0;
    for (vt_hw_info *h = vtfcapi_first_hw_info(); h != nullptr; h = vtfcapi_next_hw_info(h))
        ++n;
    return n;
}

vt_priv_db *vtfcapi_get_phy_pdb(vt_hba_chip chip) {
    if (list_empty(&vtfcapi_pdb)) {
        vt_err(__func__, ": no pdb allocated.");
        return nullptr;
    }
    const uint16_t dev = (chip.pci_dev_func >> 3) & 0x1F;
    const uint16_t func = chip.pci_dev_func & 0x7;
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    auto at_location = [&](const vt_priv_db *p) {
        if (p->interface_type != EXT_DEF_FC_INTF_TYPE || p->hw_info == nullptr)
            return false;
        const vt_hw_info *hw = p->hw_info;
        return hw->pci_domain_num == chip.pci_domain_num && hw->pci_bus_num == chip.pci_bus_num &&
               hw->pci_dev_num == dev && hw->pci_func_num == func;
    };
    vt_port_index &x = port_index();
    while (x.phy_scanned < x.at.size()) {
        vt_priv_db *p = x.at[x.phy_scanned];
        if (p->interface_type == EXT_DEF_FC_INTF_TYPE) {
            if (p->hw_info == nullptr)
                break; // not complete yet: looked at again next time
            const vt_hw_info *hw = p->hw_info;
            x.phy.emplace(pci_key(hw->pci_domain_num, hw->pci_bus_num, hw->pci_dev_num,
                                  hw->pci_func_num),
                          p);
        }
        ++x.phy_scanned;
    }
    auto hit = x.phy.find(pci_key(chip.pci_domain_num, chip.pci_bus_num, dev, func));
    if (hit != x.phy.end() && at_location(hit->second))
        return hit->second;
    if (hit == x.phy.end() && x.phy_scanned == x.at.size())
        return nullptr;
    // A stale entry or a part of the list not looked at: the walk decides.
    x.phy.clear();
    x.phy_scanned = 0;
    for (vt_priv_db *p = vtfcapi_first_pdb(); p != nullptr; p = vtfcapi_next_pdb(p)) {
        if (at_location(p))
            return p;
    }
    return nullptr;
}

/* ------------------------------------------------------------------ */
/* Trace print of a port record                                         */
/* ------------------------------------------------------------------ */

namespace {

/* A port name: its label, then each of its 8 bytes after a blank. */
void pwwn(const char *label, const uint8_t (&b)[8]) {
    vt_trace(nullptr, "%s %x %x %x %x %x %x %x %x", label, b[0], b[1], b[2], b[3], b[4], b[5],
             b[6], b[7]);
}

void ptext(const char *label, const char *text, std::size_t cap) {
    // The record's text is NUL-terminated by the driver; print at most its
    // field, whatever the driver sent.
    char buf[129];
    std::size_t n = 0;
    while (n < cap && n < sizeof(buf) - 1 && text[n] != '\0') {
        buf[n] = text[n];
        ++n;
    }
    buf[n] = '\0';
    vt_trace(nullptr, "%s%s", label, buf);
}

} // namespace

void vtfcapi_print_pdb(const vt_priv_db *pdb) {
    if (!vt_log_on(VT_LOG_TRACE) || pdb == nullptr)
        return;
    vt_trace(nullptr, "API Private Data:");
    vt_trace(nullptr, " host no: %x", pdb->host_no);
    vt_trace(nullptr, " apihandle: %u", pdb->apihandle);
    vt_trace(nullptr, " open_cnt: %u", pdb->open_cnt);
    pwwn(" WWNN: ", pdb->wwnn);
    pwwn(" WWPN: ", pdb->wwpn);
    // The 24-bit fabric address, from bytes 1 to 3.
    vt_trace(nullptr, " Port ID: %x",
             (uint64_t{pdb->port_id[1]} << 16) | (uint64_t{pdb->port_id[2]} << 8) |
                 pdb->port_id[3]);
    vt_trace(nullptr, " Port type: %u", pdb->port_type);
    vt_trace(nullptr, " Port state: %u", pdb->port_state);
    vt_trace(nullptr, " Topology: %u", pdb->topology);
    vt_trace(nullptr, " Interface Type: %u", pdb->interface_type);
    // A port of another interface type has no adapter record: the adapter
    // lines are left out for it.
    const vt_hw_info *hw = pdb->hw_info;
    if (hw == nullptr)
        return;
    vt_trace(nullptr, " Flash block: %u", hw->flash_block_size);
    vt_trace(nullptr, " Vendor ID: %x", hw->vendor_id);
    vt_trace(nullptr, " Device ID: %x", hw->device_id);
    vt_trace(nullptr, " Sub Vendor ID: %x", hw->sub_vendor_id);
    vt_trace(nullptr, " Sub System ID: %x", hw->sub_system_id);
    vt_trace(nullptr, " PCI Domain: %x", hw->pci_domain_num);
    vt_trace(nullptr, " PCI Bus: %x", hw->pci_bus_num);
    vt_trace(nullptr, " PCI Device: %x", hw->pci_dev_num);
    vt_trace(nullptr, " PCI Function: %x", hw->pci_func_num);
    vt_trace(nullptr, " Chip Revision: %x", hw->chip_revision);
    vt_trace(nullptr, " Port Num: %u", hw->port_num);
    ptext(" Serial Num: ", hw->serial_num, sizeof(hw->serial_num));
    ptext(" Model: ", hw->model, sizeof(hw->model));
}

/* ------------------------------------------------------------------ */
/* Chip predicates                                                      */
/* ------------------------------------------------------------------ */

// The family is the one load recorded from the device id the driver
// reported (a virtual port's record is its parent's); a record filled
// without it is classified by its device id.  A port without an adapter
// record, a port of another interface type, belongs to no family: every
// family-restricted operation treats it as an unsupported adapter.
bool vt_is_family(const vt_priv_db *x, vt_chip_family f) {
    if (x == nullptr || x->hw_info == nullptr || f == VT_CHIP_UNKNOWN)
        return false;
    vt_chip_family have = x->hw_info->family;
    if (have == VT_CHIP_UNKNOWN)
        have = vt_chip_family_of(x->hw_info->device_id);
    return have == f;
}

bool vt_is_mezz(const vt_priv_db *x, uint16_t sub_system_id) {
    if (x == nullptr || x->hw_info == nullptr)
        return false;
    return x->hw_info->sub_vendor_id == VT_PCI_VENDOR_ID &&
           x->hw_info->sub_system_id == sub_system_id;
}

/* ------------------------------------------------------------------ */
/* Byte utilities                                                       */
/* ------------------------------------------------------------------ */

void vtfcapi_chg_endian(uint8_t *buf, uint32_t size) {
    if (buf == nullptr || size < 2)
        return;
    for (uint32_t i = 0, j = size - 1; i < j; ++i, --j) {
        uint8_t t = buf[i];
        buf[i] = buf[j];
        buf[j] = t;
    }
}

int vtfcapi_is_wwn_zero(const uint8_t *wwn) {
    for (int i = 0; i < 8; ++i)
        if (wwn[i] != 0)
            return 0;
    return 1;
}

uint8_t vtfcapi_get_number_of_bits_set(uint32_t value) {
    uint8_t n = 0;
    for (; value != 0; value &= value - 1)
        ++n;
    return n;
}
