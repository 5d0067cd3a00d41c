/* Byte helpers of the simulated driver: the little-endian fields of driver
 * records and flash images, and the big-endian frames of SCSI and FC. */
#ifndef VTFCSIM_BYTES_H
#define VTFCSIM_BYTES_H

#include <cstdint>

namespace vtfcsim {

// Storing byte by byte makes the result independent of the machine's byte order and lets p be
// unaligned: 0x1234 is stored as 34 12.
inline void put_le16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void put_le64(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline uint16_t get_le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened before its shift, so a top byte of 0x80 or more never lands in the sign bit
// of an int.
inline uint32_t get_le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t get_le64(const uint8_t *p) {
    return uint64_t(get_le32(p)) | uint64_t(get_le32(p + 4)) << 32;
}

// Takes a 32-bit value but stores only its low 16 bits; the rest is dropped silently.
inline void put_be16(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
// Bits 24 to 31 are dropped: 0x010203 is stored as 01 02 03.
inline void put_be24(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 16);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v);
}
inline void put_be32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline uint32_t get_be16(const uint8_t *p) { return uint32_t(p[0]) << 8 | p[1]; }
inline uint32_t get_be24(const uint8_t *p) {
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}
inline uint32_t get_be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

} // namespace vtfcsim

#endif
