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
