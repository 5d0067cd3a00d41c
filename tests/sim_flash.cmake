# The simulated adapters' flash contents (sim/src/flash_image.h): formats of
# every family's flash, chosen versions, image files, flash writes and
# firmware restarts.  In-process host only; no host-wide names.
vtfc_add_test(sim_flash_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sim_flash_test.cpp
  LIBS vt_core vtfcsim)
target_include_directories(sim_flash_test PRIVATE ${PROJECT_SOURCE_DIR}/sim/src)
