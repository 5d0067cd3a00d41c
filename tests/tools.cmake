# vtfcli, the shared library's exports and several processes on one daemon.
# vt_hxapi gives the vendor API header; the binaries under test are the
# built artefacts.
vtfc_add_test(tools_test
  SOURCES tools_test.cpp
  LIBS vtfcsim vt_core vt_hxapi nlohmann_json::nlohmann_json
  ISOLATED)
target_compile_definitions(tools_test PRIVATE
  VTFCLI_PATH="$<TARGET_FILE:vtfcli>"
  VTFCSIMD_PATH="$<TARGET_FILE:vtfcsimd>"
  VTHXP_PATH="$<TARGET_FILE:vthxp>")
add_dependencies(tools_test vtfcli vtfcsimd vthxp)
