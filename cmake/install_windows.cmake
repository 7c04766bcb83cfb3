# The Windows install tree, one per architecture, which `cpack -G ZIP` packs
# into kelmora-<version>-windows-<architecture>.zip. README-windows.txt at its
# top says what goes where.

# A .def of the DLL's exports, for linkers that make their own import library.
target_link_options(kelmora PRIVATE "LINKER:--output-def,${CMAKE_BINARY_DIR}/kelmora.def")
install(FILES ${CMAKE_BINARY_DIR}/kelmora.def DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)

# The tool with the drive emulation beside it, where the loader looks for the
# simulated layer's dependency; the simulated layer and the demo drives in the
# private folder, where no LoadLibraryA("FROGASPI.DLL") finds them.
install(TARGETS kelmora_tool kelmora_sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
# The library's own layer, in the library's folder where its lookup finds it.
install(TARGETS spti_layer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(TARGETS sim_frogaspi kelmora_demo
  RUNTIME DESTINATION ${KELMORA_PRIVATE_LIBDIR} LIBRARY DESTINATION ${KELMORA_PRIVATE_LIBDIR}
  COMPONENT tool)
# The demo drives' own layer with the emulation it needs, both to be copied
# beside a caller's program.
install(TARGETS kelmora_demo_layer kelmora_sim RUNTIME DESTINATION ${KELMORA_PRIVATE_LIBDIR}/demo COMPONENT tool)

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(KELMORA_WINDOWS_BITS 64)
  set(KELMORA_LIB_MACHINE x64)
else()
  set(KELMORA_WINDOWS_BITS 32)
  set(KELMORA_LIB_MACHINE x86)
endif()
configure_file(cmake/windows/README-windows.txt.in README-windows.txt @ONLY NEWLINE_STYLE WIN32)
# The licence, with Windows line ends as README-windows.txt.
configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE WIN32)
configure_file(cmake/notices/sense-names.txt NOTICE-sense-names.txt @ONLY NEWLINE_STYLE WIN32)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README-windows.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
  ${CMAKE_CURRENT_BINARY_DIR}/NOTICE-sense-names.txt DESTINATION . COMPONENT runtime)
# The recording layers for --record, under the names of the layers they stand in for.
install(TARGETS record_frogaspi RUNTIME DESTINATION ${KELMORA_PRIVATE_LIBDIR}/record/frogaspi COMPONENT tool)
install(TARGETS record_wnaspi32 RUNTIME DESTINATION ${KELMORA_PRIVATE_LIBDIR}/record/wnaspi32 COMPONENT tool)
