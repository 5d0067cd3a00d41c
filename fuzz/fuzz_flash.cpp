// Fuzz target over the library's readers of adapter flash and VPD that go
// through the driver: the FIR boot region walk and firmware header
// (vtfcapi_read_flash_versions), the NIC boot code walk, the MPI/EDC and
// MPI/PEP version readers, and the version keyword rewrite of a VPD after a
// flash update (vtfcapi_update_vpd_versions, VPD behind the driver or in
// flash), each over a region table read from the same fuzzed flash.
//
// The library is loaded once against a simulated host of one card per
// family.  Between the library and the host sits FuzzDriver, a backend of
// the stand-in management library: flash and VPD reads are answered by the
// simulated driver and then overlaid with the input's pieces; flash and VPD
// writes are checked the way the simulated driver checks them and captured
// into the overlay instead of reaching the host, so the host stays as the
// factory made it and every run starts from the same flash.  The input
// format is in fuzz_input.h.
//
// Besides the sanitizers, a run checks what the readers promise about
// their reads and writes: the boot code walks read nothing outside their
// region (but the FIR firmware header), and the VPD rewrite changes no
// flash byte outside the VPDs of the card's two ports.  A broken promise
// aborts with a message.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_input.h"
#include "vmk_mgmt_backend.h"
#include "vt_flash_io.h"
#include "vt_images.h"
#include "vt_lifecycle.h"
#include "vt_log.h"
#include "vt_ports.h"
#include "vt_regions.h"
#include "vt_vpd.h"
#include "vtfcsim/host.h"

namespace {

using fuzzin::bytes;
using nlohmann::json;

constexpr uint64_t kBlock = 0x10000; /* flash block size of every card */

struct CardDef {
    const char *family;
    uint64_t host_no[2];
    uint64_t flash_size;  /* as the simulated driver has it */
    uint64_t flt_address; /* where the library reads the layout table */
};

constexpr CardDef kCards[] = {
    {"FIR2", {10, 11}, 0x800000, 0x3F1000},      {"ELM1", {20, 21}, 0x400000, 0x361000},
    {"DOGWOOD2", {30, 31}, 0x1000000, 0x3F1000}, {"BIRCH2", {40, 41}, 0x200000, 0x141000},
    {"CEDAR1", {50, 51}, 0x1000000, 0x3F1000},
};
constexpr uint64_t kFltBlock = 0x1000; /* the library reads the table as one 4 KiB block */
enum CardIndex { card_fir, card_elm, card_dogwood, card_birch, card_cedar };

int card_of_host(uint64_t host_no) {
    for (int c = 0; c < int(sizeof kCards / sizeof kCards[0]); ++c)
        for (uint64_t h : kCards[c].host_no)
            if (h == host_no) return c;
    return -1;
}

json host_description() {
    json adapters = json::array();
    int bus = 4;
    for (const CardDef &c : kCards) {
        json ports = json::array();
        for (int f = 0; f < 2; ++f) ports.push_back({{"function", f}, {"host_no", c.host_no[f]}});
        adapters.push_back({{"family", c.family},
                            {"pci", {{"bus", bus++}}},
                            {"flash_block_size", kBlock},
                            {"ports", ports}});
    }
    return {{"name", "fuzz-flash"}, {"adapters", adapters}};
}

[[noreturn]] void broken(const std::string &what) {
    std::fprintf(stderr, "fuzz_flash: %s\n", what.c_str());
    std::abort();
}

/* One flash or VPD request as the driver saw it. */
struct Transfer {
    uint64_t host_no = 0;
    bool write = false;
    bool vpd = false;
    uint64_t address = 0;
    bytes data;   /* a write's bytes */
    bytes before; /* a flash write: the flash bytes it replaced */
    uint64_t length = 0;
};

/* Lays `pieces` (later ones win) over `dst`, which holds the `n` bytes at
 * `address`. */
void overlay(const std::vector<fuzzin::Piece> &pieces, uint64_t address, uint8_t *dst,
             uint64_t n) {
    for (const fuzzin::Piece &pc : pieces) {
        const uint64_t lo = std::max<uint64_t>(address, pc.address);
        const uint64_t hi = std::min<uint64_t>(address + n, uint64_t(pc.address) + pc.data.size());
        if (lo < hi) std::memcpy(dst + (lo - address), pc.data.data() + (lo - pc.address), hi - lo);
    }
}

class FuzzDriver final : public vmkmgmt::Backend {
public:
    explicit FuzzDriver(std::shared_ptr<vtfcsim::Host> host) : host_(std::move(host)) {}

    /* The input's pieces and faults for the next run. */
    void begin(int card, uint64_t vpd_host_no, const fuzzin::FlashInput &in) {
        faults_ = in.faults;
        requests_ = 0;
        for (const fuzzin::Piece &pc : in.pieces) {
            if (pc.store == fuzzin::store_flash) flash_[card].push_back(pc);
            if (pc.store == fuzzin::store_vpd) vpd_[vpd_host_no].push_back(pc);
        }
    }
    /* After a run: nothing of it is kept, the host's request log included
     * (a run that keeps memory looks like a leak to the fuzzer, which then
     * checks it at great cost). */
    void end() {
        flash_.clear();
        vpd_.clear();
        log_.clear();
        host_->clear_requests();
    }
    const std::vector<Transfer> &log() const { return log_; }
    void clear_log() { log_.clear(); }

    int register_signature(const vmk_MgmtApiSignature &sig, uint64_t cookie,
                           uint64_t *session) override {
        const int rc = host_->register_signature(sig, cookie, session);
        if (rc == 0) {
            fc_[*session] = std::strncmp(sig.name.string, "vtnativefc", VMK_MISC_NAME_MAX) == 0;
            if (fc_[*session]) fc_session_ = *session;
        }
        return rc;
    }
    void unregister(uint64_t session) override {
        fc_.erase(session);
        host_->unregister(session);
    }
    vmk_ReturnStatus invoke(uint64_t session, uint64_t instance_id, uint64_t callback_id,
                            void *record, size_t size) override {
        auto s = fc_.find(session);
        if (s != fc_.end() && s->second && instance_id == VMK_MGMT_NO_INSTANCE_ID) {
            if (callback_id == VT_READ_FLASH && size == sizeof(vt_flash_cb))
                return read_flash(session, *static_cast<vt_flash_cb *>(record));
            if (callback_id == VT_WRITE_FLASH && size == sizeof(vt_flash_cb))
                return write_flash(*static_cast<vt_flash_cb *>(record));
            if (callback_id == VT_READ_VPD && size == sizeof(vt_vpd_cb))
                return read_vpd(session, *static_cast<vt_vpd_cb *>(record));
            if (callback_id == VT_WRITE_VPD && size == sizeof(vt_vpd_cb))
                return write_vpd(*static_cast<vt_vpd_cb *>(record));
        }
        return host_->invoke(session, instance_id, callback_id, record, size);
    }

private:
    /* The faults byte: bit i fails the i-th flash or VPD request (never with
     * a busy answer, which the library waits 20 seconds on). */
    bool fail_next(uint32_t &status) {
        const unsigned i = requests_++;
        if (i >= 8 || !(faults_ & (1u << i))) return false;
        status = (i & 1) ? EXT_STATUS_INVALID_PARAM : EXT_STATUS_ERR;
        return true;
    }

    /* The card's flash as the driver holds it now: factory bytes with the
     * pieces over them. */
    void current_flash(uint64_t session, uint64_t host_no, uint64_t address, uint8_t *dst,
                       uint64_t n) {
        static vt_flash_cb *const r = new vt_flash_cb{}; /* kept: 2 MiB */
        for (uint64_t done = 0; done < n;) {
            const uint64_t k = std::min<uint64_t>(n - done, EXT_DEF_FLASH_SIZE);
            std::memset(r, 0, sizeof *r);
            r->host_no = host_no;
            r->flash.region_len = k;
            r->flash.start_addr = address + done;
            r->flash.len = k;
            if (host_->invoke(session, VMK_MGMT_NO_INSTANCE_ID, VT_READ_FLASH, r, sizeof *r) !=
                    VMK_OK ||
                r->status != EXT_STATUS_OK)
                broken("the simulated driver refused a read of flash it had accepted");
            std::memcpy(dst + done, r->flash.data, k);
            done += k;
        }
        overlay(flash_[card_of_host(host_no)], address, dst, n);
    }

    vmk_ReturnStatus read_flash(uint64_t session, vt_flash_cb &r) {
        Transfer t;
        t.host_no = r.host_no;
        t.address = r.flash.start_addr + r.flash.offset;
        t.length = r.flash.len;
        log_.push_back(t);
        uint32_t st = 0;
        if (fail_next(st)) {
            r.status = st;
            return VMK_OK;
        }
        const vmk_ReturnStatus rc =
            host_->invoke(session, VMK_MGMT_NO_INSTANCE_ID, VT_READ_FLASH, &r, sizeof r);
        const int card = card_of_host(r.host_no);
        if (rc == VMK_OK && r.status == EXT_STATUS_OK && card >= 0)
            overlay(flash_[card], t.address, r.flash.data, r.flash.len);
        return rc;
    }

    /* The simulated driver's checks of a write (model_flash.cpp), then the
     * bytes go into the overlay. */
    vmk_ReturnStatus write_flash(vt_flash_cb &r) {
        const vt_flash_data &d = r.flash;
        Transfer t;
        t.host_no = r.host_no;
        t.write = true;
        t.length = d.len;
        uint32_t st = 0;
        const int card = card_of_host(r.host_no);
        if (fail_next(st)) {
        } else if (card < 0) {
            st = EXT_STATUS_DEV_NOT_FOUND;
        } else if (d.len == 0 || d.len > EXT_DEF_FLASH_SIZE || d.offset > d.region_len ||
                   d.len > d.region_len - d.offset || d.start_addr > UINT64_MAX - d.offset) {
            st = EXT_STATUS_INVALID_PARAM;
        } else {
            t.address = d.start_addr + d.offset;
            const uint64_t size = kCards[card].flash_size;
            if (t.address > size || d.len > size - t.address || t.address % kBlock != 0 ||
                d.len % kBlock != 0)
                st = EXT_STATUS_INVALID_PARAM;
        }
        if (st == EXT_STATUS_OK) {
            t.before.resize(d.len);
            current_flash(fc_session_, r.host_no, t.address, t.before.data(), d.len);
            t.data.assign(d.data, d.data + d.len);
            flash_[card].push_back(fuzzin::Piece{fuzzin::store_flash, uint32_t(t.address), t.data});
        }
        log_.push_back(std::move(t));
        r.status = st;
        return VMK_OK;
    }

    vmk_ReturnStatus read_vpd(uint64_t session, vt_vpd_cb &r) {
        Transfer t;
        t.host_no = r.host_no;
        t.vpd = true;
        t.length = r.vpd.len;
        log_.push_back(t);
        uint32_t st = 0;
        if (fail_next(st)) {
            r.status = st;
            return VMK_OK;
        }
        const uint64_t wanted = std::min<uint64_t>(r.vpd.len, MAX_VPD_SIZE);
        const vmk_ReturnStatus rc =
            host_->invoke(session, VMK_MGMT_NO_INSTANCE_ID, VT_READ_VPD, &r, sizeof r);
        if (rc != VMK_OK || r.status != EXT_STATUS_OK) return rc;
        /* The driver answers with its VPD's length: the pieces may make it
         * longer than the record can carry. */
        const std::vector<fuzzin::Piece> &pieces = vpd_[r.host_no];
        overlay(pieces, 0, r.vpd.data, wanted);
        for (const fuzzin::Piece &pc : pieces)
            r.vpd.len = std::max<uint64_t>(r.vpd.len, uint64_t(pc.address) + pc.data.size());
        return rc;
    }

    vmk_ReturnStatus write_vpd(vt_vpd_cb &r) {
        Transfer t;
        t.host_no = r.host_no;
        t.write = true;
        t.vpd = true;
        t.length = r.vpd.len;
        uint32_t st = 0;
        if (fail_next(st)) {
        } else if (card_of_host(r.host_no) < 0) {
            st = EXT_STATUS_DEV_NOT_FOUND;
        } else if (r.vpd.len == 0 || r.vpd.len > VT_VPD_SIZE) {
            st = EXT_STATUS_INVALID_PARAM;
        } else {
            t.data.assign(r.vpd.data, r.vpd.data + r.vpd.len);
            vpd_[r.host_no].push_back(fuzzin::Piece{fuzzin::store_vpd, 0, t.data});
        }
        log_.push_back(std::move(t));
        r.status = st;
        return VMK_OK;
    }

    std::shared_ptr<vtfcsim::Host> host_;
    std::map<uint64_t, bool> fc_; /* session: of the FC signature */
    uint64_t fc_session_ = 0;
    std::map<int, std::vector<fuzzin::Piece>> flash_;     /* by card */
    std::map<uint64_t, std::vector<fuzzin::Piece>> vpd_; /* by host number */
    std::vector<Transfer> log_;
    uint8_t faults_ = 0;
    unsigned requests_ = 0;
};

vt_priv_db *port(uint64_t host_no) {
    for (vt_priv_db *p = vtfcapi_first_pdb(); p != nullptr; p = vtfcapi_next_pdb(p))
        if (p->host_no == host_no) return p;
    broken("port " + std::to_string(host_no) + " was not discovered");
}

/* A port's region table as the load built it from the factory flash. */
struct SavedTable {
    vt_flt_header header{};
    bytes entries;
};
std::map<uint64_t, SavedTable> g_tables;

void restore_table(vt_priv_db *pdb) {
    const SavedTable &t = g_tables.at(pdb->host_no);
    vt_hw_info *hw = pdb->hw_info;
    std::free(hw->flt);
    hw->flt = static_cast<vt_flash_region *>(std::calloc(1, t.entries.size()));
    std::memcpy(hw->flt, t.entries.data(), t.entries.size());
    hw->flt_len = uint32_t(t.entries.size());
    hw->flt_header = t.header;
}

FuzzDriver *driver() {
    static FuzzDriver *d = [] {
        vt_debug = 0;
        auto *fd = new FuzzDriver(vtfcsim::Host::from_json(host_description())); /* kept */
        vmkmgmt::set_backend(fd);
        if (vtfcapi_load_lib() != 0) broken("the library did not load");
        for (const CardDef &c : kCards)
            for (uint64_t h : c.host_no) {
                const vt_hw_info *hw = port(h)->hw_info;
                if (hw == nullptr || hw->flt == nullptr) broken("a card has no region table");
                const uint8_t *e = reinterpret_cast<const uint8_t *>(hw->flt);
                g_tables[h] = SavedTable{hw->flt_header, bytes(e, e + hw->flt_len)};
            }
        return fd;
    }();
    return d;
}

/* Every read of the walk lies inside `region` of the port's table, but the
 * FIR firmware header when `fw_header` is set. */
void check_reads_inside(const FuzzDriver &d, const vt_priv_db *pdb, uint32_t region,
                        bool fw_header, const char *what) {
    uint64_t start = 0, size = 0;
    const bool mapped = vtfcapi_map_region(pdb, region, &start, &size) == 0;
    for (const Transfer &t : d.log()) {
        if (t.write || t.vpd) continue;
        if (fw_header && t.address == FIR_FIRMWARE_START && t.length == sizeof(vt_firmware_header))
            continue;
        if (!mapped || t.address < start || t.length > size ||
            t.address - start > size - t.length)
            broken(std::string(what) + " read " + std::to_string(t.length) + " bytes at " +
                   std::to_string(t.address) + ", outside its region");
    }
}

/* The VPD rewrite changes the VPDs of the two ports and nothing else: a
 * flash write widened to whole blocks writes back the bytes around them. */
void check_vpd_writes(const FuzzDriver &d, const vt_priv_db *pdb, const vt_priv_db *other) {
    struct Range {
        uint64_t start = 0, size = 0;
    } vpd[2];
    vtfcapi_map_region(pdb, INT_OPT_ROM_REGION_VPD_0, &vpd[0].start, &vpd[0].size);
    if (other != nullptr)
        vtfcapi_map_region(other, INT_OPT_ROM_REGION_VPD_1, &vpd[1].start, &vpd[1].size);
    for (const Transfer &t : d.log()) {
        if (!t.write || t.vpd || t.data.empty()) continue;
        /* The written bytes, less the VPDs inside them, must be as they were. */
        std::vector<bool> inside(t.data.size(), false);
        for (const Range &r : vpd) {
            const uint64_t lo = std::max(t.address, r.start);
            const uint64_t hi = std::min(t.address + t.data.size(),
                                         r.start + std::min<uint64_t>(r.size, VT_VPD_SIZE));
            for (uint64_t a = lo; a < hi; ++a) inside[a - t.address] = true;
        }
        if (std::memcmp(t.data.data(), t.before.data(), t.data.size()) == 0) continue;
        for (size_t i = 0; i < t.data.size(); ++i)
            if (!inside[i] && t.data[i] != t.before[i])
                broken("the VPD rewrite changed flash byte " + std::to_string(t.address + i) +
                       ", outside the VPDs");
    }
}

/* Runs `call` with the library's trace and error lines on (written to
 * /dev/null, so that only their formatting runs) when `logged`. */
template <typename Call> void with_log(bool logged, Call &&call) {
    static FILE *null = std::fopen("/dev/null", "w");
    if (!logged || null == nullptr) {
        call();
        return;
    }
    FILE *saved = stderr;
    stderr = null; /* the sanitizers write to descriptor 2 directly */
    vt_debug = VT_DEBUG_LEVEL_2 | VT_DEBUG_LEVEL_3;
    call();
    vt_debug = 0;
    stderr = saved;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzDriver &d = *driver();
    const fuzzin::FlashInput in = fuzzin::decode_flash(data, size);
    const bool second = (in.variant & fuzzin::variant_second_port) != 0;
    const bool logged = (in.variant & 0x08) != 0;

    int card = card_fir;
    switch (in.kind) {
    case fuzzin::flash_fir_versions: card = card_fir; break;
    case fuzzin::flash_nic_bootcode:
    case fuzzin::flash_mpi_edc: card = card_elm; break;
    case fuzzin::flash_mpi_pep: card = card_dogwood; break;
    case fuzzin::flash_vpd_driver: card = card_birch; break;
    default: {
        static const int vpd_cards[3] = {card_elm, card_cedar, card_dogwood};
        card = vpd_cards[(in.variant >> fuzzin::variant_card_shift) % 3];
        break;
    }
    }
    vt_priv_db *pdb = port(kCards[card].host_no[second ? 1 : 0]);
    d.begin(card, pdb->host_no, in);

    /* Both ports' region tables from this flash: read again when a piece
     * lies over the layout table, else as the load read them (a read costs
     * two 2 MiB records). */
    bool new_table = false;
    for (const fuzzin::Piece &pc : in.pieces)
        new_table = new_table || (pc.store == fuzzin::store_flash &&
                                  pc.address < kCards[card].flt_address + kFltBlock &&
                                  pc.address + pc.data.size() > kCards[card].flt_address);
    with_log(logged, [&] {
        for (uint64_t h : kCards[card].host_no) {
            if (new_table)
                vtfcapi_set_flash_layout(port(h));
            else
                restore_table(port(h));
        }
    });
    vt_hw_info *hw = pdb->hw_info;
    hw->fcoe_valid = 0;
    for (uint8_t *v : {hw->mpi_running_ver, hw->edc_running_ver, hw->mpi_flash_ver,
                       hw->edc_flash_ver, hw->nic_bios_ver, hw->nic_fcode_ver, hw->nic_efi_ver})
        std::memset(v, 0, 8);
    d.clear_log();

    switch (in.kind) {
    case fuzzin::flash_fir_versions: {
        vt_hba_node node{};
        with_log(logged, [&] { vtfcapi_read_flash_versions(pdb, &node); });
        check_reads_inside(d, pdb, INT_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI, true,
                           "the FIR boot code walk");
        break;
    }
    case fuzzin::flash_nic_bootcode:
        with_log(logged, [&] { vtfcapi_get_nic_bootcode_version(pdb); });
        check_reads_inside(d, pdb, INT_OPT_ROM_REGION_NIC_BOOT_CODE, false,
                           "the NIC boot code walk");
        break;
    case fuzzin::flash_mpi_edc:
        with_log(logged, [&] { vtfcapi_get_flash_mpi_edc_versions(pdb); });
        break;
    case fuzzin::flash_mpi_pep: {
        uint8_t mpi[4] = {}, pep[4] = {};
        hw->active_image = (in.variant & fuzzin::variant_alt_image) ? 1 : 0;
        with_log(logged, [&] { vtfcapi_get_flash_mpi_pep_versions(pdb, mpi, pep); });
        hw->active_image = 0;
        break;
    }
    default: {
        /* The caller's image, in a buffer of exactly its size. */
        bytes image;
        for (const fuzzin::Piece &pc : in.pieces)
            if (pc.store == fuzzin::store_image) fuzzin::append(image, pc.data);
        std::unique_ptr<uint8_t[]> buf(new uint8_t[image.size()]);
        if (!image.empty()) std::memcpy(buf.get(), image.data(), image.size());
        const uint32_t region = (in.variant & fuzzin::variant_region_all)
                                    ? INT_OPT_ROM_REGION_ALL
                                    : INT_OPT_ROM_REGION_FW;
        with_log(logged, [&] {
            (void)vtfcapi_update_vpd_versions(pdb, buf.get(), image.size(), region);
        });
        check_vpd_writes(d, pdb, vtfcapi_get_other_port_pdb_from_pdb(pdb));
        break;
    }
    }
    d.end();
    return 0;
}
