# flash suites: flash, NVRAM, VPD and I2C transfers, restarts, running
# versions.  They load the library against a simulated host and so take the
# flash semaphore (key 980).
vtfc_add_test(test_flash_io
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_flash_io.cpp
          ${CMAKE_CURRENT_LIST_DIR}/support/alloc_seam.cpp
  LIBS vt_lifecycle vtfcsim
  ISOLATED)
target_include_directories(test_flash_io PRIVATE ${CMAKE_CURRENT_LIST_DIR})
