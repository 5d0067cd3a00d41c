# SNIA HBA API: ports, statistics, fabric services, RNID, RLS and events.

# The port translations the SNIA and OEM interfaces share, over records
# built in the test (no simulated host).
vtfc_add_test(hba_port_attributes_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hba_port_attributes_test.cpp
  LIBS vt_hbacommon)

# Own port, discovered ports, port and FC-4 statistics against simulated
# hosts (shared database, semaphores: isolated).
vtfc_add_test(hba_ports_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hba_ports_test.cpp
  LIBS vt_hbaapi vtfcsim vtfc_alloc_seam ISOLATED)

# CT passthrough, RNID, RNID management information and RLS against
# simulated hosts (isolated).
vtfc_add_test(hba_fabric_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hba_fabric_test.cpp
  LIBS vt_hbaapi vtfcsim ISOLATED)

# The event buffer over this process's ring of the shared database
# (isolated: the database file and semaphores are host-wide names).
vtfc_add_test(hba_events_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hba_events_test.cpp
  LIBS vt_hbaapi vtfcsim ISOLATED)

# The same calls against the demo host through vtfcsimd.
vtfc_add_test(hba_daemon_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hba_daemon_test.cpp
  LIBS vt_hbaapi vtfcsim ISOLATED)
target_compile_definitions(hba_daemon_test PRIVATE VTFCSIMD_PATH="$<TARGET_FILE:vtfcsimd>")
add_dependencies(hba_daemon_test vtfcsimd)

# The event buffer between processes: a helper process enables events, its
# event thread fills this process's ring (through vtfcsimd).
vtfc_add_test(hba_events_daemon_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hba_events_daemon_test.cpp
  LIBS vt_hbaapi vtfcsim ISOLATED)
target_compile_definitions(hba_events_daemon_test PRIVATE
  VTFCSIMD_PATH="$<TARGET_FILE:vtfcsimd>"
  EVENTS_HELPER_PATH="$<TARGET_FILE:events_helper>"
  SCALED_SLEEP_PATH="${VTFC_SCALED_SLEEP_PRELOAD}")
add_dependencies(hba_events_daemon_test vtfcsimd events_helper vt_scaled_sleep)
