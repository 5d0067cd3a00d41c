# The SNIA HBA API vendor library (src/hbaapi).  The suites load the
# library against simulated hosts (shared database, semaphores), so they
# run isolated.

# Both registrations on preset tables, every unserved and do-nothing slot
# with pattern-filled arguments, and the shared library's exports.
vtfc_add_test(hba_register_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hba_register_test.cpp
  LIBS vt_hbaapi vtfcsim ISOLATED)
target_compile_definitions(hba_register_test PRIVATE VTHXP_PATH="$<TARGET_FILE:vthxp>")
add_dependencies(hba_register_test vthxp)

# Load and free, the adapter count, names, open and close.
vtfc_add_test(hba_adapters_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hba_adapters_test.cpp
  LIBS vt_hbaapi vtfcsim ISOLATED)

# Adapter attributes: every field, the VPD of each family, busy retries on
# the sleep seam's clock, failures of the node query and of allocations.
vtfc_add_test(hba_attributes_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hba_attributes_test.cpp
  LIBS vt_hbaapi vtfcsim vtfc_sleep_seam vtfc_alloc_seam ISOLATED)

# `cmake --install` of this build into a private prefix, registering the
# library in a private hba.conf (VTFC_HBA_CONF); the removal script.
include(GNUInstallDirs)
vtfc_add_test(hba_install_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hba_install_test.cpp
  ISOLATED)
target_include_directories(hba_install_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(hba_install_test PRIVATE
  CMAKE_COMMAND="${CMAKE_COMMAND}"
  BUILD_DIR="${CMAKE_BINARY_DIR}"
  SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  LIBDIR="${CMAKE_INSTALL_LIBDIR}"
  VTFCLI_PATH="$<TARGET_FILE:vtfcli>")
# Everything `cmake --install` copies.
add_dependencies(hba_install_test vthxp vtfcli vtfcsimd)
if(TARGET man)
  add_dependencies(hba_install_test man)
endif()

# ---- SCSI commands and target mapping (hba_scsi.cpp, hba_mapping.cpp): begin
# SCSI commands by port name: CDB bytes, LUNs, CHECK CONDITION and sense,
# V2 reports, buffer rooms, answers that are none.
vtfc_add_test(hba_scsi_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hba_scsi_test.cpp
  LIBS vt_hbaapi vtfcsim ISOLATED)
# The FCP target mapping in both record forms: entries, passes and rooms,
# LUN count cuts, address methods, loop addresses, lists that claim more
# than they hold, allocation failures.
vtfc_add_test(hba_mapping_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hba_mapping_test.cpp
  LIBS vt_hbaapi vtfcsim vtfc_alloc_seam ISOLATED)
# The same over vtfcsimd's socket, on the SAN host.
vtfc_add_test(hba_scsi_daemon_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hba_scsi_daemon_test.cpp
  LIBS vt_hbaapi vtfcsim ISOLATED)
target_compile_definitions(hba_scsi_daemon_test PRIVATE
  VTFCSIMD_PATH="$<TARGET_FILE:vtfcsimd>"
  SAN_JSON="${PROJECT_SOURCE_DIR}/sim/hosts/san.json")
add_dependencies(hba_scsi_daemon_test vtfcsimd)
# ---- SCSI commands and target mapping: end

# Debian's SNIA HBA API loader drives the library: a C client of
# libHBAAPI in a mount namespace of its own with a private hba.conf bound
# over /etc/hba.conf, against vtfcsimd's demo host (skipped where no mount
# namespace can be had).  Events come from a second process using the
# vendor API.
# (The loader of the layout being built, cmake/hbaapi_loader.cmake: the
# 32-bit build's is unpacked into its build directory.)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(VTFC_TEST_HBAAPI_LIB ${VTFC_HBAAPI_LOADER})
else()
  find_library(VTFC_TEST_HBAAPI_LIB NAMES HBAAPI PATHS /usr/lib /usr/lib/x86_64-linux-gnu)
endif()
if(VTFC_TEST_HBAAPI_LIB)
  add_executable(hba_loader_client ${CMAKE_CURRENT_LIST_DIR}/hba_loader_client.c)
  set_target_properties(hba_loader_client PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON)
  target_link_libraries(hba_loader_client PRIVATE ${VTFC_TEST_HBAAPI_LIB})
  vtfc_add_test(hba_loader_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/hba_loader_test.cpp
    LIBS vt_lifecycle vtfcsim ISOLATED)
  target_include_directories(hba_loader_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(hba_loader_test PRIVATE
    VTHXP_PATH="$<TARGET_FILE_DIR:vthxp>/$<TARGET_SONAME_FILE_NAME:vthxp>"
    CLIENT_PATH="$<TARGET_FILE:hba_loader_client>"
    VTFCSIMD_PATH="$<TARGET_FILE:vtfcsimd>"
    EVENTS_HELPER_PATH="$<TARGET_FILE:events_helper>"
    SCALED_SLEEP_PATH="${VTFC_SCALED_SLEEP_PRELOAD}"
    HBALIST_PATH="$<TARGET_FILE:vtfc-hbalist>"
    CMAKE_COMMAND="${CMAKE_COMMAND}"
    BUILD_DIR="${CMAKE_BINARY_DIR}"
    LIBDIR="${CMAKE_INSTALL_LIBDIR}"
    HBAAPI_LIB="${VTFC_TEST_HBAAPI_LIB}")
  # The suite installs the build (everything `cmake --install` copies).
  add_dependencies(hba_loader_test hba_loader_client vthxp vtfcsimd events_helper vt_scaled_sleep
    vtfc-hbalist vtfcli)
  if(TARGET man)
    add_dependencies(hba_loader_test man)
  endif()
else()
  message(STATUS "libHBAAPI not found (libhbaapi-dev): the loader suite is not built")
endif()
