# sim suites: the stand-in management library, the simulated host and the
# simulator daemon.  Daemon tests use private socket paths, so none of
# these touch host-wide names.  They register the library's own signatures
# (vt_channel.h), hence vt_core.
vtfc_add_test(test_platform
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_platform.cpp
  LIBS vt_core vmkmgmt Threads::Threads)

vtfc_add_test(test_sim
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_sim.cpp
  LIBS vt_core vtfcsim)
target_compile_definitions(test_sim PRIVATE
  VTFCSIM_DEMO_JSON="${PROJECT_SOURCE_DIR}/sim/hosts/demo.json")

vtfc_add_test(test_simd
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_simd.cpp
  LIBS vt_core vtfcsim)
target_compile_definitions(test_simd PRIVATE VTFCSIMD_PATH="$<TARGET_FILE:vtfcsimd>")
add_dependencies(test_simd vtfcsimd)

# The daemon's limits under stalling and flooding clients; runs vtfcli (the
# library, hence the host-wide names) against it.
vtfc_add_test(sim_daemon_limits_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sim_daemon_limits_test.cpp
  LIBS vt_core vtfcsim
  ISOLATED)
target_compile_definitions(sim_daemon_limits_test PRIVATE
  VTFCSIMD_PATH="$<TARGET_FILE:vtfcsimd>"
  VTFCLI_PATH="$<TARGET_FILE:vtfcli>")
add_dependencies(sim_daemon_limits_test vtfcsimd vtfcli)
