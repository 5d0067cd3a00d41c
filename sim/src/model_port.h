/* The driver's port-side model: what each port sees on its link (remote
 * ports and SCSI targets with their LUNs, the fabric's name server), the
 * per-port event queues, the per-remote-port parameters, and the extended
 * node/port, driver and firmware queries.  Description fields per port:
 * "targets", "events" and "quirks" (sim/HOSTS.md).  Working state lives in
 * Model::area_state["port"], built from the description on first use. */
#ifndef VTFCSIM_MODEL_PORT_H
#define VTFCSIM_MODEL_PORT_H

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bytes.h"
#include "dispatch.h"
#include "model.h"
#include "util.h"
#include "vtnativefc_mgmt.h"

namespace vtfcsim {

/* One remote port as seen through a port: a SCSI target (disk or tape) or
 * another kind of device. */
struct RemotePort {
    Wwn wwnn{}, wwpn{};
    uint32_t port_id = 0;     /* 24-bit FC address; 0 for loop devices reported by loop id */
    uint16_t loop_id = 0;
    uint16_t type = EXT_DEF_TARGET_DEV; /* EXT_DEF_..._DEV bits */
    uint16_t bus = 0, target_id = 0;
    std::vector<uint16_t> luns;
    bool offline = false;
    int reject_report_luns = 0; /* 0 answers it; 1 fixed-format, 2 descriptor-format sense */
    std::string vendor, product, revision;
    uint32_t block_size = 512;
    uint64_t blocks = 0;
    uint8_t echo_reject_reason = 0; /* non-zero: ELS ECHO answered LS_RJT with it */
    uint8_t echo_reject_explanation = 0; /* the LS_RJT's explanation and vendor byte */
    uint8_t echo_reject_vendor = 0;
    int echo_reply = -1; /* 0..255: ECHO answered with this reply byte and the payload */
    uint16_t idma_speed = 0;        /* port speed code used towards this port */
    /* Length of the fixed-format sense of its CHECK CONDITIONs (18 to 252:
     * a longer one carries additional bytes, zero). */
    uint16_t sense_length = 18;
    /* Echo buffers by LUN: what the last WRITE BUFFER in echo-buffer mode
     * sent, for a later READ BUFFER to return. */
    std::map<uint16_t, std::vector<uint8_t>> echo;
    /* Where the description makes the target's LUN reports differ from
     * `luns` (model_port_luns.cpp): REPORT LUNS entries as given, the list
     * length its header claims, LUNs the LUN data list shows not enabled. */
    bool report_luns_given = false;
    std::vector<std::array<uint8_t, 8>> report_luns_entries;
    int64_t report_luns_length = -1; /* -1: 8 bytes per entry */
    std::vector<uint16_t> disabled_luns;

    bool is_scsi() const { return (type & (EXT_DEF_TARGET_DEV | EXT_DEF_TAPE_DEV)) != 0; }
    bool has_lun(uint16_t lun) const;
};

/* Deliberate departures from what the driver normally does, to show how
 * the library copes with a driver that answers more than it was asked. */
struct PortQuirks {
    bool lun_list_ignores_length = false; /* LUN list always returned whole */
    bool sense_ignores_length = false;    /* sense returned whole (18 bytes) */
    /* The LUN data list's header claims this many entries, and its length
     * the whole room asked for (-1: the entries present). */
    int32_t lun_list_entry_count = -1;
};

struct PortSan {
    std::vector<RemotePort> remotes; /* discovery order */
    PortQuirks quirks;
    /* The driver queues a port's events only while someone registered for
     * them; the description's events are reported once that happens. */
    bool aen_registered = false;
    std::vector<EXT_ASYNC_EVENT> pending; /* description events not yet queued */
    std::deque<EXT_ASYNC_EVENT> events;   /* queued, oldest first */
};

constexpr size_t SIM_EVENT_QUEUE_LIMIT = 1024; /* oldest events dropped beyond */

/* The port-side state of every port, by host number. */
struct PortArea {
    std::map<uint64_t, PortSan> ports;
};

PortArea &port_area(Model &m);
/* The port's state, or null for a host number without one. */
PortSan *port_san(Model &m, uint64_t host_no);

/* Description: reads the port's "targets", "events" and "quirks" (defaults
 * where absent: two targets on an online physical port), stores them in
 * p.san with every field explicit and, unless the description gives them,
 * sets the port record's discovered port and target counts from them. */
void port_san_section(Obj &o, Port &p);
/* Adds the port's effective "targets", "events" and "quirks" to `j`. */
void describe_port_san(nlohmann::json &j, const Port &p);

/* Control verb {"op": "add_event", "host_no": N, "event": {...}} (an event
 * as in "events"): the event happens on the port; it is queued when events
 * are registered for the port and lost otherwise ("queued" in the reply).
 * Caller holds the host's lock. */
nlohmann::json port_add_event(Model &m, const nlohmann::json &command);

/* An event as the description or a verb gives it ({"code", "rscn_info",
 * "addr_format"}); throws std::invalid_argument naming `path` when bad. */
EXT_ASYNC_EVENT port_event(const nlohmann::json &e, const std::string &path);
/* The driver raises `ev` on the port: queued when events are registered
 * for the port (true), lost otherwise. */
bool port_raise_event(PortSan &s, const EXT_ASYNC_EVENT &ev);

/* The LUN reports of a target (model_port_luns.cpp).  Description: the
 * target fields "report_luns_entries", "report_luns_length" and
 * "disabled_luns" into `j` (after `luns`), and the quirk
 * "lun_list_entry_count" into `quirks`; working state from them. */
void target_lun_fields(Obj &t, nlohmann::json &j);
void target_lun_state(const nlohmann::json &t, RemotePort &r);
void quirk_lun_fields(Obj &q, nlohmann::json &quirks);
void quirk_lun_state(const nlohmann::json &q, PortQuirks &quirks);
/* REPORT LUNS parameter data: the 8-byte header, then the entries. */
std::vector<uint8_t> report_luns_data(const RemotePort &t);
/* The LUN's byte in the LUN data list's `Data`. */
uint8_t lun_data_byte(const RemotePort &t, uint16_t lun);

/* Handler registration of the port model's files. */
void register_port_handlers(DispatchTable &fc);
void register_port_scsi_handlers(DispatchTable &fc);
void register_port_fabric_handlers(DispatchTable &fc);

} // namespace vtfcsim

#endif
