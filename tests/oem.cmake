# OEM interface suites.

# The public header compiled as C on its own, for this machine and, where
# the compiler has a 32-bit x86 target, for -m32 (the probe of hx.cmake):
# the record layouts are checked at compile time in both.
foreach(bits 64 32)
  set(name OemHeader.RecordLayoutsCompileAsC${bits}Bit)
  add_test(NAME ${name}
    COMMAND ${CMAKE_C_COMPILER} -m${bits} -std=c11 -Wall -Wextra -Werror -fsyntax-only
            -I${PROJECT_SOURCE_DIR}/include ${CMAKE_CURRENT_LIST_DIR}/oem_header_layout.c)
endforeach()
if(NOT VTFC_M32_PROBE EQUAL 0)
  set_tests_properties(OemHeader.RecordLayoutsCompileAsC32Bit PROPERTIES DISABLED TRUE)
endif()

# What the shared library exports of the interface: the functions by name
# and the version text, read through dlopen/dlsym and its symbol table.
vtfc_add_test(oem_exports_test
  SOURCES oem_exports_test.cpp
  LIBS vt_oemapi ${CMAKE_DL_LIBS})
target_compile_definitions(oem_exports_test PRIVATE VTHXP_PATH="$<TARGET_FILE:vthxp>")
add_dependencies(oem_exports_test vthxp)

# Port QoS and NPIV QoS against simulated hosts in this process.
foreach(suite oem_qos_test oem_npiv_qos_test)
  vtfc_add_test(${suite}
    SOURCES ${suite}.cpp
    LIBS vt_oemapi vtfcsim vtfc_alloc_seam
    ISOLATED)
endforeach()

# The FCP command against simulated targets in this process.
vtfc_add_test(oem_scsi_test
  SOURCES oem_scsi_test.cpp
  LIBS vt_oemapi vtfcsim vtfc_alloc_seam
  ISOLATED)

# Load, names, open and close, and the extended adapter attributes, beside
# the SNIA interface's (names, handles and translation shared).
vtfc_add_test(oem_adapters_test
  SOURCES oem_adapters_test.cpp
  LIBS vt_oemapi vt_hbaapi vtfcsim vtfc_alloc_seam
  ISOLATED)

# The registration table; the own and discovered port attributes.
vtfc_add_test(oem_register_test
  SOURCES oem_register_test.cpp
  LIBS vt_oemapi)
vtfc_add_test(oem_ports_test
  SOURCES oem_ports_test.cpp
  LIBS vt_oemapi vt_hbaapi vtfcsim
  ISOLATED)

# Hostile callers of every exported KVXFC_ function (guarded records, bad
# handles, null pointers, sizes, three library states) and the check that
# the table covers the library's exports.
vtfc_add_test(hostile_oem_test
  SOURCES hostile_oem_test.cpp
  LIBS vt_oemapi vtfcsim
  ISOLATED SHARDS 1)
target_compile_definitions(hostile_oem_test PRIVATE VTHXP_PATH="$<TARGET_FILE:vthxp>")
add_dependencies(hostile_oem_test vthxp)

# The OEM client: a C program that loads the built library with dlopen and
# drives every slot of the registered table; run against vtfcsimd serving
# the demo host, its output checked.
add_executable(kvxfc_client ${CMAKE_CURRENT_LIST_DIR}/oem_client.c)
target_include_directories(kvxfc_client PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_compile_options(kvxfc_client PRIVATE -Wall -Wextra)
target_link_libraries(kvxfc_client PRIVATE ${CMAKE_DL_LIBS})
vtfc_add_test(oem_client_test
  SOURCES oem_client_test.cpp
  ISOLATED)
target_compile_definitions(oem_client_test PRIVATE
  VTHXP_PATH="$<TARGET_FILE:vthxp>"
  KVXFC_CLIENT_PATH="$<TARGET_FILE:kvxfc_client>"
  VTFCSIMD_PATH="$<TARGET_FILE:vtfcsimd>")
add_dependencies(oem_client_test vthxp kvxfc_client vtfcsimd)
