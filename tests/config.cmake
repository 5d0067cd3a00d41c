# Configuration memory suites: VPD and FRU version records, NVRAM and its
# parameters, and the adapter properties of the vendor API.  They load the
# library against a simulated host (flash semaphore, key 980) and run the
# busy retries on the sleep seam's virtual clock.
foreach(suite config_vpd_test config_nvram_test hx_properties_test)
  vtfc_add_test(${suite}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${suite}.cpp
            ${CMAKE_CURRENT_LIST_DIR}/support/sleep_seam.cpp
    LIBS vt_hxapi vtfcsim
    ISOLATED)
  target_include_directories(${suite} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endforeach()
