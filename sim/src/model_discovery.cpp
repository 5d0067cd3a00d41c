/* The driver model's discovery area: instance count, host numbers, node,
 * port and chip records, answered from the description alone (no state). */
#include "dispatch.h"
#include "chips.h"
#include "vtnativefc_mgmt.h"

namespace vtfcsim {
namespace {

// The count is the length of the same order list that serve_get_host_no indexes, so a caller that
// walks instances 0 to hba_cnt - 1 finds a host number for each.
uint32_t serve_get_hba_cnt(Context &c, vt_hba_cnt_cb &r) {
    r.hba_cnt = c.model.order.size();
    return EXT_STATUS_OK;
}

// Runs on the request as sent, before it is known whether the instance exists, so it makes its own
// range check. An instance past the end is logged as given, with host number 0; serve_get_host_no
// then refuses it.
void keys_get_host_no(const Model &m, const vt_host_no_cb &r, Request &req) {
    req.fields = {{"inst", r.inst}};
    /* the host number the instance stands for, so faults can name it */
    req.host_no = r.inst < m.order.size() ? m.order[size_t(r.inst)] : 0;
}

uint32_t serve_get_host_no(Context &c, vt_host_no_cb &r) {
    // The instance is compared at its full width before the cast to size_t. Instance numbers are
    // positions in the order list, so with three instances 2 is the last one accepted.
    if (r.inst >= c.model.order.size()) return EXT_STATUS_INVALID_PARAM;
    r.host_no = c.model.order[size_t(r.inst)];
    return EXT_STATUS_OK;
}

// Fills the node record from the port's card or, when the port has no card (index below 0), from
// the port's own description. The record is not cleared first, so both branches must set the same
// fields; a field added to one belongs in the other too, or the caller's old bytes stay in it.
uint32_t serve_get_hba_node(Context &c, vt_hba_node_cb &r) {
    const Port *p = c.model.served(r.host_no);
    if (!p) return EXT_STATUS_DEV_NOT_FOUND;
    vt_hba_node &n = r.node;
    std::memcpy(n.wwnn, p->wwnn.data(), 8);
    put_text(n.driver_version, sizeof n.driver_version, c.model.driver_version);
    n.interface_type = p->interface_type;
    if (p->card >= 0) {
        const Card &card = c.model.cards[size_t(p->card)];
        put_text(n.manufacturer, sizeof n.manufacturer, card.manufacturer);
        put_text(n.model, sizeof n.model, card.model);
        put_text(n.serial_num, sizeof n.serial_num, card.serial);
        put_text(n.running_fw_version, sizeof n.running_fw_version, card.fw_version);
        put_text(n.running_bootcode_version, sizeof n.running_bootcode_version,
                 card.bootcode_version);
        // Counted from the card's port list, whereas an instance without a card has no such list
        // and reports the number its description gives.
        n.port_count = uint16_t(card.ports.size());
        n.flash_versions_valid = card.flash_versions_valid;
        std::memcpy(n.flash_fw_version, card.flash_fw_version.data(), 4);
        std::memcpy(n.flash_bios_version, card.flash_bios_version.data(), 4);
        std::memcpy(n.flash_fcode_version, card.flash_fcode_version.data(), 4);
        std::memcpy(n.flash_efi_version, card.flash_efi_version.data(), 4);
    } else {
        /* a driver instance without an adapter */
        put_text(n.manufacturer, sizeof n.manufacturer, "Vantrel");
        put_text(n.model, sizeof n.model, p->model);
        put_text(n.serial_num, sizeof n.serial_num, "");
        put_text(n.running_fw_version, sizeof n.running_fw_version, "");
        put_text(n.running_bootcode_version, sizeof n.running_bootcode_version, "");
        n.port_count = p->port_count;
        n.flash_versions_valid = 0;
        std::memset(n.flash_fw_version, 0, sizeof n.flash_fw_version);
        std::memset(n.flash_bios_version, 0, sizeof n.flash_bios_version);
        std::memset(n.flash_fcode_version, 0, sizeof n.flash_fcode_version);
        std::memset(n.flash_efi_version, 0, sizeof n.flash_efi_version);
    }
    return EXT_STATUS_OK;
}

uint32_t serve_get_hba_port(Context &c, vt_hba_port_cb &r) {
    const Port *p = c.model.served(r.host_no);
    if (!p) return EXT_STATUS_DEV_NOT_FOUND;
    vt_hba_port &o = r.port;
    std::memcpy(o.wwpn, p->wwpn.data(), 8);
    // The 24-bit port address goes out high byte first behind a zero byte: 0x010203 becomes 00 01
    // 02 03.
    o.port_id[0] = 0;
    o.port_id[1] = uint8_t(p->port_id >> 16);
    o.port_id[2] = uint8_t(p->port_id >> 8);
    o.port_id[3] = uint8_t(p->port_id);
    o.port_type = p->port_type;
    o.port_state = p->port_state;
    o.topology = p->topology;
    o.disc_port_cnt = p->disc_port_cnt;
    o.disc_tgt_cnt = p->disc_tgt_cnt;
    o.disc_port_name_type = p->disc_port_name_type;
    o.port_supported_fc4_types = p->fc4_supported;
    o.port_active_fc4_types = p->fc4_active;
    std::memcpy(o.fabric_name, p->fabric_name.data(), 8);
    o.port_supported_speed = p->supported_speed;
    // Starts at 0, so the record holds a defined speed even if speed_code stores nothing for this
    // port's speed.
    uint32_t code = 0;
    speed_code(p->speed_gbit, &code);
    o.port_speed = code;
    o.os_device_name = p->vmhba;
    o.link_state2 = p->link_state2;
    o.link_state3 = p->link_state3;
    return EXT_STATUS_OK;
}

// Joins two sources: the card gives the identity, PCI location and link values shared by its
// functions, while the PCI function gives the address windows, interrupt level and port number
// that can differ between them.
uint32_t serve_get_hba_chip(Context &c, vt_hba_chip_cb &r) {
    const Port *p = c.model.served(r.host_no);
    if (!p) return EXT_STATUS_DEV_NOT_FOUND;
    vt_hba_chip &o = r.chip;
    // Cleared before the adapter lookup, because an instance without one still answers OK and its
    // caller must then see zeros.
    std::memset(&o, 0, sizeof o);
    /* a virtual port reports the PCI function it rides on */
    const Port *f = c.model.pci_port(*p);
    if (!f) return EXT_STATUS_OK; /* no adapter behind this instance */
    const Card &card = c.model.cards[size_t(f->card)];
    o.vendor_id = card.vendor_id;
    o.device_id = card.device_id;
    o.sub_vendor_id = card.sub_vendor_id;
    o.sub_system_id = card.sub_system_id;
    o.pci_domain_num = card.pci_domain;
    o.pci_bus_num = card.pci_bus;
    o.pci_slot_num = card.pci_slot;
    // Packs device and function as PCI does, the function in the low three bits: device 2,
    // function 1 gives 2 * 8 + 1 = 17 (0x11).
    o.pci_dev_func = uint16_t((card.pci_device << 3) | (f->function & 0x7));
    o.io_addr = f->io_addr;
    o.io_addr_len = f->io_addr_len;
    o.mem_addr = f->mem_addr;
    o.mem_addr_len = f->mem_addr_len;
    o.chip_revision = card.chip_revision;
    o.interrupt_level = f->interrupt_level;
    o.pcie_link_cap = card.pcie_link_cap;
    o.pcie_link_stat = card.pcie_link_stat;
    o.flash_block_size = card.flash_block_size;
    o.port_num = f->port_num;
    return EXT_STATUS_OK;
}

} // namespace

void register_discovery_handlers(DispatchTable &t) {
    t.on(VT_GET_HBA_CNT, serve_get_hba_cnt);
    // This request names an instance and not a host number, hence its own key function, which
    // supplies the host number for the log and for fault matching.
    t.on(VT_GET_HOST_NO, serve_get_host_no, keys_get_host_no);
    t.on(VT_GET_HBA_NODE, serve_get_hba_node);
    t.on(VT_GET_HBA_PORT, serve_get_hba_port);
    t.on(VT_GET_HBA_CHIP, serve_get_hba_chip);
}

} // namespace vtfcsim
