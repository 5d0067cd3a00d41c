/* CT and ELS passthrough answered by a small fabric: the directory name
 * server (FC-GS) knows the port itself and the remote ports it sees;
 * remote ports answer ELS ECHO with their payload (or a configured LS_RJT)
 * and reject other ELS commands. */
#include <algorithm>
#include <cstring>
#include <vector>

#include "model_port.h"

namespace vtfcsim {
namespace {

// Size of the CT header that starts each CT request and reply handled here. Query arguments begin
// right after it, so for a request of 24 bytes the payload is 8 bytes.
constexpr size_t CT_HEADER = 16;
constexpr uint8_t GS_TYPE_DIRECTORY = 0xFC;
constexpr uint8_t GS_SUBTYPE_NAME_SERVER = 0x02;
constexpr uint16_t CT_ACCEPT = 0x8002;
constexpr uint16_t CT_REJECT = 0x8001;
constexpr uint16_t NS_GID_PN = 0x0121;
constexpr uint16_t NS_GPN_ID = 0x0112;
constexpr uint16_t NS_GNN_ID = 0x0113;
constexpr uint16_t NS_GID_FT = 0x0171;
constexpr uint8_t FC4_TYPE_FCP = 0x08;
/* CT reject reasons and explanations */
constexpr uint8_t CT_RJT_CMD_NOT_SUPPORTED = 0x0B;
constexpr uint8_t CT_RJT_UNABLE = 0x09;
constexpr uint8_t CT_RJT_PROTOCOL_ERROR = 0x03;
constexpr uint8_t CT_EXPL_PORT_ID_NOT_REGISTERED = 0x01;
constexpr uint8_t CT_EXPL_PORT_NAME_NOT_REGISTERED = 0x02;
constexpr uint8_t CT_EXPL_FC4_TYPES_NOT_REGISTERED = 0x07;
/* ELS reject */
constexpr uint8_t LS_RJT_CMD_NOT_SUPPORTED = 0x0B;

/* One name-server entry. */
struct NsEntry {
    uint32_t port_id;
    Wwn wwpn, wwnn;
    bool fcp; /* registered FC-4 type SCSI-FCP */
};

// Builds the directory afresh for each query, so changes to the remotes show up at once. The port
// itself is entered first and as an FCP port, so the list is never empty; remotes are entered only
// if their type has the fabric device bit.
std::vector<NsEntry> name_server(const Port &self, const PortSan &s) {
    std::vector<NsEntry> v;
    v.push_back({self.port_id, self.wwpn, self.wwnn, true});
    for (const RemotePort &t : s.remotes)
        if (t.type & EXT_DEF_FABRIC_DEV) v.push_back({t.port_id, t.wwpn, t.wwnn, t.is_scsi()});
    // GID_FT returns its entries in this order, so port IDs come out ascending whatever the
    // discovery order was.
    std::sort(v.begin(), v.end(),
              [](const NsEntry &a, const NsEntry &b) { return a.port_id < b.port_id; });
    return v;
}

// Makes a header-only reply; for an accept, the caller appends the result after it. Reason and
// explanation stay zero unless the reply is a reject. The request must hold at least 8 readable
// bytes.
std::vector<uint8_t> ct_reply(const uint8_t *req, uint16_t code, uint8_t reason = 0,
                              uint8_t explanation = 0) {
    std::vector<uint8_t> r(CT_HEADER, 0);
    std::memcpy(r.data(), req, 8); /* revision, IN_ID, GS type and subtype, options */
    put_be16(r.data() + 8, code);
    r[13] = reason;
    r[14] = explanation;
    return r;
}

// Answers one directory command from the 16-bit code at header offset 8. The caller must have
// checked that len covers the header, or pl_len would wrap around. Failed queries are still
// delivered replies: they come back as a CT reject, not as a driver status.
std::vector<uint8_t> name_server_query(const Port &self, const PortSan &s, const uint8_t *req,
                                       size_t len) {
    uint16_t cmd = uint16_t(get_be16(req + 8));
    const uint8_t *pl = req + CT_HEADER;
    size_t pl_len = len - CT_HEADER;
    std::vector<NsEntry> ns = name_server(self, s);
    // The returned pointer leads into the local list ns, so it is valid only within this call.
    auto by_id = [&](uint32_t id) -> const NsEntry * {
        for (const NsEntry &e : ns)
            if (e.port_id == id) return &e;
        return nullptr;
    };
    std::vector<uint8_t> r;
    switch (cmd) {
    case NS_GID_FT: {
        if (pl_len < 4) return ct_reply(req, CT_REJECT, CT_RJT_PROTOCOL_ERROR);
        // The FC-4 type is the last byte of the 4-byte argument; FCP is the one type this
        // directory lists.
        if (pl[3] != FC4_TYPE_FCP)
            return ct_reply(req, CT_REJECT, CT_RJT_UNABLE, CT_EXPL_FC4_TYPES_NOT_REGISTERED);
        r = ct_reply(req, CT_ACCEPT);
        std::vector<const NsEntry *> hits;
        for (const NsEntry &e : ns)
            if (e.fcp) hits.push_back(&e);
        // Each entry is a control byte and a 24-bit port ID. With hits 0x010200 and 0x010300 the
        // payload is 00 01 02 00 80 01 03 00. The port's own entry guarantees at least one hit, so
        // some entry always carries the end mark.
        for (size_t i = 0; i < hits.size(); ++i) {
            uint8_t entry[4];
            entry[0] = i + 1 == hits.size() ? 0x80 : 0x00; /* last entry */
            put_be24(entry + 1, hits[i]->port_id);
            r.insert(r.end(), entry, entry + 4);
        }
        return r;
    }
    case NS_GPN_ID:
    case NS_GNN_ID: {
        if (pl_len < 4) return ct_reply(req, CT_REJECT, CT_RJT_PROTOCOL_ERROR);
        // The port ID fills the lower three bytes of the argument word, so the first byte is
        // skipped.
        const NsEntry *e = by_id(get_be24(pl + 1));
        if (!e) return ct_reply(req, CT_REJECT, CT_RJT_UNABLE, CT_EXPL_PORT_ID_NOT_REGISTERED);
        r = ct_reply(req, CT_ACCEPT);
        const Wwn &w = cmd == NS_GPN_ID ? e->wwpn : e->wwnn;
        r.insert(r.end(), w.begin(), w.end());
        return r;
    }
    case NS_GID_PN: {
        if (pl_len < 8) return ct_reply(req, CT_REJECT, CT_RJT_PROTOCOL_ERROR);
        for (const NsEntry &e : ns)
            if (std::memcmp(e.wwpn.data(), pl, 8) == 0) {
                r = ct_reply(req, CT_ACCEPT);
                // The 24-bit ID is returned in a 4-byte word whose first byte stays zero.
                uint8_t id[4] = {0, 0, 0, 0};
                put_be24(id + 1, e.port_id);
                r.insert(r.end(), id, id + 4);
                return r;
            }
        return ct_reply(req, CT_REJECT, CT_RJT_UNABLE, CT_EXPL_PORT_NAME_NOT_REGISTERED);
    }
    default:
        return ct_reply(req, CT_REJECT, CT_RJT_CMD_NOT_SUPPORTED);
    }
}

// Request and reply share data_buffer, so the reply is built completely in r before the buffer is
// cleared.
uint32_t serve_ct(const Port &self, PortSan &s, vt_msiocb_passthru_data &d) {
    if (d.request_length < CT_HEADER) return EXT_STATUS_INVALID_PARAM;
    const uint8_t *req = d.data_buffer;
    std::vector<uint8_t> r;
    if (req[4] == GS_TYPE_DIRECTORY && req[5] == GS_SUBTYPE_NAME_SERVER)
        r = name_server_query(self, s, req, d.request_length);
    else
        r = ct_reply(req, CT_REJECT, CT_RJT_CMD_NOT_SUPPORTED); /* no other server here */
    // A reply longer than the caller's room is cut, still with an OK status, and response_length
    // becomes the count delivered. A 24-byte GPN_ID accept with room for 20 gives 20.
    size_t n = std::min<size_t>(r.size(), d.response_length);
    std::memset(d.data_buffer, 0, sizeof d.data_buffer);
    std::memcpy(d.data_buffer, r.data(), n);
    d.response_length = uint16_t(n);
    return EXT_STATUS_OK;
}

// Finds the addressed remote port and answers for it. request_length counts the EXT_ELS_PT_REQ as
// well as the payload, though the payload starts at the beginning of data_buffer. Requiring 4
// bytes beyond the structure ensures that the command word, bytes 0 to 3, exists.
uint32_t serve_els(PortSan &s, vt_msiocb_passthru_data &d) {
    const EXT_ELS_PT_REQ &dst = d.els_pt_req;
    if (d.request_length < sizeof(EXT_ELS_PT_REQ) + 4) return EXT_STATUS_INVALID_PARAM;
    const RemotePort *t = nullptr;
    // The first remote in discovery order that matches any identifier marked valid is taken; the
    // identifiers need not all agree.
    for (const RemotePort &x : s.remotes) {
        if ((dst.ValidMask & EXT_DEF_WWPN_VALID) && std::memcmp(x.wwpn.data(), dst.WWPN, 8) == 0)
            t = &x;
        else if ((dst.ValidMask & EXT_DEF_WWNN_VALID) &&
                 std::memcmp(x.wwnn.data(), dst.WWNN, 8) == 0)
            t = &x;
        else if ((dst.ValidMask & EXT_DEF_PID_VALID) && x.port_id == get_be24(dst.Id + 1))
            t = &x;
        if (t) break;
    }
    if (!t) return EXT_STATUS_DEV_NOT_FOUND; /* no login with such a port */
    if (t->offline) return EXT_STATUS_DEVICE_OFFLINE;

    size_t payload = d.request_length - sizeof(EXT_ELS_PT_REQ);
    std::vector<uint8_t> req(d.data_buffer, d.data_buffer + payload);
    std::vector<uint8_t> r;
    // Tested with >= 0 because 0 is a usable reply byte and -1 means none configured. This setting
    // wins over a configured reject reason.
    if (req[0] == ELS_CMD_ECHO && t->echo_reply >= 0) {
        /* A reply byte of the description's choosing, payload echoed. */
        r = req;
        r[0] = uint8_t(t->echo_reply);
        r[1] = r[2] = r[3] = 0;
    } else if (req[0] == ELS_CMD_ECHO && !t->echo_reject_reason) {
        r = req;
        r[0] = ELS_STAT_LS_ACC;
        r[1] = r[2] = r[3] = 0;
    } else {
        // Reached by an ECHO with a non-zero reject reason and by every other command. For the
        // latter, explanation and vendor byte stay zero from the initialisation.
        vt_els_reject rj{};
        rj.reply_code = ELS_STAT_LS_RJT;
        rj.reson_code = req[0] == ELS_CMD_ECHO ? t->echo_reject_reason : LS_RJT_CMD_NOT_SUPPORTED;
        if (req[0] == ELS_CMD_ECHO) {
            rj.reson_explanation = t->echo_reject_explanation;
            rj.vendor_unique = t->echo_reject_vendor;
        }
        const uint8_t *p = reinterpret_cast<const uint8_t *>(&rj);
        r.assign(p, p + sizeof rj);
    }
    size_t n = std::min<size_t>(r.size(), d.response_length);
    std::memset(d.data_buffer, 0, sizeof d.data_buffer);
    std::memcpy(d.data_buffer, r.data(), n);
    d.response_length = uint16_t(n);
    return EXT_STATUS_OK;
}

void keys_msiocb_passthru(const Model &, const vt_msiocb_passthru_cb &r, Request &req) {
    const vt_msiocb_passthru_data &d = r.msiocb_passthru;
    req.fields = {{"host_no", r.host_no},
                  {"sub_code", r.sub_code},
                  {"request_length", d.request_length},
                  {"response_length", d.response_length}};
    // The header fields are read only when the request holds a whole CT header; a shorter one gets
    // just the four common fields.
    if (r.sub_code == EXT_CC_SEND_FCCT_PASSTHRU && d.request_length >= CT_HEADER) {
        req.fields["gs_type"] = d.data_buffer[4];
        req.fields["gs_subtype"] = d.data_buffer[5];
        req.fields["command"] = get_be16(d.data_buffer + 8);
    } else if (r.sub_code == EXT_CC_SEND_ELS_PASSTHRU) {
        Wwn w;
        std::memcpy(w.data(), d.els_pt_req.WWPN, 8);
        req.fields["wwpn"] = format_wwn(w);
        req.fields["valid_mask"] = d.els_pt_req.ValidMask;
        req.fields["els_command"] = d.data_buffer[0];
    }
}

// The order of the checks decides which status is reported: an unknown sub-code is refused as
// unsupported even when the port is not ready.
uint32_t serve_msiocb_passthru(Context &c, vt_msiocb_passthru_cb &r) {
    PortSan *s = port_san(c.model, r.host_no);
    if (!s) return EXT_STATUS_DEV_NOT_FOUND;
    const Port *self = c.model.served(r.host_no);
    vt_msiocb_passthru_data &d = r.msiocb_passthru;
    if (r.sub_code != EXT_CC_SEND_FCCT_PASSTHRU && r.sub_code != EXT_CC_SEND_ELS_PASSTHRU)
        return EXT_STATUS_UNSUPPORTED_SUBCODE;
    if (self->port_state != EXT_DEF_HBA_OK) return EXT_STATUS_HBA_NOT_READY;
    if (r.sub_code == EXT_CC_SEND_FCCT_PASSTHRU) {
        /* The name server lives in the fabric: none on a loop or link. */
        if (self->topology != RVC_CFG_F && self->topology != RVC_CFG_FL)
            return EXT_STATUS_MS_NO_RESPONSE;
        return serve_ct(*self, *s, d);
    }
    return serve_els(*s, d);
}

} // namespace

// The handlers have internal linkage, so this registration is what makes them reachable from
// outside.
void register_port_fabric_handlers(DispatchTable &t) {
    t.on(VT_MSIOCB_PASSTHRU, serve_msiocb_passthru, keys_msiocb_passthru);
}

} // namespace vtfcsim
