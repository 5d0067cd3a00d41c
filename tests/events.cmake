# Shared database file, event thread and rings, vendor API fabric and AEN
# functions, vtfcli events.  Every suite here uses the database semaphore
# (key 829) and the file in /tmp, and so runs isolated.

vtfc_add_test(shdb_test
  SOURCES shdb_test.cpp
  LIBS vt_lifecycle vtfcsim dl ISOLATED)

vtfc_add_test(events_ring_test
  SOURCES events_ring_test.cpp
  LIBS vt_lifecycle vtfcsim ISOLATED)

vtfc_add_test(events_thread_test
  SOURCES events_thread_test.cpp
  LIBS vt_lifecycle vtfcsim vtfc_sleep_seam ISOLATED)

# The thread's one-second step on the real clock (no sleep seam): a step
# lasts a second, a stop ends it at once, an unload does not wait it out.
vtfc_add_test(events_step_test
  SOURCES events_step_test.cpp
  LIBS vt_lifecycle vtfcsim ISOLATED)

# The simulated driver's events and ECHO replies (no library load).
vtfc_add_test(sim_events_test
  SOURCES sim_events_test.cpp
  LIBS vt_core vtfcsim)

vtfc_add_test(hx_fabric_test
  SOURCES hx_fabric_test.cpp
  LIBS vt_hxapi vtfcsim vtfc_sleep_seam ISOLATED)

# Separate programs for the multi-process suites: a process using the
# library through the vendor API, driven over a pipe, and a preloaded
# sleep that shortens their one-second waits (tests only).
add_executable(events_helper events_helper.cpp)
target_link_libraries(events_helper PRIVATE vt_hxapi)
add_library(vt_scaled_sleep MODULE support/scaled_sleep_preload.cpp)

vtfc_add_test(shdb_slots_test
  SOURCES shdb_slots_test.cpp
  LIBS vt_lifecycle vtfcsim ISOLATED)
target_compile_definitions(shdb_slots_test PRIVATE
  VTFCSIMD_PATH="$<TARGET_FILE:vtfcsimd>"
  EVENTS_HELPER_PATH="$<TARGET_FILE:events_helper>"
  SCALED_SLEEP_PATH="${VTFC_SCALED_SLEEP_PRELOAD}")
add_dependencies(shdb_slots_test vtfcsimd events_helper vt_scaled_sleep)

# vtfcli events run as a user would, against a daemon.
vtfc_add_test(cli_events_test
  SOURCES cli_events_test.cpp
  LIBS vt_lifecycle vtfcsim ISOLATED)
target_compile_definitions(cli_events_test PRIVATE
  VTFCSIMD_PATH="$<TARGET_FILE:vtfcsimd>"
  VTFCLI_PATH="$<TARGET_FILE:vtfcli>"
  SCALED_SLEEP_PATH="${VTFC_SCALED_SLEEP_PRELOAD}")
add_dependencies(cli_events_test vtfcsimd vtfcli vt_scaled_sleep)
