# VTFC_HBAAPI_LOADER: Debian's SNIA HBA API loader (libHBAAPI.so.2) for
# the suites that load the library through it, of the layout being built.
# The 64-bit build finds the installed one (libhbaapi2); the 32-bit build
# (scripts/build.sh --32) names the i386 loader unpacked into its build
# directory by scripts/hbaapi-i386.sh, since Debian's package of it cannot
# be installed beside the amd64 one.  Empty when there is none.
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND NOT VTFC_HBAAPI_LOADER)
  # /usr/lib/libHBAAPI.so.2 is the amd64 loader: never take it for i386.
  set(VTFC_HBAAPI_LOADER "" CACHE FILEPATH "Debian's SNIA HBA API loader (libHBAAPI.so.2)")
  message(STATUS "No 32-bit SNIA loader named (scripts/build.sh --32 unpacks one): "
                 "the suites that load the library through it do not run")
else()
  find_library(VTFC_HBAAPI_LOADER NAMES libHBAAPI.so.2 HBAAPI
    DOC "Debian's SNIA HBA API loader (libHBAAPI.so.2)")
endif()
