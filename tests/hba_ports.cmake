# SNIA HBA API: ports, statistics, fabric services, RNID, RLS and events.

# The port translations the SNIA and OEM interfaces share, over records
# built in the test (no simulated host).
vtfc_add_test(hba_port_attributes_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hba_port_attributes_test.cpp
  LIBS vt_hbacommon)
