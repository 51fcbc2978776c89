# Installing and packaging. POSIX: the programs in bin/ and their manual
# pages in share/man/man1/, packed as a .deb. Windows: the two programs and
# a short README, packed as a .zip.
include(GNUInstallDirs)

if(WIN32)
  install(TARGETS keycount keycount_intro RUNTIME DESTINATION .)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt.in ${PROJECT_BINARY_DIR}/README.txt @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  install(TARGETS keycount keycount_intro RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  foreach(page keycount keycount_intro)
    configure_file(${PROJECT_SOURCE_DIR}/man/${page}.1.in ${PROJECT_BINARY_DIR}/man/${page}.1 @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/man/${page}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "keycount developers <keycount@users.noreply.example>")
endif()

set(CPACK_PACKAGE_NAME keycount)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console keystroke counters that count until Esc")
set(CPACK_PACKAGE_DESCRIPTION
  "keycount reads the keyboard one key code at a time, without echo and without Enter, prints the running count after every code and exits with the count at Esc. keycount_intro does the same after a German intro screen.")
set(CPACK_STRIP_FILES ON)
include(CPack)
