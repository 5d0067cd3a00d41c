/* SCSI passthrough to the simulated targets: a small disk (or tape) model
 * answering INQUIRY (standard data and the supported-pages, unit serial
 * number and device identification pages), READ CAPACITY(10) and (16),
 * REPORT LUNS, TEST UNIT READY, and WRITE BUFFER / READ BUFFER in
 * echo-buffer mode, and CHECK CONDITION with fixed-format sense data for
 * anything else. */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "model_port.h"

namespace vtfcsim {
namespace {

constexpr uint8_t OP_TEST_UNIT_READY = 0x00;
constexpr uint8_t OP_INQUIRY = 0x12;
constexpr uint8_t OP_READ_CAPACITY10 = 0x25;
constexpr uint8_t OP_REPORT_LUNS = 0xA0;
constexpr uint8_t OP_WRITE_BUFFER = 0x3B;
constexpr uint8_t OP_READ_BUFFER = 0x3C;
constexpr uint8_t OP_SERVICE_ACTION_IN16 = 0x9E;
constexpr uint8_t SA_READ_CAPACITY16 = 0x10;
constexpr uint8_t BUFFER_MODE_ECHO = 0x0A;            /* write or read the echo buffer */
constexpr uint8_t BUFFER_MODE_ECHO_DESCRIPTOR = 0x0B; /* read: the echo buffer's capacity */
constexpr uint32_t ECHO_BUFFER_CAPACITY = 4096;

constexpr uint8_t SCSI_GOOD = 0x00;
constexpr uint8_t SCSI_CHECK_CONDITION = 0x02;
constexpr uint8_t KEY_ILLEGAL_REQUEST = 0x05;
constexpr uint8_t ASC_INVALID_OPCODE = 0x20;
constexpr uint8_t ASC_INVALID_FIELD_IN_CDB = 0x24;
constexpr uint8_t ASC_LUN_NOT_SUPPORTED = 0x25;
constexpr uint8_t ASC_COMMAND_SEQUENCE_ERROR = 0x2C;

struct Reply {
    uint8_t status = SCSI_GOOD;
    std::vector<uint8_t> data;  /* what the target would send (data-in) */
    std::vector<uint8_t> sense; /* with CHECK CONDITION */
};

Reply check_condition(uint8_t key, uint8_t asc, uint8_t ascq = 0, bool descriptor = false) {
    Reply r;
    r.status = SCSI_CHECK_CONDITION;
    if (descriptor) {
        r.sense = {0x72, key, asc, ascq, 0, 0, 0, 0};
    } else {
        r.sense.assign(18, 0);
        r.sense[0] = 0x70; /* current error, fixed format */
        r.sense[2] = key;
        r.sense[7] = 10;   /* additional sense length */
        r.sense[12] = asc;
        r.sense[13] = ascq;
    }
    return r;
}

void put_padded(std::vector<uint8_t> &v, size_t at, const std::string &s, size_t n) {
    for (size_t i = 0; i < n; ++i) v[at + i] = i < s.size() ? uint8_t(s[i]) : ' ';
}

uint8_t device_type(const RemotePort &t) { return (t.type & EXT_DEF_TAPE_DEV) ? 0x01 : 0x00; }

/* Peripheral byte for a LUN: qualifier 0 when present, 1 (not connected)
 * for an absent LUN inside the target's LUN range, 3 with type 0x1F (no
 * such LUN) beyond it. */
uint8_t peripheral(const RemotePort &t, uint16_t lun) {
    if (t.has_lun(lun)) return device_type(t);
    uint16_t top = t.luns.empty() ? 0 : t.luns.back();
    return lun < top ? uint8_t(0x20 | device_type(t)) : 0x7F;
}

/* Device identification: the logical unit by an NAA IEEE Registered
 * Extended name made from the target's port name (NAA 6, the port name's
 * low 60 bits, the LUN as the extension), and the target port by its port
 * name (an NAA name itself, Fibre Channel protocol, PIV set). */
std::vector<uint8_t> device_identification(const RemotePort &t, uint16_t lun, uint8_t periph) {
    std::vector<uint8_t> d = {periph, 0x83, 0x00, 0x00};
    /* code set binary; association logical unit, designator type NAA */
    d.insert(d.end(), {0x01, 0x03, 0x00, 16});
    d.push_back(uint8_t(0x60 | (t.wwpn[0] & 0x0F)));
    d.insert(d.end(), t.wwpn.begin() + 1, t.wwpn.end());
    for (int i = 0; i < 6; ++i) d.push_back(0);
    d.push_back(uint8_t(lun >> 8));
    d.push_back(uint8_t(lun));
    /* protocol FCP (0) with PIV, code set binary; association target port,
     * designator type NAA */
    d.insert(d.end(), {0x01, 0x93, 0x00, 8});
    d.insert(d.end(), t.wwpn.begin(), t.wwpn.end());
    put_be16(d.data() + 2, uint32_t(d.size() - 4));
    return d;
}

Reply inquiry(const RemotePort &t, uint16_t lun, const uint8_t *cdb) {
    bool evpd = cdb[1] & 0x01;
    uint8_t page = cdb[2];
    uint32_t alloc = get_be16(cdb + 3);
    Reply r;
    uint8_t periph = peripheral(t, lun);
    if (!evpd) {
        if (page != 0) return check_condition(KEY_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB);
        r.data.assign(36, 0);
        r.data[0] = periph;
        r.data[1] = (t.type & EXT_DEF_TAPE_DEV) ? 0x80 : 0x00; /* removable medium */
        r.data[2] = 0x06;        /* SPC-4 */
        r.data[3] = 0x12;        /* HiSup, response data format 2 */
        r.data[4] = 36 - 5;      /* additional length */
        r.data[7] = 0x02;        /* command queueing */
        put_padded(r.data, 8, t.vendor, 8);
        put_padded(r.data, 16, t.product, 16);
        put_padded(r.data, 32, t.revision, 4);
    } else if (page == 0x00) {
        r.data = {periph, 0x00, 0x00, 3, 0x00, 0x80, 0x83};
    } else if (page == 0x80) {
        char serial[32];
        std::snprintf(serial, sizeof serial, "VTS%02X%02X%02X%04X", t.wwpn[5], t.wwpn[6],
                      t.wwpn[7], lun);
        size_t n = std::strlen(serial);
        r.data = {periph, 0x80, 0x00, uint8_t(n)};
        r.data.insert(r.data.end(), serial, serial + n);
    } else if (page == 0x83) {
        r.data = device_identification(t, lun, periph);
    } else {
        return check_condition(KEY_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB);
    }
    if (r.data.size() > alloc) r.data.resize(alloc);
    return r;
}

Reply read_capacity10(const RemotePort &t, uint16_t lun) {
    if (t.type & EXT_DEF_TAPE_DEV) return check_condition(KEY_ILLEGAL_REQUEST, ASC_INVALID_OPCODE);
    if (!t.has_lun(lun)) return check_condition(KEY_ILLEGAL_REQUEST, ASC_LUN_NOT_SUPPORTED);
    Reply r;
    r.data.assign(8, 0);
    uint64_t last = t.blocks ? t.blocks - 1 : 0;
    put_be32(r.data.data(), last > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(last));
    put_be32(r.data.data() + 4, t.block_size);
    return r;
}

Reply report_luns(const RemotePort &t, const uint8_t *cdb) {
    if (t.reject_report_luns)
        return check_condition(KEY_ILLEGAL_REQUEST, ASC_INVALID_OPCODE, 0,
                               t.reject_report_luns == 2);
    uint32_t alloc = get_be32(cdb + 6);
    Reply r;
    r.data = report_luns_data(t);
    if (r.data.size() > alloc) r.data.resize(alloc);
    return r;
}

/* READ CAPACITY(16): the last LBA in 64 bits, so disks above 2 TiB of
 * 512-byte blocks (where READ CAPACITY(10) answers 0xFFFFFFFF) read whole. */
Reply read_capacity16(const RemotePort &t, uint16_t lun, const uint8_t *cdb) {
    if (t.type & EXT_DEF_TAPE_DEV) return check_condition(KEY_ILLEGAL_REQUEST, ASC_INVALID_OPCODE);
    if (!t.has_lun(lun)) return check_condition(KEY_ILLEGAL_REQUEST, ASC_LUN_NOT_SUPPORTED);
    Reply r;
    r.data.assign(32, 0);
    uint64_t last = t.blocks ? t.blocks - 1 : 0;
    put_be32(r.data.data(), uint32_t(last >> 32));
    put_be32(r.data.data() + 4, uint32_t(last));
    put_be32(r.data.data() + 8, t.block_size);
    uint32_t alloc = get_be32(cdb + 10);
    if (r.data.size() > alloc) r.data.resize(alloc);
    return r;
}

/* WRITE BUFFER in echo-buffer mode keeps the data sent (at most the
 * buffer's capacity); READ BUFFER in that mode returns it, and in the
 * descriptor mode says the capacity.  Other buffer modes are refused. */
Reply write_buffer(RemotePort &t, uint16_t lun, const uint8_t *cdb, const uint8_t *out,
                   uint32_t out_len) {
    if (!t.has_lun(lun)) return check_condition(KEY_ILLEGAL_REQUEST, ASC_LUN_NOT_SUPPORTED);
    const uint32_t len = get_be24(cdb + 6);
    if ((cdb[1] & 0x1F) != BUFFER_MODE_ECHO || len > ECHO_BUFFER_CAPACITY)
        return check_condition(KEY_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB);
    const uint32_t n = std::min(len, out_len);
    t.echo[lun].assign(out, out + n);
    return Reply{};
}

Reply read_buffer(RemotePort &t, uint16_t lun, const uint8_t *cdb) {
    if (!t.has_lun(lun)) return check_condition(KEY_ILLEGAL_REQUEST, ASC_LUN_NOT_SUPPORTED);
    const uint32_t alloc = get_be24(cdb + 6);
    Reply r;
    switch (cdb[1] & 0x1F) {
    case BUFFER_MODE_ECHO: {
        auto it = t.echo.find(lun);
        if (it == t.echo.end()) /* nothing written yet */
            return check_condition(KEY_ILLEGAL_REQUEST, ASC_COMMAND_SEQUENCE_ERROR);
        r.data = it->second;
        break;
    }
    case BUFFER_MODE_ECHO_DESCRIPTOR:
        r.data = {0x00, 0x00, uint8_t(ECHO_BUFFER_CAPACITY >> 8), uint8_t(ECHO_BUFFER_CAPACITY)};
        break;
    default:
        return check_condition(KEY_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB);
    }
    if (r.data.size() > alloc) r.data.resize(alloc);
    return r;
}

Reply execute(RemotePort &t, uint16_t lun, const uint8_t *cdb, const uint8_t *out,
              uint32_t out_len) {
    switch (cdb[0]) {
    case OP_INQUIRY:
        return inquiry(t, lun, cdb);
    case OP_TEST_UNIT_READY:
        if (!t.has_lun(lun)) return check_condition(KEY_ILLEGAL_REQUEST, ASC_LUN_NOT_SUPPORTED);
        return Reply{};
    case OP_READ_CAPACITY10:
        return read_capacity10(t, lun);
    case OP_REPORT_LUNS:
        return report_luns(t, cdb);
    case OP_SERVICE_ACTION_IN16:
        if ((cdb[1] & 0x1F) == SA_READ_CAPACITY16) return read_capacity16(t, lun, cdb);
        return check_condition(KEY_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB);
    case OP_WRITE_BUFFER:
        return write_buffer(t, lun, cdb, out, out_len);
    case OP_READ_BUFFER:
        return read_buffer(t, lun, cdb);
    default:
        return check_condition(KEY_ILLEGAL_REQUEST, ASC_INVALID_OPCODE);
    }
}

void keys_scsi_passthru(const Model &, const vt_scsi_passthru_cb &r, Request &req) {
    const vt_scsi_passthru_data &d = r.scsi_passthru;
    req.fields = {{"host_no", r.host_no},
                  {"sub_code", r.sub_code},
                  {"direction", d.Direction},
                  {"cdb_length", d.CdbLength},
                  {"opcode", d.Cdb[0]},
                  {"length", d.length},
                  {"sense_length", d.SenseLength}};
    /* The CDB as sent (its valid bytes, at most 16), in hex. */
    std::string cdb;
    char b[3];
    for (size_t i = 0; i < std::min<size_t>(d.CdbLength, sizeof d.Cdb); ++i) {
        std::snprintf(b, sizeof b, "%02x", d.Cdb[i]);
        cdb += b;
    }
    req.fields["cdb"] = cdb;
    if (r.sub_code == EXT_SC_SEND_FC_SCSI_PASSTHRU) {
        Wwn w;
        std::memcpy(w.data(), d.FCScsiAddr.WWPN, 8);
        req.fields["wwpn"] = format_wwn(w);
        req.fields["lun"] = d.FCScsiAddr.Lun;
    } else {
        req.fields["bus"] = d.TargetAddr.Bus;
        req.fields["target"] = d.TargetAddr.Target;
        req.fields["lun"] = d.TargetAddr.Lun;
    }
}

uint32_t serve_scsi_passthru(Context &c, vt_scsi_passthru_cb &r) {
    PortSan *s = port_san(c.model, r.host_no);
    if (!s) return EXT_STATUS_DEV_NOT_FOUND;
    const Port *port = c.model.served(r.host_no);
    vt_scsi_passthru_data &d = r.scsi_passthru;
    r.detailStatus = 0;
    if (r.sub_code != EXT_SC_SEND_SCSI_PASSTHRU && r.sub_code != EXT_SC_SEND_FC_SCSI_PASSTHRU)
        return EXT_STATUS_UNSUPPORTED_SUBCODE;
    if (d.CdbLength == 0 || d.CdbLength > EXT_DEF_SCSI_PASSTHRU_CDB_LENGTH ||
        d.Direction > EXT_DEF_SCSI_PASSTHRU_DATA_OUT || d.SenseLength > MAX_SENSE_LEN)
        return EXT_STATUS_INVALID_PARAM;
    if (d.length > sizeof d.data_buffer) {
        r.detailStatus = EXT_DSTATUS_REQUEST_LEN;
        return EXT_STATUS_INVALID_PARAM;
    }
    if (port->port_state != EXT_DEF_HBA_OK) return EXT_STATUS_HBA_NOT_READY;

    RemotePort *t = nullptr;
    uint16_t lun = 0;
    for (RemotePort &x : s->remotes) {
        if (!x.is_scsi()) continue;
        bool match = r.sub_code == EXT_SC_SEND_FC_SCSI_PASSTHRU
                         ? std::memcmp(x.wwpn.data(), d.FCScsiAddr.WWPN, 8) == 0
                         : x.bus == d.TargetAddr.Bus && x.target_id == d.TargetAddr.Target;
        if (match) {
            t = &x;
            break;
        }
    }
    if (!t) {
        r.detailStatus = EXT_DSTATUS_TARGET;
        return EXT_STATUS_DEV_NOT_FOUND;
    }
    if (t->offline) return EXT_STATUS_DEVICE_OFFLINE;
    lun = r.sub_code == EXT_SC_SEND_FC_SCSI_PASSTHRU ? d.FCScsiAddr.Lun : d.TargetAddr.Lun;

    /* The CDB as the target sees it: unused bytes are zero. */
    uint8_t cdb[EXT_DEF_SCSI_PASSTHRU_CDB_LENGTH] = {};
    std::memcpy(cdb, d.Cdb, d.CdbLength);
    const bool out = d.Direction == EXT_DEF_SCSI_PASSTHRU_DATA_OUT;
    Reply rep = execute(*t, lun, cdb, d.data_buffer, out ? d.length : 0);
    if (rep.status == SCSI_CHECK_CONDITION && rep.sense.size() >= 18 && rep.sense[0] == 0x70 &&
        t->sense_length > rep.sense.size()) {
        /* A target whose fixed-format sense is longer: more additional
         * bytes (zero) after the standard 18. */
        rep.sense.resize(t->sense_length, 0);
        rep.sense[7] = uint8_t(t->sense_length - 8);
    }
    c.request.fields["scsi_status"] = rep.status;

    if (rep.status != SCSI_GOOD) {
        r.detailStatus = rep.status;
        size_t n = rep.sense.size();
        if (!s->quirks.sense_ignores_length) n = std::min<size_t>(n, d.SenseLength);
        std::memset(d.SenseData, 0, sizeof d.SenseData);
        std::memcpy(d.SenseData, rep.sense.data(), n);
        d.SenseLength = uint16_t(n);
        if (d.Direction == EXT_DEF_SCSI_PASSTHRU_DATA_IN) d.length = 0;
        return EXT_STATUS_SCSI_STATUS;
    }
    d.SenseLength = 0;
    if (d.Direction == EXT_DEF_SCSI_PASSTHRU_DATA_IN) {
        /* The adapter moves what the target sends, up to the buffer; the
         * residual is reported as under- or overrun. */
        size_t n = std::min<size_t>(rep.data.size(), d.length);
        std::memcpy(d.data_buffer, rep.data.data(), n);
        uint32_t asked = d.length;
        d.length = uint32_t(n);
        if (rep.data.size() > asked) return EXT_STATUS_DATA_OVERRUN;
        if (n < asked) return EXT_STATUS_DATA_UNDERRUN;
        return EXT_STATUS_OK;
    }
    /* No data buffer for a command that sends data: all of it is overrun. */
    if (!rep.data.empty()) return EXT_STATUS_DATA_OVERRUN;
    return EXT_STATUS_OK;
}

} // namespace

void register_port_scsi_handlers(DispatchTable &t) { t.on(VT_SCSI_PASSTHRU, serve_scsi_passthru, keys_scsi_passthru); }

} // namespace vtfcsim
