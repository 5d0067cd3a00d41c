// vtfcli: targets by address or port name, the SCSI calls either way, and
// the decoders of what targets answer.
#include "scsi.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace vtfcli {

namespace {

using ojson = nlohmann::ordered_json;

// Masks to one byte, so the text is four characters and fits the buffer with its terminator: 0x12a
// gives "0x2a".
std::string hex2(unsigned v)
{
    char b[8];
    std::snprintf(b, sizeof b, "0x%02x", v & 0xFFu);
    return b;
}

TARGETINFORMATION info_of(const ScsiTarget &t)
{
    // The record is cleared first, so the fields not assigned here, the bus among them, reach the
    // driver as zero and not as stack garbage.
    TARGETINFORMATION ti;
    std::memset(&ti, 0, sizeof ti);
    ti.TargetID = t.target;
    ti.LUN = t.lun;
    return ti;
}

DESTINATIONADDRESS dest_of(const ScsiTarget &t)
{
    DESTINATIONADDRESS d;
    std::memset(&d, 0, sizeof d);
    // The type marks the record as addressed by port name, and has to agree with the PortWWN bytes
    // copied in next.
    d.AddressType = HXPGT_ADDRESSTYPE_PORT;
    std::memcpy(d.AddressUsing.PortWWN, t.wwpn, sizeof t.wwpn);
    d.LunNumber = t.lun;
    return d;
}

// Indexed by the four-bit sense key, so the sixteen entries must stay in code order.
const char *const kSenseKeys[16] = {
    "NO SENSE",        "RECOVERED ERROR", "NOT READY",       "MEDIUM ERROR",
    "HARDWARE ERROR",  "ILLEGAL REQUEST", "UNIT ATTENTION",  "DATA PROTECT",
    "BLANK CHECK",     "VENDOR SPECIFIC", "COPY ABORTED",    "ABORTED COMMAND",
    "RESERVED (0xc)",  "VOLUME OVERFLOW", "MISCOMPARE",      "COMPLETED"};

struct AscText {
    unsigned asc, ascq;
    const char *text;
};
// A short selection, searched from the top by sense_text. Both numbers have to match; a pair that
// is not here is still reported, as numbers without a text. New rows can go in at any position as
// long as the pair is unique.
const AscText kAscTexts[] = {
    {0x00, 0x00, "no additional sense information"},
    {0x04, 0x00, "logical unit not ready, cause not reportable"},
    {0x04, 0x01, "logical unit is in process of becoming ready"},
    {0x20, 0x00, "invalid command operation code"},
    {0x21, 0x00, "logical block address out of range"},
    {0x24, 0x00, "invalid field in CDB"},
    {0x25, 0x00, "logical unit not supported"},
    {0x26, 0x00, "invalid field in parameter list"},
    {0x29, 0x00, "power on, reset, or bus device reset occurred"},
    {0x2a, 0x01, "mode parameters changed"},
    {0x2c, 0x00, "command sequence error"},
    {0x3a, 0x00, "medium not present"},
};

// Indexed by the five-bit device type. Codes without a name hold their own number in parentheses,
// which keeps the later entries at the right index.
const char *const kPeripheralTypes[32] = {
    "disk",           "tape",           "printer",         "processor",
    "write-once",     "cd/dvd",         "scanner",         "optical memory",
    "medium changer", "communications", "(0x0a)",          "(0x0b)",
    "storage array",  "enclosure",      "simplified disk", "optical card",
    "bridge",         "object storage", "automation/drive interface", "(0x13)",
    "zoned block",    "(0x15)",         "(0x16)",          "(0x17)",
    "(0x18)",         "(0x19)",         "(0x1a)",          "(0x1b)",
    "(0x1c)",         "(0x1d)",         "well known logical unit", "no device"};

const char *version_name(unsigned v)
{
    switch (v) {
    case 0x00: return "no standard claimed";
    case 0x03: return "SPC";
    case 0x04: return "SPC-2";
    case 0x05: return "SPC-3";
    case 0x06: return "SPC-4";
    case 0x07: return "SPC-5";
    default: return "unknown";
    }
}

const char *qualifier_name(unsigned q)
{
    switch (q) {
    case 0: return "connected";
    case 1: return "not connected";
    case 3: return "not supported";
    default: return "reserved";
    }
}

// Names pages for the page header and for the list in page 0x00 alike, so a page can have a name
// here without decode_vpd_page knowing how to take it apart.
const char *vpd_page_name(unsigned page)
{
    switch (page) {
    case 0x00: return "Supported VPD pages";
    case 0x80: return "Unit serial number";
    case 0x83: return "Device identification";
    case 0x86: return "Extended INQUIRY data";
    case 0x87: return "Mode page policy";
    case 0x88: return "SCSI ports";
    case 0x89: return "ATA information";
    case 0xb0: return "Block limits";
    case 0xb1: return "Block device characteristics";
    case 0xb2: return "Logical block provisioning";
    default: return "unknown";
    }
}

const char *association_name(unsigned a)
{
    switch (a) {
    case 0: return "logical unit";
    case 1: return "target port";
    case 2: return "target device";
    default: return "reserved";
    }
}

const char *designator_type_name(unsigned t)
{
    // The position is the type code, 0 to 10. The field is four bits wide, so 11 to 15 can arrive
    // and the bound check turns them into "reserved".
    static const char *const names[] = {
        "vendor specific", "T10 vendor identification", "EUI-64", "NAA",
        "relative target port", "target port group", "logical unit group",
        "MD5 logical unit identifier", "SCSI name string", "protocol specific port identifier",
        "UUID"};
    return t < sizeof names / sizeof names[0] ? names[t] : "reserved";
}

const char *code_set_name(unsigned c)
{
    switch (c) {
    case 1: return "binary";
    case 2: return "ASCII";
    case 3: return "UTF-8";
    default: return "reserved";
    }
}

const char *protocol_name(unsigned p)
{
    switch (p) {
    case 0: return "Fibre Channel (FCP)";
    case 1: return "parallel SCSI";
    case 2: return "SSA";
    case 3: return "IEEE 1394";
    case 4: return "RDMA (SRP)";
    case 5: return "iSCSI";
    case 6: return "SAS";
    case 7: return "ADT";
    case 8: return "ATA";
    case 9: return "USB";
    case 0xa: return "SOP";
    default: return "reserved";
    }
}

// Bytes outside printable ASCII become dots, so what a target sends can't put control characters
// on the terminal. Padding is trimmed at the end alone; leading spaces stay, and a field of
// nothing but spaces comes back empty.
std::string printable(const HX_UINT8 *p, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += (p[i] >= 0x20 && p[i] < 0x7F) ? char(p[i]) : '.';
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// With n of 0 the result is the bare "0x". decode_lun_entry relies on the prefix being exactly two
// characters when it cuts it off.
std::string hex_run(const HX_UINT8 *p, size_t n)
{
    std::string s = "0x";
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

ojson decode_designators(const HX_UINT8 *p, size_t n)
{
    ojson list = ojson::array();
    // Offsets count from the start of the page, so the list begins after its 4-byte header. The
    // caller passes the page length already cut to the bytes received.
    size_t off = 4;
    // A descriptor needs its own 4-byte header before its length can be read; one to three
    // leftover bytes end the loop quietly.
    while (off + 4 <= n) {
        const unsigned protocol = p[off] >> 4, code_set = p[off] & 0x0F;
        const bool piv = (p[off + 1] & 0x80) != 0;
        const unsigned association = (p[off + 1] >> 4) & 0x03, type = p[off + 1] & 0x0F;
        const size_t len = p[off + 3];
        ojson d;
        d["association"] = coded(association, association_name(association));
        d["type"] = coded(type, designator_type_name(type));
        d["code_set"] = coded(code_set, code_set_name(code_set));
        // The protocol nibble is reported when the PIV bit is set and the designator belongs to a
        // target port or target device; otherwise it is left out, not shown as protocol 0.
        if (piv && (association == 1 || association == 2))
            d["protocol"] = coded(protocol, protocol_name(protocol));
        // Checked before the value is touched. The header fields decoded so far are kept with the
        // error, and the walk stops because the next offset would lie outside the data.
        if (off + 4 + len > n) {
            d["error"] = "the designator runs past the data received";
            list.push_back(d);
            break;
        }
        const HX_UINT8 *v = p + off + 4;
        // The type is tested ahead of the code set, or this binary value would come out as a hex
        // run. The port number sits in the last two of the four bytes: 00 00 00 02 gives 2. A
        // shorter value falls through to the text or hex form.
        if (type == 4 && len >= 4) // relative target port
            d["value"] = (unsigned(v[2]) << 8) | v[3];
        else if (code_set == 2 || code_set == 3)
            d["value"] = printable(v, len);
        else
            d["value"] = hex_run(v, len);
        list.push_back(d);
        // Moves on by at least 4 even when the length is 0, so the loop ends. A designator at 4
        // with length 8 puts the next one at 16.
        off += 4 + len;
    }
    return list;
}

// "peripheral_type" -> "Peripheral type"
std::string label(const std::string &key)
{
    std::string l = key;
    for (char &c : l)
        if (c == '_')
            c = ' ';
    // A key that starts with a digit or a capital is left as it is.
    if (!l.empty() && l[0] >= 'a' && l[0] <= 'z')
        l[0] = char(l[0] - 'a' + 'A');
    return l;
}

// An empty key means a list item, printed with a dash in place of the label. The "%*s" with an
// empty string writes `indent` spaces.
void print_value(const std::string &key, const ojson &v, int indent)
{
    const std::string text = value_text(v);
    if (key.empty())
        std::printf("%*s- %s\n", indent, "", text.c_str());
    else
        std::printf("%*s%s: %s\n", indent, "", label(key).c_str(), text.c_str());
}

} // namespace

std::string ScsiTarget::text() const
{
    return (by_wwpn ? format_wwn(wwpn) : "target " + std::to_string(target)) + " LUN " +
           std::to_string(lun);
}

ojson ScsiTarget::json() const
{
    // Holds either "wwpn" or "target", so a reader of the output can tell which way the target was
    // named. The ordered type keeps the address ahead of the LUN.
    ojson j;
    if (by_wwpn)
        j["wwpn"] = format_wwn(wwpn);
    else
        j["target"] = target;
    j["lun"] = lun;
    return j;
}

// CLI11 keeps references to these variables and fills them when it parses, so they must outlive
// the call to the parser. A null `lun` means the command takes no --lun option.
void add_target_options(CLI::App *cmd, HX_UINT32 &target, std::string &wwpn_text, HX_UINT32 *lun)
{
    auto *by = cmd->add_option_group("target", "The target (one of):");
    by->add_option("-t,--target", target, "SCSI target id (bus 0), as `vtfcli targets` lists")
        ->transform(number_check(0xFFFF));
    by->add_option("--wwpn", wwpn_text, "The target's world-wide port name")
        ->check(CLI::Validator(
            [](std::string &v) -> std::string {
                // Parsed into a scratch array just to validate: an empty return tells CLI11 the
                // value is fine. The text itself stays as typed, and target_of converts it later.
                HX_UINT8 w[8];
                return parse_wwn(v, w) ? "" : "'" + v + "' is not a world-wide name";
            },
            "WWPN"));
    by->require_option(1);
    if (lun != nullptr)
        cmd->add_option("-l,--lun", *lun, "LUN (default 0)")->transform(number_check(0xFFFF));
}

// An empty name selects addressing by target id. The casts keep the low 16 bits, so 0x10001 would
// turn into 1; the limit of 0xFFFF on the options is there for that reason.
ScsiTarget target_of(HX_UINT32 target, const std::string &wwpn_text, HX_UINT32 lun)
{
    ScsiTarget t;
    t.by_wwpn = !wwpn_text.empty();
    t.target = static_cast<HX_UINT16>(target);
    t.lun = static_cast<HX_UINT16>(lun);
    if (t.by_wwpn)
        parse_wwn(wwpn_text, t.wwpn);
    return t;
}

namespace {

// The canned commands take the same arguments by either addressing style.
using CannedByName = HX_UINT32 (*)(int, PDESTINATIONADDRESS, void *, HX_UINT32, void *, HX_UINT32);
using CannedById = HX_UINT32 (*)(int, PTARGETINFORMATION, void *, HX_UINT32, void *, HX_UINT32);

// Chooses the call by how the target was named and builds the matching record on the stack, which
// lives until the vendor call returns. The status comes back unchanged, for scsi_fail to put into
// words.
HX_UINT32 send_canned(CannedByName by_name, CannedById by_id, int dev, const ScsiTarget &t,
                      HX_UINT8 *resp, HX_UINT32 size, HX_UINT8 *sense, HX_UINT32 sense_size)
{
    if (t.by_wwpn) {
        DESTINATIONADDRESS d = dest_of(t);
        return by_name(dev, &d, resp, size, sense, sense_size);
    }
    TARGETINFORMATION ti = info_of(t);
    return by_id(dev, &ti, resp, size, sense, sense_size);
}

} // namespace

HX_UINT32 send_inquiry(int dev, const ScsiTarget &t, HX_UINT8 *resp, HX_UINT32 size,
                       HX_UINT8 *sense, HX_UINT32 sense_size)
{
    return send_canned(HXSendScsiInquiryCmdFC, HXSendScsiInquiryCmd, dev, t, resp, size, sense,
                       sense_size);
}

HX_UINT32 send_read_capacity(int dev, const ScsiTarget &t, HX_UINT8 *resp, HX_UINT32 size,
                             HX_UINT8 *sense, HX_UINT32 sense_size)
{
    return send_canned(HXSendScsiReadCapacityCmdFC, HXSendScsiReadCapacityCmd, dev, t, resp, size,
                       sense, sense_size);
}

HX_UINT32 send_report_luns(int dev, const ScsiTarget &t, HX_UINT8 *resp, HX_UINT32 size,
                           HX_UINT8 *sense, HX_UINT32 sense_size)
{
    return send_canned(HXSendScsiReportLunsCmdFC, HXSendScsiReportLunsCmd, dev, t, resp, size,
                       sense, sense_size);
}

HX_UINT32 send_read(int dev, const ScsiTarget &t, const HX_UINT8 *cdb, HX_UINT32 cdb_len,
                    HX_UINT8 *resp, HX_UINT32 size, HX_UINT8 *sense, HX_UINT32 sense_size)
{
    // The vendor call gets this local array, so the caller's const CDB is not handed out for
    // writing. Bytes past a short CDB stay zero.
    HX_UINT8 c[16] = {};
    std::memcpy(c, cdb, cdb_len < sizeof c ? cdb_len : sizeof c);
    if (t.by_wwpn) {
        DESTINATIONADDRESS d = dest_of(t);
        return HXSendScsiPassThruFC(dev, &d, c, cdb_len, nullptr, 0, resp, size, sense, sense_size);
    }
    TARGETINFORMATION ti = info_of(t);
    return HXSendScsiPassThru(dev, &ti, c, cdb_len, nullptr, 0, resp, size, sense, sense_size);
}

// Returns a Sense with valid false when there are no bytes or the response code is unknown. When
// the data ends before the additional codes, those read as 0.
Sense parse_sense(const HX_UINT8 *s, size_t n)
{
    Sense r;
    if (n < 1)
        return r;
    // Bit 7 is not part of the response code, so 0xF0 is handled as 0x70.
    const unsigned code = s[0] & 0x7F;
    // Fixed format has the key in byte 2 and the codes in bytes 12 and 13; descriptor format packs
    // the three into bytes 1 to 3. Thus 72 05 24 00 gives key 5, asc 0x24, ascq 0x00, "invalid
    // field in CDB".
    if ((code == 0x70 || code == 0x71) && n >= 3) {
        r.valid = true;
        r.key = s[2] & 0x0F;
        r.asc = n > 12 ? s[12] : 0;
        r.ascq = n > 13 ? s[13] : 0;
    } else if ((code == 0x72 || code == 0x73) && n >= 2) {
        r.valid = true;
        r.descriptor = true;
        r.key = s[1] & 0x0F;
        r.asc = n > 2 ? s[2] : 0;
        r.ascq = n > 3 ? s[3] : 0;
    }
    return r;
}

std::string sense_text(const Sense &s)
{
    if (!s.valid)
        return "no sense data";
    std::string t = std::string("sense key ") + kSenseKeys[s.key & 0x0F] + ", asc " + hex2(s.asc) +
                    " ascq " + hex2(s.ascq);
    // Asc 0x29 with ascq 0x00 gets the reset text appended; 0x29 with 0x01 is not in the table and
    // returns with the numbers alone.
    for (const AscText &a : kAscTexts)
        if (a.asc == s.asc && a.ascq == s.ascq)
            return t + ": " + a.text;
    return t;
}

int scsi_fail(const std::string &what, HX_UINT32 status, const HX_UINT8 *sense, size_t n)
{
    std::string msg = what + ": " + status_text(status);
    // The sense buffer is looked at for this status alone, so its contents don't matter when a
    // call fails in another way.
    if (status == HXPGT_SCSISTAT_CHECK_CONDITION)
        msg += "; " + sense_text(parse_sense(sense, n));
    return fail(msg);
}

// The mask lets a caller pass a whole INQUIRY byte 0 without leaving the table.
std::string peripheral_type_name(unsigned type) { return kPeripheralTypes[type & 0x1F]; }

std::string sg_hex(const HX_UINT8 *p, size_t n)
{
    std::string out;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        out += b;
        // The line break replaces the space after the 16th byte and after the last one. 16 bytes
        // therefore end in one newline, 17 give a second line with a single byte, and no bytes
        // give an empty string.
        out += (i % 16 == 15 || i + 1 == n) ? "\n" : " ";
    }
    return out;
}

size_t standard_inquiry_length(const HX_UINT8 *p, size_t n)
{
    if (n < 5)
        return n;
    // Byte 4 counts the bytes that follow it, so a value of 31 means 36 in total. With fewer than
    // 5 bytes the field was not received, and n is returned above.
    const size_t len = size_t(p[4]) + 5;
    return len < n ? len : n;
}

size_t vpd_page_length(const HX_UINT8 *p, size_t n)
{
    if (n < 4)
        return n;
    // Big-endian count of the bytes after the header: 01 04 means 260, so 264 in total. The result
    // is at least 4 once n is, which decode_vpd_page needs for its subtraction.
    const size_t len = ((size_t(p[2]) << 8) | p[3]) + 4;
    return len < n ? len : n;
}

// Works through the data front to back and leaves out the keys whose bytes were not received. With
// no bytes the result is a null value, for which print_decoded prints nothing.
ojson decode_standard_inquiry(const HX_UINT8 *p, size_t n)
{
    ojson j;
    if (n < 1)
        return j;
    j["peripheral_qualifier"] = coded(p[0] >> 5, qualifier_name(p[0] >> 5));
    j["peripheral_type"] = coded(hex2(p[0] & 0x1F), peripheral_type_name(p[0] & 0x1F));
    if (n > 1)
        j["removable"] = (p[1] & 0x80) != 0;
    if (n > 2)
        j["version"] = coded(hex2(p[2]), version_name(p[2]));
    if (n > 3)
        j["response_data_format"] = p[3] & 0x0F;
    // The length the target claims, not cut to n, so it can exceed what was received.
    if (n > 4)
        j["length"] = unsigned(p[4]) + 5;
    // The text fields are taken whole or not at all: 8 bytes from 8, 16 from 16 and 4 from 32. A
    // response that ends inside one drops it and does not show half a name.
    if (n >= 16)
        j["vendor"] = printable(p + 8, 8);
    if (n >= 32)
        j["product"] = printable(p + 16, 16);
    if (n >= 36)
        j["revision"] = printable(p + 32, 4);
    return j;
}

ojson decode_vpd_page(const HX_UINT8 *p, size_t n)
{
    ojson j;
    if (n < 4) {
        j["error"] = "fewer than 4 bytes received";
        return j;
    }
    const unsigned page = p[1];
    j["page"] = coded(hex2(page), vpd_page_name(page));
    j["peripheral_type"] = coded(hex2(p[0] & 0x1F), peripheral_type_name(p[0] & 0x1F));
    // From here on the page is bounded by this length and not by n, so bytes in the buffer after
    // the page's end aren't decoded as part of it.
    const size_t len = vpd_page_length(p, n);
    j["length"] = len;
    switch (page) {
    case 0x00: {
        ojson pages = ojson::array();
        // The body is one byte for each supported page code.
        for (size_t i = 4; i < len; ++i)
            pages.push_back(coded(hex2(p[i]), vpd_page_name(p[i])));
        j["pages"] = pages;
        break;
    }
    case 0x80:
        // No underflow: n is at least 4 here, and so is len.
        j["serial_number"] = printable(p + 4, len - 4);
        break;
    case 0x83:
        j["designators"] = decode_designators(p, len);
        break;
    default:
        j["note"] = "not decoded (--hex shows it)";
        break;
    }
    return j;
}

// Reads 8 bytes without a length check, so the caller must hand in a complete entry. The top two
// bits of byte 0 choose the layout of the rest.
ojson decode_lun_entry(const HX_UINT8 *e)
{
    ojson j;
    j["entry"] = hex_run(e, 8).substr(2);
    char t[96];
    switch (e[0] >> 6) {
    case 0: {
        // With bus 0, byte 1 is a LUN; with another bus number the same byte is a target on that
        // bus. 00 03 gives LUN 3, while 01 03 gives bus 1, target 3.
        const unsigned bus = e[0] & 0x3F;
        j["method"] = "peripheral device";
        if (bus == 0) {
            j["lun"] = e[1];
            std::snprintf(t, sizeof t, "Peripheral device addressing: lun=%u", e[1]);
        } else {
            j["bus_id"] = bus;
            j["target"] = e[1];
            std::snprintf(t, sizeof t, "Peripheral device addressing: bus_id=%u, target=%u", bus,
                          e[1]);
        }
        break;
    }
    case 1: {
        // A 14-bit LUN, six bits from byte 0 and eight from byte 1: 41 2c gives 256 + 44 = 300.
        const unsigned lun = (unsigned(e[0] & 0x3F) << 8) | e[1];
        j["method"] = "flat space";
        j["lun"] = lun;
        std::snprintf(t, sizeof t, "Flat space addressing: lun=%u", lun);
        break;
    }
    case 2: {
        // Byte 0 carries the target, byte 1 the bus in its top three bits and the LUN in the other
        // five: 82 23 gives bus 1, target 2, LUN 3.
        const unsigned target = e[0] & 0x3F, bus = e[1] >> 5, lun = e[1] & 0x1F;
        j["method"] = "logical unit";
        j["bus_id"] = bus;
        j["target"] = target;
        j["lun"] = lun;
        std::snprintf(t, sizeof t, "Logical unit addressing: bus_id=%u, target=%u, lun=%u", bus,
                      target, lun);
        break;
    }
    default:
        j["method"] = "extended";
        std::snprintf(t, sizeof t, "Extended logical unit addressing");
        break;
    }
    j["text"] = t;
    bool more = false;
    // The decoding above uses the first two bytes; this tells the reader that the other six hold
    // something as well. The key is absent when they are zero.
    for (int i = 2; i < 8; ++i)
        more = more || e[i] != 0;
    if (more)
        j["more_levels"] = true;
    return j;
}

void print_decoded(const ojson &j, int indent)
{
    for (auto it = j.begin(); it != j.end(); ++it) {
        const ojson &v = it.value();
        if (v.is_array()) {
            std::printf("%*s%s:\n", indent, "", label(it.key()).c_str());
            for (const ojson &e : v) {
                // An object with a "meaning" member is a single coded value and fits on one line.
                // Other objects, such as designators, get a dash line and their members below it,
                // indented by four more.
                if (e.is_object() && !e.contains("meaning")) {
                    std::printf("%*s-\n", indent + 2, "");
                    print_decoded(e, indent + 4);
                } else {
                    print_value("", e, indent + 2);
                }
            }
        } else {
            print_value(it.key(), v, indent);
        }
    }
}

} // namespace vtfcli
