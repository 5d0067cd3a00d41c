// Vendor API devices of a loaded simulated host: opening every port and
// the handle of a port by its host number.
//
//   ASSERT_NO_FATAL_FAILURE(vtfctest::open_every_device());
//   HXGetStatistics(vtfctest::hx_handle_of(10), 0, &st);
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "hxapi.h"
#include "loaded_host.h"
#include "vt_ports.h"

namespace vtfctest {

// Opens every instance the vendor API counts (the first count loads the
// library if it is not loaded); instance i gets handle i + 1.
inline void open_every_device() {
    const HX_UINT32 n = HXGetNumberOfAdapters();
    for (HX_UINT32 i = 0; i < n; ++i) {
        int dev = 0;
        ASSERT_EQ(HXOpenDevice(i, &dev), 0u) << "instance " << i;
    }
}

// The vendor API handle (instance + 1) of the port with this host number;
// -1, and a failed test, when the loaded list has no such port.
inline int hx_handle_of(uint64_t host_no) {
    uint32_t inst = 0;
    vt_priv_db *p = find_port(host_no);
    EXPECT_NE(p, nullptr) << host_no;
    if (!p) return -1;
    EXPECT_EQ(vtfcapi_get_instance_from_pdb(p, &inst), 0u);
    return int(inst + 1);
}

} // namespace vtfctest
