# The table-driven suite over every driver request wrapper.
vtfc_add_test(test_wrappers
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/test_wrappers.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/wrapper_cases_port.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/wrapper_cases_diag.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/wrapper_cases_flash.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/support/alloc_seam.cpp
  LIBS vt_lifecycle vtfcsim
  ISOLATED)
target_compile_definitions(test_wrappers PRIVATE VTFCSIMD_PATH="$<TARGET_FILE:vtfcsimd>")
add_dependencies(test_wrappers vtfcsimd)
