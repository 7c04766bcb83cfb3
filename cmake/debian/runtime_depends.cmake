# Included by cpack: the Depends of the runtime package, from dpkg-shlibdeps
# over the shared objects it holds, as built (KELMORA_RUNTIME_FILES), run in
# the scratch folder KELMORA_SHLIBDEPS_DIR.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(DPKG_SHLIBDEPS dpkg-shlibdeps REQUIRED)
  # dpkg-shlibdeps reads debian/control of the folder it runs in.
  set(work ${KELMORA_SHLIBDEPS_DIR})
  file(MAKE_DIRECTORY ${work}/debian)
  file(WRITE ${work}/debian/control "")
  execute_process(COMMAND ${DPKG_SHLIBDEPS} -O ${KELMORA_RUNTIME_FILES}
    WORKING_DIRECTORY ${work}
    OUTPUT_VARIABLE substitution OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT substitution MATCHES "^shlibs:Depends=")
    message(FATAL_ERROR "dpkg-shlibdeps failed on ${KELMORA_RUNTIME_FILES}: ${errors}")
  endif()
  string(REGEX REPLACE "^shlibs:Depends=" "" CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${substitution}")
endif()
