# Core suites: the debug log, status codes and texts, semaphores, the chip
# table and port list, load and discovery, handles, and the driver request
# wrappers.  Suites marked ISOLATED load the library against a simulated
# host or use other host-wide names (semaphore keys, files in /tmp).

vtfc_add_test(core_status_test
  SOURCES core_status_test.cpp
  LIBS vt_hxapi vt_hbacommon)
vtfc_add_test(core_log_test
  SOURCES core_log_test.cpp
  LIBS vt_core Threads::Threads
  ISOLATED)
vtfc_add_test(core_sem_test
  SOURCES core_sem_test.cpp
  LIBS vt_core
  ISOLATED)
# The log helpers by meaning against the primitive print calls.
vtfc_add_test(core_log_helpers_test
  SOURCES core_log_helpers_test.cpp
  LIBS vt_core)

# Chip table, byte utilities, record lists and signatures: no host needed.
vtfc_add_test(core_ports_test
  SOURCES core_ports_test.cpp
  LIBS vt_core vtfcsim vtfc_alloc_seam vtfc_sleep_seam)

# Discovery and lookups load the library against a simulated host and so
# take the flash semaphore (key 980).
vtfc_add_test(core_load_test
  SOURCES core_load_test.cpp
  LIBS vt_lifecycle vtfcsim vtfc_alloc_seam
  ISOLATED)
vtfc_add_test(core_handles_test
  SOURCES core_handles_test.cpp
  LIBS vt_lifecycle vtfcsim
  ISOLATED)

# The table-driven suite over every driver request wrapper, in process and
# through the simulator daemon.
vtfc_add_test(core_wrappers_test
  SOURCES core_wrappers_test.cpp
          wrapper_cases_port.cpp
          wrapper_cases_diag.cpp
          wrapper_cases_flash.cpp
  LIBS vt_lifecycle vtfcsim vtfc_alloc_seam
  ISOLATED)
target_compile_definitions(core_wrappers_test PRIVATE VTFCSIMD_PATH="$<TARGET_FILE:vtfcsimd>")
add_dependencies(core_wrappers_test vtfcsimd)

# Port-area request wrappers (node and port queries, targets, SCSI, CT and
# ELS passthrough, events) against simulated hosts.
vtfc_add_test(core_port_wrappers_test
  SOURCES core_port_wrappers_test.cpp
  LIBS vt_lifecycle vtfcsim vtfc_alloc_seam vtfc_sleep_seam
  ISOLATED)

# Diagnostics-area request wrappers against the simulated host.
vtfc_add_test(core_diag_wrappers_test
  SOURCES core_diag_wrappers_test.cpp
  LIBS vt_lifecycle vtfcsim
  ISOLATED)

# The management channel's record-size check, against the in-process
# simulated host (no host-wide names; the fixture links the lifecycle).
vtfc_add_test(core_channel_test
  SOURCES core_channel_test.cpp
  LIBS vt_lifecycle vtfcsim)

# The bounded reader of the per-target LUN data list, over hand-made lists
# and the simulated driver's (the library loaded: key 980).
vtfc_add_test(core_lun_list_test
  SOURCES core_lun_list_test.cpp
  LIBS vt_lifecycle vtfcsim
  ISOLATED)
target_compile_definitions(core_lun_list_test PRIVATE
  SAN_JSON="${PROJECT_SOURCE_DIR}/sim/hosts/san.json")

# The port lookups on a 1024-port host against a reference walk of the
# port list (the library loaded: key 980).
vtfc_add_test(core_lookup_index_test
  SOURCES core_lookup_index_test.cpp
  LIBS vt_lifecycle vtfcsim
  ISOLATED)
