// One row of the table-driven suite over every driver request wrapper
// (tests/core_wrappers_test.cpp), and the helper that starts a row.  Each
// area of the library contributes its rows from a function of its own
// (tests/wrapper_cases_<area>.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "vt_channel.h"
#include "vt_ports.h"

struct WrapperCase {
    std::string name;     // the wrapper, e.g. "vtfcapi_query_hbanode"
    vt_sig sig;           // signature its callback belongs to
    uint64_t callback;    // catalogue id it must send
    size_t out_size;      // bytes of caller storage handed to `call`
                          // (pre-filled by the suite with a pattern)
    // Calls the wrapper on `pdb` with `out` as its caller storage and
    // returns its result widened to 64 bits.
    std::function<int64_t(vt_priv_db *pdb, uint8_t *out)> call;
    bool copies;          // a successful call writes some of `out`
    int64_t on_memmap;    // expected result when the invoke fails VMK_INVALID_MEMMAP
    int64_t on_vmk_other; // expected result when it fails with another VMware status
    // Port the suite runs the row on: "" = a physical port of the demo's
    // BIRCH2 card, "cna" = a port of its converged FIR2 card, "vport" = its
    // NPIV virtual port.
    std::string port = "";
    // Expected result when the driver answers EXT_STATUS_BUFFER_TOO_SMALL
    // (16), and whether the caller's storage must then be left untouched.
    int64_t on_status16 = 16;
    bool untouched_on_status16 = true;
    // Bytes of the record the allocation-failure case makes fail (0: the
    // callback's catalogue record size).
    size_t alloc_size = 0;
};

// Failure messages name the row rather than dumping its bytes.
inline void PrintTo(const WrapperCase &c, std::ostream *os) { *os << c.name; }

namespace wrapper_cases {

// A row as every area starts it: a request that never reached the driver
// (a mapping failure or another VMware status) is EXT_STATUS_ERR, never a
// success, whatever the wrapper's status rule; the rest as WrapperCase
// sets it.
inline WrapperCase row(const char *name, vt_sig sig, uint64_t callback, size_t out_size,
                       std::function<int64_t(vt_priv_db *, uint8_t *)> call, bool copies)
{
    WrapperCase c;
    c.name = name;
    c.sig = sig;
    c.callback = callback;
    c.out_size = out_size;
    c.call = std::move(call);
    c.copies = copies;
    c.on_memmap = EXT_STATUS_ERR;
    c.on_vmk_other = EXT_STATUS_ERR;
    return c;
}

// The same on the Fibre Channel signature.
inline WrapperCase row(const char *name, uint64_t callback, size_t out_size,
                       std::function<int64_t(vt_priv_db *, uint8_t *)> call, bool copies)
{
    return row(name, vt_sig::fc, callback, out_size, std::move(call), copies);
}

} // namespace wrapper_cases

std::vector<WrapperCase> core_wrapper_cases();    // discovery, node/port, ...
std::vector<WrapperCase> port_wrapper_cases();    // events, properties, targets, SCSI, CT/ELS
std::vector<WrapperCase> diag_wrapper_cases();    // diagnostics, statistics, QoS, CNA, RNID
std::vector<WrapperCase> flash_wrapper_cases();   // flash, reset, NVRAM, VPD, I2C, versions
