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
