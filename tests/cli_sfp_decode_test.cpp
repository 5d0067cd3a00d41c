// vtfcli's SFF-8472 decoder over pages worked out by hand from the
// standard (not made by the simulator): identity fields, rate, copper
// cables, readings and thresholds under internal and external calibration,
// the alarm and warning flags, power in dBm and zero power as "no light".
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sfp.h"

namespace {

using vtfcli::decode_sfp;
using vtfcli::SfpInfo;

struct Page {
    std::vector<uint8_t> b = std::vector<uint8_t>(256, 0);
    void be16(size_t at, uint16_t v) {
        b[at] = uint8_t(v >> 8);
        b[at + 1] = uint8_t(v);
    }
    void bytes(size_t at, std::initializer_list<uint8_t> v) {
        for (uint8_t x : v) b[at++] = x;
    }
    void text(size_t at, size_t width, const char *s) {
        for (size_t i = 0; i < width; ++i) b[at + i] = i < std::strlen(s) ? uint8_t(s[i]) : ' ';
    }
    void check_code(size_t from, size_t to, size_t at) {
        uint8_t s = 0;
        for (size_t i = from; i < to; ++i) s = uint8_t(s + b[i]);
        b[at] = s;
    }
};

// A short-wave 8GFC module, internally calibrated.
Page serial_id(uint8_t dm_type) {
    Page p;
    p.bytes(0, {0x03, 0x04, 0x07});
    p.b[12] = 85; // 8.5 GBd
    p.text(20, 16, "OPTOCORP");
    p.bytes(37, {0x00, 0x90, 0x65});
    p.text(40, 16, "OC-8G-SR");
    p.text(56, 4, "C1");
    p.be16(60, 850);
    p.check_code(0, 63, 63);
    p.text(68, 16, "OC1234567");
    p.text(84, 8, "23111501");
    p.b[92] = dm_type;
    p.b[93] = 0x80; // alarm and warning flags implemented
    p.b[94] = 0x08;
    p.check_code(64, 95, 95);
    return p;
}

TEST(SfpDecode, SerialIdFieldsRateAndCheckCodes) {
    Page a0 = serial_id(0x68), a2;
    const SfpInfo s = decode_sfp(a0.b.data(), a2.b.data());
    EXPECT_EQ(s.identifier, 0x03);
    EXPECT_EQ(vtfcli::sfp_identifier_text(s.identifier), "SFP/SFP+");
    EXPECT_EQ(vtfcli::sfp_connector_text(s.connector), "LC");
    EXPECT_EQ(s.vendor, "OPTOCORP");
    EXPECT_EQ(s.oui[1], 0x90);
    EXPECT_EQ(s.part, "OC-8G-SR");
    EXPECT_EQ(s.revision, "C1");
    EXPECT_EQ(s.serial, "OC1234567");
    EXPECT_EQ(s.date, "23111501");
    EXPECT_FALSE(s.cable);
    EXPECT_EQ(s.wavelength_nm, 850u);
    EXPECT_EQ(s.rate_mbd, 8500u);
    EXPECT_TRUE(s.cc_base_ok);
    EXPECT_TRUE(s.cc_ext_ok);
    EXPECT_TRUE(s.diagnostics);
    EXPECT_FALSE(s.external);

    a0.b[21] ^= 0x20; // a damaged vendor name
    EXPECT_FALSE(decode_sfp(a0.b.data(), a2.b.data()).cc_base_ok);
    a0.b[70] ^= 0x01;
    EXPECT_FALSE(decode_sfp(a0.b.data(), a2.b.data()).cc_ext_ok);
}

TEST(SfpDecode, RateBeyondByteTwelveAndCopperCables) {
    struct Case {
        uint8_t b8, b12, b66, b18;
        bool cable, active;
        unsigned rate, length;
    };
    for (const Case &c : {Case{0x00, 0xFF, 112, 0, false, false, 28000, 0},
                          Case{0x04, 103, 0, 3, true, false, 10300, 3},
                          Case{0x08, 140, 0, 7, true, true, 14000, 7}}) {
        Page a0 = serial_id(0x00), a2;
        a0.b[8] = c.b8;
        a0.b[12] = c.b12;
        a0.b[66] = c.b66;
        a0.b[18] = c.b18;
        const SfpInfo s = decode_sfp(a0.b.data(), a2.b.data());
        EXPECT_EQ(s.rate_mbd, c.rate);
        EXPECT_EQ(s.cable, c.cable);
        EXPECT_EQ(s.active_cable, c.active);
        EXPECT_EQ(s.cable_length_m, c.length);
        EXPECT_EQ(s.wavelength_nm, c.cable ? 0u : 850u);
        EXPECT_FALSE(s.diagnostics) << "byte 92 is 0: no diagnostics";
    }
}

// Internal calibration: the page's units (1/256 C signed, 100 uV, 2 uA,
// 0.1 uW).
TEST(SfpDecode, InternallyCalibratedReadingsThresholdsAndFlags) {
    Page a0 = serial_id(0x68), a2;
    a2.be16(0, 0x5000);  // temperature high alarm 80 C
    a2.be16(2, 0xEC00);  // low alarm -20 C
    a2.be16(4, 0x4B00);  // high warning 75 C
    a2.be16(6, 0xF600);  // low warning -10 C
    a2.be16(8, 0x8CA0);  // Vcc high alarm 3.6 V
    a2.be16(32, 0x2710); // Rx high alarm 1 mW
    a2.be16(34, 0x0032); // Rx low alarm 5 uW
    a2.be16(96, 0x1A80); // 26.5 C
    a2.be16(98, 0x80E8); // 3.3 V
    a2.be16(100, 0x0FA0); // 8 mA
    a2.be16(102, 0x0BB8); // 0.3 mW
    a2.be16(104, 0x0000); // no light
    a2.bytes(112, {0x00, 0x40}); // Rx power low alarm
    a2.bytes(116, {0x00, 0x40}); // Rx power low warning
    a2.check_code(0, 95, 95);
    const SfpInfo s = decode_sfp(a0.b.data(), a2.b.data());
    EXPECT_TRUE(s.cc_dmi_ok);
    EXPECT_DOUBLE_EQ(s.temperature.value, 26.5);
    EXPECT_DOUBLE_EQ(s.temperature.high_alarm, 80.0);
    EXPECT_DOUBLE_EQ(s.temperature.low_alarm, -20.0);
    EXPECT_DOUBLE_EQ(s.temperature.high_warning, 75.0);
    EXPECT_DOUBLE_EQ(s.temperature.low_warning, -10.0);
    EXPECT_NEAR(s.vcc.value, 3.3, 1e-9);
    EXPECT_NEAR(s.vcc.high_alarm, 3.6, 1e-9);
    EXPECT_NEAR(s.bias.value, 8.0, 1e-9);
    EXPECT_NEAR(s.tx_power.value, 0.3, 1e-9);
    EXPECT_NEAR(s.rx_power.high_alarm, 1.0, 1e-9);
    EXPECT_NEAR(s.rx_power.low_alarm, 0.005, 1e-9);
    EXPECT_EQ(s.rx_power.value, 0.0);
    EXPECT_EQ(vtfcli::dbm_text(s.rx_power.value), "no light");
    EXPECT_EQ(vtfcli::dbm_text(s.tx_power.value), "-5.23 dBm");
    EXPECT_TRUE(s.rx_power.alarm_low);
    EXPECT_TRUE(s.rx_power.warning_low);
    EXPECT_FALSE(s.rx_power.alarm_high);
    EXPECT_EQ(vtfcli::sfp_state_text(s.rx_power), "alarm low");
    EXPECT_EQ(vtfcli::sfp_state_text(s.temperature), "ok");
    EXPECT_FALSE(s.temperature.alarm_high || s.vcc.alarm_low || s.bias.warning_high ||
                 s.tx_power.alarm_low);

    // Each flag bit belongs to its quantity: byte 112 bit 7 temperature
    // high ... bit 0 Tx power low, byte 113 bit 7 Rx power high.
    struct Bit {
        uint8_t b112, b113;
        const char *which;
    };
    for (const Bit &f : {Bit{0x80, 0, "temperature high"}, Bit{0x40, 0, "temperature low"},
                         Bit{0x20, 0, "vcc high"}, Bit{0x10, 0, "vcc low"},
                         Bit{0x08, 0, "bias high"}, Bit{0x04, 0, "bias low"},
                         Bit{0x02, 0, "tx high"}, Bit{0x01, 0, "tx low"},
                         Bit{0, 0x80, "rx high"}}) {
        SCOPED_TRACE(f.which);
        Page p = a2;
        p.bytes(112, {f.b112, f.b113});
        const SfpInfo t = decode_sfp(a0.b.data(), p.b.data());
        const std::string w = f.which;
        EXPECT_EQ(t.temperature.alarm_high, w == "temperature high");
        EXPECT_EQ(t.temperature.alarm_low, w == "temperature low");
        EXPECT_EQ(t.vcc.alarm_high, w == "vcc high");
        EXPECT_EQ(t.vcc.alarm_low, w == "vcc low");
        EXPECT_EQ(t.bias.alarm_high, w == "bias high");
        EXPECT_EQ(t.bias.alarm_low, w == "bias low");
        EXPECT_EQ(t.tx_power.alarm_high, w == "tx high");
        EXPECT_EQ(t.tx_power.alarm_low, w == "tx low");
        EXPECT_EQ(t.rx_power.alarm_high, w == "rx high");
    }
    // Without the flags implemented (byte 93 bit 7) none is reported.
    a0.b[93] = 0;
    EXPECT_FALSE(decode_sfp(a0.b.data(), a2.b.data()).rx_power.alarm_low);
}

// External calibration: slope (unsigned 8.8) x word + offset (signed, the
// page's units), Rx power a polynomial with IEEE 754 coefficients;
// thresholds stored the same way as the readings.
TEST(SfpDecode, ExternallyCalibratedReadingsAndThresholds) {
    Page a0 = serial_id(0x58), a2;
    a2.bytes(64, {0x38, 0xD1, 0xB7, 0x17}); // Rx_PWR(2) = 1e-4
    a2.bytes(68, {0x3F, 0x80, 0x00, 0x00}); // Rx_PWR(1) = 1.0
    a2.bytes(72, {0x42, 0x48, 0x00, 0x00}); // Rx_PWR(0) = 50.0
    a2.be16(76, 0x0180);                    // Tx_I slope 1.5
    a2.be16(78, 0x0000);                    // offset 0
    a2.be16(80, 0x0080);                    // Tx_PWR slope 0.5
    a2.be16(82, 0x0064);                    // offset 100 (10 uW)
    a2.be16(84, 0x0200);                    // T slope 2.0
    a2.be16(86, 0xFB00);                    // offset -1280 (-5 C)
    a2.be16(88, 0x0100);                    // V slope 1.0
    a2.be16(90, 0x03E8);                    // offset 1000 (0.1 V)
    a2.be16(0, 0x2000);                     // temperature high alarm: 2 x 8192 - 1280 = 59 C
    a2.be16(38, 0x0000);                    // Rx low warning: raw 0 -> 50 x 0.1 uW
    a2.be16(96, 0x0D00);                    // 2 x 3328 - 1280 = 5376 -> 21 C
    a2.be16(98, 0x7D00);                    // 32000 + 1000 -> 3.3 V
    a2.be16(100, 2000);                     // 1.5 x 2000 -> 3000 x 2 uA = 6 mA
    a2.be16(102, 10000);                    // 0.5 x 10000 + 100 = 5100 -> 0.51 mW
    a2.be16(104, 1000);                     // 1e-4 x 1e6 + 1000 + 50 = 1150 -> 0.115 mW
    a2.check_code(0, 95, 95);
    const SfpInfo s = decode_sfp(a0.b.data(), a2.b.data());
    EXPECT_TRUE(s.external);
    EXPECT_TRUE(s.cc_dmi_ok);
    EXPECT_DOUBLE_EQ(s.temperature.value, 21.0);
    EXPECT_DOUBLE_EQ(s.temperature.high_alarm, 59.0);
    EXPECT_NEAR(s.vcc.value, 3.3, 1e-9);
    EXPECT_NEAR(s.bias.value, 6.0, 1e-9);
    EXPECT_NEAR(s.tx_power.value, 0.51, 1e-9);
    EXPECT_NEAR(s.rx_power.value, 0.115, 1e-6);
    EXPECT_NEAR(s.rx_power.low_warning, 0.005, 1e-9);
    EXPECT_EQ(vtfcli::dbm_text(s.tx_power.value), "-2.92 dBm");
    EXPECT_EQ(vtfcli::dbm_text(s.rx_power.value), "-9.39 dBm");
    // The same words read as internally calibrated mean something else.
    a0.b[92] = 0x68;
    const SfpInfo i = decode_sfp(a0.b.data(), a2.b.data());
    EXPECT_DOUBLE_EQ(i.temperature.value, 13.0);
    EXPECT_NEAR(i.rx_power.value, 0.1, 1e-9);
}

TEST(SfpDecode, PowerInDbm) {
    struct Case {
        double mw;
        const char *text;
    };
    for (const Case &c : {Case{1.0, "0.00 dBm"}, Case{0.5, "-3.01 dBm"}, Case{2.0, "3.01 dBm"},
                          Case{0.0001, "-40.00 dBm"}, Case{0.0, "no light"}}) {
        SCOPED_TRACE(c.mw);
        EXPECT_EQ(vtfcli::dbm_text(c.mw), c.text);
    }
}

} // namespace
