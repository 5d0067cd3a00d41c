# core suites

# The seams of tests/support are linked by listing their sources
# (support/alloc_seam.cpp, support/sleep_seam.cpp) in a suite's SOURCES.

# Chip table, byte utilities, record lists and signatures: no host needed.
vtfc_add_test(core_db_test
  SOURCES core_db_test.cpp support/alloc_seam.cpp support/sleep_seam.cpp
  LIBS vt_core vtfcsim)

# Discovery, lookups and vendor API sessions load the library against a
# simulated host and so take the flash semaphore (key 980).
vtfc_add_test(core_load_test
  SOURCES core_load_test.cpp support/alloc_seam.cpp
  LIBS vt_lifecycle vtfcsim ISOLATED)
vtfc_add_test(core_handles_test
  SOURCES core_handles_test.cpp
  LIBS vt_lifecycle vtfcsim ISOLATED)
vtfc_add_test(hx_session_test
  SOURCES hx_session_test.cpp
  LIBS vt_hxapi vtfcsim ISOLATED)
# Vendor API calls from several threads (busy retries through the sleep seam).
vtfc_add_test(hx_threads_test
  SOURCES hx_threads_test.cpp support/sleep_seam.cpp
  LIBS vt_hxapi vtfcsim ISOLATED)
# What the vendor API refuses of a careless caller, before the driver is
# asked or the caller's buffer touched.
vtfc_add_test(hx_refusals_test
  SOURCES hx_refusals_test.cpp support/sleep_seam.cpp
  LIBS vt_hxapi vtfcsim ISOLATED)
