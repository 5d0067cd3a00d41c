// vtfcli's decoder of an optical module's SFF-8472 pages: the serial ID
// page (I2C address 0xA0) and the diagnostics page (0xA2), 256 bytes each.
// Kept apart from the command so that it can be checked against pages
// worked out by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vtfcli {

// One monitored quantity, calibrated: temperature in °C, Vcc in V, laser
// bias in mA, Tx and Rx power in mW.
struct SfpMonitor {
    double value = 0;
    double high_alarm = 0, low_alarm = 0, high_warning = 0, low_warning = 0;
    uint16_t raw = 0;             // the reading as the module stores it
    bool alarm_high = false, alarm_low = false, warning_high = false, warning_low = false;
};

struct SfpInfo {
    uint8_t identifier = 0;
    uint8_t connector = 0;
    uint8_t encoding = 0;
    std::string vendor, part, revision, serial, date; // date "YYMMDD" (+ lot)
    uint8_t oui[3] = {0, 0, 0};
    bool cable = false;           // a copper cable (passive or active)
    bool active_cable = false;
    unsigned cable_length_m = 0;
    unsigned wavelength_nm = 0;   // optical modules
    unsigned rate_mbd = 0;        // nominal signalling rate, MBd
    uint8_t dm_type = 0;          // byte 92: diagnostic monitoring type
    bool diagnostics = false;     // digital diagnostics implemented
    bool external = false;        // externally calibrated
    bool flags = false;           // alarm and warning flags implemented
    SfpMonitor temperature, vcc, bias, tx_power, rx_power;
    bool cc_base_ok = false, cc_ext_ok = false, cc_dmi_ok = false;
};

// Decodes the two pages (256 bytes each).  Readings and thresholds are
// calibrated the way byte 92 says: internally (units of the page), or with
// the constants of bytes 56-91 of the diagnostics page.
SfpInfo decode_sfp(const uint8_t *a0, const uint8_t *a2);

// Texts of the coded fields.
std::string sfp_identifier_text(uint8_t id);
std::string sfp_connector_text(uint8_t c);
// Power in dBm with two decimals, "-2.22 dBm"; zero power is "no light".
std::string dbm_text(double mw);
// The state of a quantity: "alarm high", "alarm low", "warning high",
// "warning low" or "ok".
std::string sfp_state_text(const SfpMonitor &m);

} // namespace vtfcli
