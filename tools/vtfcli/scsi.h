// vtfcli: what the SCSI commands (targets, luns, scsi) share: naming a
// target by SCSI address or by port name, sending the canned commands and
// the passthrough either way, and decoding what targets answer (sense data,
// standard INQUIRY data, VPD pages, REPORT LUNS entries).  Every decoder
// reads only the `n` bytes it is given, whatever a length field inside them
// claims.
#pragma once

#include <cstdint>
#include <string>

#include "cli.h"

namespace vtfcli {

// A target and LUN, by the driver's SCSI address (bus 0, target id) or by
// the target's port name.
struct ScsiTarget {
    bool by_wwpn = false;
    HX_UINT16 target = 0;
    HX_UINT8 wwpn[8] = {};
    HX_UINT16 lun = 0;
    // "target 2 LUN 0", "50:01:...:05 LUN 3"
    std::string text() const;
    nlohmann::ordered_json json() const;
};

// Options -t/--target ID, --wwpn WWPN (exactly one of them) and, when
// `with_lun`, -l/--lun LUN; `wwpn_text` receives the port name as given.
void add_target_options(CLI::App *cmd, HX_UINT32 &target, std::string &wwpn_text,
                        HX_UINT32 *lun);
// The target the options name (parse_wwn has checked the name already).
ScsiTarget target_of(HX_UINT32 target, const std::string &wwpn_text, HX_UINT32 lun);

// The vendor API calls, by whichever address `t` holds.  The address record
// is a copy: the REPORT LUNS fallback's probes leave the caller's alone.
HX_UINT32 send_inquiry(int dev, const ScsiTarget &t, HX_UINT8 *resp, HX_UINT32 size,
                       HX_UINT8 *sense, HX_UINT32 sense_size);
HX_UINT32 send_read_capacity(int dev, const ScsiTarget &t, HX_UINT8 *resp, HX_UINT32 size,
                             HX_UINT8 *sense, HX_UINT32 sense_size);
HX_UINT32 send_report_luns(int dev, const ScsiTarget &t, HX_UINT8 *resp, HX_UINT32 size,
                           HX_UINT8 *sense, HX_UINT32 sense_size);
// Any CDB that reads data (data-in).
HX_UINT32 send_read(int dev, const ScsiTarget &t, const HX_UINT8 *cdb, HX_UINT32 cdb_len,
                    HX_UINT8 *resp, HX_UINT32 size, HX_UINT8 *sense, HX_UINT32 sense_size);

// A failed SCSI call on stderr: "vtfcli: <what>: <status text>" and, with
// CHECK CONDITION, the decoded sense ("; sense key ILLEGAL REQUEST, asc
// 0x25 ascq 0x00: logical unit not supported").  Returns kFailed.
int scsi_fail(const std::string &what, HX_UINT32 status, const HX_UINT8 *sense, size_t n);

// Sense data, fixed (0x70, 0x71) or descriptor (0x72, 0x73) format.
struct Sense {
    bool valid = false;
    bool descriptor = false;
    unsigned key = 0, asc = 0, ascq = 0;
};
Sense parse_sense(const HX_UINT8 *s, size_t n);
std::string sense_text(const Sense &s);

// "disk", "tape", ... (the peripheral device types lsscsi names).
std::string peripheral_type_name(unsigned type);

// ASCII hex as sg3_utils reads it (sg_inq --inhex, sg_vpd --inhex): 16
// bytes a line, separated by spaces.
std::string sg_hex(const HX_UINT8 *p, size_t n);

// Standard INQUIRY data and the VPD pages 0x00, 0x80 and 0x83 (other pages:
// the page code and length only).
nlohmann::ordered_json decode_standard_inquiry(const HX_UINT8 *p, size_t n);
nlohmann::ordered_json decode_vpd_page(const HX_UINT8 *p, size_t n);
// The page's length by its own length field (4 + bytes 2 and 3), at most n.
size_t vpd_page_length(const HX_UINT8 *p, size_t n);
// The standard data's length by its own field (5 + byte 4), at most n.
size_t standard_inquiry_length(const HX_UINT8 *p, size_t n);

// One REPORT LUNS entry (8 bytes) decoded by its addressing method, in the
// words sg_luns --test uses ("Peripheral device addressing: lun=3").
nlohmann::ordered_json decode_lun_entry(const HX_UINT8 *e);

// Prints a decoded page or standard data as "  key: value" lines.
void print_decoded(const nlohmann::ordered_json &j, int indent = 2);

} // namespace vtfcli
