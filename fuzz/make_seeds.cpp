// Writes the seed corpora of the fuzz targets from the simulator's own
// builders (flash layouts, boot code chains, firmware, VPD and NVRAM
// images, the driver's catalogue, host descriptions):
//
//     fuzz_seeds fuzz/corpus
//
// writes <dir>/fuzz_parsers/nvram-*, <dir>/fuzz_flash/*, <dir>/fuzz_daemon/*
// and <dir>/fuzz_description/*, replacing files of the same names.  The
// seeds stay small: flash seeds lay a few pieces over the factory flash
// (which fuzz_flash starts from), boot code chains are cut to their headers.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue.h"
#include "daemon_stream.h"
#include "flash_image.h"
#include "fuzz_input.h"
#include "model.h"
#include "vtfcsim/host.h"
#include "vtnativefc_mgmt.h"

namespace {

namespace fs = std::filesystem;
namespace fi = vtfcsim::flashimg;
using fuzzin::bytes;
using nlohmann::json;

// Set by main from its one argument before any seed function runs; write_seed resolves every path
// against it.
fs::path g_root;
// Counts the files written, for main's closing line. A seed that cannot be written ends the
// process before it is counted.
unsigned g_written = 0;

// The one place where seeds reach the disk. Seeds of one target share a directory, so their names
// must differ within it: a second write under the same name would truncate the first and still be
// counted. A failure exits with status 1 and leaves the seeds already written in place.
void write_seed(const std::string &target, const std::string &name, const bytes &b) {
    const fs::path dir = g_root / target;
    // Does nothing when the directory exists, so it can run for every seed.
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
    // A file that could not be opened leaves the stream in a failed state, in which the write does
    // nothing, so this test covers the open as well.
    if (!out) {
        std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", (dir / name).c_str());
        std::exit(1);
    }
    ++g_written;
}

// Copies the characters without a terminating NUL. Where NUL separates items, as in the control
// seed, the caller has to add it.
bytes text(const std::string &s) { return bytes(s.begin(), s.end()); }

/* A card of `family` as the simulator models it, with its description's
 * "flash" settings. */
vtfcsim::Model model_of(const std::string &family, const json &flash = json()) {
    json a = {{"family", family}};
    // A default-constructed json is null, so a caller that gives no settings gets a description
    // without a "flash" key rather than one whose value is null.
    if (!flash.is_null()) a["flash"] = flash;
    return vtfcsim::parse_description({{"adapters", {a}}});
}

// Looks a region up in the family's own layout. A family that lacks the region stops the whole
// run, so no seed is written with a piece at a made-up address.
fi::Region region_of(const std::string &family, uint8_t code) {
    const std::vector<fi::Region> layout = fi::family_layout(family);
    const fi::Region *r = fi::find_region(layout, code);
    if (!r) {
        std::fprintf(stderr, "fuzz_seeds: %s has no region %02X\n", family.c_str(), code);
        std::exit(1);
    }
    // Returned by value: the layout is a local vector and does not outlive this call.
    return *r;
}

/* The first `window` bytes of every image of a boot code chain, as pieces
 * at `address` + the image's offset (what the boot code walks read). */
std::vector<fuzzin::Piece> chain_headers(const bytes &chain, uint32_t address,
                                         size_t window = 256) {
    std::vector<fuzzin::Piece> out;
    for (const fi::RomImage &img : fi::read_rom_chain(chain.data(), chain.size())) {
        // Clips the window at the end of the chain. With a chain of 1,000 bytes and an image at
        // offset 900, the piece is 100 bytes long, not 256.
        const size_t n = std::min(window, chain.size() - img.offset);
        const auto from = chain.begin() + long(img.offset);
        // Each image keeps its distance from the start of the chain: with `address` 0x600000, an
        // image at offset 0x8000 goes to 0x608000. The bytes between the windows are not in the
        // seed, so there the factory flash shows through.
        out.push_back({fuzzin::store_flash, uint32_t(address + img.offset),
                       bytes(from, from + long(n))});
    }
    return out;
}

/* The chain cut to one 512-byte unit per image (lengths rewritten), as a
 * caller's image small enough for a seed. */
bytes small_chain(const bytes &chain) {
    bytes out;
    for (const fi::RomImage &img : fi::read_rom_chain(chain.data(), chain.size())) {
        // Needs at least 512 bytes of chain from each image's offset, and the image's PCI data
        // structure inside them, since the edits below index into this unit.
        bytes unit(chain.begin() + long(img.offset), chain.begin() + long(img.offset + 512));
        // Byte 2 of an option ROM header is the image length in 512-byte units. It has to agree
        // with the cut, or a walk by lengths would step past the unit that follows.
        unit[2] = 1;
        // Bytes 24-25 hold the little-endian offset of the PCI data structure: 1C 00 gives 28,
        // which puts the length field edited below at bytes 44-45.
        const size_t pcir = size_t(unit[24] | (unit[25] << 8));
        // The PCI data structure repeats the image length as a little-endian 16-bit count of
        // 512-byte units. The rest of the structure is copied as it was, including the mark of the
        // last image, so the shortened chain still ends at the same image.
        unit[pcir + 16] = 1;
        unit[pcir + 17] = 0;
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

/* A small ALDER-style firmware: two segments of big-endian words summing to
 * 0, word 3 each segment's length, words 4-6 of the first the version (the
 * layout of fi::build_alder_fw, whose images are 120 KiB). */
bytes small_alder_fw(uint32_t major, uint32_t minor, uint32_t sub) {
    // Segment lengths in 32-bit words: 16 + 8 words make an image of 96 bytes.
    constexpr size_t L1 = 16, L2 = 8;
    bytes b(4 * (L1 + L2), 0);
    // Writes a word most significant byte first, the opposite of fuzzin::put32: i = 0 takes the
    // top eight bits. `at` is a byte offset, while the segment lengths count words.
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * (3 - i)));
    };
    // Reads a word back in the same byte order as put, so the sum below is over the values that
    // were stored.
    auto get = [&](size_t at) {
        return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 |
               b[at + 3];
    };
    // Fills one segment in place. Words it does not set stay 0 from the buffer's initialisation.
    // The checksum must come last, because it covers every word written before it.
    auto segment = [&](size_t from, size_t words, uint32_t number) {
        put(from, 0x56544657); /* "VTFW" */
        put(from + 4, number);
        put(from + 12, uint32_t(words));
        if (number == 1) {
            put(from + 16, major);
            put(from + 20, minor);
            put(from + 24, sub);
        }
        uint32_t sum = 0;
        for (size_t i = 0; i + 1 < words; ++i) sum += get(from + 4 * i);
        // Unsigned arithmetic wraps, so storing the negated sum brings the whole segment to 0
        // modulo 2^32. The second segment's words add up to 0x56544657 + 2 + 8 = 0x56544661, so
        // its last word becomes 0xA9ABB99F.
        put(from + 4 * (words - 1), 0u - sum);
    };
    segment(0, L1, 1);
    // The second segment starts at byte 64, directly behind the 16 words of the first.
    segment(4 * L1, L2, 2);
    return b;
}

// Describes a chain for fi::build_boot_chain. A version given as {false} leaves that image out, as
// the seed without FCode does. The vendor and device numbers are the same for every chain,
// whichever card the seed is for.
fi::BootChain chain_of(fi::BootVersion bios, fi::BootVersion fcode, fi::BootVersion efi,
                       bool nic = false) {
    fi::BootChain c;
    c.bios = bios;
    c.fcode = fcode;
    c.efi = efi;
    c.vendor_id = 0x1BDA;
    c.device_id = 0x2532;
    c.nic = nic;
    return c;
}

// The first n bytes, or all of them when there are fewer, so a window larger than the image is
// harmless.
bytes head(const bytes &b, size_t n) {
    return bytes(b.begin(), b.begin() + long(std::min(n, b.size())));
}

/* ---------------------------------------------------------------- parsers */

void parsers_seeds() {
    const vtfcsim::Model m = model_of("ALDER2");
    const bytes nvram = fi::nvram_image(m.cards[0], &m.ports[0]);

    // The first byte is the parser number that fuzz_parsers takes modulo 6; 4 selects the checksum
    // check and the image follows directly.
    bytes b = {4};
    fuzzin::append(b, nvram);
    write_seed("fuzz_parsers", "nvram-checksum", b);
    // Seven bytes after the selector hold one whole word and three spare bytes. That one word is
    // the checksum word, so it has to become 0, while 5, 6 and 7 must stay as they are.
    write_seed("fuzz_parsers", "nvram-checksum-odd-size", {4, 1, 2, 3, 4, 5, 6, 7});

    /* The image, then (parameter, value) pairs: the identifier as text with
     * a zero byte inside, one-bit, byte and 16-bit fields, the checksum
     * word, a parameter the layout lacks and one past the table. */
    b = {5};
    // The target takes the first 512 bytes after the selector as the image and reads the pairs
    // from there on. A shorter image here would have its first pairs swallowed as image bytes.
    fuzzin::append(b, nvram);
    // The pairs act on one image in this order, so parameter 3 is set and then cleared. Values are
    // stored low byte first: 0x00434241 is "ABC" and a zero byte, 0x44434241 is "ABCD". These 13
    // pairs are well below the 64 that the target runs.
    const std::pair<uint8_t, uint32_t> ops[] = {
        {0, 0x00434241},  {0, 0x44434241}, {3, 1},  {3, 0},          {19, 0xBEEF},
        {24, 0x1FF},      {45, 7},         {57, 5}, {129, 0xFFFFFFFF}, {2, 9},
        {131, 1},         {132, 1},        {200, 0xFFFFFFFF},
    };
    // One pair is five bytes, the step with which nvram_params walks its input.
    for (const auto &op : ops) {
        fuzzin::put8(b, op.first);
        fuzzin::put32(b, op.second);
    }
    write_seed("fuzz_parsers", "nvram-params", b);
}

/* ---------------------------------------------------------------- flash */

void flash_seed(const std::string &name, uint8_t kind, uint8_t variant,
                std::vector<fuzzin::Piece> pieces, uint8_t faults = 0) {
    // Goes through encode_flash, the counterpart of the target's decode_flash, so the byte layout
    // is kept in one header. `kind` must be below flash_kind_count, or decoding would reduce it to
    // another kind.
    fuzzin::FlashInput in;
    in.kind = kind;
    in.variant = variant;
    in.faults = faults;
    in.pieces = std::move(pieces);
    write_seed("fuzz_flash", name, fuzzin::encode_flash(in));
}

// A flash piece holding a layout table for `layout`, at the address where the family keeps its
// table. It replaces the factory table, which is how a seed can move or shrink a region.
fuzzin::Piece flt_piece(const std::string &family, const std::vector<fi::Region> &layout) {
    return {fuzzin::store_flash, fi::flt_address(family), fi::build_flt(layout)};
}

void flash_seeds() {
    using fuzzin::Piece;
    /* The factory flash of each kind, with and without the log. */
    const char *const factory[] = {"fir-versions", "nic-bootcode", "mpi-edc",
                                   "mpi-pep",      "vpd-driver",   "vpd-flash"};
    // Indexes the names above by FlashKind, so both must keep the same order and length; a new
    // kind needs a name here, or the loop reads past the array.
    for (uint8_t k = 0; k < fuzzin::flash_kind_count; ++k) {
        flash_seed(std::string(factory[k]) + "-factory", k, 0, {});
        // Bit 0x08 lies outside the port, region and image bits and outside bits 4-5, which pick a
        // card, so the logged seed runs the same case as the plain one.
        flash_seed(std::string(factory[k]) + "-factory-logged", k, 0x08, {});
    }

    /* FIR: other boot code versions (no FCode), and a firmware header that
     * is not the firmware's. */
    const fi::Region fir_boot = region_of("FIR2", fi::REGION_BOOT);
    const bytes fir_chain = fi::build_boot_chain(chain_of({true, 3, 5}, {false}, {true, 7, 1}));
    // Only the image headers are laid over the boot region, so the seed stays small however long
    // the built chain is.
    flash_seed("fir-versions-no-fcode", fuzzin::flash_fir_versions, 0,
               chain_headers(fir_chain, fir_boot.start));
    flash_seed("fir-firmware-header-bootloader", fuzzin::flash_fir_versions, 0,
               {{fuzzin::store_flash, fi::FIR_FIRMWARE_START,
                 head(fi::build_fir_image(fi::FIR_SIG_BOOTLD, {2, 1, 0}, 0, 1), 32)}});
    /* The boot region moved and shrunk by the layout table so that the
     * first image's length carries the walk past its end. */
    {
        // Works on a copy of the family's layout; only the boot region's entry differs from the
        // factory table.
        std::vector<fi::Region> layout = fi::family_layout("FIR2");
        for (fi::Region &r : layout)
            if (r.code == fi::REGION_BOOT) {
                // Must be the same address as the one given to chain_headers below, or the table
                // would point at flash that does not hold this chain.
                r.start = 0x600000;
                r.size = 0x10000;
            }
        std::vector<Piece> pieces = {flt_piece("FIR2", layout)};
        for (Piece &p : chain_headers(fi::build_boot_chain(chain_of({true, 1, 2}, {true, 3, 4},
                                                                    {true, 5, 6})),
                                      0x600000))
            pieces.push_back(std::move(p));
        // The seed carries the changed table together with the chain at the new place; either one
        // alone would not give this case.
        flash_seed("fir-boot-region-too-short", fuzzin::flash_fir_versions, 0, pieces);
    }
    // Variant 1 runs on the second port. Faults 0x0C has bits 2 and 3 set, so the first two
    // requests succeed and the third and fourth fail.
    flash_seed("fir-read-failures", fuzzin::flash_fir_versions, 1, {}, 0x0C);

    /* ELM: the NIC boot code, the MPI and EDC images. */
    const fi::Region nic = region_of("ELM1", fi::REGION_NIC_BOOT_CODE);
    flash_seed("nic-bootcode-bios-only", fuzzin::flash_nic_bootcode, 0,
               chain_headers(fi::build_boot_chain(chain_of({true, 4, 2}, {false}, {false}, true)),
                             nic.start));
    const fi::Region mpi = region_of("ELM1", fi::REGION_MPI_RISC_FW);
    const fi::Region edc = region_of("ELM1", fi::REGION_EDC_PHY_FW);
    flash_seed("mpi-edc-versions", fuzzin::flash_mpi_edc, 0,
               {{fuzzin::store_flash, mpi.start, head(fi::build_mpi_image({9, 8, 7}, 3), 64)},
                {fuzzin::store_flash, edc.start, head(fi::build_edc_image({6, 5, 4}, 4), 64)}});
    // Overwrites the first 32 bytes of the EDC image only. The MPI image stays as the factory
    // programmed it, and the run is on the second port.
    flash_seed("mpi-edc-bad-cookie", fuzzin::flash_mpi_edc, 1,
               {{fuzzin::store_flash, edc.start, bytes(32, 0x5A)}});

    /* DOGWOOD: the MPI and PEP images, primary and alternate. */
    const fi::Region dmpi = region_of("DOGWOOD2", fi::REGION_MPI_FW);
    const fi::Region pep = region_of("DOGWOOD2", fi::REGION_PEP_FW);
    flash_seed("mpi-pep-versions", fuzzin::flash_mpi_pep, 0,
               {{fuzzin::store_flash, dmpi.start,
                 head(fi::build_dogwood_mpi_image({1, 2, 3, 4}, 5), 256)},
                {fuzzin::store_flash, pep.start, head(fi::build_pep_image({5, 6, 7, 8}, 6), 256)}});
    // No pieces: the alternate images are read from the factory flash.
    flash_seed("mpi-pep-alternate", fuzzin::flash_mpi_pep, fuzzin::variant_alt_image, {});

    /* The VPD rewrite: a caller's boot code chain or firmware, over the
     * driver's VPD (BIRCH) and over the VPD in flash of each family. */
    const bytes image_chain =
        small_chain(fi::build_boot_chain(chain_of({true, 3, 5}, {true, 2, 1}, {true, 7, 1})));
    // Image pieces are concatenated, so their address has no effect and stays 0. With three images
    // the chain is 3 * 512 = 1,536 bytes.
    const Piece chain_piece = {fuzzin::store_image, 0, image_chain};
    const Piece fw_piece = {fuzzin::store_image, 0, small_alder_fw(8, 7, 6)};
    fi::VpdContent vc;
    vc.product = "Vantrel VT2562 Dual Port 8Gb";
    vc.part_number = "VT2562-0001";
    vc.ec = "A1";
    vc.mn = "VT";
    vc.serial = "VTB2A10001";
    vc.v1 = " 6.10";
    vc.v3 = " 8.07.00";
    vc.v4 = " 3.05";
    vc.v5 = " 3.05";
    // The same VPD bytes serve both stores below: as the driver's VPD for BIRCH, and at the start
    // of the VPD region for the cards that keep it in flash.
    const bytes vpd = fi::build_vpd(vc);
    flash_seed("vpd-driver-chain", fuzzin::flash_vpd_driver, 0,
               {{fuzzin::store_vpd, 0, vpd}, chain_piece});
    flash_seed("vpd-driver-firmware", fuzzin::flash_vpd_driver, 1,
               {{fuzzin::store_vpd, 0, vpd}, fw_piece});
    // Has no VPD piece, so the rewrite starts from the port's factory VPD.
    flash_seed("vpd-driver-region-all", fuzzin::flash_vpd_driver, fuzzin::variant_region_all,
               {chain_piece});
    {
        /* An RV keyword of length 0, and a VPD whose driver claims 4 KiB. */
        bytes cut = vpd;
        // Stopping at i + 2 < size guarantees that a keyword found here still has its length byte
        // inside the VPD.
        for (size_t i = 0; i + 2 < cut.size(); ++i)
            if (cut[i] == 'R' && cut[i + 1] == 'V') {
                // A VPD field is two keyword letters, a length byte and the data. Only the length
                // changes; the old data stays behind it, so a walk by lengths meets that data
                // where the next keyword would be.
                cut[i + 2] = 0;
                break;
            }
        flash_seed("vpd-driver-rv-empty", fuzzin::flash_vpd_driver, 0,
                   {{fuzzin::store_vpd, 0, cut}, chain_piece});
        // The second piece ends at 4000 + 96 = 4096, which stretches the VPD to 4 KiB although the
        // real fields end long before.
        flash_seed("vpd-driver-long-answer", fuzzin::flash_vpd_driver, 0,
                   {{fuzzin::store_vpd, 0, vpd}, {fuzzin::store_vpd, 4000, bytes(96, 'x')},
                    chain_piece});
    }
    // A card's position here is the number stored in the variant's card bits, in the order the
    // flash_vpd_flash kind lists its cards: ELM, CEDAR, DOGWOOD.
    const char *const flash_cards[3] = {"ELM1", "CEDAR1", "DOGWOOD2"};
    for (uint8_t c = 0; c < 3; ++c) {
        // Bits 4-5 carry the card: 0x00 for ELM1, 0x10 for CEDAR1 and 0x20 for DOGWOOD2.
        const uint8_t v = uint8_t(c << fuzzin::variant_card_shift);
        const fi::Region v0 = region_of(flash_cards[c], fi::REGION_VPD_0);
        flash_seed(std::string("vpd-flash-") + flash_cards[c] + "-chain", fuzzin::flash_vpd_flash,
                   v, {{fuzzin::store_flash, v0.start, vpd}, chain_piece});
        // Adding bit 0 selects the second port, so CEDAR1 gets 0x11. There is no VPD piece here,
        // so the firmware's version goes into factory VPD.
        flash_seed(std::string("vpd-flash-") + flash_cards[c] + "-firmware",
                   fuzzin::flash_vpd_flash, uint8_t(v | 1), {fw_piece});
    }
    // Faults 0xF0 lets the first four requests through and fails the fifth to the eighth, so the
    // run gets some way in before anything goes wrong.
    flash_seed("vpd-flash-write-failures", fuzzin::flash_vpd_flash, 0, {chain_piece}, 0xF0);
}

/* ---------------------------------------------------------------- daemon */

uint8_t index_of(const vtfcsim::SignatureDef &sig, const char *macro) {
    // Looking callbacks up by name keeps the seeds valid when the signature's table is reordered.
    // An unknown name stops the run.
    const vtfcsim::CallbackDef *d = vtfcsim::callback_by_name(sig, macro);
    if (!d) {
        std::fprintf(stderr, "fuzz_seeds: %s has no %s\n", sig.name, macro);
        std::exit(1);
    }
    // The found entry lies inside sig.callbacks, so the pointer difference is its index, the value
    // a call record stores. It must stay below 0xFF, which marks a CONTROL frame.
    return uint8_t(d - sig.callbacks);
}

// Packs the values as consecutive little-endian 64-bit fields, eight bytes each, to form the start
// of a callback's record.
bytes le64s(std::initializer_list<uint64_t> v) {
    bytes b;
    for (uint64_t x : v) fuzzin::put64(b, x);
    return b;
}

void daemon_seeds() {
    using fuzzin::DaemonCall;
    const vtfcsim::SignatureDef &fc = vtfcsim::fc_signature();
    const vtfcsim::SignatureDef &cna = vtfcsim::cna_signature();

    /* Every callback of each signature once, on a port of the host. */
    for (const vtfcsim::SignatureDef *sig : {&fc, &cna}) {
        const uint8_t kind = sig == &fc ? fuzzin::daemon_fc : fuzzin::daemon_cna;
        std::vector<DaemonCall> calls;
        // Starts again for each signature, so both sets of file names count from 1.
        unsigned part = 0;
        for (size_t i = 0; i < sig->count; ++i) {
            // With no data bytes, the record the target builds is all zeros, apart from the port's
            // host number where the callback is addressed. The FC calls use the host's port 0 and
            // the CNA calls its port 2.
            calls.push_back({uint8_t(i), uint8_t(sig == &fc ? 0 : 2), {}});
            // decode_calls stops after daemon_max_calls, so a longer list would lose its tail.
            // Full batches of 16 are written as they fill, and the last callback flushes the rest:
            // 20 callbacks would give files of 16 and 4 calls.
            if (calls.size() == fuzzin::daemon_max_calls || i + 1 == sig->count) {
                write_seed("fuzz_daemon",
                           std::string(sig == &fc ? "fc" : "cna") + "-every-callback-" +
                               std::to_string(++part),
                           fuzzin::encode_calls(kind, calls));
                calls.clear();
            }
        }
    }

    /* Discovery as the library does it, a flash read and write, a restart
     * and an unknown port. */
    const uint8_t read_flash = index_of(fc, "VT_READ_FLASH");
    const uint8_t write_flash = index_of(fc, "VT_WRITE_FLASH");
    // Four 64-bit fields followed by 64 bytes of firmware, 96 bytes in all. The target fills the
    // record up to the callback's size with zeros, so the data can be this short.
    bytes write_data = le64s({0x10000, 0x80000, 0, 0x10000});
    fuzzin::append(write_data, head(fi::build_alder_fw({8, 7, 6}, 1), 64));
    const std::vector<DaemonCall> session = {
        {index_of(fc, "VT_GET_HBA_CNT"), 0, {}},
        {index_of(fc, "VT_GET_HOST_NO"), 0, {}},
        {index_of(fc, "VT_GET_HBA_NODE"), 0, {}},
        {index_of(fc, "VT_GET_HBA_PORT"), 4, {}},
        {index_of(fc, "VT_GET_HBA_CHIP"), 1, {}},
        {read_flash, 0, le64s({0x1000, 0x141000, 0, 0x1000})},
        {write_flash, 0, write_data},
        {index_of(fc, "VT_RESET_FW"), 0, {1, 0, 0, 0}},
        {read_flash, 6, le64s({0x100, 0, 0, 0x100})},
        {fuzzin::daemon_call_control, 0, text(R"({"op": "requests"})")},
    };
    write_seed("fuzz_daemon", "fc-session", fuzzin::encode_calls(fuzzin::daemon_fc, session));
    // The same query on two ports of the host, index 2 and then index 0, within one registration.
    write_seed("fuzz_daemon", "cna-versions",
               fuzzin::encode_calls(fuzzin::daemon_cna,
                                    {{index_of(cna, "VT_QUERY_ADAPTER_VERSIONS"), 2, {}},
                                     {index_of(cna, "VT_QUERY_ADAPTER_VERSIONS"), 0, {}}}));

    /* Discovery as a raw stream (without the 2 MiB flash records), and raw
     * streams the daemon refuses. */
    {
        // Takes the five discovery calls at the front of `session`, before the first flash read.
        // Reordering that list changes this seed too.
        const std::vector<DaemonCall> small(session.begin(), session.begin() + 5);
        const bytes calls = fuzzin::encode_calls(fuzzin::daemon_fc, small);
        std::vector<fuzzin::Expected> expect;
        bytes raw = {fuzzin::daemon_raw};
        // encode_calls puts the kind in its first byte, which session_stream receives as an
        // argument instead, hence the + 1 and - 1. The raw input starts with its own kind byte,
        // daemon_raw.
        fuzzin::append(raw, fuzzin::session_stream(fuzzin::daemon_fc, calls.data() + 1,
                                                   calls.size() - 1, {5, 6, 7, 8, 9, 0, 4242},
                                                   &expect));
        write_seed("fuzz_daemon", "raw-discovery", raw);
    }
    using namespace vmkmgmt::wire;
    // Puts the daemon_raw kind byte before the stream; everything after it reaches the daemon as
    // it stands.
    auto raw_seed = [](const std::string &name, const bytes &stream) {
        bytes b = {fuzzin::daemon_raw};
        fuzzin::append(b, stream);
        write_seed("fuzz_daemon", name, b);
    };
    raw_seed("raw-control", fuzzin::frame(VMK_WIRE_CONTROL, text(R"({"op": "ping"})")));
    {
        bytes bad = fuzzin::frame(VMK_WIRE_CONTROL, text("{}"));
        // Flipping every bit guarantees a byte different from the valid one, whatever its value.
        bad[0] ^= 0xFF;
        raw_seed("raw-bad-magic", bad);
        // The frame is built with an empty payload and its header is edited afterwards, so the
        // announced length has no bytes behind it.
        bytes big = fuzzin::frame(VMK_WIRE_INVOKE, {});
        big[8] = 0xFF;
        big[9] = 0xFF;
        big[10] = 0xFF;
        raw_seed("raw-announces-too-much", big);
        bytes cut = fuzzin::frame(VMK_WIRE_INIT, fuzzin::init_payload(fc, 1));
        // Keeps the first half of a valid frame, so the stream ends before the payload its header
        // announces.
        cut.resize(cut.size() / 2);
        raw_seed("raw-init-cut-short", cut);
        raw_seed("raw-unknown-type", fuzzin::frame(0x42, {1, 2, 3}));
        // A correctly framed INVOKE with no INIT before it, so its callback belongs to no
        // registration.
        raw_seed("raw-invoke-unregistered",
                 fuzzin::frame(VMK_WIRE_INVOKE, fuzzin::invoke_payload(fc.callbacks[0], 5, {})));
        // Both signatures register before either ends, then two DESTROY frames follow on the same
        // connection.
        bytes two = fuzzin::frame(VMK_WIRE_INIT, fuzzin::init_payload(fc, 1));
        fuzzin::append(two, fuzzin::frame(VMK_WIRE_INIT, fuzzin::init_payload(cna, 2)));
        fuzzin::append(two, fuzzin::frame(VMK_WIRE_DESTROY, {}));
        fuzzin::append(two, fuzzin::frame(VMK_WIRE_DESTROY, {}));
        raw_seed("raw-two-registrations", two);
        /* Callback descriptions with a parameter type and a location that
         * are no values of the platform's enumerations. */
        bytes init = fuzzin::init_payload(fc, 1);
        const size_t first = VMK_WIRE_INIT_FIXED;
        // Offsets count from the first callback description, behind the fixed part of the INIT
        // payload: location at + 8 and parmTypes at + 8 + 12 + 16 = + 36. They must follow any
        // change to the payload's layout.
        init[first + 8 + 12 + 16] = 0x68; /* parmTypes[0] */
        raw_seed("raw-init-unknown-parameter-type", fuzzin::frame(VMK_WIRE_INIT, init));
        // Built afresh, so this seed has only the wrong location and not the wrong parameter type
        // from above.
        init = fuzzin::init_payload(fc, 1);
        init[first + 8] = 7; /* location */
        raw_seed("raw-init-unknown-location", fuzzin::frame(VMK_WIRE_INIT, init));
    }

    /* What a daemon sends the socket backend: well-formed answers to its
     * registration, calls and end; a refusal; an ERROR; a reply whose
     * record is longer than the call's; a header announcing too much. */
    {
        // A reply that carries nothing but a status: the request's type with the VMK_WIRE_REPLY
        // bit set, and a four-byte payload.
        auto status = [](uint16_t type, uint32_t st) {
            bytes p;
            fuzzin::put32(p, st);
            return fuzzin::frame(uint16_t(type | VMK_WIRE_REPLY), p);
        };
        // `back` is the record length the reply claims and `fill` the number of record bytes it
        // really carries, so the two can be made to disagree. The payload is 8 + fill bytes.
        auto invoke_reply = [](uint32_t st, uint32_t back, uint32_t fill) {
            bytes p;
            fuzzin::put32(p, st);
            fuzzin::put32(p, back);
            p.resize(p.size() + fill, 0x5A);
            return fuzzin::frame(uint16_t(VMK_WIRE_INVOKE | VMK_WIRE_REPLY), p);
        };
        auto reply_seed = [](const std::string &name, const bytes &stream) {
            bytes b = {fuzzin::daemon_replies};
            fuzzin::append(b, stream);
            write_seed("fuzz_daemon", name, b);
        };
        std::vector<uint32_t> sizes;
        // Answers carry no callback name, so they must come in the order in which the backend
        // makes its calls; the shared array supplies that order. Each name must exist in the FC
        // signature, as the result is dereferenced at once.
        for (const char *macro : fuzzin::daemon_reply_callbacks)
            sizes.push_back(vtfcsim::callback_by_name(fc, macro)->size);
        // A whole session from the daemon's side: INIT accepted, one answer of exactly the
        // record's size per call, then the reply to DESTROY.
        bytes good = status(VMK_WIRE_INIT, 0);
        for (uint32_t n : sizes) fuzzin::append(good, invoke_reply(0, n, n));
        fuzzin::append(good, status(VMK_WIRE_DESTROY, 0));
        reply_seed("replies-well-formed", good);
        reply_seed("replies-registration-refused", status(VMK_WIRE_INIT, 0xBAD0007));
        // The registration succeeds first, so the ERROR arrives where the answer to the first call
        // is expected. Its payload is a four-byte status and a message without a terminator.
        bytes err = status(VMK_WIRE_INIT, 0);
        bytes ep;
        fuzzin::put32(ep, 0xBAD0001);
        fuzzin::append(ep, text("malformed INVOKE"));
        fuzzin::append(err, fuzzin::frame(VMK_WIRE_ERROR, ep));
        reply_seed("replies-error", err);
        bytes longer = status(VMK_WIRE_INIT, 0);
        // Claims and carries eight bytes more than the first callback's record holds; the next
        // answer goes the other way and returns no record at all.
        fuzzin::append(longer, invoke_reply(0, sizes[0] + 8, sizes[0] + 8));
        fuzzin::append(longer, invoke_reply(0, 0, 0));
        reply_seed("replies-record-longer-than-asked", longer);
        bytes huge = status(VMK_WIRE_INIT, 0);
        bytes h = fuzzin::frame(uint16_t(VMK_WIRE_INVOKE | VMK_WIRE_REPLY), {});
        // All four bytes are 0xFF, so the announced length is the largest a 32-bit field can hold,
        // in either byte order.
        h[8] = h[9] = h[10] = h[11] = 0xFF;
        fuzzin::append(huge, h);
        reply_seed("replies-announce-too-much", huge);
    }

    /* Control verbs, NUL-separated. */
    const std::vector<std::string> controls = {
        R"({"op": "ping"})",
        R"({"op": "describe"})",
        R"({"op": "callbacks"})",
        R"({"op": "sessions"})",
        R"({"op": "add_fault", "fault": {"callback": "VT_READ_FLASH", "driver_status": 16, "count": 2}})",
        R"({"op": "add_fault", "fault": {"register": "vtnativefc_cna", "result": 5}})",
        R"({"op": "requests"})",
        R"({"op": "clear_faults"})",
        R"({"op": "clear_requests"})",
        R"({"op": "write_store", "store": "flash", "host_no": 5, "address": 4096, "data": "00ff10"})",
        R"({"op": "read_store", "store": "vpd", "host_no": 6, "address": 0, "length": 32})",
        R"({"op": "read_store", "store": "i2c", "host_no": 7, "device": 160, "address": 0, "length": 16})",
        R"({"op": "write_store", "store": "nvram", "host_no": 9, "address": 510, "data": "0102"})",
        R"({"op": "add_event", "host_no": 5, "event": {"type": "rscn"}})",
        R"({"op": "nothing"})",
        "{\"op\": \"pi",
        "[1, 2, 3]",
    };
    bytes all = {fuzzin::daemon_control};
    for (size_t i = 0; i < controls.size(); ++i) {
        // NULs go between the verbs only. One after the last would be a separator with nothing
        // behind it.
        if (i) all.push_back(0);
        fuzzin::append(all, text(controls[i]));
    }
    write_seed("fuzz_daemon", "control-verbs", all);
}

/* ---------------------------------------------------------------- description */

void description_seeds() {
    // Writes the description as indented JSON text, so the target gets the same form a user would
    // write by hand.
    auto seed = [](const std::string &name, const json &d) {
        write_seed("fuzz_description", name, text(d.dump(1)));
    };
    seed("demo", vtfcsim::Host::demo_description());
    // Only the family is given; everything else is left to the parser's defaults.
    seed("minimal", json{{"adapters", {json{{"family", "BIRCH2"}}}}});
    // Gives versions in different forms: dotted strings, false for the FCode entry, and an array
    // of numbers for the EFI one.
    seed("fir-flash-versions",
         json{{"name", "fir"},
              {"adapters",
               {json{{"family", "FIR2"},
                     {"flash",
                      {{"versions", {{"fw", "7.12.3"}, {"bios", "3.05"}, {"fcode", false},
                                     {"efi", [] { return json::array({6, 10}); }()}}}}}}}}});
    // In nlohmann's braces, a list of pairs that each begin with a string becomes an object and
    // other lists become arrays, so {1, 2, 3} is an array here while the "versions" value is an
    // object.
    seed("elm-converged",
         json{{"adapters",
               {json{{"family", "ELM1"},
                     {"flash", {{"mpi_version", "1.40.6"}, {"edc_version", {1, 2, 3}},
                                {"versions", {{"nic_bios", "2.01"}}}}},
                     {"ports", {json{{"host_no", 3}, {"wwpn", "21:00:00:1b:7a:17:00:99"}},
                                json{{"function", 1}, {"speed", 10}}}}}}}});
    seed("dogwood-size-and-pep",
         json{{"adapters", {json{{"family", "DOGWOOD2"},
                                 {"flash",
                                  {{"size", "0x2000000"}, {"pep_version", "1.2.3.4"}}}}}}});
    seed("vports-instances-order",
         json{{"adapters", {json{{"device_id", "0x2532"}, {"pci", {{"bus", 7}}}}}},
              {"vports", {json{{"parent_host_no", 1}, {"state", "loop_down"}}}},
              {"instances", {json{{"interface_type", 2}, {"model", "other"}}}},
              {"instance_order", {4, 1, 2, 3}}});
    // Names callbacks both by macro and by number, and covers failures of a call as well as of a
    // registration. The card's single port is an empty object, which sets no field.
    seed("faults",
         json{{"adapters", {json{{"family", "ALDER1"}, {"ports", {json::object()}}}}},
              {"faults",
               {json{{"callback", "VT_GET_HBA_NODE"}, {"driver_status", "EXT_STATUS_BUSY"}},
                json{{"callback", 21}, {"busy", 3}, {"host_no", 1}},
                json{{"register", "vtnativefc_cna"}, {"result", -1}, {"count", 1}},
                json{{"signature", "vtnativefc_cna"}, {"callback", "VT_QUERY_ADAPTER_VERSIONS"},
                     {"vmk_status", "VMK_NOT_FOUND"}}}}});
    seed("refused-unknown-field", json{{"adapters", {json{{"family", "CEDAR1"}, {"colour", 1}}}}});
    /* Flash images: none (null), and a device, which is refused unopened. */
    seed("image-null",
         json{{"adapters", {json{{"family", "FIR1"}, {"flash", {{"image", nullptr}}}}}}});
    seed("image-device",
         json{{"adapters", {json{{"family", "BIRCH1"}, {"flash", {{"image", "/dev/null"}}}}}}});
}

} // namespace

// Returns 2 for wrong usage and 0 when every seed was written; the helpers exit with 1 on a failed
// lookup or file.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <corpus directory>\n");
        return 2;
    }
    // Must precede the calls below, which write under this directory. Their order among themselves
    // does not matter, as each fills a directory of its own.
    g_root = argv[1];
    parsers_seeds();
    flash_seeds();
    daemon_seeds();
    description_seeds();
    std::printf("%u seeds written under %s\n", g_written, g_root.c_str());
    return 0;
}
