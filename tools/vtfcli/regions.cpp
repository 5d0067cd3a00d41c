// Flash regions as vtfcli shows them: the vendor API's region table (codes
// and sizes), the start of each region from the port's flash layout table,
// and the names region arguments accept.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"

namespace vtfcli {

namespace {

#include "region_names.inc"

constexpr HX_UINT32 kFltRegion = HXP_OPT_ROM_REGION_FLT;

// The layouts the library uses where a port's flash holds no layout table
// (ALDER, ASPEN, ACACIA; a BIRCH whose table is invalid): code, start, size.
struct BuiltIn {
    HX_UINT32 code, start, size;
};
constexpr BuiltIn kAlderLayout[] = {
    {0xFF, 0x000000, 0x100000}, {0x07, 0x000000, 0x40000}, {0x87, 0x040000, 0x8000},
    {0x88, 0x048000, 0x8000},   {0x29, 0x058000, 0x4000},  {0x2A, 0x05C000, 0x4000},
    {0x01, 0x080000, 0x80000},
};
constexpr BuiltIn kBirchLayout[] = {
    {0xFF, 0x000000, 0x200000}, {0x07, 0x000000, 0x40000}, {0x11, 0x000000, 0x40000},
    {0x01, 0x080000, 0x40000},  {0x12, 0x0C0000, 0x20000}, {0xA0, 0x0E0000, 0x400},
    {0x87, 0x0F0000, 0x8000},   {0x88, 0x0F8000, 0x8000},  {0x13, 0x100000, 0x10000},
    {0x08, 0x120000, 0x10000},  {0x14, 0x120000, 0x200},   {0x15, 0x120200, 0x200},
    {0x16, 0x120400, 0x200},    {0x17, 0x120600, 0x200},   {0x2B, 0x148000, 0x8000},
    {0x29, 0x170000, 0x4000},   {0x2A, 0x174000, 0x4000},
};

template <size_t N>
bool take_builtin(const BuiltIn (&layout)[N], std::vector<Region> &regions)
{
    if (regions.size() != N)
        return false;
    for (size_t i = 0; i < N; ++i)
        if (regions[i].code != layout[i].code || regions[i].size != layout[i].size)
            return false;
    for (size_t i = 0; i < N; ++i) {
        regions[i].has_start = true;
        regions[i].start = layout[i].start;
    }
    return true;
}

uint16_t le16(const HX_UINT8 *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const HX_UINT8 *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Starts from the port's flash layout table: an 8-byte header (version 1,
// length of the entries, checksum making the 16-bit words sum to 0) and
// 16-byte entries (code, size, start, end) in the order of the library's
// region table.  Used only when the table is valid and its entries are
// exactly the regions the library reports.
bool take_flt(int dev, std::vector<Region> &regions)
{
    auto flt = std::find_if(regions.begin(), regions.end(),
                            [](const Region &r) { return r.code == kFltRegion; });
    if (flt == regions.end() || flt->size < 8)
        return false;
    std::vector<HX_UINT8> buf(flt->size);
    if (HXGetOptionRomEx(dev, 0, buf.data(), static_cast<HX_UINT32>(buf.size()), kFltRegion) != 0)
        return false;
    const uint32_t version = le16(&buf[0]), length = le16(&buf[2]);
    if (version != 1 || length == 0 || length == 0xFFFF || length + 8u > buf.size())
        return false;
    uint16_t sum = 0;
    for (size_t i = 0; i < (length + 8u) / 2; ++i)
        sum = static_cast<uint16_t>(sum + le16(&buf[2 * i]));
    if (sum != 0 || length / 16 != regions.size())
        return false;
    for (size_t i = 0; i < regions.size(); ++i) {
        const HX_UINT8 *e = &buf[8 + 16 * i];
        if ((le32(e) & 0xFF) != regions[i].code || le32(e + 4) != regions[i].size)
            return false;
    }
    for (size_t i = 0; i < regions.size(); ++i) {
        regions[i].has_start = true;
        regions[i].start = le32(&buf[8 + 16 * i + 8]);
    }
    return true;
}

std::string normalised(std::string s)
{
    for (char &c : s)
        c = c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool present(const std::vector<Region> &regions, HX_UINT32 code)
{
    return std::any_of(regions.begin(), regions.end(),
                       [code](const Region &r) { return r.code == code && r.size != 0; });
}

// The names that stand for this port's own region of a kind.  A card's
// flash holds the regions of all its functions; the port's own NVRAM and
// VPD are chosen by its PCI function (functions 2 and 3 of four-function
// cards have regions of their own, the others go by even and odd), and the
// first candidate this port's table holds wins.
struct Kind {
    const char *name;
    const char *what;
};
constexpr Kind kKinds[] = {
    {"boot", "the boot code (option ROM)"},
    {"firmware", "the Fibre Channel firmware"},
    {"nvram", "this port's NVRAM"},
    {"vpd", "this port's VPD"},
};

std::vector<HX_UINT32> kind_candidates(const std::string &kind, HX_UINT32 function)
{
    const bool odd = function & 1;
    if (kind == "boot")
        return {HXP_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI, HXP_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI_FW,
                HXP_OPT_ROM_REGION_PH_BIOS_FCODE_EFI_CFW, HXP_OPT_ROM_REGION_PHBIOS_FW,
                HXP_OPT_ROM_REGION_PHBIOS_CFW, HXP_OPT_ROM_REGION_FCOE_BOOTCODE};
    if (kind == "firmware")
        return {HXP_OPT_ROM_REGION_FW, HXP_OPT_ROM_REGION_FW_IMAGE, HXP_OPT_ROM_REGION_FCOE_FW,
                HXP_OPT_ROM_REGION_CNA_FW};
    std::vector<HX_UINT32> c;
    if (kind == "nvram") {
        if (function == 2)
            c.push_back(HXP_OPT_ROM_REGION_FC_NVRAM_2);
        if (function == 3)
            c.push_back(HXP_OPT_ROM_REGION_FC_NVRAM_3);
        c.push_back(odd ? HXP_OPT_ROM_REGION_NVRAM_1 : HXP_OPT_ROM_REGION_NVRAM_0);
        c.push_back(odd ? HXP_OPT_ROM_REGION_FCOE_NVRAM_1 : HXP_OPT_ROM_REGION_FCOE_NVRAM_0);
    } else if (kind == "vpd") {
        if (function == 2)
            c.push_back(HXP_OPT_ROM_REGION_FC_VPD_2);
        if (function == 3)
            c.push_back(HXP_OPT_ROM_REGION_FC_VPD_3);
        c.push_back(odd ? HXP_OPT_ROM_REGION_VPD_1 : HXP_OPT_ROM_REGION_VPD_0);
        c.push_back(odd ? HXP_OPT_ROM_REGION_FCOE_VPD_1 : HXP_OPT_ROM_REGION_FCOE_VPD_0);
        c.push_back(HXP_OPT_ROM_REGION_VPD);
    }
    return c;
}

bool kind_region(const std::string &kind, const std::vector<Region> &regions,
                 HX_UINT32 function, HX_UINT32 &code)
{
    for (HX_UINT32 c : kind_candidates(kind, function))
        if (present(regions, c)) {
            code = c;
            return true;
        }
    return false;
}

} // namespace

bool read_regions(int dev, std::vector<Region> &regions)
{
    // First ask with one slot: the library reports how many it needs.
    HX_UINT32 slots = 1;
    std::vector<uint8_t> buf(sizeof(HXP_OPT_ROM_LAYOUT));
    auto *layout = reinterpret_cast<PHXP_OPT_ROM_LAYOUT>(buf.data());
    layout->NoOfRegions = slots;
    layout->Size = sizeof(HXP_OPT_ROM_REGION);
    HX_UINT32 st = HXGetOptionRomLayout(dev, 0, layout);
    if (st == HXPGT_BUFFER_TOO_SMALL) {
        slots = layout->NoOfRegions;
        buf.assign(sizeof(HXP_OPT_ROM_LAYOUT) + slots * sizeof(HXP_OPT_ROM_REGION), 0);
        layout = reinterpret_cast<PHXP_OPT_ROM_LAYOUT>(buf.data());
        layout->NoOfRegions = slots;
        layout->Size = slots * sizeof(HXP_OPT_ROM_REGION);
        st = HXGetOptionRomLayout(dev, 0, layout);
    }
    if (st != 0) {
        fail("region table", st);
        return false;
    }
    regions.clear();
    // Never more entries than the buffer has slots, whatever the count says.
    for (HX_UINT32 i = 0; i < std::min(layout->NoOfRegions, slots); ++i) {
        Region r;
        r.code = layout->Region[i].Region;
        r.size = layout->Region[i].Size;
        regions.push_back(r);
    }
    // The vendor API gives no starts: they come from the layout table in
    // the port's flash, or from the built-in layout the table matches.
    if (!take_flt(dev, regions) && !take_builtin(kBirchLayout, regions))
        take_builtin(kAlderLayout, regions);
    return true;
}

std::string region_name(HX_UINT32 code)
{
    for (const auto &n : kRegionNames)
        if (n.code == code)
            return n.name;
    return "";
}

std::vector<std::string> region_aliases(HX_UINT32 code, const std::vector<Region> &regions,
                                        HX_UINT32 function)
{
    std::vector<std::string> out;
    for (const Kind &k : kKinds) {
        HX_UINT32 c;
        if (kind_region(k.name, regions, function, c) && c == code)
            out.push_back(k.name);
    }
    return out;
}

int resolve_region(const std::string &text, const std::vector<Region> &regions,
                   HX_UINT32 function, HX_UINT32 &code)
{
    uint64_t n = 0;
    if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) {
        if (!parse_number(text, 0xFF, n))
            return fail_with(kUsage, "region '" + text +
                                         "' is not a region code from 0 to 0xff (decimal, or "
                                         "hexadecimal with 0x) nor a region name");
        code = static_cast<HX_UINT32>(n);
        return kOk;
    }
    const std::string t = normalised(text);
    for (const Kind &k : kKinds)
        if (t == k.name) {
            if (!kind_region(t, regions, function, code))
                return fail("this port's flash has no region for " + std::string(k.what));
            return kOk;
        }
    std::vector<std::string> names;
    for (const auto &r : kRegionNames) {
        if (t == r.name) {
            code = r.code;
            return kOk;
        }
        names.push_back(r.name);
    }
    for (const Kind &k : kKinds)
        names.push_back(k.name);
    std::string msg = "unknown region '" + text + "'";
    std::string near = nearest(t, names);
    if (!near.empty())
        msg += "; did you mean '" + near + "'?";
    msg += " (codes and names: `vtfcli flash regions -i N`)";
    return fail_with(kUsage, msg);
}

} // namespace vtfcli
