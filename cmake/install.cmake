# What `cmake --install` puts in place for callers of the library:
#   <libdir>/libvthxp.so.<version>, its SONAME link libvthxp.so.<major> and
#     the development link libvthxp.so (and the stand-in of the platform's
#     management library it needs, libvmkmgmt.so.1);
#   <includedir>/vthxp/: the vendor API's public headers (hxapi.h and its
#     error codes hxapi_errors.h) and the OEM interface header kvxfcapi.h
#     once the tree has it;
#   <libdir>/pkgconfig/vthxp.pc, for `pkg-config --cflags --libs vthxp`;
#   <libdir>/cmake/vthxp/, the CMake package: `find_package(vthxp)` gives
#     the imported target vthxp::vthxp (headers and library);
#   the SNIA registration line, from hba_conf_install.cmake beside this file
#     when the tree has it.
# vtfcli and vtfcsimd with their man pages and completion are installed by
# tools/CMakeLists.txt.  Every file is placed relative to the prefix, so
# `cmake --install <build> --prefix <dir>` may choose another prefix than
# the configured one (the package files find their place from their own).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VTHXP_INCLUDE_SUBDIR vthxp)

# The headers an outside program compiles against: the vendor API, its
# error codes, and the OEM header when it exists.
set(VTHXP_PUBLIC_HEADERS "")
foreach(h hxapi.h hxapi_errors.h kvxfcapi.h)
  if(EXISTS ${PROJECT_SOURCE_DIR}/include/${h})
    list(APPEND VTHXP_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/include/${h})
  endif()
endforeach()
install(FILES ${VTHXP_PUBLIC_HEADERS}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${VTHXP_INCLUDE_SUBDIR})

# The library's users see the public headers; inside the tree they are the
# source ones.
target_include_directories(vthxp INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/${VTHXP_INCLUDE_SUBDIR}>)

# The platform's management library comes with the package (its stand-in);
# the imported vthxp::vthxp names it as what the library needs at run time.
install(TARGETS vthxp vmkmgmt EXPORT vthxpTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

set(vthxp_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vthxp)
install(EXPORT vthxpTargets NAMESPACE vthxp:: DESTINATION ${vthxp_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vthxpConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/vthxpConfig.cmake
  INSTALL_DESTINATION ${vthxp_cmake_dir})
# One major version is one ABI: 1.x callers take any 1.y at or above.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/vthxpConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/vthxpConfig.cmake
              ${CMAKE_BINARY_DIR}/package/vthxpConfigVersion.cmake
  DESTINATION ${vthxp_cmake_dir})

# pkg-config: written when it is installed, with the prefix of that
# install (`--prefix` may differ from the configured one); DESTDIR is not
# part of what it says.
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(VTHXP_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
else()
  set(VTHXP_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  set(VTHXP_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
else()
  set(VTHXP_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
set(VTHXP_PC_PREFIX "@VTHXP_INSTALL_PREFIX@") # filled in at install time
configure_file(${CMAKE_CURRENT_LIST_DIR}/vthxp.pc.in ${CMAKE_BINARY_DIR}/package/vthxp.pc.in @ONLY)
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(vthxp_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
else()
  set(vthxp_pc_dir "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
# The file is made in a directory of its own per prefix, so that installs
# of one build tree into several prefixes at once do not share it.
install(CODE "
  set(VTHXP_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  string(MD5 vthxp_pc_key \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(vthxp_pc \"${CMAKE_BINARY_DIR}/package/install-\${vthxp_pc_key}/vthxp.pc\")
  configure_file(\"${CMAKE_BINARY_DIR}/package/vthxp.pc.in\" \"\${vthxp_pc}\" @ONLY)
  file(INSTALL DESTINATION \"${vthxp_pc_dir}\" TYPE FILE FILES \"\${vthxp_pc}\")
  file(REMOVE_RECURSE \"${CMAKE_BINARY_DIR}/package/install-\${vthxp_pc_key}\")
")

# The SNIA loader's registration line (/etc/hba.conf), kept in a file of
# its own.
include(${CMAKE_CURRENT_LIST_DIR}/hba_conf_install.cmake OPTIONAL)

# The installed library finds the stand-in installed beside it.
set_target_properties(vthxp PROPERTIES INSTALL_RPATH "$ORIGIN")
