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
