// The version text the OEM's tools read from the library image.  No
// function reads or returns it.

#include "kvxfcapi.h"

extern "C" {
__attribute__((used)) const char Kesto_Version[KESTO_VERSION_SIZE] = "KESTO LIB VERSION v2.03-beta";
}
