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
