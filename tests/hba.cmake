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
