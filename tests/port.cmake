# Port-area request wrappers (node and port queries, targets, SCSI, CT and
# ELS passthrough, events) against simulated hosts.  The library load takes
# the flash semaphore, so the suite runs isolated.
vtfc_add_test(test_port_wrappers
  SOURCES test_port_wrappers.cpp support/alloc_seam.cpp support/sleep_seam.cpp
  LIBS vt_lifecycle vtfcsim ISOLATED)
