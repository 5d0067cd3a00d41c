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
  SOURCES events_thread_test.cpp support/sleep_seam.cpp
  LIBS vt_lifecycle vtfcsim ISOLATED)

# The simulated driver's events and ECHO replies (no library load).
vtfc_add_test(sim_events_test
  SOURCES sim_events_test.cpp
  LIBS vt_core vtfcsim)

vtfc_add_test(hx_fabric_test
  SOURCES hx_fabric_test.cpp support/sleep_seam.cpp
  LIBS vt_hxapi vtfcsim ISOLATED)
