# Shipping: the installed package used from outside the tree, the pinned
# exports and record sizes, and the multi-process soak.

# `cmake --install` into a private prefix; two outside programs built
# against it (pkg-config, find_package) run against the installed daemon.
# They load the library (semaphores, /tmp files): isolated.
vtfc_add_test(ship_install_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ship_install_test.cpp
  LIBS vt_hxapi nlohmann_json::nlohmann_json
  ISOLATED TIMEOUT 600)
target_include_directories(ship_install_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
include(GNUInstallDirs)
target_compile_definitions(ship_install_test PRIVATE
  CMAKE_COMMAND="${CMAKE_COMMAND}"
  BUILD_DIR="${CMAKE_BINARY_DIR}"
  SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  OUTSIDE_DIR="${CMAKE_CURRENT_LIST_DIR}/ship/outside"
  INSTALL_LIBDIR="${CMAKE_INSTALL_LIBDIR}"
  C_COMPILER="${CMAKE_C_COMPILER}"
  C_FLAGS="${CMAKE_C_FLAGS}"
  ASAN_RUNTIME="${VTFC_ASAN_RUNTIME}"
  TOOLCHAIN_FILE="${CMAKE_TOOLCHAIN_FILE}"
  HAVE_HELP2MAN=$<BOOL:${HELP2MAN}>
  VTFCLI_PATH="$<TARGET_FILE:vtfcli>")
add_dependencies(ship_install_test vthxp vmkmgmt vtfcli vtfcsimd)
if(TARGET man)
  add_dependencies(ship_install_test man)
endif()

# The exported names against src/libvthxp.map, the public headers'
# declarations against it, and the record sizes of tests/abi/records.inc.
vtfc_add_test(ship_abi_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ship_abi_test.cpp)
target_include_directories(ship_abi_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}
  ${PROJECT_SOURCE_DIR}/include)
target_compile_definitions(ship_abi_test PRIVATE
  SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  VTHXP_PATH="$<TARGET_FILE:vthxp>")
add_dependencies(ship_abi_test vthxp)

# The multi-process soak: vtfc_soak drives sixteen soak_worker processes
# (the shipped libvthxp.so through its vendor API) through one daemon;
# scripts/soak.sh runs it with a round count, the suite in its short form.
add_executable(soak_worker ${CMAKE_CURRENT_LIST_DIR}/soak/soak_worker.cpp)
target_link_libraries(soak_worker PRIVATE vthxp)
add_executable(vtfc_soak ${CMAKE_CURRENT_LIST_DIR}/soak/soak_main.cpp)
target_link_libraries(vtfc_soak PRIVATE vtfcsim vt_lifecycle nlohmann_json::nlohmann_json)
vtfc_add_test(ship_soak_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ship_soak_test.cpp
  LIBS nlohmann_json::nlohmann_json
  ISOLATED TIMEOUT 600)
target_compile_definitions(ship_soak_test PRIVATE
  VTFC_SOAK_PATH="$<TARGET_FILE:vtfc_soak>"
  SOAK_WORKER_PATH="$<TARGET_FILE:soak_worker>"
  VTFCSIMD_PATH="$<TARGET_FILE:vtfcsimd>"
  SCALED_SLEEP_PATH="${VTFC_SCALED_SLEEP_PRELOAD}")
add_dependencies(ship_soak_test vtfc_soak soak_worker vtfcsimd vt_scaled_sleep)
