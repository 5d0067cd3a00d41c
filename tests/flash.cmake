# Flash suites: flash, NVRAM, VPD and I2C transfers, region tables,
# restarts, images and versions, and the configuration memories (VPD and FRU
# version records, NVRAM and its parameters).  They load the library against
# simulated hosts (flash semaphore, key 980), so every one runs isolated.

vtfc_add_test(flash_io_test
  SOURCES flash_io_test.cpp
  LIBS vt_lifecycle vtfcsim vtfc_alloc_seam
  ISOLATED)
vtfc_add_test(flash_regions_test
  SOURCES flash_regions_test.cpp
  LIBS vt_hxapi vtfcsim vtfc_alloc_seam
  ISOLATED)
vtfc_add_test(flash_restart_test
  SOURCES flash_restart_test.cpp
  LIBS vt_lifecycle vtfcsim
  ISOLATED)
# The boot code walk also runs on a real option ROM of Debian's ipxe-qemu
# (scripts/deps.sh installs it); without it those cases are skipped.
vtfc_add_test(flash_images_test
  SOURCES flash_images_test.cpp
  LIBS vt_hxapi vtfcsim
  ISOLATED)
vtfc_add_test(flash_load_test
  SOURCES flash_load_test.cpp
  LIBS vt_hxapi vtfcsim
  ISOLATED)

# VPD, FRU and NVRAM run their busy retries on the sleep seam's virtual
# clock.
vtfc_add_test(config_vpd_test
  SOURCES config_vpd_test.cpp
  LIBS vt_hxapi vtfcsim vtfc_sleep_seam
  ISOLATED)
vtfc_add_test(config_nvram_test
  SOURCES config_nvram_test.cpp
  LIBS vt_hxapi vtfcsim vtfc_sleep_seam
  ISOLATED)

# Option ROM update through the vendor API: carry-over of the BIOS
# settings, BIRCH boot area, VPD/FRU refresh, dispatch, restarts, undo of a
# failed write.  New images come from the simulator's builders.
vtfc_add_test(rom_update_test
  SOURCES rom_update_test.cpp
  LIBS vt_hxapi vtfcsim vtfc_sleep_seam
  ISOLATED)
target_include_directories(rom_update_test PRIVATE ${PROJECT_SOURCE_DIR}/sim/src)

# Option ROM updates whose flash write the simulated driver tears part-way
# (the "stored" fault): undone by the careful call, left by the plain one.
vtfc_add_test(rom_update_torn_test
  SOURCES rom_update_torn_test.cpp
  LIBS vt_hxapi vtfcsim vtfc_sleep_seam
  ISOLATED)
target_include_directories(rom_update_torn_test PRIVATE ${PROJECT_SOURCE_DIR}/sim/src)
target_compile_definitions(rom_update_torn_test PRIVATE
  VTFCLI_PATH="$<TARGET_FILE:vtfcli>"
  VTFCSIMD_PATH="$<TARGET_FILE:vtfcsimd>")
add_dependencies(rom_update_torn_test vtfcli vtfcsimd)

# The card's own BIOS values from the host description, carried over by the
# careful update on every family, in process and through vtfcsimd with
# vtfcli.
vtfc_add_test(rom_update_settings_test
  SOURCES rom_update_settings_test.cpp
  LIBS vt_hxapi vtfcsim vtfc_sleep_seam
  ISOLATED)
target_include_directories(rom_update_settings_test PRIVATE ${PROJECT_SOURCE_DIR}/sim/src)
target_compile_definitions(rom_update_settings_test PRIVATE
  VTFCLI_PATH="$<TARGET_FILE:vtfcli>"
  VTFCSIMD_PATH="$<TARGET_FILE:vtfcsimd>")
add_dependencies(rom_update_settings_test vtfcli vtfcsimd)

# Each family's firmware region through the call it is offered, with and
# without DisableReset: restarts or the versions notice, and the running
# firmware afterwards.
vtfc_add_test(rom_update_families_test
  SOURCES rom_update_families_test.cpp
  LIBS vt_hxapi vtfcsim vtfc_sleep_seam
  ISOLATED)
target_include_directories(rom_update_families_test PRIVATE ${PROJECT_SOURCE_DIR}/sim/src)

# What the simulated driver receives, byte for byte, for flash transfers
# (small reads, chunks of large ones, unaligned writes, and sequences of
# them on one port).
vtfc_add_test(flash_record_bytes_test
  SOURCES flash_record_bytes_test.cpp
  LIBS vt_lifecycle vtfcsim
  ISOLATED)

# The flash record kept between calls: reuse without allocation, freed at
# unload, never shared by concurrent transfers, clean after an answer that
# claims more than was asked.
vtfc_add_test(flash_record_spare_test
  SOURCES flash_record_spare_test.cpp
  LIBS vt_lifecycle vtfcsim vtfc_alloc_seam Threads::Threads
  ISOLATED)
