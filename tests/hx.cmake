# Vendor API suites: device sessions and the adapter properties.  They load
# the library against a simulated host (flash semaphore, key 980).

vtfc_add_test(hx_session_test
  SOURCES hx_session_test.cpp
  LIBS vt_hxapi vtfcsim
  ISOLATED)
vtfc_add_test(hx_properties_test
  SOURCES hx_properties_test.cpp
  LIBS vt_hxapi vtfcsim vtfc_sleep_seam
  ISOLATED)

# Vendor API calls from several threads (busy retries through the sleep seam).
vtfc_add_test(hx_threads_test
  SOURCES hx_threads_test.cpp
  LIBS vt_hxapi vtfcsim vtfc_sleep_seam
  ISOLATED)
# What the vendor API refuses of a careless caller, before the driver is
# asked or the caller's buffer touched.
vtfc_add_test(hx_refusals_test
  SOURCES hx_refusals_test.cpp
  LIBS vt_hxapi vtfcsim vtfc_sleep_seam
  ISOLATED)

# Converged-adapter data and Corra management, in process and through the
# simulator daemon.
vtfc_add_test(hx_cna_test
  SOURCES hx_cna_test.cpp
  LIBS vt_hxapi vtfcsim vtfc_sleep_seam
  ISOLATED)
target_compile_definitions(hx_cna_test PRIVATE VTFCSIMD_PATH="$<TARGET_FILE:vtfcsimd>")
add_dependencies(hx_cna_test vtfcsimd)

# The entry points that serve nothing, the older virtual-port calls, and the
# list of every vendor entry point the shared library exports.
vtfc_add_test(hx_unsupported_test
  SOURCES hx_unsupported_test.cpp
  LIBS vt_hxapi vtfcsim vtfc_sleep_seam
  ISOLATED)
target_compile_definitions(hx_unsupported_test PRIVATE VTHXP_PATH="$<TARGET_FILE:vthxp>")
add_dependencies(hx_unsupported_test vthxp)
# Hardware diagnostics: SFP pages, board temperature, beacon, SerDes.
vtfc_add_test(hx_hardware_test
  SOURCES hx_hardware_test.cpp
  LIBS vt_hxapi vtfcsim
  ISOLATED)

# Port diagnostics: counters, loopback with firmware restarts (sleep seam),
# event trace, firmware dump.
vtfc_add_test(hx_stats_test
  SOURCES hx_stats_test.cpp
  LIBS vt_hxapi vtfcsim vtfc_sleep_seam
  ISOLATED)

# QoS: the flash record, its reload, the driver's working copy; the QoS
# driver operations of the OEM interface.
vtfc_add_test(hx_qos_test
  SOURCES hx_qos_test.cpp
  LIBS vt_hxapi vtfcsim
  ISOLATED)

# The public header compiled as C on its own, for this machine and, where
# the compiler has a 32-bit x86 target (gcc-multilib), for -m32: the record
# layouts are checked at compile time in both.
foreach(bits 64 32)
  set(name HxHeader.RecordLayoutsCompileAsC${bits}Bit)
  add_test(NAME ${name}
    COMMAND ${CMAKE_C_COMPILER} -m${bits} -std=c11 -Wall -Wextra -Werror -fsyntax-only
            -I${PROJECT_SOURCE_DIR}/include ${CMAKE_CURRENT_LIST_DIR}/hx_header_layout.c)
endforeach()
# The probe is a file of its own, so that a header that fails in 32-bit
# fails the test instead of turning it off.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/m32_probe.c "#include <stdint.h>\nuint32_t probe;\n")
execute_process(
  COMMAND ${CMAKE_C_COMPILER} -m32 -fsyntax-only ${CMAKE_CURRENT_BINARY_DIR}/m32_probe.c
  RESULT_VARIABLE VTFC_M32_PROBE OUTPUT_QUIET ERROR_QUIET)
if(NOT VTFC_M32_PROBE EQUAL 0)
  message(STATUS "No 32-bit C target (install gcc-multilib): the 32-bit layout test is disabled")
  set_tests_properties(HxHeader.RecordLayoutsCompileAsC32Bit PROPERTIES DISABLED TRUE)
endif()

# Remote ports: SCSI passthrough, discovered ports and targets, the port
# database and iDMA, against sim/hosts/san.json in process and through
# vtfcsimd (each suite starts its own daemons on private sockets).
foreach(suite hx_scsi_test hx_targets_test)
  vtfc_add_test(${suite}
    SOURCES ${suite}.cpp
    LIBS vt_hxapi vtfcsim vtfc_alloc_seam
    ISOLATED)
  target_compile_definitions(${suite} PRIVATE
    SAN_JSON="${PROJECT_SOURCE_DIR}/sim/hosts/san.json"
    VTFCSIMD_PATH="$<TARGET_FILE:vtfcsimd>")
  add_dependencies(${suite} vtfcsimd)
endforeach()

# QoS round trip: set, the library unloaded, the firmware restarted (the
# driver reloads the QoS region), get; in process and behind vtfcsimd.
vtfc_add_test(hx_qos_roundtrip_test
  SOURCES hx_qos_roundtrip_test.cpp
  LIBS vt_hxapi vtfcsim
  ISOLATED)
target_compile_definitions(hx_qos_roundtrip_test PRIVATE VTFCSIMD_PATH="$<TARGET_FILE:vtfcsimd>")
add_dependencies(hx_qos_roundtrip_test vtfcsimd)
