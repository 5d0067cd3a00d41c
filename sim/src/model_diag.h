/*
 * The driver's diagnostics model, in four files that share this header:
 *
 *   model_diag.cpp       the "diag" sections of the description, the state
 *                        built from them, board temperature, SerDes
 *                        parameters and registers, beacon, statistics,
 *                        loopback, firmware dump and the FC event trace
 *   model_diag_qos.cpp   priority QoS, the working QoS configuration, NPIV
 *                        QoS of virtual ports and the virtual-port list
 *   model_diag_rnid.cpp  RNID: send RNID, and a port's own RNID data
 *   model_diag_cna.cpp   the converged-adapter (CNA) interface: FCoE port,
 *                        DCBX, XGMAC statistics, extended SerDes registers
 *   model_diag_sfp.cpp   the optical module's SFF-8472 pages of a physical
 *                        port (served by the I2C requests of model_flash.cpp)
 *
 * State lives in Model::area_state["diag"] (diag_area) and is created from
 * the description's "diag" sections on first use.  Where the content of a
 * record is the firmware's own business (SerDes parameter block, dump,
 * trace, DCBX and XGMAC blocks) the model produces a fixed, self-describing
 * layout documented at the function that builds it.
 */
#ifndef VTFCSIM_MODEL_DIAG_H
#define VTFCSIM_MODEL_DIAG_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "dispatch.h"
#include "model.h"
#include "vtnativefc_mgmt.h"

namespace vtfcsim {

constexpr uint32_t DEFAULT_FW_DUMP_SIZE = 0x28000; /* 160 KiB: fits one transfer */
constexpr uint32_t DEFAULT_FCE_TRACE_SIZE = FCET_SIZE;
constexpr uint16_t DEFAULT_FCOE_VLAN = 1002;

using Mac = std::array<uint8_t, 6>;

/* One entry of a working QoS configuration. */
struct DiagQosEntry {
    uint8_t type = VTA_QOS_TYPE_PRIO;
    uint8_t val = 0;
    uint8_t status = VTA_QOS_STATUS_ACTIVE;
    Wwn wwpn{};
};

/* A counter of EXT_HBA_PORT_STAT the description sets: its value at the
 * first query and what each query adds (32-bit counters wrap). */
struct DiagCounter {
    uint64_t initial = 0;
    uint64_t per_query = 0;
};

/* How the port's loopback engine answers ("loopback"). */
struct DiagLoopbackSettings {
    bool errors = false;            /* INT_DEF_LB_CMD_ERROR with these counts */
    uint16_t crc = 0, disparity = 0, frame_length = 0;
    uint32_t last_error_iteration = 0;
    bool corrupt = false;           /* the data comes back changed */
    uint32_t corrupt_byte = 0;
};

/* A port's "diag" section, with its defaults. */
struct DiagPortSettings {
    bool beacon_on = false;
    uint32_t fw_dump_size = DEFAULT_FW_DUMP_SIZE;
    uint32_t fce_trace_size = DEFAULT_FCE_TRACE_SIZE;
    uint32_t loopback_resets = 0;
    uint16_t vlan_id = DEFAULT_FCOE_VLAN;
    bool has_mac = false;
    Mac mac{};
    bool spma = false;
    uint16_t qos_vendor = 0;
    std::vector<DiagQosEntry> qos;
    uint16_t slo_type = VT_HOST_SIDE_QOS_UNDEFINED; /* virtual ports */
    uint16_t slo_value = 0;
    std::map<std::string, DiagCounter> counters;    /* "stats", by field name */
    DiagLoopbackSettings loopback;
};

struct DiagCard {
    double temp = 0;
};

/* What the driver keeps per port between requests. */
struct DiagPort {
    DiagPortSettings cfg;
    uint32_t beacon = EXT_DEF_GRN_BLINK_OFF;
    std::map<uint16_t, uint16_t> serdes;    /* registers written */
    std::map<uint32_t, uint32_t> serdes_ex;
    uint64_t traffic = 0;                   /* statistics queries while online */
    uint64_t stats_queries = 0;
    uint32_t fce_seq = 0;
    uint32_t loopback_resets = 0;
    bool prio_enabled = false;
    std::vector<uint8_t> prio_cfg;          /* the FCP priority configuration */
    uint16_t qos_vendor = 0;                /* the working QoS configuration */
    std::vector<DiagQosEntry> qos;
    bool npiv_qos_enabled = false;
    uint16_t slo_type = 0, slo_value = 0;   /* a virtual port's objective */
    uint64_t in_mb = 0, out_mb = 0;         /* a virtual port's traffic */
    std::array<uint8_t, 2> rnid_ip_version{}, rnid_udp_port{};
    std::array<uint8_t, 16> rnid_ip{};
    uint64_t xgmac_queries = 0;
};

/* The diagnostics state of every card (description order) and port (by
 * host number). */
struct DiagArea {
    std::vector<DiagCard> cards;
    std::map<uint64_t, DiagPort> ports;
};

DiagArea &diag_area(Model &m);
DiagPort &diag_port(Context &c, const Port &p);

/* The card a port's PCI identity comes from (a virtual port: its
 * parent's), else null. */
const Card *card_of(const Model &m, const Port &p);
bool family_in(const Card *card, std::initializer_list<const char *> names);

inline bool online(const Port &p) { return p.port_state == EXT_DEF_HBA_OK; }
inline bool fabric_attached(const Port &p) { return online(p) && (p.topology & 0xC) != 0; }

inline Wwn wwn_of(const uint8_t *b) {
    Wwn w;
    std::memcpy(w.data(), b, 8);
    return w;
}
inline bool wwn_zero(const Wwn &w) { return w == Wwn{}; }

/* The served port (physical or virtual) with this port name, else null. */
const Port *port_by_wwpn(const Model &m, const Wwn &w);

/* The link error counters of `remote` as a remote-port statistics query
 * reports them (model_diag_remote.cpp): its own, unlike the local ones. */
void remote_link_errors(const Port &remote, EXT_HBA_PORT_STAT &o);

/* Handler registration of the diagnostics files; register_diag_handlers
 * calls the other three. */
void register_diag_handlers(DispatchTable &fc, DispatchTable &cna);
void register_diag_qos_handlers(DispatchTable &fc);
void register_diag_rnid_handlers(DispatchTable &fc);
void register_diag_cna_handlers(DispatchTable &cna);

/* Reloads a port's working QoS configuration from a QoS record as kept in
 * the port's QoS flash region ("VQOS" records of the vendor API, "KQOS"
 * records of the OEM interface); what the driver does when asked to reapply
 * the port's QoS.  Returns false when the record is neither (the working
 * copy is then left as it was). */
bool diag_reload_qos(Model &model, uint64_t host_no, const uint8_t *record, size_t size);

/* The QoS flash region of a physical port (a region code of the flash
 * layout): on DOGWOOD by PCI function (0x87, 0x88, 0x3C, 0x3D), elsewhere
 * 0x87 for an even function and 0x88 for an odd one. */
uint8_t diag_qos_region(const std::string &family, unsigned function);
/* A restart of the physical port's firmware (vport_qos false) or the
 * request to reapply its QoS (vport_qos true), given its QoS region as it
 * is in flash (null when the layout has none).  A record that passes the
 * checks (signature, version, checksum, entries) becomes the working
 * configuration, each entry active when it names a virtual port of the
 * port; an erased region leaves no configuration when QoS is reapplied; a
 * record that fails them is refused with EXT_STATUS_INVALID_CFG when QoS
 * is reapplied (a firmware restart keeps the working copy).  Notes what it
 * did in the request log's "qos" field. */
uint32_t diag_qos_restart(Model &model, const Port &phys, bool vport_qos,
                          const std::vector<uint8_t> *region, Request &request);
/* The port's Fibre Channel firmware restarted: a loopback engine that
 * asked for a restart is one restart nearer to working. */
void diag_fc_firmware_restarted(Model &model, const Port &phys);

/* The optical module of a physical port (model_diag_sfp.cpp).  Checks a
 * "sfp" description (throws std::invalid_argument naming the field). */
void diag_check_sfp(const nlohmann::json &value, const std::string &path);
/* The module's pages 0xA0 and 0xA2 (256 bytes each) from the port's
 * description; false when the port has no module. */
bool diag_sfp_pages(const Model &m, const Port &phys, std::vector<uint8_t> *a0,
                    std::vector<uint8_t> *a2);
/* Whether a host may write these bytes of the module: only the user EEPROM
 * of page 0xA2 (bytes 128-247); page 0xA0 is write-protected. */
bool diag_sfp_writable(uint16_t device, uint64_t offset, uint64_t length);

} // namespace vtfcsim

#endif
