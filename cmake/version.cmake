# The library's version has one home: the version macros of the vendor API's
# public header (include/hxapi.h), which HXGetVersion returns.  Everything
# else takes it from there: the project version, the shared library's
# VERSION and SONAME (libvthxp.so.<major>), the pkg-config and CMake package
# versions, the man pages and the text the library traces at load
# (vt_version.h, generated).  Read before project(), so that project()
# itself carries it.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../include/hxapi.h vt_version_lines
     REGEX "^#define API_(VERSION_STR|MAJOR_VERSION|MINOR_VERSION|BUILD_VERSION|UPDATE_VERSION) ")
foreach(l ${vt_version_lines})
  if(l MATCHES "^#define API_VERSION_STR \"([^\"]*)\"")
    set(VTHXP_VERSION_TEXT "${CMAKE_MATCH_1}")
  elseif(l MATCHES "^#define API_([A-Z]+)_VERSION (0x[0-9A-Fa-f]+|[0-9]+)$")
    math(EXPR "VTHXP_VERSION_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
  endif()
endforeach()
foreach(part TEXT MAJOR MINOR BUILD UPDATE)
  if(NOT DEFINED VTHXP_VERSION_${part})
    message(FATAL_ERROR "include/hxapi.h: no API_${part} version macro (API_VERSION_STR, "
                        "API_MAJOR_VERSION ... API_UPDATE_VERSION) could be read")
  endif()
endforeach()

# The text must say the numbers: "v<major>.<minor, two digits> build<build>".
if(VTHXP_VERSION_MINOR LESS 10)
  set(vt_minor2 "0${VTHXP_VERSION_MINOR}")
else()
  set(vt_minor2 "${VTHXP_VERSION_MINOR}")
endif()
set(vt_expected_text "v${VTHXP_VERSION_MAJOR}.${vt_minor2} build${VTHXP_VERSION_BUILD}")
if(NOT VTHXP_VERSION_TEXT STREQUAL vt_expected_text)
  message(FATAL_ERROR "include/hxapi.h: API_VERSION_STR \"${VTHXP_VERSION_TEXT}\" does not say "
                      "the version numbers beside it (\"${vt_expected_text}\")")
endif()

# major.minor.build, and .update when there is one: 1.2.13.
set(VTHXP_VERSION "${VTHXP_VERSION_MAJOR}.${VTHXP_VERSION_MINOR}.${VTHXP_VERSION_BUILD}")
if(VTHXP_VERSION_UPDATE GREATER 0)
  string(APPEND VTHXP_VERSION ".${VTHXP_VERSION_UPDATE}")
endif()
set(VTHXP_SOVERSION ${VTHXP_VERSION_MAJOR})
unset(vt_version_lines)
unset(vt_minor2)
unset(vt_expected_text)
