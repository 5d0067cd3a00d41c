/* The simulated host's state: cards (PCI functions grouped by card), ports
 * (physical, virtual, other driver instances) and the driver's instance
 * order.  Built from a host description; handlers read and change it under
 * the host's lock. */
#ifndef VTFCSIM_MODEL_H
#define VTFCSIM_MODEL_H

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vtfcsim {

using Wwn = std::array<uint8_t, 8>;
using Version4 = std::array<uint8_t, 4>;

struct Card {
    std::string family;         /* "" when the device id is not a known family */
    uint16_t vendor_id = 0;
    uint16_t device_id = 0;
    uint16_t sub_vendor_id = 0;
    uint16_t sub_system_id = 0;
    uint16_t pci_domain = 0;
    uint16_t pci_bus = 0;
    uint16_t pci_device = 0;    /* 0..31 */
    uint16_t pci_slot = 0;
    uint16_t chip_revision = 0;
    uint32_t flash_block_size = 0;
    uint32_t pcie_link_cap = 0;
    uint16_t pcie_link_stat = 0;
    std::string model, serial, manufacturer, fw_version, bootcode_version;
    uint32_t flash_versions_valid = 0;
    Version4 flash_fw_version{}, flash_bios_version{}, flash_fcode_version{},
        flash_efi_version{};
    std::vector<size_t> ports; /* indices into Model::ports, description order */
    nlohmann::json diag;       /* the card's "diag" settings (model_diag.cpp), or null */
    nlohmann::json flash;      /* the card's "flash" settings (model_flash.cpp), or null */
};

enum class PortKind { physical, virtual_port, other };

struct Port {
    PortKind kind = PortKind::physical;
    uint16_t interface_type = 1;
    uint64_t host_no = 0;
    int card = -1;              /* physical: its card; virtual: the parent's card */
    uint64_t parent_host_no = 0; /* virtual ports */
    uint8_t function = 0;       /* PCI function (0..7) */
    uint32_t port_num = 0;      /* 1-based position on the card */
    Wwn wwnn{}, wwpn{};
    uint32_t port_id = 0;       /* 24-bit FC address */
    uint16_t port_type = 1;
    uint16_t port_state = 0;
    uint16_t topology = 0;
    unsigned speed_gbit = 0;
    uint32_t supported_speed = 0; /* port record code: the top speed */
    uint32_t vmhba = 0;
    uint8_t fc4_supported = 0, fc4_active = 0;
    Wwn fabric_name{};
    uint16_t disc_port_cnt = 0, disc_tgt_cnt = 0, disc_port_name_type = 0;
    uint16_t link_state2 = 0, link_state3 = 0;
    uint32_t io_addr = 0, io_addr_len = 0, mem_addr = 0, mem_addr_len = 0;
    uint16_t interrupt_level = 0;
    /* node data of an instance without an adapter */
    std::string model;
    uint16_t port_count = 1;
    nlohmann::json diag;        /* the port's "diag" settings (model_diag.cpp), or null */
    nlohmann::json san;         /* remote ports, events, quirks (model_port.cpp), or null */
};

struct Model {
    std::string name;
    std::string driver_version;
    std::vector<Card> cards;
    std::vector<Port> ports;     /* physical ports, then virtual, then other */
    std::vector<uint64_t> order; /* the driver's instance order */
    /* State the handler files keep between requests, by area name; each
     * area owns the type behind its pointer. */
    std::map<std::string, std::shared_ptr<void>> area_state;

    /* The served port with this host number (listed in `order`), else null. */
    const Port *served(uint64_t host_no) const;
    Port *served(uint64_t host_no);
    /* Any port of the description with this host number, else null. */
    const Port *find(uint64_t host_no) const;
    /* The physical port a port's PCI identity comes from (itself, or the
     * parent of a virtual port); null for other instances. */
    const Port *pci_port(const Port &p) const;
};

/* Builds the model from a description; throws std::invalid_argument with a
 * message naming the offending field. */
Model parse_description(const nlohmann::json &description);
/* The effective description: every field explicit. */
nlohmann::json describe_model(const Model &model);

/* Checks the "diag" object of an adapter, port or virtual port (kind
 * "adapter", "port", "vport"; model_diag.cpp) and returns it, or null when
 * absent; throws std::invalid_argument naming the offending field. */
nlohmann::json diag_section(const nlohmann::json *value, const std::string &path,
                            const char *kind);

/* Checks the "flash" object of an adapter (model_flash.cpp) and returns it,
 * or null when absent; throws std::invalid_argument naming the offending
 * field. */
nlohmann::json flash_section(const nlohmann::json *value, const std::string &path);

/* Text forms shared by the description code. */
std::string format_wwn(const Wwn &w);
/* The leading dotted numbers of a version text: "8.07.00" -> 8.7.0.0. */
Version4 version_of_text(const std::string &text);

} // namespace vtfcsim

#endif
