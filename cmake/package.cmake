# `cpack -G ZIP` in a Windows build folder: the install tree as one zip.
if(WIN32)
  set(CPACK_PACKAGE_NAME kelmora)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME kelmora-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_GENERATOR ZIP)
  set(CPACK_COMPONENTS_ALL runtime dev tool python)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
  return()
endif()

# `cpack -G DEB` in the build folder: three packages as Debian splits a
# library. The runtime package is named after the SONAME (libkelmora.so.5 is in
# libkelmora5), so that a later incompatible version installs beside it.
set(KELMORA_RUNTIME_PACKAGE libkelmora${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${KELMORA_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkelmora-dev)
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME kelmora)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-kelmora)

# Each package carries its copyright and changelog, as Debian's policy asks.
string(TIMESTAMP KELMORA_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(cmake/debian/changelog.in debian/changelog @ONLY)
set(changelog ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND ${GZIP} -9nc ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog > ${changelog}
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog)
add_custom_target(kelmora_package_changelog ALL DEPENDS ${changelog})
set(KELMORA_MAJOR ${PROJECT_VERSION_MAJOR})
configure_file(cmake/debian/libkelmora.lintian-overrides debian/${KELMORA_RUNTIME_PACKAGE} @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/${KELMORA_RUNTIME_PACKAGE}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT runtime)
# The copyright file in Debian's machine-readable form, made from LICENSE: its
# copyright line, and its text as the licence Debian calls Expat.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
if(NOT licence MATCHES "Copyright \\(c\\) ([^\n]+)\n+(Permission is hereby granted.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE is not the MIT licence with one copyright line")
endif()
set(KELMORA_COPYRIGHT "${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n\n" "\n.\n" KELMORA_LICENCE_TEXT "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " KELMORA_LICENCE_TEXT " ${KELMORA_LICENCE_TEXT}")
# The notice of the ASC/ASCQ names the tool takes from libsgutils2.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/notices/sense-names.txt)
file(READ ${PROJECT_SOURCE_DIR}/cmake/notices/sense-names.txt sense_names_notice)
string(STRIP "${sense_names_notice}" sense_names_notice)
string(REGEX REPLACE "\n\n" "\n.\n" KELMORA_SENSE_NAMES_NOTICE "${sense_names_notice}")
string(REPLACE "\n" "\n " KELMORA_SENSE_NAMES_NOTICE " ${KELMORA_SENSE_NAMES_NOTICE}")
configure_file(cmake/debian/copyright.in debian/copyright @ONLY)
foreach(component runtime dev tool python)
  string(TOUPPER ${component} upper)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright ${changelog}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
    COMPONENT ${component})
endforeach()

# The READMEs that the man page and the header point to: the tool's with the
# tool, the project's (the library, the demo drives, transcripts, real drives)
# with the header, and beside the tool's, whose links lead there.
install(FILES tools/kelmora/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_TOOL_PACKAGE_NAME}
  COMPONENT tool)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_TOOL_PACKAGE_NAME}
  RENAME README.project.md COMPONENT tool)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_DEV_PACKAGE_NAME}
  COMPONENT dev)

set(CPACK_PACKAGE_NAME kelmora)
set(CPACK_PACKAGE_VENDOR "the kelmora developers")
set(CPACK_PACKAGE_CONTACT "kelmora developers <kelmora@kelmora.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_COMPONENTS_ALL runtime dev tool python)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tool needs the library of this build, which no installed package knows yet.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(same_version "${KELMORA_RUNTIME_PACKAGE} (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The runtime package activates the ldconfig trigger and names its shared
# library in shlibs. CPack's own dpkg-shlibdeps run is off for it, because with
# it CPack writes postinst and postrm scripts that call ldconfig instead; its
# Depends come from dpkg-shlibdeps at packaging time (debian/runtime_depends.cmake).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/shlibs
  "libkelmora ${PROJECT_VERSION_MAJOR} ${KELMORA_RUNTIME_PACKAGE} (>= ${PROJECT_VERSION})\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_BINARY_DIR}/debian/triggers ${CMAKE_CURRENT_BINARY_DIR}/debian/shlibs)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/debian/cpack_project.cmake CONTENT "
set(KELMORA_RUNTIME_FILES \"$<TARGET_FILE:kelmora>;$<TARGET_FILE:sgio_wnaspi32>\")
set(KELMORA_SHLIBDEPS_DIR ${CMAKE_CURRENT_BINARY_DIR}/debian/shlibdeps)
include(${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/runtime_depends.cmake)
")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/debian/cpack_project.cmake)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "CD and DVD drive control through an ASPI layer
kelmora turns the calls of a drive utility into SCSI/MMC command blocks for one
drive, sends them through an ASPI layer loaded at run time and parses the
drive's answers: disc identification, speeds, media and drive identity, book
type setting on Plextor, LG, NEC and BenQ drives, Plextor recording options
and quality scans, BenQ options.

This package holds the shared library and libwnaspi32.so, the ASPI layer
through which it drives the CD/DVD drives of a Linux machine (SCSI generic
pass-through, SG_IO).")

set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS ${same_version})
# The demo drives, an ASPI layer of simulated drives to run a program against
# without hardware, come with the tool.
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "${CPACK_DEBIAN_TOOL_PACKAGE_NAME} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "CD and DVD drive control through an ASPI layer (development files)
kelmora turns the calls of a drive utility into SCSI/MMC command blocks for one
drive, sends them through an ASPI layer loaded at run time and parses the
drive's answers.

This package holds the C header, kelmora.pc for pkg-config and the CMake
package for find_package(kelmora). The demo drives, an ASPI layer of simulated
drives to try a program against without hardware, are in the package kelmora.")

set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS ${same_version})
set(CPACK_DEBIAN_TOOL_DESCRIPTION "reads and changes the settings of CD and DVD drives
kelmora lists the CD/DVD drives behind the ASPI layer, reports what they and
their discs say about themselves, reads and sets the book type, the Plextor and
BenQ options and the drive speeds, moves the tray and runs Plextor quality
scans with a CSV of the samples and an SVG chart.

With --simulate it runs against simulated drives, kept in a private folder
of the package.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any, ${KELMORA_RUNTIME_PACKAGE} (>= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "${CPACK_DEBIAN_TOOL_PACKAGE_NAME} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "CD and DVD drive control through an ASPI layer (Python binding)
The Python package kelmora drives CD and DVD drives through the kelmora
library with ctypes: disc identification, speeds, media and drive identity,
book types, Plextor and BenQ options and quality scans, with exceptions
instead of return codes and bytes instead of buffers.

kelmora.open(simulate=True) runs against the demo drives of the package
kelmora.")

include(CPack)
