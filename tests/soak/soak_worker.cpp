// One process of the soak (soak_main.cpp starts sixteen of them): a tool
// using the installed library's vendor API as tools do, nothing else.  Each
// round loads the library (the count), opens one port, reads its
// properties, VPD, NVRAM, the flash layout and a flash region, enables its
// events and drains them while the soak injects more, disables them and
// closes (the last close unloads).  It reports on standard output, one line
// each, flushed:
//
//   B <round>                 the round began
//   E <round> <a>,<b>,...     RSCN addresses of the events it drained
//   D <round>                 the round finished
//   F <round> <step> <code>   a call failed (the round goes on)
//   K <round> <bytes>         it is reading the region of <bytes>, the
//                             port's largest, over and over: the soak
//                             kills it there
//   k <round>                 one such long read finished
//   H <round>                 (--hold) the device is open; it stays open
//                             until standard input ends
//
//   soak_worker --instance I --from A --to B [--kill-round R] [--hold]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hxapi.h"

namespace {

struct Args {
    unsigned instance = 0, from = 1, to = 1, kill_round = 0;
    bool hold = false;
};

bool parse(int argc, char **argv, Args *a)
{
    for (int i = 1; i < argc; ++i) {
        const std::string k = argv[i];
        if (k == "--hold") {
            a->hold = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const unsigned v = unsigned(std::strtoul(argv[++i], nullptr, 10));
        if (k == "--instance")
            a->instance = v;
        else if (k == "--from")
            a->from = v;
        else if (k == "--to")
            a->to = v;
        else if (k == "--kill-round")
            a->kill_round = v;
        else
            return false;
    }
    return true;
}

void say(const char *fmt, unsigned round, const std::string &rest = "")
{
    std::printf(fmt, round, rest.c_str());
    std::fflush(stdout);
}

void fail(unsigned round, const char *step, HX_UINT32 rc)
{
    std::printf("F %u %s 0x%08x\n", round, step, unsigned(rc));
    std::fflush(stdout);
}

// The port's regions (code, size), from its layout.
std::vector<HXP_OPT_ROM_REGION> regions(int dev, unsigned round)
{
    std::vector<HXP_OPT_ROM_REGION> out;
    constexpr HX_UINT32 room = 128;
    std::vector<unsigned char> buf(offsetof(HXP_OPT_ROM_LAYOUT, Region) +
                                   room * sizeof(HXP_OPT_ROM_REGION));
    auto *layout = reinterpret_cast<HXP_OPT_ROM_LAYOUT *>(buf.data());
    layout->NoOfRegions = room;
    layout->Size = HX_UINT32(buf.size());
    const HX_UINT32 rc = HXGetOptionRomLayout(dev, 0, layout);
    if (rc != HXPGT_NONE) {
        fail(round, "layout", rc);
        return out;
    }
    const HXP_OPT_ROM_REGION *r = layout->Region;
    for (HX_UINT32 i = 0; i < layout->NoOfRegions && i < room; ++i)
        if (r[i].Size != 0)
            out.push_back(r[i]);
    return out;
}

void read_region(int dev, unsigned round, const HXP_OPT_ROM_REGION &r, std::vector<HX_UINT8> &buf)
{
    buf.resize(r.Size);
    const HX_UINT32 rc = HXGetOptionRomEx(dev, 0, buf.data(), r.Size, r.Region);
    if (rc != HXPGT_NONE)
        fail(round, "flash", rc);
}

void drain(int dev, unsigned round)
{
    // About four event-thread passes (the soak shortens their wait).
    for (int pass = 0; pass < 25; ++pass) {
        ASYNCEVENTDETAIL ev[64];
        HX_UINT32 n = 0;
        const HX_UINT32 rc = HXGetAenDetail(dev, ev, sizeof ev, &n);
        if (rc != HXPGT_NONE) {
            fail(round, "aen", rc);
            return;
        }
        std::string list;
        for (HX_UINT32 i = 0; i < n && i < 64; ++i)
            list += (list.empty() ? "" : ",") + std::to_string(ev[i].RSCNAddress);
        if (!list.empty())
            say("E %u %s\n", round, list);
        ::usleep(3000);
    }
}

} // namespace

int main(int argc, char **argv)
{
    Args a;
    if (!parse(argc, argv, &a)) {
        std::fprintf(stderr, "usage: soak_worker --instance I --from A --to B [--kill-round R] "
                             "[--hold]\n");
        return 2;
    }
    std::vector<HX_UINT8> buf;
    for (unsigned round = a.from; round <= a.to; ++round) {
        say("B %u\n", round);
        const HX_UINT32 count = HXGetNumberOfAdapters();
        if (count <= a.instance) {
            fail(round, "count", count);
            continue;
        }
        int dev = 0;
        HX_UINT32 rc = HXOpenDevice(a.instance, &dev);
        if (rc != HXPGT_NONE) {
            fail(round, "open", rc);
            continue;
        }
        if (a.hold) {
            say("H %u\n", round);
            char c;
            while (::read(0, &c, 1) > 0) {
            }
            rc = HXCloseDevice(dev);
            if (rc != HXPGT_NONE)
                fail(round, "close", rc);
            return 0;
        }
        DEVICENODEPROPERTY node;
        if ((rc = HXGetHbaDeviceNodeProperty(dev, &node)) != HXPGT_NONE)
            fail(round, "node", rc);
        DEVICEPORTPROPERTY port;
        if ((rc = HXGetHbaDevicePortProperty(dev, 0, &port)) != HXPGT_NONE)
            fail(round, "port", rc);
        HX_UINT8 vpd[HXP_VPD_SIZE];
        HX_UINT32 vpd_size = sizeof vpd;
        if ((rc = HXGetVpd(dev, 0, vpd, &vpd_size)) != HXPGT_NONE)
            fail(round, "vpd", rc);
        HX_UINT8 nvram[HXPGT_NVRAM_SIZE];
        if ((rc = HXGetNVRam(dev, 0, HXPGT_NVRAM_ACCESS_MODE_ALL, nvram, sizeof nvram)) !=
            HXPGT_NONE)
            fail(round, "nvram", rc);

        const std::vector<HXP_OPT_ROM_REGION> rs = regions(dev, round);
        if (!rs.empty()) {
            const HXP_OPT_ROM_REGION *small = &rs[0], *large = &rs[0];
            for (const HXP_OPT_ROM_REGION &r : rs) {
                if (r.Size < small->Size)
                    small = &r;
                if (r.Size > large->Size)
                    large = &r;
            }
            read_region(dev, round, *small, buf);
            if (round == a.kill_round) {
                say("K %u %s\n", round, std::to_string(large->Size));
                for (;;) {
                    read_region(dev, round, *large, buf);
                    say("k %u\n", round);
                }
            }
        }

        if ((rc = HXEnableAen(dev)) != HXPGT_NONE)
            fail(round, "enable", rc);
        else
            drain(dev, round);
        if ((rc = HXDisableAen(dev)) != HXPGT_NONE)
            fail(round, "disable", rc);
        if ((rc = HXCloseDevice(dev)) != HXPGT_NONE)
            fail(round, "close", rc);
        say("D %u\n", round);
    }
    return 0;
}
