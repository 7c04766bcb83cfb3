# What `cmake --install` puts where, in three components that the Debian
# packages follow: runtime (the shared library), dev (the header and the files
# a caller's build finds it by) and tool (the kelmora tool with its man page,
# its bash completion and the simulated drives, kept off the loader's path).
include(CMakePackageConfigHelpers)

install(TARGETS kelmora EXPORT kelmora-targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The SG_IO layer where the library's lookup of "WNASPI32.DLL" finds it.
if(TARGET sgio_wnaspi32)
  install(TARGETS sgio_wnaspi32 LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
endif()
install(FILES include/kelmora.h include/kelmora_aspi.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# find_package(kelmora CONFIG): the imported target kelmora::kelmora, found
# relative to the files' own folder.
set(KELMORA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kelmora)
install(EXPORT kelmora-targets NAMESPACE kelmora:: FILE kelmora-targets.cmake
  DESTINATION ${KELMORA_CMAKE_DIR} COMPONENT dev)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kelmora-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES cmake/kelmora-config.cmake ${CMAKE_CURRENT_BINARY_DIR}/kelmora-config-version.cmake
  DESTINATION ${KELMORA_CMAKE_DIR} COMPONENT dev)

# kelmora.pc names the prefix it is installed under, known only at install
# time (cmake --install --prefix, or the packages' /usr). A Windows zip is
# unpacked anywhere: its kelmora.pc finds the prefix from its own folder.
if(WIN32)
  set(pc_prefix [[\${pcfiledir}/../..]])
else()
  set(pc_prefix [[${CMAKE_INSTALL_PREFIX}]])
endif()
install(CODE "
  set(KELMORA_PC_PREFIX \"${pc_prefix}\")
  set(KELMORA_VERSION ${PROJECT_VERSION})
  set(KELMORA_LIBDIR ${CMAKE_INSTALL_LIBDIR})
  set(KELMORA_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
  set(pc_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/kelmora.pc\")
  message(STATUS \"Installing: \${pc_file}\")
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/kelmora.pc.in \"\${pc_file}\" @ONLY)
" COMPONENT dev)

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/install_windows.cmake)
  return()
endif()

# The tool finds the library relative to itself, so an installed tree can be
# moved; the simulated layer finds the drive emulation beside it.
file(RELATIVE_PATH tool_to_libdir ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(kelmora_tool PROPERTIES INSTALL_RPATH "$ORIGIN/${tool_to_libdir}")
set_target_properties(kelmora_sim sim_frogaspi kelmora_demo PROPERTIES INSTALL_RPATH "$ORIGIN")
# The layer variant calls nothing of libc itself, so the linker's --as-needed
# would drop it; a library in a Debian package is linked to libc all the same.
target_link_options(sim_frogaspi PRIVATE LINKER:--no-as-needed)
set_target_properties(kelmora_demo_layer PROPERTIES INSTALL_RPATH "$ORIGIN/..")
install(TARGETS kelmora_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
install(TARGETS kelmora_sim sim_frogaspi kelmora_demo
  LIBRARY DESTINATION ${KELMORA_PRIVATE_LIBDIR} COMPONENT tool)
install(TARGETS kelmora_demo_layer LIBRARY DESTINATION ${KELMORA_PRIVATE_LIBDIR}/demo COMPONENT tool)
# The recording layers for --record, under the names of the layers they stand in for.
install(TARGETS record_frogaspi LIBRARY DESTINATION ${KELMORA_PRIVATE_LIBDIR}/record/frogaspi COMPONENT tool)
install(TARGETS record_wnaspi32 LIBRARY DESTINATION ${KELMORA_PRIVATE_LIBDIR}/record/wnaspi32 COMPONENT tool)
install(FILES tools/kelmora/kelmora.bash-completion RENAME kelmora
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tool)
if(BUILD_TESTING)
  add_test(NAME tool.bash_completion
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/kelmora/tests/completion_test.sh
            $<TARGET_FILE:kelmora_tool> ${CMAKE_CURRENT_SOURCE_DIR}/tools/kelmora/kelmora.bash-completion)
endif()

# The man page, made from the tool's own help texts, so it never lags behind.
find_program(HELP2MAN help2man)
find_program(GZIP gzip)
if(NOT HELP2MAN OR NOT GZIP)
  kelmora_leave_out("the man page" "help2man or gzip not found (Debian: help2man)")
else()
  set(man_page ${CMAKE_CURRENT_BINARY_DIR}/kelmora.1)
  add_custom_command(OUTPUT ${man_page}.gz
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:kelmora_tool> -DHELP2MAN=${HELP2MAN}
            -DOUTPUT=${man_page} -DBINDIR=${CMAKE_INSTALL_FULL_BINDIR} -DLIBDIR=${CMAKE_INSTALL_FULL_LIBDIR}
            -DPRIVATE_LIBDIR=${CMAKE_INSTALL_PREFIX}/${KELMORA_PRIVATE_LIBDIR}
            -DDOCDIR=${CMAKE_INSTALL_FULL_DATADIR}/doc/kelmora -DLICENSE=${CMAKE_CURRENT_SOURCE_DIR}/LICENSE
            -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/kelmora/man_page.cmake
    COMMAND ${GZIP} -9nf ${man_page}
    DEPENDS kelmora_tool ${CMAKE_CURRENT_SOURCE_DIR}/tools/kelmora/man_page.cmake ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE
    COMMENT "Writing the man page kelmora.1")
  add_custom_target(kelmora_man_page ALL DEPENDS ${man_page}.gz)
  install(FILES ${man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
endif()
