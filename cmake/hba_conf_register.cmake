# Run by `cmake --install` (cmake/hba_conf_install.cmake sets the
# variables): registers the installed library in the HBA API loaders' file
# with scripts/vtfc-hba-register, unless this install is staged or the
# registration is turned off.

if(NOT vtfc_hba_register)
  message(STATUS "HBA API registration: turned off (VTFC_REGISTER_HBA)")
  return()
endif()
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  message(STATUS "HBA API registration: skipped, DESTDIR is set (register when the package is installed)")
  return()
endif()
if("$ENV{VTFC_NO_HBA_CONF}" STREQUAL "1")
  message(STATUS "HBA API registration: skipped (VTFC_NO_HBA_CONF=1)")
  return()
endif()
if(NOT "$ENV{VTFC_HBA_CONF}" STREQUAL "")
  set(vtfc_hba_conf "$ENV{VTFC_HBA_CONF}")
endif()
get_filename_component(vtfc_hba_lib "${vtfc_hba_lib}" ABSOLUTE)
execute_process(
  COMMAND sh "${vtfc_hba_script}" --conf "${vtfc_hba_conf}" --name "${vtfc_hba_name}"
          --lib "${vtfc_hba_lib}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "HBA API registration failed (${rc}): ${vtfc_hba_conf}")
endif()
