// libvthxp.so: the management library.  Its code lives in the component
// directories beside this file; the version script decides what is exported.

#include <string_view>

#include "hxapi.h"
#include "vt_lifecycle.h"

// The version text the library logs at load is the one the vendor API
// publishes.
static_assert(std::string_view(API_VERSION_STR) == VT_LIBRARY_VERSION,
              "the library and the vendor API name one version");

// Fixed description and rights texts carried in the library image.
extern "C" {
__attribute__((used)) const char vthxp_description[] =
    "Vantrel HXPAPI library for VMware ESX version " API_VERSION_STR;
__attribute__((used)) const char vthxp_copyright[] =
    "Copyright (c) 2026 Vantrel. All rights reserved.";
}
