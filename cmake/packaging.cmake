# Installing and packaging. POSIX: the programs in bin/, their manual pages
# in share/man/man1/ and the changelog and copyright in share/doc/keycount/,
# packed as a .deb. Windows: the two programs, a short README, the licence
# and the changelog, packed as a .zip.
include(GNUInstallDirs)
include(cmake/debian_docs.cmake)

set(KEYCOUNT_MAINTAINER "keycount developers <keycount@users.noreply.example>")

# The texts of the .zip, with CR LF line ends as Windows Notepad expects.
function(install_windows_text source name)
  set(text ${PROJECT_BINARY_DIR}/${name})
  configure_file(${source} ${text} @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${text} DESTINATION .)
endfunction()

# A file gzipped as Debian wants it: -9, and no name or time stamp inside.
function(install_gzipped file destination)
  add_custom_command(OUTPUT ${file}.gz
    COMMAND gzip -9nkf ${file}
    DEPENDS ${file} VERBATIM)
  get_filename_component(name ${file} NAME)
  add_custom_target(gzip_${name} ALL DEPENDS ${file}.gz)
  install(FILES ${file}.gz DESTINATION ${destination})
endfunction()

if(WIN32)
  install(TARGETS keycount keycount_intro RUNTIME DESTINATION .)
  # The title's underline is as long as the title with its version.
  set(KEYCOUNT_TITLE "keycount ${PROJECT_VERSION} for 32-bit Windows")
  string(LENGTH "${KEYCOUNT_TITLE}" title_length)
  string(REPEAT "=" ${title_length} KEYCOUNT_TITLE_UNDERLINE)
  install_windows_text(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt.in README.txt)
  install_windows_text(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt)
  install_windows_text(${PROJECT_SOURCE_DIR}/CHANGELOG.md CHANGELOG.txt)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  # Before anything is installed, the folders of the install that are not
  # there yet go into install_folders.txt beside install_manifest.txt, for
  # scripts/uninstall to remove; those an earlier install made stay listed.
  install(CODE "
    set(record \"${PROJECT_BINARY_DIR}/install_folders.txt\")
    set(made)
    if(EXISTS \"\${record}\")
      file(STRINGS \"\${record}\" made)
    endif()
    foreach(folder ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_DOCDIR})
      if(NOT IS_ABSOLUTE \"\${folder}\")
        set(folder \"\${CMAKE_INSTALL_PREFIX}/\${folder}\")
      endif()
      set(folder \"\$ENV{DESTDIR}\${folder}\")
      while(NOT EXISTS \"\${folder}\")
        list(APPEND made \"\${folder}\")
        get_filename_component(folder \"\${folder}\" DIRECTORY)
      endwhile()
    endforeach()
    list(REMOVE_DUPLICATES made)
    list(JOIN made \"\\n\" lines)
    file(WRITE \"\${record}\" \"\${lines}\\n\")
  ")
  install(TARGETS keycount keycount_intro RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  foreach(page keycount keycount_intro)
    configure_file(${PROJECT_SOURCE_DIR}/man/${page}.1.in ${PROJECT_BINARY_DIR}/man/${page}.1 @ONLY)
    install_gzipped(${PROJECT_BINARY_DIR}/man/${page}.1 ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  set(doc ${PROJECT_BINARY_DIR}/doc)
  write_debian_changelog(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${doc}/changelog "${KEYCOUNT_MAINTAINER}")
  install_gzipped(${doc}/changelog ${CMAKE_INSTALL_DOCDIR})
  write_debian_copyright(${PROJECT_SOURCE_DIR}/LICENSE ${doc}/copyright)
  install(FILES ${doc}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KEYCOUNT_MAINTAINER}")
endif()

set(CPACK_PACKAGE_NAME keycount)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console keystroke counters that count until Esc")
# Lines of at most 80 characters, as a package description's must be.
set(CPACK_PACKAGE_DESCRIPTION
  "keycount reads the keyboard one key code at a time, without echo and without
Enter, prints the running count after every code and exits with the count at
Esc. keycount_intro does the same after a German intro screen.")
set(CPACK_STRIP_FILES ON)
include(CPack)
