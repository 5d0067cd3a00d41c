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

} // namespace vtfcsim

#endif
