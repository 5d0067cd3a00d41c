# Registration of the library with SNIA HBA API loaders: `cmake --install`
# adds the line "<name> <absolute path of libvthxp.so.1>" to the loaders'
# configuration file (/etc/hba.conf) with scripts/vtfc-hba-register, and
# installs that script and vtfc-hba-unregister, which takes the line out
# again (both for a package's own install and removal steps).
#
#   - once however often installed: a line with our name is replaced, any
#     second one dropped, a file that already says so is not rewritten;
#   - every other line (other vendors' libraries, comments) kept as it was;
#   - written atomically: a new file beside the old one, renamed over it;
#   - skipped when DESTDIR is set (a staged install for a package, whose
#     own scripts register), when configured with -DVTFC_REGISTER_HBA=OFF,
#     or when VTFC_NO_HBA_CONF=1 is in the environment of the install.
#
# VTFC_HBA_CONF (cache) names the file; the install's environment variable
# of the same name overrides it (the install test points it at a private
# file).  VTFC_HBA_NAME is the library name the line registers: loaders
# take names of up to 64 characters, prefixed with the maker's domain.
include(GNUInstallDirs)

option(VTFC_REGISTER_HBA "cmake --install registers the library in the HBA API loaders' file" ON)
set(VTFC_HBA_CONF "/etc/hba.conf" CACHE FILEPATH
  "The SNIA HBA API loaders' configuration file")
set(VTFC_HBA_NAME "com.vantrel.vthxp" CACHE STRING
  "The library name registered with the SNIA HBA API loaders")

install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/vtfc-hba-register
  ${PROJECT_SOURCE_DIR}/scripts/vtfc-hba-unregister
  DESTINATION ${CMAKE_INSTALL_SBINDIR})

if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(_vtfc_hba_libdir "${CMAKE_INSTALL_LIBDIR}")
else()
  set(_vtfc_hba_libdir "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
endif()

install(CODE "
  set(vtfc_hba_register ${VTFC_REGISTER_HBA})
  set(vtfc_hba_conf \"${VTFC_HBA_CONF}\")
  set(vtfc_hba_name \"${VTFC_HBA_NAME}\")
  set(vtfc_hba_lib \"${_vtfc_hba_libdir}/$<TARGET_SONAME_FILE_NAME:vthxp>\")
  set(vtfc_hba_script \"${PROJECT_SOURCE_DIR}/scripts/vtfc-hba-register\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/hba_conf_register.cmake\")
")
