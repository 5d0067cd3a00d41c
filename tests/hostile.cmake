# Hostile callers and threads.  Both load the library against simulated
# hosts (flash semaphore, key 980), so they run isolated.
#
# The hostile-caller tables (here and in oem.cmake) run as a few shards of
# one process each: thousands of rows of a few milliseconds each.
#
# The hostile-caller table: every exported function of the library with
# null pointers, bad handles and sizes around what each call needs, in
# guarded buffers.  It reads the shared library's symbol table (nm) to know
# that no exported function is missing from it.
vtfc_add_test(hostile_callers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hostile_callers_test.cpp
  LIBS vt_hxapi vtfcsim ISOLATED SHARDS 4)
target_compile_definitions(hostile_callers_test PRIVATE VTHXP_PATH="$<TARGET_FILE:vthxp>")
add_dependencies(hostile_callers_test vthxp)

# Eight threads against a simulated host with ten ports: first opens, last
# closes, opens across an unload and reload, and reads in a loop.  A few
# seconds; build with -DVTFC_SANITIZE=thread to run it under the thread
# sanitizer.
vtfc_add_test(thread_stress_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_stress_test.cpp
  LIBS vt_hxapi vtfcsim vtfc_sleep_seam Threads::Threads ISOLATED)

# The hostile-caller table of the SNIA HBA API vendor library: the two
# registration functions and every vthba_ entry point, in guarded buffers,
# before the load, loaded and after the free; and the check against the
# shared library's symbol table that none is missing.  Loads the library
# (shared database, semaphores), so it runs isolated.
vtfc_add_test(hostile_hba_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hostile_hba_test.cpp
  LIBS vt_hbaapi vtfcsim ISOLATED SHARDS 2)
target_compile_definitions(hostile_hba_test PRIVATE VTHXP_PATH="$<TARGET_FILE:vthxp>")
add_dependencies(hostile_hba_test vthxp)
