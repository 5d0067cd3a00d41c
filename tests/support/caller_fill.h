// What the caller's record held before a call, and whether it still does.
// Vendor API functions leave the fields they do not fill as the caller had
// them: a test fills the record with kFill, makes the call, and checks the
// fields that must stay with all_fill().
//
//   auto p = vtfctest::filled<DEVICEPORTPROPERTY>();
//   HXGetHbaDevicePortProperty(h, 0, &p);
//   EXPECT_TRUE(vtfctest::all_fill(p.Reserved, sizeof p.Reserved));
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vtfctest {

// The byte a caller's record starts as.
inline constexpr uint8_t kFill = 0xEE;

// Every one of the `n` bytes at `p` is `v`.
inline bool all_bytes(const void *p, size_t n, uint8_t v) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != v) return false;
    return true;
}

// The `n` bytes at `p` are still the caller's fill.
inline bool all_fill(const void *p, size_t n) { return all_bytes(p, n, kFill); }

// A record with every byte the caller's fill, or every byte 0.
template <typename T> T filled() {
    T t;
    std::memset(&t, kFill, sizeof t);
    return t;
}
template <typename T> T cleared() {
    T t;
    std::memset(&t, 0, sizeof t);
    return t;
}

} // namespace vtfctest
