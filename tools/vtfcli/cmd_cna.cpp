// vtfcli cna: the FCoE side of a converged port: VLAN, VN_Port MAC address
// and how it was assigned, the adapter's other firmware versions, and on
// request hex dumps of the DCBX parameters and the XGMAC statistics.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"

namespace vtfcli {

namespace {

// Formats the six bytes at `m` as lower-case hex with colons, so 0x0E 0xFC 0x00 0x01 0x02 0x0A
// gives "0e:fc:00:01:02:0a". The caller must pass at least six readable bytes, as no length is
// checked here.
std::string mac_text(const HX_UINT8 *m)
{
    // The text takes 17 characters and a terminating zero, so 24 bytes hold it with room to spare.
    char s[24];
    std::snprintf(s, sizeof s, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return s;
}

// Why a port has no converged data, for the codes that mean it.
int cna_failure(const std::string &what, HX_UINT32 st)
{
    // This code and the next one get a message of their own because they describe the port or
    // driver, not a failed read. Other codes fall through to the general message, which names the
    // step in `what` and carries the status.
    if (st == HXPGT_COMMAND_NOT_SUPPORTED)
        return fail("this port is Fibre Channel only: no FCoE data");
    if (st == HXPGT_INVALID_REQUEST)
        return fail("the driver has no converged-adapter interface: no FCoE data");
    return fail(what, st);
}

// Prints 16 bytes a row, each row led by its hex offset. A block of 40 bytes gives rows 0000, 0010
// and 0020, the last with 8 bytes; an empty block prints just the title with a size of 0.
void dump(const char *title, const std::vector<HX_UINT8> &b)
{
    std::printf("\n%s (%zu bytes)\n", title, b.size());
    for (size_t off = 0; off < b.size(); off += 16)
        std::printf("%04zx  %s\n", off, hex_bytes(&b[off], std::min<size_t>(16, b.size() - off)).c_str());
}

struct Opts {
    HX_UINT32 instance = 0;
    bool json = false;
    bool dcbx = false;
    bool xgmac = false;
};

// Does every library read before it prints anything, so a failed read ends the command with an
// error and no half-finished report. The DCBX and XGMAC blocks are read only when their flags ask
// for them.
int run_cna(int dev, const Opts &o)
{
    // The library writes FabricParam only for a fabric-provided address.
    std::vector<HX_UINT8> id(sizeof(CNAPORTPROPERTY), 0);
    HX_UINT32 size = static_cast<HX_UINT32>(id.size());
    if (HX_UINT32 st = HXGetCnaPortData(dev, 0, READ_CNA_GET_ID_DATA, id.data(), &size))
        return cna_failure("read the FCoE identity", st);
    CNAPORTPROPERTY p;
    std::memcpy(&p, id.data(), sizeof p);
    // Both output forms use this one test, and a value other than the FPMA code is shown as SPMA.
    // The JSON form also carries the raw value.
    const bool fpma = p.FabricParam == HXPGT_MAC_ADDR_MODE_FPMA;

    // The version list: its size first.
    HX_UINT32 need = 8;
    // Eight bytes hold just the list's header. When the library answers that this is too small,
    // `need` has the full size, and the second call repeats the read with a buffer of that size.
    std::vector<HX_UINT8> ver(8, 0);
    HX_UINT32 st = HXGetCnaPortData(dev, 0, READ_ADAPTER_VERSIONS, ver.data(), &need);
    if (st == HXPGT_BUFFER_TOO_SMALL) {
        ver.assign(need, 0);
        st = HXGetCnaPortData(dev, 0, READ_ADAPTER_VERSIONS, ver.data(), &need);
    }
    if (st != 0)
        return cna_failure("read the adapter versions", st);
    ADAPTERREGIONVERSION head;
    std::memcpy(&head, ver.data(), 8);
    std::vector<REGIONVERSION> versions;
    // An entry is taken only if it is within the count in the header and lies wholly inside the
    // buffer, so a count larger than the data cannot lead to a read past the end. With a buffer of
    // 8 bytes no entry fits and the list stays empty.
    for (size_t i = 0; i < head.Length && 8 + (i + 1) * sizeof(REGIONVERSION) <= ver.size(); ++i) {
        REGIONVERSION r;
        // Entries are copied out with memcpy because the byte buffer gives no promise of the
        // alignment a REGIONVERSION needs.
        std::memcpy(&r, ver.data() + 8 + i * sizeof(REGIONVERSION), sizeof r);
        versions.push_back(r);
    }

    std::vector<HX_UINT8> dcbx, xgmac;
    if (o.dcbx) {
        dcbx.assign(DCBX_PARAM_BUFFER_SIZE, 0);
        HX_UINT32 n = DCBX_PARAM_BUFFER_SIZE;
        if (HX_UINT32 e = HXGetCnaPortData(dev, 0, READ_CNA_DCBX_PARAM, dcbx.data(), &n))
            return cna_failure("read the DCBX parameters", e);
        // The call sets `n` to the length it returned, and the zero padding after it is cut off so
        // that it does not show up in the dump.
        dcbx.resize(n);
    }
    if (o.xgmac) {
        xgmac.assign(HXP_XGMAC_DATA_SIZE, 0);
        // The request starts zeroed and points into `xgmac`, which must keep its storage until the
        // call returns. No returned length is used here, so the whole fixed-size block is shown.
        HX_CORRA_MGT m{};
        m.sp.CorraManageInfo.TotalByteCount = HXP_XGMAC_DATA_SIZE;
        m.sp.CorraManageInfo.pDataBytes = xgmac.data();
        if (HX_UINT32 e = HXCorraMgt(dev, INT_SC_CORRA_MANAGE_INFO, &m))
            return cna_failure("read the XGMAC statistics", e);
    }

    // The length comes from the adapter's data, so it is limited to the size of the Version array
    // before the bytes are read.
    auto version_text = [](const REGIONVERSION &r) {
        return hex_bytes(r.Version, std::min<size_t>(r.VersionLength, sizeof r.Version));
    };
    if (o.json) {
        nlohmann::ordered_json j;
        j["vlan_id"] = p.VLanId;
        j["vn_port_mac"] = mac_text(p.VNPortMACAddress);
        j["addressing"] = coded(p.FabricParam, fpma ? "FPMA" : "SPMA");
        j["versions"] = nlohmann::ordered_json::array();
        for (const REGIONVERSION &r : versions) {
            const std::string name = region_name(r.Region);
            // A region without a known name keeps its code and gets null as its meaning; the text
            // form prints the hex code in place of the name.
            j["versions"].push_back({{"region", coded(r.Region, name.empty() ? nullptr : nlohmann::ordered_json(name))},
                                     {"sub_region", r.SubRegion},
                                     {"location", coded(r.Location, r.Location ? "running" : "flash")},
                                     {"version", version_text(r)}});
        }
        // The two blocks appear as keys only when asked for, so a missing key means the flag was
        // not given.
        if (o.dcbx) j["dcbx"] = hex_bytes(dcbx.data(), dcbx.size());
        if (o.xgmac) j["xgmac"] = hex_bytes(xgmac.data(), xgmac.size());
        print_json(j);
        return 0;
    }
    std::printf("%-14s %u\n", "VLAN", unsigned(p.VLanId));
    std::printf("%-14s %s\n", "VN_Port MAC", mac_text(p.VNPortMACAddress).c_str());
    std::printf("%-14s %s\n", "Addressing",
                fpma ? "FPMA (fabric-provided)" : "SPMA (the server's own address)");
    if (versions.empty())
        std::printf("%-14s %s\n", "Versions", "none reported");
    for (const REGIONVERSION &r : versions) {
        const std::string name = region_name(r.Region);
        std::printf("%-14s %s %s: %s\n", "Version", name.empty() ? hex(r.Region, 2).c_str() : name.c_str(),
                    r.Location ? "running" : "flash", version_text(r).c_str());
    }
    if (o.dcbx) dump("DCBX parameters", dcbx);
    if (o.xgmac) dump("XGMAC statistics", xgmac);
    return 0;
}

} // namespace

void add_cna_command(CLI::App &app, Global &g)
{
    auto *cmd = app.add_subcommand(
        "cna", "Show a converged port's FCoE data: VLAN, VN_Port MAC, addressing mode, "
               "adapter firmware versions");
    // CLI11 stores references to these fields and fills them while parsing, after this function
    // has returned, so they live on the heap in a shared object and not on this stack.
    auto o = std::make_shared<Opts>();
    add_instance_option(cmd, o->instance);
    cmd->add_flag("--json", o->json, "Print as JSON (raw values beside their meanings)");
    cmd->add_flag("--dcbx", o->dcbx, "Also dump the DCBX parameter block");
    cmd->add_flag("--xgmac", o->xgmac, "Also dump the XGMAC statistics block");
    cmd->callback(device_command(g, o, [](int dev, Opts &op) { return run_cna(dev, op); }));
}

} // namespace vtfcli
