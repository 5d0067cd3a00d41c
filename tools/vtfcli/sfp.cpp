// SFF-8472 pages decoded (sfp.h).
#include "sfp.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace vtfcli {

namespace {

uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }

// Builds the integer by value and then copies its bits, so the big-endian bytes convert properly
// on a little-endian host and without an aliased pointer cast.
float be_float(const uint8_t *p)
{
    const uint32_t u = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    float f = 0;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// A space-padded text field without its padding (and without bytes that
// are not printable ASCII).
std::string text_of(const uint8_t *p, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s.push_back(p[i] >= 0x20 && p[i] < 0x7F ? char(p[i]) : '?');
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    return s;
}

// Adds the bytes from `from` up to but not including `to`, modulo 256, so the check byte can sit
// right at `to`.
bool sum_ok(const uint8_t *p, size_t from, size_t to, uint8_t cc)
{
    uint8_t s = 0;
    for (size_t i = from; i < to; ++i)
        s = uint8_t(s + p[i]);
    return s == cc;
}

// Turns stored words into units.  Internal calibration: the page's units.
// External: slope (unsigned 8.8 fixed point) times the word plus a signed
// offset in the same units, and for Rx power a polynomial of degree four
// with IEEE 754 coefficients; thresholds are stored the same way.
struct Calibration {
    bool external = false;
    const uint8_t *a2 = nullptr;

    // The first byte is the whole part and the second the fraction: 01 80 gives 1.5.
    double slope(size_t at) const { return a2[at] + a2[at + 1] / 256.0; }
    double offset(size_t at) const { return int16_t(be16(a2 + at)); }

    double temperature(uint16_t w) const
    {
        // The word is two's complement, so the cast has to come before the arithmetic: 0x1980
        // gives 25.5 and 0xFF00 gives -1.0.
        double units = int16_t(w);
        if (external)
            units = slope(84) * units + offset(86);
        return units / 256.0; // 1/256 °C
    }
    double vcc(uint16_t w) const
    {
        double units = w;
        if (external)
            units = slope(88) * units + offset(90);
        // The result is in volts: 33000 gives 3.3.
        return units * 0.0001; // 100 µV
    }
    double bias(uint16_t w) const
    {
        double units = w;
        if (external)
            units = slope(76) * units + offset(78);
        // The result is in milliamperes: 3000 gives 6.0.
        return units * 0.002; // 2 µA
    }
    double tx(uint16_t w) const
    {
        double units = w;
        if (external)
            units = slope(80) * units + offset(82);
        // The result is in milliwatts, the unit dbm_text expects: 5000 gives 0.5.
        return units * 0.0001; // 0.1 µW
    }
    double rx(uint16_t w) const
    {
        double units = w;
        if (external) {
            // Rx_PWR(4) at 56 down to Rx_PWR(0) at 72
            double sum = 0;
            for (int k = 0; k <= 4; ++k)
                sum = sum * w + be_float(a2 + 56 + 4 * k);
            units = sum;
        }
        return units * 0.0001; // 0.1 µW
    }
};

// Thresholds are four words in the order high alarm, low alarm, high warning, low warning. They go
// through the same conversion as the reading, so the values can be compared directly. `raw` keeps
// the word before calibration.
template <typename Conv>
SfpMonitor monitor(const uint8_t *a2, size_t thresholds, size_t reading, Conv conv,
                   unsigned flag_bit, bool flags)
{
    SfpMonitor m;
    m.raw = be16(a2 + reading);
    m.value = conv(m.raw);
    m.high_alarm = conv(be16(a2 + thresholds + 0));
    m.low_alarm = conv(be16(a2 + thresholds + 2));
    m.high_warning = conv(be16(a2 + thresholds + 4));
    m.low_warning = conv(be16(a2 + thresholds + 6));
    if (flags) {
        // Ten flag bits from bit 7 of byte 112 (warnings: 116), two per
        // quantity, high first.
        const unsigned alarms = be16(a2 + 112), warnings = be16(a2 + 116);
        // `flag_bit` is the position of the low flag in the 16-bit word, with the high flag one
        // above. For temperature, 14 puts the high alarm in bit 15, which is bit 7 of byte 112;
        // for Rx power, 6 reaches into byte 113.
        m.alarm_high = (alarms >> (flag_bit + 1)) & 1;
        m.alarm_low = (alarms >> flag_bit) & 1;
        m.warning_high = (warnings >> (flag_bit + 1)) & 1;
        m.warning_low = (warnings >> flag_bit) & 1;
    }
    return m;
}

} // namespace

// Needs 96 bytes of a0. a2 is read just when a0 announces diagnostics, and then up to byte 117 if
// the flags are present. Failed checksums are recorded but don't stop the decoding, so a caller
// has to look at them.
SfpInfo decode_sfp(const uint8_t *a0, const uint8_t *a2)
{
    SfpInfo s;
    s.identifier = a0[0];
    s.connector = a0[2];
    s.encoding = a0[11];
    s.vendor = text_of(a0 + 20, 16);
    std::memcpy(s.oui, a0 + 37, 3);
    s.part = text_of(a0 + 40, 16);
    s.revision = text_of(a0 + 56, 4);
    s.serial = text_of(a0 + 68, 16);
    s.date = text_of(a0 + 84, 8);
    s.cable = (a0[8] & 0x0C) != 0;
    s.active_cable = (a0[8] & 0x08) != 0;
    // What bytes 18 and 60 mean depends on the cable bits, so one of length and wavelength is
    // filled in and the other keeps its default.
    if (s.cable)
        s.cable_length_m = a0[18];
    else
        s.wavelength_nm = be16(a0 + 60);
    // Byte 12 in units of 100 MBd; 0xFF: byte 66 in units of 250 MBd.
    s.rate_mbd = a0[12] == 0xFF ? unsigned(a0[66]) * 250 : unsigned(a0[12]) * 100;
    s.dm_type = a0[92];
    s.diagnostics = (a0[92] & 0x40) != 0;
    s.external = (a0[92] & 0x10) != 0;
    s.flags = (a0[93] & 0x80) != 0;
    s.cc_base_ok = sum_ok(a0, 0, 63, a0[63]);
    s.cc_ext_ok = sum_ok(a0, 64, 95, a0[95]);
    if (s.diagnostics) {
        s.cc_dmi_ok = sum_ok(a2, 0, 95, a2[95]);
        const Calibration c{s.external, a2};
        // The five quantities are laid out in step: thresholds 8 bytes apart, readings 2 bytes
        // apart, flag pairs 2 bits apart going down. The lambdas refer to the local `c`, which is
        // fine because monitor calls them before it returns.
        s.temperature = monitor(a2, 0, 96, [&](uint16_t w) { return c.temperature(w); }, 14,
                                s.flags);
        s.vcc = monitor(a2, 8, 98, [&](uint16_t w) { return c.vcc(w); }, 12, s.flags);
        s.bias = monitor(a2, 16, 100, [&](uint16_t w) { return c.bias(w); }, 10, s.flags);
        s.tx_power = monitor(a2, 24, 102, [&](uint16_t w) { return c.tx(w); }, 8, s.flags);
        s.rx_power = monitor(a2, 32, 104, [&](uint16_t w) { return c.rx(w); }, 6, s.flags);
    }
    return s;
}

std::string sfp_identifier_text(uint8_t id)
{
    switch (id) {
    case 0x00: return "unknown";
    case 0x01: return "GBIC";
    case 0x02: return "soldered module";
    case 0x03: return "SFP/SFP+";
    case 0x0C: return "QSFP";
    case 0x0D: return "QSFP+";
    case 0x11: return "QSFP28";
    default: return "other";
    }
}

std::string sfp_connector_text(uint8_t c)
{
    switch (c) {
    case 0x00: return "unknown";
    case 0x01: return "SC";
    case 0x07: return "LC";
    case 0x0B: return "optical pigtail";
    case 0x21: return "copper pigtail";
    case 0x22: return "RJ45";
    case 0x23: return "no separable connector";
    default: return "other";
    }
}

std::string dbm_text(double mw)
{
    // Written as a negation so that NaN is caught along with zero and negative power, for which
    // the logarithm has no finite value. 1 mW gives "0.00 dBm" and 0.5 mW gives "-3.01 dBm".
    if (!(mw > 0))
        return "no light";
    char b[32];
    std::snprintf(b, sizeof b, "%.2f dBm", 10.0 * std::log10(mw));
    return b;
}

// The order sets the priority: a quantity with both an alarm and a warning flag set is reported as
// the alarm.
std::string sfp_state_text(const SfpMonitor &m)
{
    if (m.alarm_high) return "alarm high";
    if (m.alarm_low) return "alarm low";
    if (m.warning_high) return "warning high";
    if (m.warning_low) return "warning low";
    return "ok";
}

} // namespace vtfcli
