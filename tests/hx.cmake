# Vendor API suites: device sessions and the adapter properties.  They load
# the library against a simulated host (flash semaphore, key 980).
vtfc_add_test(hx_session_test
  SOURCES hx_session_test.cpp
  LIBS vthxp_core vtfcsim ISOLATED)
vtfc_add_test(hx_properties_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hx_properties_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/support/sleep_seam.cpp
  LIBS vthxp_core vtfcsim
  ISOLATED)
target_include_directories(hx_properties_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
