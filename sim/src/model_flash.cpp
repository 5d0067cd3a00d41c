/*
 * The driver's model of an adapter's memories.
 *
 * Flash: one byte store per card, shared by all its PCI functions, erased
 * (0xFF) until written.  The driver moves at most EXT_DEF_FLASH_SIZE bytes
 * per request and programs whole erase blocks only: a write whose address
 * or length is not a multiple of the card's flash block size is refused.
 *
 * NVRAM and VPD: one byte store per physical port (a virtual port reaches
 * its parent's), filled at first use with a small image of the ALDER-style
 * 512-byte NVRAM and a PCI VPD structure built from the card's identity.
 *
 * I2C: per physical port the optical module's serial ID page (0xA0) and
 * diagnostics page (0xA2) with SFF-8472 contents, and on a MEZZ_A card the
 * FRU EEPROM (0xA0) and its status register (0xE0), both reached with the
 * FRU option bit.
 *
 * Restarts are accepted for the five restart sub-codes and named in the
 * request log.  The running versions of a converged card come from its
 * "flash" settings or the family defaults.
 */
#include "model_flash.h"
#include "boot_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "bytes.h"
#include "chips.h"
#include "flash_image.h"
#include "model_events.h"
#include "util.h"
#include "vtnativefc_mgmt.h"

namespace vtfcsim {

using nlohmann::json;

namespace {

/* ------------------------------------------------------------------ */
/* Byte stores                                                          */
/* ------------------------------------------------------------------ */

/* A byte array of a fixed size whose untouched bytes read as `fill`.  Kept
 * in pages so that a 16 MiB flash costs only what has been written. */
class ByteStore {
public:
    ByteStore(uint64_t size = 0, uint8_t fill = 0xFF) : size_(size), fill_(fill) {}
    uint64_t size() const { return size_; }
    bool fits(uint64_t addr, uint64_t n) const { return addr <= size_ && n <= size_ - addr; }

    void read(uint64_t addr, uint8_t *dst, uint64_t n) const {
        while (n) {
            uint64_t page = addr / PAGE, at = addr % PAGE;
            uint64_t k = std::min<uint64_t>(n, PAGE - at);
            auto it = pages_.find(page);
            if (it == pages_.end())
                std::memset(dst, fill_, size_t(k));
            else
                std::memcpy(dst, it->second.data() + at, size_t(k));
            dst += k;
            addr += k;
            n -= k;
        }
    }
    void write(uint64_t addr, const uint8_t *src, uint64_t n) {
        while (n) {
            uint64_t page = addr / PAGE, at = addr % PAGE;
            uint64_t k = std::min<uint64_t>(n, PAGE - at);
            auto it = pages_.find(page);
            if (it == pages_.end())
                it = pages_.emplace(page, std::vector<uint8_t>(PAGE, fill_)).first;
            std::memcpy(it->second.data() + at, src, size_t(k));
            src += k;
            addr += k;
            n -= k;
        }
    }
    void write(uint64_t addr, const std::vector<uint8_t> &bytes) {
        write(addr, bytes.data(), bytes.size());
    }

private:
    static constexpr uint64_t PAGE = 0x10000;
    uint64_t size_;
    uint8_t fill_;
    std::map<uint64_t, std::vector<uint8_t>> pages_;
};

/* Sizes of the per-port memories. */
constexpr uint64_t NVRAM_BYTES = MAX_NVRAM_SIZE_ALDER; /* 512 */
constexpr uint64_t VPD_BYTES = 512;
constexpr uint64_t SFP_PAGE_BYTES = 256;
constexpr uint64_t FRU_BYTES = 0x800;
constexpr uint64_t FRU_STATUS_BYTES = 16;

struct PortMemories {
    ByteStore nvram, vpd, sfp_a0, sfp_a2, fru, fru_status;
};

struct FlashArea {
    std::map<size_t, ByteStore> flash;          /* by card index */
    std::map<uint64_t, PortMemories> memories;  /* by physical port host number */
};

FlashArea &flash_area(Model &m) {
    std::shared_ptr<void> &slot = m.area_state["flash"];
    if (!slot) slot = std::make_shared<FlashArea>();
    return *static_cast<FlashArea *>(slot.get());
}

/* ------------------------------------------------------------------ */
/* The card's "flash" settings                                          */
/* ------------------------------------------------------------------ */

/* Up to 8 numbers 0..255, as a dotted text "1.40.6" or an array. */
std::vector<uint8_t> parse_version(const json &v, const std::string &path) {
    std::vector<uint8_t> out;
    if (!parse_version_numbers(v, 8, &out))
        throw std::invalid_argument(path + ": must be a dotted version \"a.b.c\" or an array of "
                                           "up to 8 numbers 0..255");
    return out;
}

struct Versions {
    std::vector<uint8_t> mpi, edc;
};

/* Running versions of the management processor and PHY firmware: the
 * card's settings, else what its family ships with (flash_image.h). */
Versions card_versions(const Card &c) {
    Versions v;
    flashimg::shipped_processor_versions(c.family, &v.mpi, &v.edc);
    if (c.flash.is_object()) {
        if (c.flash.contains("mpi_version")) v.mpi = parse_version(c.flash["mpi_version"], "");
        if (c.flash.contains("edc_version")) v.edc = parse_version(c.flash["edc_version"], "");
    }
    return v;
}

bool is_converged(const Card &c) {
    const Family *f = family_by_name(c.family);
    return f && f->converged;
}

uint64_t card_flash_size(const Card &c) {
    if (c.flash.is_object() && c.flash.contains("size")) {
        uint64_t n = 0;
        parse_number(c.flash["size"], &n);
        return n;
    }
    return family_flash_size(c.family);
}

/* ------------------------------------------------------------------ */
/* Default contents                                                     */
/* ------------------------------------------------------------------ */

void put_be16(std::vector<uint8_t> &b, size_t at, uint16_t v) { vtfcsim::put_be16(&b[at], v); }
void put_text(std::vector<uint8_t> &b, size_t at, size_t width, const std::string &s,
              char pad) {
    for (size_t i = 0; i < width; ++i)
        b[at + i] = i < s.size() ? uint8_t(s[i]) : uint8_t(pad);
}

/* The 512-byte NVRAM of the ALDER layout and the PCI VPD of the card, with
 * the versions of its flash images (flash_image.h). */
std::vector<uint8_t> default_nvram(const Card &c, const Port &p) {
    return flashimg::nvram_image(c, &p);
}
std::vector<uint8_t> default_vpd(const Card &c) { return flashimg::vpd_image(c, VPD_BYTES); }

uint8_t checksum8(const std::vector<uint8_t> &b, size_t from, size_t to) {
    uint8_t s = 0;
    for (size_t i = from; i < to; ++i) s = uint8_t(s + b[i]);
    return s;
}

/* Serial ID page (SFF-8472, address 0xA0) of a short-wave optical module
 * for the card's link speed. */
std::vector<uint8_t> default_sfp_a0(const Card &c, const Port &p) {
    const Family *f = family_by_name(c.family);
    const unsigned gbit = f ? f->max_gbit : 8;
    std::vector<uint8_t> b(SFP_PAGE_BYTES, 0);
    b[0] = 0x03;  /* SFP/SFP+ */
    b[1] = 0x04;  /* serial ID module definition */
    b[2] = 0x07;  /* LC connector */
    if (f && f->converged) {
        b[3] = 0x10;  /* 10GBASE-SR */
        b[11] = 0x06; /* 64B/66B */
        b[12] = 103;  /* 10.3 GBd */
    } else {
        b[7] = 0x40;  /* FC intermediate distance */
        b[8] = 0x00;
        b[9] = 0x0C;  /* multimode 50 and 62.5 um */
        b[10] = gbit >= 16 ? 0x38 : 0x15;
        b[11] = gbit >= 16 ? 0x06 : 0x01;
        b[12] = uint8_t(gbit >= 32 ? 255 : gbit >= 16 ? 140 : gbit >= 8 ? 85 : 42);
    }
    b[16] = 5;    /* OM2: 50 m */
    b[17] = 2;    /* OM1: 20 m */
    b[19] = 15;   /* OM3: 150 m */
    put_text(b, 20, 16, "VANTREL", ' ');
    b[37] = 0x00;
    b[38] = 0x1B;
    b[39] = 0x7A;
    char pn[17];
    std::snprintf(pn, sizeof pn, "VTSFP-%uG-SW", gbit);
    put_text(b, 40, 16, pn, ' ');
    put_text(b, 56, 4, "A", ' ');
    put_be16(b, 60, 850); /* wavelength, nm */
    b[63] = checksum8(b, 0, 63);
    b[65] = 0x1A;         /* loss of signal, TX fault, TX disable */
    char sn[17];
    std::snprintf(sn, sizeof sn, "VTS%05u%02u", unsigned(c.pci_bus), unsigned(p.function));
    put_text(b, 68, 16, sn, ' ');
    put_text(b, 84, 8, "250301", ' ');
    b[92] = 0x68;         /* digital diagnostics, internally calibrated, average power */
    b[93] = 0xF0;         /* alarm/warning flags, soft TX disable and RX LOS */
    b[94] = 0x08;         /* SFF-8472 rev 12.3 */
    b[95] = checksum8(b, 64, 95);
    return b;
}

/* Diagnostics page (SFF-8472, address 0xA2): thresholds and readings of a
 * healthy module. */
std::vector<uint8_t> default_sfp_a2() {
    std::vector<uint8_t> b(SFP_PAGE_BYTES, 0);
    put_be16(b, 0, 0x4B00);  /* temperature high alarm 75 C */
    put_be16(b, 2, 0xFB00);  /* low alarm -5 C */
    put_be16(b, 4, 0x4600);  /* high warning 70 C */
    put_be16(b, 6, 0x0000);  /* low warning 0 C */
    put_be16(b, 8, 36300);   /* Vcc high alarm 3.63 V */
    put_be16(b, 10, 29700);  /* low alarm 2.97 V */
    put_be16(b, 12, 34650);  /* high warning 3.465 V */
    put_be16(b, 14, 31350);  /* low warning 3.135 V */
    b[95] = checksum8(b, 0, 95);
    put_be16(b, 96, 0x2680);  /* 38.5 C */
    put_be16(b, 98, 33000);   /* 3.3 V */
    put_be16(b, 100, 3500);   /* TX bias 7 mA */
    put_be16(b, 102, 6000);   /* TX power 0.6 mW */
    put_be16(b, 104, 5000);   /* RX power 0.5 mW */
    return b;
}

/* FRU EEPROM of a MEZZ_A card: erased but for the four version records. */
std::vector<uint8_t> default_fru(const Card &c) {
    std::vector<uint8_t> b(FRU_BYTES, 0xFF);
    struct Rec {
        size_t at;
        const std::string *ver;
        char type;
    };
    const Rec recs[] = {{0x406, &c.fw_version, 'G'},
                        {0x42A, &c.bootcode_version, 'E'},
                        {0x44E, &c.bootcode_version, 'F'},
                        {0x472, &c.bootcode_version, 'B'}};
    for (const Rec &r : recs) {
        char text[36] = {0};
        std::snprintf(text, sizeof text, "V:%s,D:00000000,A:Y,T:%c", r.ver->c_str(), r.type);
        std::memcpy(&b[r.at], text, sizeof text);
    }
    return b;
}

bool is_mezz_a(const Card &c) { return c.sub_system_id == SIM_MEZZ_A_SUB_SYSTEM; }

/* The memories of the physical port behind `host_no` (a virtual port's
 * parent), created on first use; null when no adapter is behind it. */
PortMemories *memories(Model &m, uint64_t host_no, const Port **phys = nullptr) {
    const Port *p = m.served(host_no);
    if (!p) return nullptr;
    const Port *f = m.pci_port(*p);
    if (!f || f->card < 0) return nullptr;
    if (phys) *phys = f;
    FlashArea &s = flash_area(m);
    auto it = s.memories.find(f->host_no);
    if (it != s.memories.end()) return &it->second;
    const Card &c = m.cards[size_t(f->card)];
    PortMemories pm{ByteStore(NVRAM_BYTES, 0),    ByteStore(VPD_BYTES, 0),
                    ByteStore(SFP_PAGE_BYTES, 0), ByteStore(SFP_PAGE_BYTES, 0),
                    ByteStore(FRU_BYTES, 0xFF),   ByteStore(FRU_STATUS_BYTES, 0)};
    pm.nvram.write(0, default_nvram(c, *f));
    pm.vpd.write(0, default_vpd(c));
    pm.sfp_a0.write(0, default_sfp_a0(c, *f));
    pm.sfp_a2.write(0, default_sfp_a2());
    pm.fru.write(0, default_fru(c));
    pm.fru_status.write(0, {0x11, 0x10}); /* ready; status pulse line high */
    return &s.memories.emplace(f->host_no, std::move(pm)).first->second;
}

/* The flash of the card behind `host_no`; null when no adapter is behind it. */
ByteStore *flash_of(Model &m, uint64_t host_no, const Card **card = nullptr) {
    const Port *p = m.served(host_no);
    if (!p) return nullptr;
    const Port *f = m.pci_port(*p);
    if (!f || f->card < 0) return nullptr;
    const Card &c = m.cards[size_t(f->card)];
    if (card) *card = &c;
    FlashArea &s = flash_area(m);
    auto it = s.flash.find(size_t(f->card));
    if (it == s.flash.end()) {
        it = s.flash.emplace(size_t(f->card), ByteStore(card_flash_size(c), 0xFF)).first;
        /* as the factory programmed it (flash_image.h) */
        for (const flashimg::FlashPiece &piece :
             flashimg::card_flash_contents(m, size_t(f->card), it->second.size()))
            it->second.write(piece.address, piece.bytes);
    }
    return &it->second;
}

/* The I2C device a request addresses, or null when none answers there. */
ByteStore *i2c_device(PortMemories &pm, const Card &c, uint16_t device, uint16_t option) {
    if (option & UPDATE_MEZZ_A_FRU_VPD) {
        if (!is_mezz_a(c)) return nullptr;
        if (device == DEV_ADDR_FRU) return &pm.fru;
        if (device == DEV_ADDR_STATUS) return &pm.fru_status;
        return nullptr;
    }
    if (device == DEV_ADDR_SFP_A0) return &pm.sfp_a0;
    if (device == DEV_ADDR_SFP_A2) return &pm.sfp_a2;
    return nullptr;
}

/* ------------------------------------------------------------------ */
/* Handlers                                                             */
/* ------------------------------------------------------------------ */

void keys_flash_cb(const Model &, const vt_flash_cb &r, Request &req) {
    req.fields = {{"host_no", r.host_no},
                  {"region_len", r.flash.region_len},
                  {"start_addr", r.flash.start_addr},
                  {"offset", r.flash.offset},
                  {"len", r.flash.len}};
}

/* Where a chunk lands, checked against the transfer and the flash. */
uint32_t check_chunk(const vt_flash_cb &r, const ByteStore &flash, uint64_t *addr) {
    const vt_flash_data &d = r.flash;
    if (d.len == 0 || d.len > EXT_DEF_FLASH_SIZE) return EXT_STATUS_INVALID_PARAM;
    if (d.offset > d.region_len || d.len > d.region_len - d.offset) return EXT_STATUS_INVALID_PARAM;
    if (d.start_addr > UINT64_MAX - d.offset) return EXT_STATUS_INVALID_PARAM;
    *addr = d.start_addr + d.offset;
    if (!flash.fits(*addr, d.len)) return EXT_STATUS_INVALID_PARAM;
    return EXT_STATUS_OK;
}

uint32_t serve_read_flash(Context &c, vt_flash_cb &r) {
    if (!c.model.served(r.host_no)) return EXT_STATUS_DEV_NOT_FOUND;
    ByteStore *flash = flash_of(c.model, r.host_no);
    if (!flash) return EXT_STATUS_NOT_SUPPORTED;
    uint64_t addr = 0;
    if (uint32_t st = check_chunk(r, *flash, &addr)) return st;
    flash->read(addr, r.flash.data, r.flash.len);
    return EXT_STATUS_OK;
}

uint32_t serve_write_flash(Context &c, vt_flash_cb &r) {
    if (!c.model.served(r.host_no)) return EXT_STATUS_DEV_NOT_FOUND;
    const Card *card = nullptr;
    ByteStore *flash = flash_of(c.model, r.host_no, &card);
    if (!flash) return EXT_STATUS_NOT_SUPPORTED;
    uint64_t addr = 0;
    if (uint32_t st = check_chunk(r, *flash, &addr)) return st;
    /* The flash part is programmed in whole erase blocks. */
    const uint64_t block = card->flash_block_size;
    if (block != 0 && (block & (block - 1)) == 0 &&
        ((addr & (block - 1)) != 0 || (r.flash.len & (block - 1)) != 0)) {
        c.request.fields["refused"] = "not block aligned";
        return EXT_STATUS_INVALID_PARAM;
    }
    flash->write(addr, r.flash.data, r.flash.len);
    c.request.change = text_format("wrote flash 0x%08llx-0x%08llx (%u bytes)",
                                   (unsigned long long)addr,
                                   (unsigned long long)(addr + r.flash.len - 1), unsigned(r.flash.len));
    return EXT_STATUS_OK;
}

void keys_nvram_cb(const Model &, const vt_nvram_cb &r, Request &req) {
    req.fields = {{"host_no", r.host_no}, {"len", r.nvram.len}};
}

uint32_t serve_read_nvram(Context &c, vt_nvram_cb &r) {
    if (!c.model.served(r.host_no)) return EXT_STATUS_DEV_NOT_FOUND;
    PortMemories *pm = memories(c.model, r.host_no);
    if (!pm) return EXT_STATUS_NOT_SUPPORTED;
    if (r.nvram.len == 0 || r.nvram.len > MAX_NVRAM_SIZE) return EXT_STATUS_INVALID_PARAM;
    /* A request longer than the NVRAM gets the whole NVRAM, zeros after. */
    std::memset(r.nvram.data, 0, sizeof r.nvram.data);
    pm->nvram.read(0, r.nvram.data, std::min<uint64_t>(r.nvram.len, pm->nvram.size()));
    return EXT_STATUS_OK;
}

uint32_t serve_write_nvram(Context &c, vt_nvram_cb &r) {
    if (!c.model.served(r.host_no)) return EXT_STATUS_DEV_NOT_FOUND;
    PortMemories *pm = memories(c.model, r.host_no);
    if (!pm) return EXT_STATUS_NOT_SUPPORTED;
    if (r.nvram.len == 0 || r.nvram.len > pm->nvram.size()) return EXT_STATUS_INVALID_PARAM;
    pm->nvram.write(0, r.nvram.data, r.nvram.len);
    c.request.change = text_format("wrote NVRAM (%u bytes)", unsigned(r.nvram.len));
    return EXT_STATUS_OK;
}

void keys_vpd_cb(const Model &, const vt_vpd_cb &r, Request &req) {
    req.fields = {{"host_no", r.host_no}, {"len", r.vpd.len}};
}

uint32_t serve_read_vpd(Context &c, vt_vpd_cb &r) {
    if (!c.model.served(r.host_no)) return EXT_STATUS_DEV_NOT_FOUND;
    PortMemories *pm = memories(c.model, r.host_no);
    if (!pm) return EXT_STATUS_NOT_SUPPORTED;
    if (r.vpd.len == 0 || r.vpd.len > MAX_VPD_SIZE) return EXT_STATUS_INVALID_PARAM;
    /* Delivers what was asked for (at most the VPD) and answers with the
     * VPD's own length. */
    pm->vpd.read(0, r.vpd.data, std::min<uint64_t>(r.vpd.len, pm->vpd.size()));
    r.vpd.len = pm->vpd.size();
    return EXT_STATUS_OK;
}

uint32_t serve_write_vpd(Context &c, vt_vpd_cb &r) {
    if (!c.model.served(r.host_no)) return EXT_STATUS_DEV_NOT_FOUND;
    PortMemories *pm = memories(c.model, r.host_no);
    if (!pm) return EXT_STATUS_NOT_SUPPORTED;
    if (r.vpd.len == 0 || r.vpd.len > pm->vpd.size()) return EXT_STATUS_INVALID_PARAM;
    pm->vpd.write(0, r.vpd.data, r.vpd.len);
    c.request.change = text_format("wrote VPD (%u bytes)", unsigned(r.vpd.len));
    return EXT_STATUS_OK;
}

const char *restart_name(uint32_t sub_code) {
    switch (sub_code) {
    case INT_SC_RESET_FC_FW: return "fc_fw";
    case INT_SC_RESET_MPI: return "mpi";
    case INT_SC_RESET_FCOE_CTX: return "fcoe_ctx";
    case INT_SC_RESET_FLASH_VERSIONS: return "flash_versions";
    case INT_SC_RESET_VPORT_QOS: return "vport_qos";
    default: return nullptr;
    }
}

void keys_reset_fw(const Model &, const vt_reset_fw_cb &r, Request &req) {
    req.fields = {{"host_no", r.host_no}, {"sub_code", r.sub_code}};
    if (const char *n = restart_name(r.sub_code)) req.fields["restart"] = n;
}

uint32_t serve_reset_fw(Context &c, vt_reset_fw_cb &r) {
    const Port *p = c.model.served(r.host_no);
    if (!p) return EXT_STATUS_DEV_NOT_FOUND;
    if (!restart_name(r.sub_code)) return EXT_STATUS_UNSUPPORTED_SUBCODE;
    if (!c.model.pci_port(*p)) return EXT_STATUS_NOT_SUPPORTED;
    const Port *f = c.model.pci_port(*p);
    const Card &card = c.model.cards[size_t(f->card)];
    /* Only converged cards have an FCoE context and a management processor. */
    if ((r.sub_code == INT_SC_RESET_MPI || r.sub_code == INT_SC_RESET_FCOE_CTX) &&
        !is_converged(card))
        return EXT_STATUS_NOT_SUPPORTED;
    /* The restarted firmware comes from flash: the driver reports its
     * versions from now on (flash_image.h). */
    if (ByteStore *flash = flash_of(c.model, r.host_no))
        flashimg::restart_from_flash(
            c.model, size_t(f->card), r.sub_code,
            [flash](uint64_t a, uint8_t *d, uint64_t n) { flash->read(a, d, n); },
            flash->size(), c.request);
    c.request.change = std::string("restarted ") + restart_name(r.sub_code);
    if (c.request.fields.contains("reloaded"))
        c.request.change += ": " + c.request.fields["reloaded"].dump();
    /* A restarted firmware tells the driver, which raises the event on the
     * card's ports. */
    if (r.sub_code == INT_SC_RESET_FC_FW) events_firmware_restarted(c.model, size_t(f->card));
    return EXT_STATUS_OK;
}

std::string to_hex(const std::vector<uint8_t> &b);

void keys_i2c_op(const Model &, const vt_i2c_op_cb &r, Request &req) {
    req.fields = {{"host_no", r.host_no},       {"sub_code", r.sub_code},
                  {"device", r.i2c.device},     {"offset", r.i2c.offset},
                  {"option", r.i2c.option},     {"length", r.i2c.length}};
    /* A write's bytes, so that a sequence of writes to one register (the
     * FRU status pulse) can be seen in the log. */
    if (r.sub_code == INT_SC_WRITE_I2C) {
        const size_t n = std::min<size_t>(r.i2c.length, VTA_I2C_BUF);
        req.fields["data"] = to_hex(std::vector<uint8_t>(r.i2c.buffer, r.i2c.buffer + n));
    }
}

uint32_t serve_i2c_op(Context &c, vt_i2c_op_cb &r) {
    if (!c.model.served(r.host_no)) return EXT_STATUS_DEV_NOT_FOUND;
    if (r.sub_code != INT_SC_READ_I2C && r.sub_code != INT_SC_WRITE_I2C)
        return EXT_STATUS_UNSUPPORTED_SUBCODE;
    const Port *phys = nullptr;
    PortMemories *pm = memories(c.model, r.host_no, &phys);
    if (!pm) return EXT_STATUS_NOT_SUPPORTED;
    const Card &card = c.model.cards[size_t(phys->card)];
    ByteStore *dev = i2c_device(*pm, card, r.i2c.device, r.i2c.option);
    if (!dev) return EXT_STATUS_DEV_NOT_FOUND;
    if (r.i2c.length > VTA_I2C_BUF || !dev->fits(r.i2c.offset, r.i2c.length))
        return EXT_STATUS_INVALID_PARAM;
    if (r.sub_code == INT_SC_READ_I2C) {
        dev->read(r.i2c.offset, r.i2c.buffer, r.i2c.length);
    } else {
        dev->write(r.i2c.offset, r.i2c.buffer, r.i2c.length);
        c.request.change = text_format("wrote I2C device 0x%02x at 0x%x (%u bytes)",
                                       unsigned(r.i2c.device), unsigned(r.i2c.offset),
                                       unsigned(r.i2c.length));
    }
    return EXT_STATUS_OK;
}

uint32_t serve_query_adapter_versions(Context &c, vt_cna_adapter_versions_cb &r) {
    const Port *p = c.model.served(r.host_no);
    if (!p) return EXT_STATUS_DEV_NOT_FOUND;
    const Port *f = c.model.pci_port(*p);
    if (!f || f->card < 0) return EXT_STATUS_NOT_SUPPORTED;
    const Card &card = c.model.cards[size_t(f->card)];
    if (!is_converged(card)) return EXT_STATUS_NOT_SUPPORTED;
    const Versions v = card_versions(card);
    vt_cna_versions &out = r.cna_versions;
    std::memset(&out, 0, sizeof out);
    auto entry = [](vt_cna_region_version &e, uint16_t region, const std::vector<uint8_t> &ver) {
        e.region = region;
        e.sub_region = 0;
        e.location = RUNNING_VERSION;
        e.version_length = uint16_t(ver.size());
        std::memcpy(e.version, ver.data(), ver.size());
    };
    entry(out.region_version[0], 0x40, v.mpi); /* MPI_RISC_FW */
    entry(out.region_version[1], 0x45, v.edc); /* EDC_PHY_FW */
    out.length = 2;                            /* entries used */
    return EXT_STATUS_OK;
}

/* ------------------------------------------------------------------ */
/* Control verbs                                                        */
/* ------------------------------------------------------------------ */

std::string to_hex(const std::vector<uint8_t> &b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(b.size() * 2);
    for (uint8_t x : b) {
        s.push_back(digits[x >> 4]);
        s.push_back(digits[x & 0xF]);
    }
    return s;
}

std::vector<uint8_t> from_hex(const std::string &s) {
    if (s.size() % 2) throw std::invalid_argument("data: odd number of hex digits");
    std::vector<uint8_t> b;
    for (size_t i = 0; i < s.size(); i += 2) {
        auto nib = [&](char ch) -> uint8_t {
            if (ch >= '0' && ch <= '9') return uint8_t(ch - '0');
            if (ch >= 'a' && ch <= 'f') return uint8_t(ch - 'a' + 10);
            if (ch >= 'A' && ch <= 'F') return uint8_t(ch - 'A' + 10);
            throw std::invalid_argument("data: not a hex digit");
        };
        b.push_back(uint8_t(nib(s[i]) << 4 | nib(s[i + 1])));
    }
    return b;
}

/* Requests larger than this are refused, so a reply stays a sensible size. */
constexpr uint64_t CONTROL_MAX_BYTES = 0x1000000;

} // namespace

uint64_t family_flash_size(const std::string &family) {
    static const std::map<std::string, uint64_t> sizes = {
        {"ALDER1", 0x100000},   {"ALDER2", 0x100000},   {"ASPEN1", 0x100000},
        {"ASPEN2", 0x100000},   {"ACACIA1", 0x100000},  {"BIRCH1", 0x200000},
        {"BIRCH2", 0x200000},   {"ELM1", 0x400000},     {"FIR1", 0x800000},
        {"FIR2", 0x800000},     {"CEDAR1", 0x1000000},  {"GINKGO1", 0x1000000},
        {"HAZEL1", 0x1000000},  {"DOGWOOD1", 0x1000000}, {"DOGWOOD2", 0x1000000},
        {"DOGWOOD3", 0x1000000}};
    auto it = sizes.find(family);
    return it == sizes.end() ? 0x200000 : it->second;
}

void flash_write_torn(Context &c, uint8_t *record, uint64_t stored) {
    vt_flash_cb &r = *reinterpret_cast<vt_flash_cb *>(record);
    if (!c.model.served(r.host_no)) return;
    const Card *card = nullptr;
    ByteStore *flash = flash_of(c.model, r.host_no, &card);
    if (!flash) return;
    uint64_t addr = 0;
    if (check_chunk(r, *flash, &addr) != EXT_STATUS_OK) return;
    const uint64_t block = card->flash_block_size;
    const bool pow2 = block != 0 && (block & (block - 1)) == 0;
    if (pow2 && ((addr & (block - 1)) != 0 || (r.flash.len & (block - 1)) != 0)) return;
    const uint64_t n = std::min<uint64_t>(stored, r.flash.len);
    if (n) flash->write(addr, r.flash.data, n);
    /* The block the tear falls in was erased and is programmed only up to
     * the tear. */
    uint64_t erased = 0;
    if (pow2 && n < r.flash.len && (n & (block - 1)) != 0) {
        erased = std::min<uint64_t>(block - (n & (block - 1)), r.flash.len - n);
        flash->write(addr + n, std::vector<uint8_t>(size_t(erased), 0xFF));
    }
    c.request.change = text_format("torn flash write at 0x%08llx: %llu of %u bytes stored, "
                                   "%llu erased after them",
                                   (unsigned long long)addr, (unsigned long long)n,
                                   unsigned(r.flash.len), (unsigned long long)erased);
}

json flash_section(const json *value, const std::string &path) {
    if (!value) return json();
    Obj o(*value, path);
    if (o.get("size")) {
        uint64_t n = o.number("size", 0x10000000, 0);
        if (n == 0 || n % 0x1000 != 0)
            o.fail("size", "must be a non-zero multiple of 4096 bytes, at most 256 MiB");
    }
    for (const char *k : {"mpi_version", "edc_version", "pep_version"})
        if (const json *v = o.get(k)) parse_version(*v, path + "." + k);
    /* checked with the card's family by flashimg::check_flash_contents */
    o.allow("versions");
    o.allow("image");
    o.allow("svid");
    o.allow("bios_settings");
    o.finish();
    return *value;
}

/* {"op": "boot_check", "host_no": H, "address": A (default 0), "length":
 * N (default 0x80000, cut to the flash)}: the boot chain at A as a BIOS
 * sees it (boot_check.h). */
json boot_check_control(Model &m, const json &command) {
    Obj o(command, "boot_check");
    o.allow("op");
    const uint64_t host_no = o.number("host_no", UINT64_MAX, 0);
    const uint64_t address = o.get("address") ? o.number("address", UINT64_MAX, 0) : 0;
    uint64_t length = o.get("length") ? o.number("length", CONTROL_MAX_BYTES, 1) : 0x80000;
    o.finish();
    ByteStore *flash = flash_of(m, host_no);
    if (!flash) return json{{"ok", false}, {"error", "no such store on that host number"}};
    if (address >= flash->size())
        return json{{"ok", false}, {"error", "range beyond the store's size"}};
    length = std::min<uint64_t>(length, flash->size() - address);
    std::vector<uint8_t> bytes(length);
    flash->read(address, bytes.data(), length);
    json r = boot_check(bytes.data(), bytes.size());
    r["ok"] = true;
    return r;
}

std::optional<json> flash_control(Model &m, const json &command) {
    const std::string op = command.value("op", "");
    if (op == "boot_check") return boot_check_control(m, command);
    if (op != "read_store" && op != "write_store") return std::nullopt;
    Obj o(command, op);
    o.allow("op");
    const std::string store = o.text("store", "");
    const uint64_t host_no = o.number("host_no", UINT64_MAX, 0);
    const uint64_t address = o.number("address", UINT64_MAX, 0);
    uint64_t length = 0;
    std::vector<uint8_t> data;
    if (op == "read_store") {
        length = o.number("length", CONTROL_MAX_BYTES, 0);
    } else {
        data = from_hex(o.text("data", ""));
        length = data.size();
        if (length > CONTROL_MAX_BYTES) o.fail("data", "is too long");
    }
    ByteStore *target = nullptr;
    if (store == "flash") {
        target = flash_of(m, host_no);
    } else {
        const Port *phys = nullptr;
        PortMemories *pm = memories(m, host_no, &phys);
        if (pm && store == "nvram") target = &pm->nvram;
        else if (pm && store == "vpd") target = &pm->vpd;
        else if (pm && store == "i2c")
            target = i2c_device(*pm, m.cards[size_t(phys->card)],
                                uint16_t(o.number("device", 0xFFFF, 0)),
                                uint16_t(o.number("option", 0xFFFF, 0)));
        else if (store != "nvram" && store != "vpd" && store != "i2c")
            o.fail("store", "must be \"flash\", \"nvram\", \"vpd\" or \"i2c\"");
    }
    o.allow("device");
    o.allow("option");
    o.finish();
    if (!target) return json{{"ok", false}, {"error", "no such store on that host number"}};
    if (!target->fits(address, length))
        return json{{"ok", false}, {"error", "range beyond the store's size"}};
    if (op == "write_store") {
        target->write(address, data);
        return json{{"ok", true}};
    }
    std::vector<uint8_t> out(length);
    target->read(address, out.data(), length);
    return json{{"ok", true}, {"data", to_hex(out)}};
}

void register_flash_handlers(DispatchTable &fc, DispatchTable &cna) {
    fc.on(VT_READ_FLASH, serve_read_flash, keys_flash_cb);
    fc.on(VT_WRITE_FLASH, serve_write_flash, keys_flash_cb);
    fc.on(VT_READ_NVRAM, serve_read_nvram, keys_nvram_cb);
    fc.on(VT_WRITE_NVRAM, serve_write_nvram, keys_nvram_cb);
    fc.on(VT_READ_VPD, serve_read_vpd, keys_vpd_cb);
    fc.on(VT_WRITE_VPD, serve_write_vpd, keys_vpd_cb);
    fc.on(VT_RESET_FW, serve_reset_fw, keys_reset_fw);
    fc.on(VT_I2C_OP, serve_i2c_op, keys_i2c_op);
    cna.on(VT_QUERY_ADAPTER_VERSIONS, serve_query_adapter_versions);
}

} // namespace vtfcsim
