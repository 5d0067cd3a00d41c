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
