# Flash library suites: region tables, restarts, images and versions.  They
# load the library against simulated hosts (flash semaphore, key 980), so
# every one runs isolated.
vtfc_add_test(flash_regions_test
  SOURCES flash_regions_test.cpp support/alloc_seam.cpp
  LIBS vthxp_core vtfcsim ISOLATED)
vtfc_add_test(flash_restart_test
  SOURCES flash_restart_test.cpp
  LIBS vthxp_core vtfcsim ISOLATED)
