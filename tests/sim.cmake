# Simulator suites: the stand-in management library (platform/), the
# simulated host, the simulator daemon and the simulated adapters' flash
# contents.  Daemon tests use private socket paths, so none of these touch
# host-wide names.  They register the library's own signatures
# (vt_channel.h), hence vt_core.
vtfc_add_test(platform_test
  SOURCES platform_test.cpp
  LIBS vt_core vmkmgmt Threads::Threads)

vtfc_add_test(sim_host_test
  SOURCES sim_host_test.cpp
  LIBS vt_core vtfcsim)
target_compile_definitions(sim_host_test PRIVATE
  VTFCSIM_DEMO_JSON="${PROJECT_SOURCE_DIR}/sim/hosts/demo.json")

vtfc_add_test(sim_daemon_test
  SOURCES sim_daemon_test.cpp
  LIBS vt_core vtfcsim)
target_compile_definitions(sim_daemon_test PRIVATE VTFCSIMD_PATH="$<TARGET_FILE:vtfcsimd>")
add_dependencies(sim_daemon_test vtfcsimd)

# The simulated adapters' flash contents (sim/src/flash_image.h): formats of
# every family's flash, chosen versions, image files, flash writes and
# firmware restarts.  In-process host only; no host-wide names.
vtfc_add_test(sim_flash_test
  SOURCES sim_flash_test.cpp
  LIBS vt_core vtfcsim)
target_include_directories(sim_flash_test PRIVATE ${PROJECT_SOURCE_DIR}/sim/src)

# The daemon's limits under stalling and flooding clients; runs vtfcli (the
# library, hence the host-wide names) against it.
vtfc_add_test(sim_daemon_limits_test
  SOURCES sim_daemon_limits_test.cpp
  LIBS vt_core vtfcsim
  ISOLATED)
target_compile_definitions(sim_daemon_limits_test PRIVATE
  VTFCSIMD_PATH="$<TARGET_FILE:vtfcsimd>"
  VTFCLI_PATH="$<TARGET_FILE:vtfcli>")
add_dependencies(sim_daemon_limits_test vtfcsimd vtfcli)

# The simulated driver's models and the in-process backend, also as the
# ASan+UBSan build sees them (empty stores, adapters kept until exit).
vtfc_add_test(sim_diag_test
  SOURCES sim_diag_test.cpp
  LIBS vt_core vtfcsim)
vtfc_add_test(sim_in_process_test
  SOURCES sim_in_process_test.cpp
  LIBS vt_core vtfcsim)

# What the daemon tells: its ready line, the -v log, --control and --help.
vtfc_add_test(sim_daemon_log_test
  SOURCES sim_daemon_log_test.cpp
  LIBS vt_core vtfcsim)
target_compile_definitions(sim_daemon_log_test PRIVATE VTFCSIMD_PATH="$<TARGET_FILE:vtfcsimd>")
add_dependencies(sim_daemon_log_test vtfcsimd)

# The flash image a description names: what is refused unopened, null.
vtfc_add_test(sim_description_image_test
  SOURCES sim_description_image_test.cpp
  LIBS vtfcsim)

# The simulated targets' SCSI commands (VPD pages, READ CAPACITY(16), the
# echo buffer), faults with a detail status, and sim/hosts/san.json.
vtfc_add_test(sim_scsi_test
  SOURCES sim_scsi_test.cpp
  LIBS vt_core vtfcsim)
target_compile_definitions(sim_scsi_test PRIVATE
  SAN_JSON="${PROJECT_SOURCE_DIR}/sim/hosts/san.json")

# The simulated targets' LUN reports: given REPORT LUNS entries and length,
# disabled LUNs, a LUN list claiming more entries, bad descriptions.  Loads
# the library (shared database), so isolated.
vtfc_add_test(sim_luns_test
  SOURCES sim_luns_test.cpp
  LIBS vt_lifecycle vtfcsim
  ISOLATED)

# The port record's supported speed: one code, the top speed.
vtfc_add_test(sim_port_speed_test
  SOURCES sim_port_speed_test.cpp
  LIBS vt_core vtfcsim)

# Remote-port statistics: the remote port's own link error counters.
vtfc_add_test(sim_remote_stats_test
  SOURCES sim_remote_stats_test.cpp
  LIBS vt_core vtfcsim)
