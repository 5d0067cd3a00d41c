# Vendor API suites: device sessions and the adapter properties.  They load
# the library against a simulated host (flash semaphore, key 980).

vtfc_add_test(hx_session_test
  SOURCES hx_session_test.cpp
  LIBS vt_hxapi vtfcsim
  ISOLATED)
vtfc_add_test(hx_properties_test
  SOURCES hx_properties_test.cpp
  LIBS vt_hxapi vtfcsim vtfc_sleep_seam
  ISOLATED)

# Vendor API calls from several threads (busy retries through the sleep seam).
vtfc_add_test(hx_threads_test
  SOURCES hx_threads_test.cpp
  LIBS vt_hxapi vtfcsim vtfc_sleep_seam
  ISOLATED)
# What the vendor API refuses of a careless caller, before the driver is
# asked or the caller's buffer touched.
vtfc_add_test(hx_refusals_test
  SOURCES hx_refusals_test.cpp
  LIBS vt_hxapi vtfcsim vtfc_sleep_seam
  ISOLATED)

# Converged-adapter data and Corra management, in process and through the
# simulator daemon.
vtfc_add_test(hx_cna_test
  SOURCES hx_cna_test.cpp
  LIBS vt_hxapi vtfcsim vtfc_sleep_seam
  ISOLATED)
target_compile_definitions(hx_cna_test PRIVATE VTFCSIMD_PATH="$<TARGET_FILE:vtfcsimd>")
add_dependencies(hx_cna_test vtfcsimd)

# The entry points that serve nothing, the older virtual-port calls, and the
# list of every vendor entry point the shared library exports.
vtfc_add_test(hx_unsupported_test
  SOURCES hx_unsupported_test.cpp
  LIBS vt_hxapi vtfcsim vtfc_sleep_seam
  ISOLATED)
target_compile_definitions(hx_unsupported_test PRIVATE VTHXP_PATH="$<TARGET_FILE:vthxp>")
add_dependencies(hx_unsupported_test vthxp)
# Hardware diagnostics: SFP pages, board temperature, beacon, SerDes.
vtfc_add_test(hx_hardware_test
  SOURCES hx_hardware_test.cpp
  LIBS vt_hxapi vtfcsim
  ISOLATED)

# Port diagnostics: counters, loopback with firmware restarts (sleep seam),
# event trace, firmware dump.
vtfc_add_test(hx_stats_test
  SOURCES hx_stats_test.cpp
  LIBS vt_hxapi vtfcsim vtfc_sleep_seam
  ISOLATED)

# QoS: the flash record, its reload, the driver's working copy; the QoS
# driver operations of the OEM interface.
vtfc_add_test(hx_qos_test
  SOURCES hx_qos_test.cpp
  LIBS vt_hxapi vtfcsim
  ISOLATED)
