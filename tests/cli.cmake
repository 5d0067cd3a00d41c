# vtfcli run as a user would (tests/cli_run.h): conventions, NVRAM sets, the
# host it talks to; and the set-up scripts.  They run the built vtfcli, which
# loads the library and so takes the flash semaphore (key 980) and the files
# in /tmp: isolated.
foreach(suite cli_conventions_test cli_nvram_test cli_host_test cli_cna_test)
  vtfc_add_test(${suite}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${suite}.cpp
    LIBS vtfcsim vt_core vt_hxapi nlohmann_json::nlohmann_json
    ISOLATED)
  target_include_directories(${suite} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(${suite} PRIVATE
    VTFCLI_PATH="$<TARGET_FILE:vtfcli>"
    VTFCSIMD_PATH="$<TARGET_FILE:vtfcsimd>")
  add_dependencies(${suite} vtfcli vtfcsimd)
endforeach()

# The isolated suites' fallback where namespaces are refused, shown on one
# CLI suite.
vtfc_add_test(scripts_isolation_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scripts_isolation_test.cpp
  ISOLATED)
target_include_directories(scripts_isolation_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(scripts_isolation_test PRIVATE
  ISOLATE_SH="${CMAKE_CURRENT_LIST_DIR}/isolate.sh"
  CLI_SUITE="$<TARGET_FILE:cli_conventions_test>"
  VTFCLI_PATH="$<TARGET_FILE:vtfcli>")
add_dependencies(scripts_isolation_test cli_conventions_test vtfcli)

# ./scripts/demo.sh into a clean build tree: configures and builds the
# library, the simulator and vtfcli (about a minute and a half on four
# jobs).
vtfc_add_test(scripts_demo_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scripts_demo_test.cpp
  ISOLATED TIMEOUT 1800)
target_include_directories(scripts_demo_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(scripts_demo_test PRIVATE
  SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  VTFCLI_PATH="$<TARGET_FILE:vtfcli>")

# `cmake --install` of this build tree into a private prefix: programs,
# libraries, man pages and the bash completion.
vtfc_add_test(cli_install_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_install_test.cpp
  ISOLATED)
target_include_directories(cli_install_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
if(HELP2MAN)
  set(have_help2man 1)
else()
  set(have_help2man 0)
endif()
target_compile_definitions(cli_install_test PRIVATE
  CMAKE_COMMAND="${CMAKE_COMMAND}"
  BUILD_DIR="${CMAKE_BINARY_DIR}"
  HAVE_HELP2MAN=${have_help2man}
  VTFCLI_PATH="$<TARGET_FILE:vtfcli>")
add_dependencies(cli_install_test vtfcli vtfcsimd)
if(TARGET man)
  add_dependencies(cli_install_test man)
endif()

# The README's examples, as written.
vtfc_add_test(cli_readme_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_readme_test.cpp
  ISOLATED)
target_include_directories(cli_readme_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(cli_readme_test PRIVATE
  SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  BUILD_DIR="${CMAKE_BINARY_DIR}"
  VTFCLI_PATH="$<TARGET_FILE:vtfcli>")
add_dependencies(cli_readme_test vtfcli vtfcsimd)

# vtfcli flash update against a daemon; its images come from the
# simulator's builders.
vtfc_add_test(cli_flash_update_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_flash_update_test.cpp
  LIBS vtfcsim vt_core nlohmann_json::nlohmann_json
  ISOLATED)
target_include_directories(cli_flash_update_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}
  ${PROJECT_SOURCE_DIR}/sim/src)
target_compile_definitions(cli_flash_update_test PRIVATE
  VTFCLI_PATH="$<TARGET_FILE:vtfcli>"
  VTFCSIMD_PATH="$<TARGET_FILE:vtfcsimd>")
add_dependencies(cli_flash_update_test vtfcli vtfcsimd)
# vtfcli temp and beacon.
vtfc_add_test(cli_hardware_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_hardware_test.cpp
  ISOLATED)
target_include_directories(cli_hardware_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(cli_hardware_test PRIVATE VTFCLI_PATH="$<TARGET_FILE:vtfcli>")
add_dependencies(cli_hardware_test vtfcli)

# vtfcli targets, luns and scsi against sim/hosts/san.json, in the CLI and
# behind vtfcsimd, checked against the description and against sg3_utils
# (sg_inq, sg_vpd, sg_luns; skipped where sg3-utils is not installed).
vtfc_add_test(cli_targets_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_targets_test.cpp
  LIBS nlohmann_json::nlohmann_json
  ISOLATED)
target_include_directories(cli_targets_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(cli_targets_test PRIVATE
  SAN_JSON="${PROJECT_SOURCE_DIR}/sim/hosts/san.json"
  VTFCLI_PATH="$<TARGET_FILE:vtfcli>"
  VTFCSIMD_PATH="$<TARGET_FILE:vtfcsimd>")
add_dependencies(cli_targets_test vtfcli vtfcsimd)

# vtfcli's SCSI decoders on their own, over inputs that end at an
# inaccessible page.
find_path(VTFC_CLI11_INCLUDE CLI/CLI.hpp REQUIRED)
vtfc_add_test(cli_scsi_decode_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_scsi_decode_test.cpp
          ${PROJECT_SOURCE_DIR}/tools/vtfcli/scsi.cpp
          ${PROJECT_SOURCE_DIR}/tools/vtfcli/common.cpp
  LIBS vthxp vmkmgmt vtfcsim nlohmann_json::nlohmann_json)
target_include_directories(cli_scsi_decode_test PRIVATE
  ${PROJECT_SOURCE_DIR}/tools/vtfcli ${PROJECT_SOURCE_DIR}/include ${VTFC_CLI11_INCLUDE})

# vtfcli vport list on the demo host (in the CLI and behind vtfcsimd) and on
# hosts of its own.
vtfc_add_test(cli_vport_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_vport_test.cpp
  LIBS nlohmann_json::nlohmann_json
  ISOLATED)
target_include_directories(cli_vport_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(cli_vport_test PRIVATE
  VTFCLI_PATH="$<TARGET_FILE:vtfcli>"
  VTFCSIMD_PATH="$<TARGET_FILE:vtfcsimd>")
add_dependencies(cli_vport_test vtfcli vtfcsimd)

# vtfcli's documentation against its --help: the bash completion (commands
# and options), the README's table of commands and the man page.
vtfc_add_test(cli_docs_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_docs_test.cpp)
target_include_directories(cli_docs_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(cli_docs_test PRIVATE
  SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  COMPLETION="${CMAKE_BINARY_DIR}/tools/vtfcli.bash"
  MAN_PAGE="${CMAKE_BINARY_DIR}/tools/man/vtfcli.1"
  HAVE_HELP2MAN=${have_help2man}
  VTFCLI_PATH="$<TARGET_FILE:vtfcli>")
add_dependencies(cli_docs_test vtfcli)
if(TARGET man)
  add_dependencies(cli_docs_test man)
endif()
