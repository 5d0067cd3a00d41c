// vtfcli targets: the SCSI targets a port has discovered (or, with --all,
// every device of its port database), as lsscsi lists SCSI devices; vtfcli
// luns: a target's REPORT LUNS list decoded by addressing method, as sg_luns
// shows it.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "scsi.h"

namespace vtfcli {

namespace {

using ojson = nlohmann::ordered_json;

// Sense buffer size in bytes, shared by the REPORT LUNS and INQUIRY requests.
constexpr HX_UINT32 kSenseRoom = 256;

// `id` must point to three bytes, most significant first: 01 02 03 becomes 0x010203, written with
// six digits so that leading zeros stay.
std::string port_id_text(const HX_UINT8 *id)
{
    return hex((uint32_t(id[0]) << 16) | (uint32_t(id[1]) << 8) | id[2], 6);
}

// The driver's device type bits.
ojson type_bits(HX_UINT8 t)
{
    // Bits are tested independently, so 0x06 yields both "target" and "tape". A bit without a name
    // here still shows in the hex value.
    ojson names = ojson::array();
    if (t & 0x01) names.push_back("initiator");
    if (t & 0x02) names.push_back("target");
    if (t & 0x04) names.push_back("tape");
    if (t & 0x08) names.push_back("fabric");
    return coded(hex(t, 2), names);
}

// Expects a value whose "meaning" is an array, as type_bits() builds it; target_state() stores a
// plain string there, which callers read directly. Two names give "target, tape", an empty array
// gives "none".
std::string joined(const ojson &coded_names)
{
    std::string s;
    for (const auto &n : coded_names.at("meaning"))
        s += (s.empty() ? "" : ", ") + n.get<std::string>();
    return s.empty() ? "none" : s;
}

// The target state bits: offline, in the configuration.
ojson target_state(HX_UINT8 s)
{
    // The two bits have opposite senses: 0x01 set means offline, 0x02 clear means not configured.
    // So 0x02 reads "online" and 0x01 reads "offline, not configured".
    std::string m = (s & 0x01) ? "offline" : "online";
    if (!(s & 0x02))
        m += ", not configured";
    return coded(hex(s, 2), m);
}

// Reads REPORT LUNS into `list`, asking again with a larger buffer while
// the list's length field says more than fitted (as sg_luns does).  Returns
// the call's status (HXPGT_API_BUILT_DATA when the list was built by
// probing); `n` is the bytes of the list that arrived.
HX_UINT32 read_lun_list(int dev, const ScsiTarget &t, HX_UINT32 first, std::vector<HX_UINT8> &list,
                        size_t &n, std::vector<HX_UINT8> &sense, int *asks = nullptr)
{
    // One request carries at most 256 KiB.
    constexpr HX_UINT32 kLargest = 262144;
    // At least 8 bytes, because the length field is read from the first four and the entries start
    // at offset 8; at most the largest request.
    HX_UINT32 size = first < 8 ? 8 : (first > kLargest ? kLargest : first);
    HX_UINT32 st = 0;
    for (int i = 0;; ++i) {
        // Both buffers are cleared before each request, so nothing of an earlier, shorter answer
        // is taken for part of this one.
        list.assign(size, 0);
        sense.assign(kSenseRoom, 0);
        st = send_report_luns(dev, t, list.data(), size, sense.data(), kSenseRoom);
        if (asks)
            *asks = i + 1;
        // HXPGT_API_BUILT_DATA is nonzero but comes with a usable list, so it must not be treated
        // as a failure. On a real failure `n` is 0 and `sense` is left for the caller to decode.
        if (st != 0 && st != HXPGT_API_BUILT_DATA) {
            n = 0;
            return st;
        }
        // The length field is big-endian and does not count the 8-byte header: a field of 16 means
        // 24 bytes in all. The sum is 64-bit so that a field near 2^32 cannot wrap to a small
        // number and pass as fitting.
        const uint64_t want = 8 + ((uint64_t(list[0]) << 24) | (uint32_t(list[1]) << 16) |
                                   (uint32_t(list[2]) << 8) | list[3]);
        // Three ways to finish: the list fits, the buffer is already the largest, or this was the
        // fourth request. The last bounds the loop for a target whose list keeps growing. In the
        // latter two cases the list may be cut, and `n` is then the buffer size, never the larger
        // claimed length.
        if (want <= size || size == kLargest || i == 3) {
            n = want < size ? size_t(want) : size;
            return st;
        }
        // Ask next for exactly what the target claims: 8192 bytes and a length field of 16384 lead
        // to a request of 16392.
        size = want > kLargest ? kLargest : HX_UINT32(want);
    }
}

// The target's LUN count (from REPORT LUNS, or the list built by probing)
// into row["luns"]; null with row["luns_error"] when there is none.
void count_luns(int dev, const ScsiTarget &t, ojson &row)
{
    std::vector<HX_UINT8> list, sense;
    size_t n = 0;
    // 8192 bytes hold the header and 1023 entries, so a longer list costs a further request.
    const HX_UINT32 st = read_lun_list(dev, t, 8192, list, n, sense);
    if (st != 0 && st != HXPGT_API_BUILT_DATA) {
        // A failure stays in this row, and run_targets() goes on with the next target. The null
        // tells "not known" from a count of 0.
        row["luns"] = nullptr;
        std::string why = status_text(st);
        // Sense data is decoded only for a CHECK CONDITION; for other statuses the status text
        // stands alone.
        if (st == HXPGT_SCSISTAT_CHECK_CONDITION)
            why += "; " + sense_text(parse_sense(sense.data(), sense.size()));
        row["luns_error"] = why;
        return;
    }
    // Counts the entries that arrived: 24 bytes are 2 LUNs. A list cut at the largest request
    // therefore counts only what fitted.
    row["luns"] = n >= 8 ? (n - 8) / 8 : 0;
}

// A line of the table without the padding of its last column.
void put_line(const std::string &line)
{
    std::string l = line;
    while (!l.empty() && l.back() == ' ')
        l.pop_back();
    std::printf("%s\n", l.c_str());
}

// The attribute lets the compiler check the arguments against the format, as for printf; it sits
// on a separate declaration because GCC does not accept it on a definition in this position.
std::string cells(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string cells(const char *fmt, ...)
{
    // A result longer than 511 characters is cut, since vsnprintf() never writes past the buffer
    // and always terminates it.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// "[bus:target]", "-" for a device without a SCSI target id.
std::string address_text(unsigned bus, unsigned target)
{
    if (target == 0xFFFF)
        return "-";
    return "[" + std::to_string(bus) + ":" + std::to_string(target) + "]";
}

// `inquiry` affects only the list of discovered targets; run_all() does not read it.
struct TargetsOpts {
    HX_UINT32 instance = 0;
    bool all = false;
    bool inquiry = false;
    bool json = false;
};

int run_all(int dev, const TargetsOpts &o)
{
    // The first try has room for a single DEVICEINFO. A byte vector is used because the real size
    // depends on the number of devices, known only from the library's answer.
    std::vector<HX_UINT8> buf(sizeof(DEVICEINFO), 0);
    auto *info = reinterpret_cast<DEVICEINFO *>(buf.data());
    HX_UINT32 st = HXGetPortDatabase(dev, HXPGT_DEVDATABASE_TYPEMODE_KNOWN, info,
                                     HX_UINT32(buf.size()));
    if (st == HXPGT_BUFFER_TOO_SMALL) {
        // The size comes from TotalDevices as left by the call that found the buffer too small:
        // 300 bytes cover the first device and 292 each further one, so 3 devices need 884. The
        // check for 0 keeps the unsigned subtraction from wrapping.
        const uint64_t need = 300 + 292 * uint64_t(info->TotalDevices ? info->TotalDevices - 1 : 0);
        buf.assign(size_t(need), 0);
        // assign() may move the storage, so the old `info` must not be used after it.
        info = reinterpret_cast<DEVICEINFO *>(buf.data());
        st = HXGetPortDatabase(dev, HXPGT_DEVDATABASE_TYPEMODE_KNOWN, info, HX_UINT32(buf.size()));
    }
    // Covers both calls. There is one retry only, so a database that outgrows the new buffer in
    // between ends as an error.
    if (st != 0)
        return fail("port database of port " + std::to_string(o.instance), st);
    const DEVICEINFOENTRY *e = &info->EntryList[0];
    ojson devices = ojson::array();
    // Bound by the number of entries returned, not by TotalDevices, which the JSON reports
    // separately.
    for (HX_UINT32 i = 0; i < info->ReturnListEntryCount; ++i) {
        const DEVICEINFOENTRY &d = e[i];
        ojson flags = ojson::array();
        if (d.ControlFlags & 0x08) flags.push_back("fabric");
        devices.push_back({{"wwpn", format_wwn(d.PortWWN)},
                           {"wwnn", format_wwn(d.NodeWWN)},
                           {"port_id", port_id_text(d.PortID)},
                           {"loop_id", hex(d.LoopID, 4)},
                           {"control_flags", coded(hex(d.ControlFlags, 2), flags)},
                           {"device_flags", type_bits(HX_UINT8(d.DeviceFlags))},
                           {"bus", d.TargetAddress.BusNumber},
                           {"target", d.TargetAddress.TargetID},
                           {"lun", d.TargetAddress.LUN},
                           {"base_lun", d.BaseLunNumber}});
    }
    if (o.json) {
        print_json(ojson{{"port", o.instance},
                         {"total_devices", info->TotalDevices},
                         {"devices", devices}});
        return kOk;
    }
    // The column widths repeat those of the row format below; change both together.
    put_line(cells("%-24s %-24s %-9s %-7s %-8s %-18s %s", "WWPN", "WWNN", "PORT ID", "LOOP ID",
                   "ADDRESS", "TYPE", "BASE LUN"));
    // The table is printed from the JSON rows, so both outputs show the same values.
    for (const ojson &d : devices) {
        const std::string addr =
            address_text(d["bus"].get<unsigned>(), d["target"].get<unsigned>());
        put_line(cells("%-24s %-24s %-9s %-7s %-8s %-18s %d", d["wwpn"].get<std::string>().c_str(),
                       d["wwnn"].get<std::string>().c_str(), d["port_id"].get<std::string>().c_str(),
                       d["loop_id"].get<std::string>().c_str(), addr.c_str(),
                       joined(d["device_flags"]).c_str(), d["base_lun"].get<int>()));
    }
    return kOk;
}

int run_targets(int dev, const TargetsOpts &o)
{
    if (o.all)
        return run_all(dev, o);
    DEVICEPORTPROPERTY port{};
    if (HX_UINT32 st = HXGetHbaDevicePortProperty(dev, 0, &port))
        return fail("port property of port " + std::to_string(o.instance), st);
    ojson targets = ojson::array();
    // Targets are asked for by index, not by SCSI target id; the id comes back in the property and
    // is what the later commands use.
    for (HX_UINT32 i = 0; i < port.DiscTargetCount; ++i) {
        DISCTARGETPROPERTY t;
        std::memset(&t, 0, sizeof t);
        const HX_UINT32 st = HXGetDiscTargetProperty(dev, 0, i, HXPGT_GETTYPE_DISKTARGET, &t);
        // The row starts with its index only. A target that is gone never gets a "wwpn", and the
        // table code below relies on that to recognise it.
        ojson row = {{"index", i}};
        if (st == HXPGT_DEV_NOT_FOUND) {
            // Offline and no longer in the configuration: the driver gives
            // nothing else of it.
            row["state"] = "offline, not configured";
            targets.push_back(row);
            continue;
        }
        // Any other failure ends the command. Rows are printed only after the loop, so no partial
        // list appears.
        if (st != 0)
            return fail("discovered target " + std::to_string(i), st);
        ScsiTarget addr;
        addr.target = t.TargetID;
        row["bus"] = t.BusNumber;
        row["target"] = t.TargetID;
        row["wwpn"] = format_wwn(t.PortWWN);
        row["wwnn"] = format_wwn(t.NodeWWN);
        row["port_id"] = port_id_text(t.PortID);
        row["type"] = type_bits(t.PortType);
        row["state"] = target_state(t.PortState);
        // Sends REPORT LUNS to the target, at least once per listed target, even without
        // `--inquiry`.
        count_luns(dev, addr, row);
        DESTINATIONADDRESS remote;
        std::memset(&remote, 0, sizeof remote);
        remote.AddressType = HXPGT_ADDRESSTYPE_PORT;
        std::memcpy(remote.AddressUsing.PortWWN, t.PortWWN, 8);
        HX_UINT32 speed = 0;
        const HX_UINT32 ist = HXGetTargetIDMALinkSpeed(dev, 0, &remote, &speed);
        // A speed of 0 counts as no answer even when the call succeeds, so both conditions must
        // hold before it is decoded.
        if (ist == 0 && speed != 0)
            row["idma_speed"] = coded(hex(speed, 2), speed_text(speed, HXPGT_PORTSTATE_OK));
        else
            row["idma_speed"] = nullptr; // no iDMA on this adapter, or no answer
        if (o.inquiry) {
            std::vector<HX_UINT8> inq(36, 0), sense(kSenseRoom, 0);
            const HX_UINT32 qst = send_inquiry(dev, addr, inq.data(), 36, sense.data(), kSenseRoom);
            // A row gets either "vendor" and its companions or "inquiry_error", never both; the
            // table chooses its text by which one is there. A failed INQUIRY does not stop the
            // listing.
            if (qst == 0) {
                ojson d = decode_standard_inquiry(inq.data(), 36);
                row["device_type"] = d["peripheral_type"];
                // value() supplies an empty string when the decoder left a field out, so the table
                // can read all three unconditionally.
                row["vendor"] = d.value("vendor", "");
                row["product"] = d.value("product", "");
                row["revision"] = d.value("revision", "");
            } else {
                row["inquiry_error"] = status_text(qst);
            }
        }
        targets.push_back(row);
    }
    if (o.json) {
        print_json(ojson{{"port", o.instance}, {"targets", targets}});
        return kOk;
    }
    // IDMA is padded although it may be the last column, because the INQUIRY columns can follow;
    // put_line() drops the padding when they do not.
    std::string head = cells("%-8s %-24s %-24s %-9s %-17s %-8s %-5s %-10s", "ADDRESS", "WWPN",
                             "WWNN", "PORT ID", "TYPE", "STATE", "LUNS", "IDMA");
    if (o.inquiry)
        head += cells(" %-8s %-8s %-16s %s", "DEVICE", "VENDOR", "PRODUCT", "REV");
    put_line(head);
    for (const ojson &r : targets) {
        // Must come before the fields below are read: such a row has only "index" and "state", and
        // get() on a missing one would fail.
        if (!r.contains("wwpn")) {
            put_line(cells("%-8s (index %u: %s)", "-", r["index"].get<unsigned>(),
                           r["state"].get<std::string>().c_str()));
            continue;
        }
        const std::string addr = address_text(r["bus"].get<unsigned>(), r["target"].get<unsigned>());
        // "-" marks a count that could not be read; a target that answered with no entries shows
        // 0. The reason for a "-" is in the JSON only.
        const std::string luns = r["luns"].is_null() ? "-" : std::to_string(r["luns"].get<int>());
        const std::string idma =
            r["idma_speed"].is_null() ? "-" : r["idma_speed"]["meaning"].get<std::string>();
        std::string line =
            cells("%-8s %-24s %-24s %-9s %-17s %-8s %-5s %-10s", addr.c_str(),
                  r["wwpn"].get<std::string>().c_str(), r["wwnn"].get<std::string>().c_str(),
                  r["port_id"].get<std::string>().c_str(), joined(r["type"]).c_str(),
                  r["state"]["meaning"].get<std::string>().c_str(), luns.c_str(), idma.c_str());
        if (o.inquiry) {
            if (r.contains("vendor"))
                line += cells(" %-8s %-8s %-16s %s",
                              r["device_type"]["meaning"].get<std::string>().c_str(),
                              r["vendor"].get<std::string>().c_str(),
                              r["product"].get<std::string>().c_str(),
                              r["revision"].get<std::string>().c_str());
            else
                line += " (INQUIRY: " + r["inquiry_error"].get<std::string>() + ")";
        }
        put_line(line);
    }
    return kOk;
}

// `maxlen` is only the size of the first request; read_lun_list() raises values under 8 to 8 and
// enlarges it when the list is longer.
struct LunsOpts {
    HX_UINT32 instance = 0;
    HX_UINT32 target = 0;
    std::string wwpn;
    HX_UINT32 maxlen = 8192;
    bool json = false;
};

int run_luns(int dev, const LunsOpts &o)
{
    const ScsiTarget t = target_of(o.target, o.wwpn, 0);
    std::vector<HX_UINT8> list, sense;
    size_t n = 0;
    int asks = 0;
    const HX_UINT32 st = read_lun_list(dev, t, o.maxlen, list, n, sense, &asks);
    // Names the target the way it was addressed, by port name or by id, for both the error and the
    // heading.
    const std::string who = t.by_wwpn ? format_wwn(t.wwpn) : "target " + std::to_string(t.target);
    if (st != 0 && st != HXPGT_API_BUILT_DATA)
        return scsi_fail("REPORT LUNS of " + who, st, sense.data(), sense.size());
    const bool built = st == HXPGT_API_BUILT_DATA;
    // Reading four bytes is within bounds even for an empty list, since read_lun_list() never uses
    // a buffer under 8 bytes. This is the length the target claims, kept apart from `n`, the bytes
    // that arrived.
    const uint32_t list_len = (uint32_t(list[0]) << 24) | (uint32_t(list[1]) << 16) |
                              (uint32_t(list[2]) << 8) | list[3];
    ojson luns = ojson::array();
    // Only the entries that arrived, whatever the length field says.
    for (size_t off = 8; off + 8 <= n; off += 8)
        luns.push_back(decode_lun_entry(&list[off]));
    if (o.json) {
        ojson j = {{"target", t.json()},
                   {"list_length", list_len},
                   {"built_by_probing", built},
                   {"requests", asks},
                   {"luns", luns}};
        // REPORT LUNS concerns the whole target, so the LUN of the address would only mislead in
        // the output.
        j["target"].erase("lun");
        print_json(j);
        return kOk;
    }
    std::printf("LUNs of %s: %zu%s\n", who.c_str(), luns.size(),
                built ? " (the target refused REPORT LUNS: the list was built by probing LUNs "
                        "0 to 255)"
                      : "");
    // True when the list was cut: a length of 24 with two entries gives 16 < 24, and the note says
    // 3 entries, 2 arrived.
    if (luns.size() * 8 < list_len)
        std::printf("(the list's length says %u entries; %zu arrived)\n", list_len / 8,
                    luns.size());
    for (const ojson &l : luns)
        std::printf("    %s  %s\n", l["entry"].get<std::string>().c_str(),
                    l["text"].get<std::string>().c_str());
    return kOk;
}

} // namespace

void add_targets_command(CLI::App &app, Global &g)
{
    auto *cmd = app.add_subcommand(
        "targets", "List the SCSI targets a port has discovered ([bus:target], names, port id, "
                   "type, state, LUN count, iDMA speed), or every device of its port database");
    // Shared ownership keeps the option fields alive past this function, because CLI11 writes to
    // them later, while parsing.
    auto o = std::make_shared<TargetsOpts>();
    add_instance_option(cmd, o->instance);
    cmd->add_flag("--all", o->all, "List every device of the port's database, targets or not");
    cmd->add_flag("--inquiry", o->inquiry,
                  "Add device type, vendor, product and revision of each target's LUN 0");
    cmd->add_flag("--json", o->json, "Print the list as JSON");
    cmd->callback(device_command(g, o, [](int dev, TargetsOpts &op) { return run_targets(dev, op); }));
}

void add_luns_command(CLI::App &app, Global &g)
{
    auto *cmd = app.add_subcommand(
        "luns", "Show a target's LUNs (REPORT LUNS, decoded by addressing method; built by "
                "probing when the target refuses the command)");
    auto o = std::make_shared<LunsOpts>();
    add_instance_option(cmd, o->instance);
    add_target_options(cmd, o->target, o->wwpn, nullptr);
    // The limit passed below equals `kLargest` in read_lun_list(); raising one without the other
    // would leave the request clamped there.
    cmd->add_option("-m,--maxlen", o->maxlen,
                    "Allocation length of the first REPORT LUNS (default 8192); a longer list "
                    "is asked for again")
        ->transform(number_check(262144));
    cmd->add_flag("--json", o->json, "Print the list as JSON");
    cmd->callback(device_command(g, o, [](int dev, LunsOpts &op) { return run_luns(dev, op); }));
}

} // namespace vtfcli
