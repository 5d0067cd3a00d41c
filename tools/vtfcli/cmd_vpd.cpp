// vtfcli vpd: a port's Vital Product Data, decoded and as a raw dump.
#include <cstdio>
#include <memory>
#include <vector>

#include "cli.h"

namespace vtfcli {

namespace {

// Decodes a PCI VPD structure (identifier string, read-only and writable
// sections of keywords, end tag).  Stops at the end tag, at anything
// malformed, and never reads past `n` bytes.  The vendor API hands out the
// VPD only as bytes (HXGetVpd) and looks up single fields internally, so the
// CLI lists every keyword with a walk of its own.
nlohmann::json decode_vpd(const HX_UINT8 *p, size_t n)
{
    nlohmann::json out = {{"fields", nlohmann::json::object()}};
    size_t i = 0;
    while (i < n) {
        HX_UINT8 tag = p[i];
        if (tag == 0x78 || tag == 0x79) { // small resource: end tag
            out["complete"] = true;
            return out;
        }
        if (!(tag & 0x80) || i + 3 > n) {
            out["error"] = "unexpected byte 0x" + hex_bytes(&p[i], 1) + " at offset " +
                           std::to_string(i);
            return out;
        }
        size_t len = p[i + 1] | (size_t(p[i + 2]) << 8);
        size_t body = i + 3;
        if (body + len > n) {
            out["error"] = "resource at offset " + std::to_string(i) + " runs past the data";
            return out;
        }
        if (tag == 0x82) {
            out["identifier"] = text_field(&p[body], len);
        } else if (tag == 0x90 || tag == 0x91) {
            size_t k = body;
            while (k + 3 <= body + len) {
                std::string key(reinterpret_cast<const char *>(&p[k]), 2);
                size_t klen = p[k + 2];
                if (k + 3 + klen > body + len) {
                    out["error"] = "keyword " + key + " at offset " + std::to_string(k) +
                                   " runs past its section";
                    return out;
                }
                if (key != "RV" && key != "RW")
                    out["fields"][key] = text_field(&p[k + 3], klen);
                k += 3 + klen;
            }
        }
        i = body + len;
    }
    out["complete"] = false;
    return out;
}

int run_vpd(int dev, bool json, bool raw)
{
    std::vector<HX_UINT8> buf(HXP_VPD_SIZE_1K, 0);
    HX_UINT32 size = static_cast<HX_UINT32>(buf.size());
    if (HX_UINT32 st = HXGetVpd(dev, 0, buf.data(), &size))
        return fail("read VPD", st);
    nlohmann::json vpd = decode_vpd(buf.data(), buf.size());
    if (json) {
        if (raw)
            vpd["raw"] = hex_bytes(buf.data(), buf.size());
        print_json(vpd);
        return 0;
    }
    if (vpd.contains("identifier"))
        std::printf("%-4s %s\n", "ID", vpd["identifier"].get<std::string>().c_str());
    for (auto &[k, v] : vpd["fields"].items())
        std::printf("%-4s %s\n", k.c_str(), v.get<std::string>().c_str());
    if (vpd.contains("error"))
        std::printf("(decoding stopped: %s)\n", vpd["error"].get<std::string>().c_str());
    if (raw) {
        std::printf("\n");
        for (size_t off = 0; off < buf.size(); off += 16)
            std::printf("%04zx  %s\n", off, hex_bytes(&buf[off], 16).c_str());
    }
    return 0;
}

} // namespace

void add_vpd_command(CLI::App &app, Global &g)
{
    auto *cmd = app.add_subcommand("vpd", "Show a port's Vital Product Data");
    struct Opts {
        HX_UINT32 instance = 0;
        bool json = false;
        bool raw = false;
    };
    auto o = std::make_shared<Opts>();
    add_instance_option(cmd, o->instance);
    cmd->add_flag("--json", o->json, "Print the decoded fields as JSON");
    cmd->add_flag("--raw", o->raw, "Also dump the VPD bytes");
    cmd->callback(
        device_command(g, o, [](int dev, Opts &op) { return run_vpd(dev, op.json, op.raw); }));
}

} // namespace vtfcli
