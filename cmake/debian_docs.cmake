# Writes CHANGELOG.md as a Debian changelog, the form a native package
# carries in usr/share/doc/keycount/changelog.gz:
#   "## 1.0.0 (2026-12-22)"  ->  "keycount (1.0.0) unstable; urgency=medium"
#   "- text" / "  more"      ->  "  * text" / "    more"
# with each entry signed by the maintainer on its date.
function(write_debian_changelog markdown output maintainer)
  file(STRINGS ${markdown} lines)
  set(text "")
  set(trailer "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^## ([^ ]+) \\(([0-9-]+)\\)$")
      set(version ${CMAKE_MATCH_1})
      execute_process(COMMAND date -u -R -d "${CMAKE_MATCH_2} 12:00"
                      OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
      string(APPEND text "${trailer}${PROJECT_NAME} (${version}) unstable; urgency=medium\n\n")
      set(trailer "\n -- ${maintainer}  ${date}\n\n")
    elseif(line MATCHES "^- (.*)$")
      string(APPEND text "  * ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^  (.*)$" AND NOT trailer STREQUAL "")
      string(APPEND text "    ${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  string(REGEX REPLACE "\n\n$" "\n" trailer "${trailer}")
  file(WRITE ${output} "${text}${trailer}")
endfunction()

# Writes the machine-readable copyright file of the .deb, with the licence's
# text from LICENSE.
function(write_debian_copyright license_file output)
  file(READ ${license_file} text)
  string(REPLACE "\n" ";" lines "${text}")
  list(REMOVE_AT lines 0 1 2 3)  # the title and copyright lines, given above
  list(POP_BACK lines)           # after the last line end
  set(body "")
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      string(APPEND body " .\n")
    else()
      string(APPEND body " ${line}\n")
    endif()
  endforeach()
  file(WRITE ${output}
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: ${PROJECT_NAME}\n\n"
    "Files: *\n"
    "Copyright: 2026 the keycount developers\n"
    "License: ${KEYCOUNT_LICENSE}\n\n"
    "License: ${KEYCOUNT_LICENSE}\n${body}")
endfunction()
