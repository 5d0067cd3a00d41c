// libvthxp.so: the management library.  Its code lives in the component
// directories beside this file; the version script decides what is exported.

// Fixed description and rights texts carried in the library image.
extern "C" {
__attribute__((used)) const char vthxp_description[] =
    "Vantrel HXPAPI library for VMware ESX version v1.02 build13";
__attribute__((used)) const char vthxp_copyright[] =
    "Copyright (c) 2026 Vantrel. All rights reserved.";
}
