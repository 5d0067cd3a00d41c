# Flash library suites: region tables, restarts, images and versions.  They
# load the library against simulated hosts (flash semaphore, key 980), so
# every one runs isolated.
vtfc_add_test(flash_regions_test
  SOURCES flash_regions_test.cpp support/alloc_seam.cpp
  LIBS vt_hxapi vtfcsim ISOLATED)
vtfc_add_test(flash_restart_test
  SOURCES flash_restart_test.cpp
  LIBS vt_lifecycle vtfcsim ISOLATED)
# The boot code walk also runs on a real option ROM of Debian's ipxe-qemu
# (scripts/deps.sh installs it); without it those cases are skipped.
vtfc_add_test(flash_images_test
  SOURCES flash_images_test.cpp
  LIBS vt_hxapi vtfcsim ISOLATED)
vtfc_add_test(flash_load_test
  SOURCES flash_load_test.cpp
  LIBS vt_hxapi vtfcsim ISOLATED)
