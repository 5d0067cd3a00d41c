// Name server requests for the CT passthrough tests: a CT header (revision
// 1, directory service 0xFC, name server 0x02, the command code, the rest
// zero) and the command's payload.
//
//   std::vector<uint8_t> req = vtfctest::gid_ft_request();
//   HXSendCTPassThru(h, req.data(), uint32_t(req.size()), resp, 256);
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace vtfctest {

inline std::vector<uint8_t> name_server_request(uint16_t command,
                                                const std::vector<uint8_t> &payload) {
    std::vector<uint8_t> r(16 + payload.size(), 0);
    r[0] = 0x01;                   // revision
    r[4] = 0xFC;                   // directory service
    r[5] = 0x02;                   // name server
    r[8] = uint8_t(command >> 8);  // command code
    r[9] = uint8_t(command);
    if (!payload.empty()) std::memcpy(r.data() + 16, payload.data(), payload.size());
    return r;
}

// GID_FT (0x0171) for FC-4 type SCSI-FCP: 20 bytes.
inline std::vector<uint8_t> gid_ft_request() { return name_server_request(0x0171, {0, 0, 0, 0x08}); }

} // namespace vtfctest
