// vtfcli scsi inquiry | readcap: INQUIRY (standard data, or a VPD page with
// --page, sent through the passthrough with EVPD) and READ CAPACITY of one
// LUN, decoded as sg_inq, sg_vpd and sg_readcap users expect; --hex prints
// the response in the ASCII hex those tools read (--inhex), --raw writes it
// unchanged.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "scsi.h"

namespace vtfcli {

namespace {

using ojson = nlohmann::ordered_json;

// Sizes the sense buffers and is also passed as their length, so the two cannot drift apart.
constexpr HX_UINT32 kSenseRoom = 256;

// Shared by both subcommands; readcap registers no --page, so page and page_given keep their
// defaults there.
struct Opts {
    HX_UINT32 instance = 0;
    HX_UINT32 target = 0;
    std::string wwpn;
    HX_UINT32 lun = 0;
    HX_UINT32 page = 0;
    // Needed because page 0x00 is itself a valid request: the value 0 alone cannot tell "--page 0"
    // from no --page.
    bool page_given = false;
    bool json = false;
    bool hex = false;
    bool raw = false;
};

// What --hex and --raw print: the response as received.
int print_bytes(const Opts &o, const std::vector<HX_UINT8> &b, size_t n)
{
    // The n bytes must lie within b. A short write is reported as a failure, so truncated output
    // does not pass for a complete response; an empty response writes nothing and succeeds.
    if (o.raw) {
        if (n != 0 && std::fwrite(b.data(), 1, n, stdout) != n)
            return fail("write the response to standard output");
        return kOk;
    }
    std::fputs(sg_hex(b.data(), n).c_str(), stdout);
    return kOk;
}

// Both forms fill resp and set n, the number of bytes that count; the output code after the branch
// looks only at those n bytes and not at the zero padding behind them.
int run_inquiry(int dev, const Opts &o)
{
    const ScsiTarget t = target_of(o.target, o.wwpn, o.lun);
    std::vector<HX_UINT8> sense(kSenseRoom, 0);
    std::vector<HX_UINT8> resp;
    size_t n = 0;
    std::string what;
    if (!o.page_given) {
        // The canned command asks for at most 255 bytes.
        resp.assign(255, 0);
        what = "INQUIRY of " + t.text();
        if (HX_UINT32 st = send_inquiry(dev, t, resp.data(), HX_UINT32(resp.size()), sense.data(),
                                        kSenseRoom))
            return scsi_fail(what, st, sense.data(), sense.size());
        // The buffer is always 255 bytes long, so the length to show has to be worked out from the
        // response.
        n = standard_inquiry_length(resp.data(), resp.size());
    } else {
        // A VPD page: INQUIRY with EVPD, allocation length 4096.
        resp.assign(4096, 0);
        // Byte 1 is the EVPD bit, byte 2 the page code, and bytes 3 and 4 the big-endian
        // allocation length: 0x10 0x00 is 4096. Keep it equal to the size of resp, or the device
        // may be told of room that is not there.
        const HX_UINT8 cdb[6] = {0x12, 0x01, HX_UINT8(o.page), 0x10, 0x00, 0x00};
        what = "INQUIRY VPD page " + hex(o.page, 2) + " of " + t.text();
        if (HX_UINT32 st = send_read(dev, t, cdb, sizeof cdb, resp.data(),
                                     HX_UINT32(resp.size()), sense.data(), kSenseRoom))
            return scsi_fail(what, st, sense.data(), sense.size());
        n = vpd_page_length(resp.data(), resp.size());
    }
    // Comes before decoding, so the bytes can be printed whatever the decoder makes of them.
    if (o.hex || o.raw)
        return print_bytes(o, resp, n);
    ojson decoded = o.page_given ? decode_vpd_page(resp.data(), n)
                                 : decode_standard_inquiry(resp.data(), n);
    if (o.json) {
        // The key tells the reader of the JSON which decoder produced the object.
        ojson j = {{"target", t.json()}, {o.page_given ? "vpd" : "standard", decoded}};
        print_json(j);
        return kOk;
    }
    std::printf("%s of %s:\n", o.page_given ? "VPD page" : "standard INQUIRY", t.text().c_str());
    print_decoded(decoded);
    return kOk;
}

// Reads n bytes as a big-endian number, the byte order of SCSI fields: 00 00 02 00 gives 512. n
// may be at most 8, since further bytes would push the first ones out of the result.
uint64_t be(const HX_UINT8 *p, size_t n)
{
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Starts with the 10-byte command and switches to the 16-byte one only when needed. last, block,
// command and n always describe the response that was kept, so the output code need not know which
// command it was.
int run_readcap(int dev, const Opts &o)
{
    const ScsiTarget t = target_of(o.target, o.wwpn, o.lun);
    std::vector<HX_UINT8> sense(kSenseRoom, 0);
    std::vector<HX_UINT8> resp(8, 0);
    const std::string what = "READ CAPACITY of " + t.text();
    if (HX_UINT32 st = send_read_capacity(dev, t, resp.data(), 8, sense.data(), kSenseRoom))
        return scsi_fail(what, st, sense.data(), sense.size());
    // The 8-byte answer is the last LBA in four bytes, then the block length in four. last is 64
    // bits wide so that it can also take the longer answer.
    uint64_t last = be(resp.data(), 4);
    uint32_t block = uint32_t(be(resp.data() + 4, 4));
    std::string command = "READ CAPACITY(10)";
    size_t n = 8;
    // A last LBA of 0xFFFFFFFF says it does not fit: READ CAPACITY(16).
    if (last == 0xFFFFFFFFu) {
        // Replaces the short response, so --hex and --raw then show the 32-byte answer alone.
        resp.assign(32, 0);
        // 0x9E with service action 0x10 is READ CAPACITY(16). Bytes 10 to 13 hold the big-endian
        // allocation length, so the 32 in byte 13 must match the buffer.
        const HX_UINT8 cdb[16] = {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0};
        if (HX_UINT32 st = send_read(dev, t, cdb, sizeof cdb, resp.data(), 32, sense.data(),
                                     kSenseRoom))
            return scsi_fail("READ CAPACITY(16) of " + t.text(), st, sense.data(), sense.size());
        last = be(resp.data(), 8);
        block = uint32_t(be(resp.data() + 8, 4));
        command = "READ CAPACITY(16)";
        n = 32;
    }
    if (o.hex || o.raw)
        return print_bytes(o, resp, n);
    // Last LBA + 1 blocks; a last LBA of all ones cannot be counted.
    const bool countable = last != UINT64_MAX;
    // Adding 1 to UINT64_MAX would wrap to 0, so that case is set apart first and blocks is only a
    // placeholder.
    const uint64_t blocks = countable ? last + 1 : 0;
    // The product checked for overflow without a 128-bit type (i386 has
    // none).
    uint64_t bytes = 0;
    // A last LBA of 2097151 with 512-byte blocks gives 2097152 * 512 = 1073741824 bytes. On
    // overflow bytes holds a wrapped product and must not be shown. An uncountable size multiplies
    // 0 and "fits", hence the tests below for both conditions.
    const bool fits = !__builtin_mul_overflow(blocks, uint64_t(block), &bytes);
    if (o.json) {
        // The keys are the same in every case: a block count or capacity that cannot be given is
        // null, whereas the text output leaves its line out.
        ojson j = {{"target", t.json()},
                   {"command", command},
                   {"last_lba", last},
                   {"blocks", countable ? ojson(blocks) : ojson()},
                   {"block_length", block},
                   {"capacity_bytes", countable && fits ? ojson(uint64_t(bytes)) : ojson()}};
        print_json(j);
        return kOk;
    }
    std::printf("Capacity of %s (%s):\n", t.text().c_str(), command.c_str());
    std::printf("  Last LBA:          %" PRIu64 " (%s)\n", last, hex(last, 8).c_str());
    if (countable)
        std::printf("  Number of blocks:  %" PRIu64 "\n", blocks);
    std::printf("  Block length:      %u bytes\n", block);
    if (countable && fits)
        std::printf("  Capacity:          %" PRIu64 " bytes (%s)\n", uint64_t(bytes),
                    human_size(uint64_t(bytes)).c_str());
    return kOk;
}

// The options are bound to the fields of o, which therefore has to outlive parsing; both callers
// keep it in a shared pointer.
void add_common(CLI::App *cmd, Opts &o, bool page)
{
    add_instance_option(cmd, o.instance);
    add_target_options(cmd, o.target, o.wwpn, &o.lun);
    if (page)
        cmd->add_option("--page", o.page,
                        "VPD page to fetch (0x00 supported pages, 0x80 serial number, 0x83 "
                        "device identification)")
            ->transform(number_check(0xFF));
    auto *j = cmd->add_flag("--json", o.json, "Print the decoded response as JSON");
    auto *h = cmd->add_flag("--hex", o.hex,
                            "Print the response as ASCII hex, as sg3_utils reads it (--inhex)");
    auto *r = cmd->add_flag("--raw", o.raw, "Write the response bytes unchanged");
    // The three pairs together allow at most one output format, so the run functions need not
    // decide between them.
    j->excludes(h);
    j->excludes(r);
    h->excludes(r);
}

} // namespace

void add_scsi_command(CLI::App &app, Global &g)
{
    auto *scsi = app.add_subcommand("scsi", "Send SCSI commands to a target of a port");
    scsi->require_subcommand(1);

    auto *inq = scsi->add_subcommand("inquiry", "INQUIRY: standard data, or a VPD page (--page)");
    auto oi = std::make_shared<Opts>();
    add_common(inq, *oi, true);
    inq->callback([&g, oi, inq]() {
        // The count is known only once parsing is done, so it is taken here, before run_inquiry
        // depends on it.
        oi->page_given = inq->count("--page") > 0;
        device_command(g, oi, [](int dev, Opts &o) { return run_inquiry(dev, o); })();
    });

    auto *cap = scsi->add_subcommand(
        "readcap", "READ CAPACITY: last LBA, number of blocks, block length and capacity "
                   "(READ CAPACITY(16) when the 10-byte answer reads 0xFFFFFFFF)");
    auto oc = std::make_shared<Opts>();
    add_common(cap, *oc, false);
    cap->callback(device_command(g, oc, [](int dev, Opts &o) { return run_readcap(dev, o); }));
}

} // namespace vtfcli
