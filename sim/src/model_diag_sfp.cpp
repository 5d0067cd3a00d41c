/*
 * Diagnostics model (model_diag.h): the optical module (SFP) of a physical
 * port, as SFF-8472 lays out its two pages, built from the port's
 * "diag": {"sfp": ...} description.  The pages live behind the driver's I2C
 * requests (model_flash.cpp); this file says what they hold and which bytes
 * a host may write.
 *
 * Page 0xA0 (serial ID): identifier SFP (0x03), connector LC (or copper
 * pigtail for a cable), transceiver codes for the card's speed, nominal
 * rate, link lengths, vendor name, OUI, part number, revision, wavelength
 * (or the cable's compliance), options, serial number, date code, the
 * diagnostic monitoring type (internal or external calibration), and the
 * check codes CC_BASE (byte 63) and CC_EXT (byte 95).
 *
 * Page 0xA2 (diagnostics): alarm and warning thresholds of temperature,
 * Vcc, laser bias, Tx and Rx power (bytes 0-39), the external calibration
 * constants (56-91), CC_DMI (95), the five readings (96-105), the alarm
 * (112-113) and warning (116-117) flags that follow the readings and the
 * thresholds, and the user EEPROM (128-247), the only bytes a host may
 * write.  An externally calibrated module keeps readings and thresholds as
 * raw values that the constants turn into units.
 */
#include "model_diag.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "chips.h"
#include "util.h"

namespace vtfcsim {

using nlohmann::json;

namespace {

/* One monitored quantity in its unit (°C, V, mA, mW) with its thresholds. */
struct Monitor {
    double value = 0;
    double high_alarm = 0, low_alarm = 0, high_warning = 0, low_warning = 0;
};

struct SfpSettings {
    bool present = true;
    std::string vendor = "VANTREL", part, revision = "A", serial, date = "250301";
    bool copper = false, active_cable = false;
    unsigned cable_m = 3;
    unsigned wavelength = 850;
    bool diagnostics = true;
    bool external = false;
    Monitor temp{38.5, 75, -5, 70, 0};
    Monitor vcc{3.3, 3.63, 2.97, 3.465, 3.135};
    Monitor bias{7.0, 12.0, 2.0, 11.0, 3.0};
    Monitor tx{0.6, 1.26, 0.1, 1.0, 0.13};
    Monitor rx{0.5, 1.26, 0.02, 1.0, 0.03};
};

/* Units of the diagnostics page: temperature 1/256 °C (signed), Vcc
 * 100 µV, bias 2 µA, power 0.1 µW. */
constexpr double kTempUnit = 1.0 / 256, kVccUnit = 0.0001, kBiasUnit = 0.002, kPowerUnit = 0.0001;

/* The calibration constants of an externally calibrated module:
 * T = 1.0 * raw - 10 °C, V = 2.0 * raw, I = 1.0 * raw + 0.2 mA,
 * Tx = 0.75 * raw, Rx = 0.8 * raw (the other Rx coefficients 0). */
constexpr uint16_t kTSlope = 0x0100, kVSlope = 0x0200, kISlope = 0x0100, kTxSlope = 0x00C0;
constexpr int16_t kTOffset = -2560, kVOffset = 0, kIOffset = 100, kTxOffset = 0;
constexpr float kRx1 = 0.8f;

double number_field(Obj &o, const char *key, double dflt, double lo, double hi) {
    const json *v = o.get(key);
    if (!v) return dflt;
    if (!v->is_number()) o.fail(key, "must be a number");
    double d = v->get<double>();
    if (!(d >= lo && d <= hi))
        o.fail(key, text_format("must be %g to %g", lo, hi));
    return d;
}

void parse_monitor(Obj &o, const char *key, Monitor &m, double lo, double hi) {
    m.value = number_field(o, key, m.value, lo, hi);
}

void parse_thresholds(const json &j, const std::string &path, SfpSettings &s) {
    Obj o(j, path);
    struct Named {
        const char *key;
        Monitor *m;
        double lo, hi;
    };
    for (const Named &n : {Named{"temperature", &s.temp, -128, 127.99},
                           Named{"vcc", &s.vcc, 0, 6.5535}, Named{"bias", &s.bias, 0, 131.07},
                           Named{"tx_power", &s.tx, 0, 6.5535},
                           Named{"rx_power", &s.rx, 0, 6.5535}}) {
        const json *t = o.get(n.key);
        if (!t) continue;
        Obj q(*t, path + "." + n.key);
        n.m->high_alarm = number_field(q, "high_alarm", n.m->high_alarm, n.lo, n.hi);
        n.m->low_alarm = number_field(q, "low_alarm", n.m->low_alarm, n.lo, n.hi);
        n.m->high_warning = number_field(q, "high_warning", n.m->high_warning, n.lo, n.hi);
        n.m->low_warning = number_field(q, "low_warning", n.m->low_warning, n.lo, n.hi);
        q.finish();
    }
    o.finish();
}

void parse_sfp(const json &j, const std::string &path, SfpSettings &s) {
    if (j.is_boolean()) {
        s.present = j.get<bool>();
        return;
    }
    Obj o(j, path);
    s.present = o.boolean("present", true);
    s.vendor = o.text("vendor", s.vendor);
    s.part = o.text("part", s.part);
    s.revision = o.text("revision", s.revision);
    s.serial = o.text("serial", s.serial);
    s.date = o.text("date", s.date);
    if (s.vendor.size() > 16) o.fail("vendor", "must be at most 16 characters");
    if (s.part.size() > 16) o.fail("part", "must be at most 16 characters");
    if (s.revision.size() > 4) o.fail("revision", "must be at most 4 characters");
    if (s.serial.size() > 16) o.fail("serial", "must be at most 16 characters");
    if (s.date.size() != 6 || !std::all_of(s.date.begin(), s.date.end(),
                                           [](char c) { return c >= '0' && c <= '9'; }))
        o.fail("date", "must be six digits YYMMDD");
    if (const json *c = o.get("copper")) {
        Obj q(*c, path + ".copper");
        s.copper = true;
        s.cable_m = unsigned(q.number("length", 255, 3));
        s.active_cable = q.boolean("active", false);
        q.finish();
        s.diagnostics = false; /* a cable has no diagnostics unless told */
    }
    s.wavelength = unsigned(o.number("wavelength", 0xFFFF, s.wavelength));
    s.diagnostics = o.boolean("diagnostics", s.diagnostics);
    const std::string cal = o.text("calibration", "internal");
    if (cal != "internal" && cal != "external")
        o.fail("calibration", "must be \"internal\" or \"external\"");
    s.external = cal == "external";
    parse_monitor(o, "temperature", s.temp, -128, 127.99);
    parse_monitor(o, "vcc", s.vcc, 0, 6.5535);
    parse_monitor(o, "bias", s.bias, 0, 131.07);
    parse_monitor(o, "tx_power", s.tx, 0, 6.5535);
    parse_monitor(o, "rx_power", s.rx, 0, 6.5535);
    if (const json *t = o.get("thresholds")) parse_thresholds(*t, path + ".thresholds", s);
    o.finish();
}

void put_text(uint8_t *b, size_t width, const std::string &s) {
    for (size_t i = 0; i < width; ++i) b[i] = i < s.size() ? uint8_t(s[i]) : uint8_t(' ');
}

uint8_t sum8(const uint8_t *b, size_t from, size_t to) {
    uint8_t s = 0;
    for (size_t i = from; i < to; ++i) s = uint8_t(s + b[i]);
    return s;
}

long clamp_round(double v, long lo, long hi) {
    long r = std::lround(v);
    return std::min(hi, std::max(lo, r));
}

void put_f32_be(uint8_t *p, float f) {
    uint32_t u = 0;
    std::memcpy(&u, &f, 4);
    put_be32(p, u);
}

/* The raw word a quantity is stored as: in units for an internally
 * calibrated module, before calibration for an external one. */
struct Encoder {
    bool external;
    uint16_t temp(double c) const {
        double units = c / kTempUnit;
        if (external) units -= kTOffset;
        return uint16_t(int16_t(clamp_round(units, -32768, 32767)));
    }
    uint16_t linear(double v, double unit, uint16_t slope, int16_t offset) const {
        double units = v / unit;
        if (external) units = (units - offset) / (slope / 256.0);
        return uint16_t(clamp_round(units, 0, 0xFFFF));
    }
    uint16_t vcc(double v) const { return linear(v, kVccUnit, kVSlope, kVOffset); }
    uint16_t bias(double v) const { return linear(v, kBiasUnit, kISlope, kIOffset); }
    uint16_t tx(double v) const { return linear(v, kPowerUnit, kTxSlope, kTxOffset); }
    uint16_t rx(double v) const {
        double units = v / kPowerUnit;
        if (external) units /= double(kRx1);
        return uint16_t(clamp_round(units, 0, 0xFFFF));
    }
};

std::vector<uint8_t> page_a0(const Card &c, const Port &p, const SfpSettings &s) {
    const Family *f = family_by_name(c.family);
    const unsigned gbit = f ? f->max_gbit : 8;
    std::vector<uint8_t> page(256, 0);
    uint8_t *b = page.data();
    b[0] = 0x03; /* SFP/SFP+ */
    b[1] = 0x04; /* serial ID module definition */
    if (s.copper) {
        b[2] = 0x21;                            /* copper pigtail */
        b[8] = s.active_cable ? 0x08 : 0x04;    /* active or passive cable */
        b[10] = gbit >= 16 ? 0x38 : 0x15;
        b[18] = uint8_t(s.cable_m);
        b[60] = s.active_cable ? 0x04 : 0x01; /* cable compliance, no wavelength */
    } else {
        b[2] = 0x07; /* LC */
        if (f && f->converged) {
            b[3] = 0x10; /* 10GBASE-SR */
        } else {
            b[7] = 0x40; /* FC intermediate distance */
            b[9] = 0x0C; /* multimode 50 and 62.5 um */
            b[10] = gbit >= 16 ? 0x38 : 0x15;
        }
        b[16] = 5;  /* OM2: 50 m */
        b[17] = 2;  /* OM1: 20 m */
        b[19] = 15; /* OM3: 150 m */
        put_be16(b + 60, s.wavelength);
    }
    if (f && f->converged) {
        b[11] = 0x06; /* 64B/66B */
        b[12] = 103;  /* 10.3 GBd */
    } else {
        b[11] = gbit >= 16 ? 0x06 : 0x01;
        b[12] = uint8_t(gbit >= 32 ? 255 : gbit >= 16 ? 140 : gbit >= 8 ? 85 : 42);
    }
    put_text(b + 20, 16, s.vendor);
    b[37] = 0x00;
    b[38] = 0x1B;
    b[39] = 0x7A;
    std::string part = s.part;
    if (part.empty()) {
        char pn[17];
        std::snprintf(pn, sizeof pn, s.copper ? "VTDAC-%uG-%uM" : "VTSFP-%uG-SW", gbit,
                      s.cable_m);
        part = pn;
    }
    put_text(b + 40, 16, part);
    put_text(b + 56, 4, s.revision);
    b[63] = sum8(b, 0, 63);
    b[65] = 0x1A; /* loss of signal, TX fault, TX disable */
    if (b[12] == 255) b[66] = uint8_t(gbit * 1000 * 7 / 8 / 250); /* 250 MBd units */
    std::string serial = s.serial;
    if (serial.empty()) {
        char sn[17];
        std::snprintf(sn, sizeof sn, "VTS%05u%02u", unsigned(c.pci_bus), unsigned(p.function));
        serial = sn;
    }
    put_text(b + 68, 16, serial);
    put_text(b + 84, 8, s.date);
    if (s.diagnostics)
        b[92] = uint8_t(0x40 | (s.external ? 0x10 : 0x20) | 0x08); /* DDM, calibration, average */
    b[93] = s.diagnostics ? 0xF0 : 0x00; /* alarm/warning flags, soft TX disable, RX LOS */
    b[94] = 0x08;                        /* SFF-8472 rev 12.3 */
    b[95] = sum8(b, 64, 95);
    return page;
}

/* Flags of one quantity: bit 1 high, bit 0 low, for alarms and warnings. */
unsigned flag_pair(double v, double high, double low) {
    return (v > high ? 2u : 0u) | (v < low ? 1u : 0u);
}

std::vector<uint8_t> page_a2(const SfpSettings &s) {
    std::vector<uint8_t> page(256, 0);
    if (!s.diagnostics) return page;
    uint8_t *b = page.data();
    const Encoder e{s.external};
    auto thresholds = [&](size_t at, const Monitor &m, auto enc) {
        put_be16(b + at + 0, enc(m.high_alarm));
        put_be16(b + at + 2, enc(m.low_alarm));
        put_be16(b + at + 4, enc(m.high_warning));
        put_be16(b + at + 6, enc(m.low_warning));
    };
    thresholds(0, s.temp, [&](double v) { return e.temp(v); });
    thresholds(8, s.vcc, [&](double v) { return e.vcc(v); });
    thresholds(16, s.bias, [&](double v) { return e.bias(v); });
    thresholds(24, s.tx, [&](double v) { return e.tx(v); });
    thresholds(32, s.rx, [&](double v) { return e.rx(v); });
    if (s.external) {
        /* Rx_PWR(4) .. Rx_PWR(0) at 56..75 (IEEE 754, big-endian) */
        put_f32_be(b + 56, 0.0f);
        put_f32_be(b + 60, 0.0f);
        put_f32_be(b + 64, 0.0f);
        put_f32_be(b + 68, kRx1);
        put_f32_be(b + 72, 0.0f);
        put_be16(b + 76, kISlope);
        put_be16(b + 78, uint16_t(kIOffset));
        put_be16(b + 80, kTxSlope);
        put_be16(b + 82, uint16_t(kTxOffset));
        put_be16(b + 84, kTSlope);
        put_be16(b + 86, uint16_t(kTOffset));
        put_be16(b + 88, kVSlope);
        put_be16(b + 90, uint16_t(kVOffset));
    }
    b[95] = sum8(b, 0, 95);
    put_be16(b + 96, e.temp(s.temp.value));
    put_be16(b + 98, e.vcc(s.vcc.value));
    put_be16(b + 100, e.bias(s.bias.value));
    put_be16(b + 102, e.tx(s.tx.value));
    put_be16(b + 104, e.rx(s.rx.value));
    const Monitor *order[5] = {&s.temp, &s.vcc, &s.bias, &s.tx, &s.rx};
    unsigned alarms = 0, warnings = 0;
    for (const Monitor *m : order) {
        alarms = alarms << 2 | flag_pair(m->value, m->high_alarm, m->low_alarm);
        warnings = warnings << 2 | flag_pair(m->value, m->high_warning, m->low_warning);
    }
    /* ten flag bits from bit 7 of byte 112 (116) down to bit 6 of 113 (117) */
    put_be16(b + 112, uint16_t(alarms << 6));
    put_be16(b + 116, uint16_t(warnings << 6));
    return page;
}

SfpSettings settings_of(const Port &p) {
    SfpSettings s;
    if (p.diag.is_object() && p.diag.contains("sfp")) parse_sfp(p.diag["sfp"], "diag.sfp", s);
    return s;
}

} // namespace

void diag_check_sfp(const json &value, const std::string &path) {
    SfpSettings s;
    parse_sfp(value, path, s);
}

bool diag_sfp_pages(const Model &m, const Port &phys, std::vector<uint8_t> *a0,
                    std::vector<uint8_t> *a2) {
    const SfpSettings s = settings_of(phys);
    if (!s.present || phys.card < 0) return false;
    const Card &c = m.cards[size_t(phys.card)];
    *a0 = page_a0(c, phys, s);
    *a2 = page_a2(s);
    return true;
}

bool diag_sfp_writable(uint16_t device, uint64_t offset, uint64_t length) {
    if (device != DEV_ADDR_SFP_A2) return false;
    return offset >= 128 && offset <= 248 && length <= 248 - offset;
}

} // namespace vtfcsim
