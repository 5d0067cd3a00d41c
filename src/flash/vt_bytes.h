/* Flash, offered to the layers above: loads and stores of the adapter's
 * flash data (FLT, image chains, VPD, NVRAM words), independent of the
 * host's byte order, and the zero-filled heap buffers that data is read
 * into. */
#ifndef VT_BYTES_H
#define VT_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

inline uint16_t vt_le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t vt_le32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
           (uint32_t(p[3]) << 24);
}

inline uint32_t vt_be32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) |
           uint32_t(p[3]);
}

inline void vt_put_le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

/* A buffer from std::calloc, freed with std::free on every path. */
struct vt_free_deleter {
    void operator()(void *p) const { std::free(p); }
};
using vt_heap_bytes = std::unique_ptr<uint8_t, vt_free_deleter>;

/* `n` zero bytes on the heap; null when they cannot be allocated. */
inline vt_heap_bytes vt_alloc_zeroed(size_t n)
{
    return vt_heap_bytes(static_cast<uint8_t *>(std::calloc(1, n)));
}

#endif
