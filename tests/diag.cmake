# diag suites
# Diagnostics-area request wrappers against the simulated host.
vtfc_add_test(test_diag_wrappers
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_diag_wrappers.cpp
  LIBS vt_lifecycle vtfcsim
  ISOLATED)
