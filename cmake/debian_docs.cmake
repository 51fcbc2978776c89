# Writes CHANGELOG.md as a Debian changelog, the form a native package
# carries in usr/share/doc/keycount/changelog.gz:
#   "## 1.0.0 (2026-12-22)"  ->  "keycount (1.0.0) unstable; urgency=medium"
#   "- text" / "  more"      ->  "  * text" / "    more"
# with each entry signed by the maintainer on its date.
# Noon UTC of an ISO date (YYYY-MM-DD) as RFC 2822 gives it, as in
# "Tue, 22 Dec 2026 12:00:00 +0000", made here rather than by a date command
# whose options differ between systems. The weekday is Sakamoto's.
function(noon_in_rfc2822 iso_date result)
  string(REGEX MATCH "^([0-9]+)-0*([0-9]+)-0*([0-9]+)$" matched "${iso_date}")
  if(NOT matched)
    message(FATAL_ERROR "not a date: ${iso_date}")
  endif()
  set(year ${CMAKE_MATCH_1})
  set(month ${CMAKE_MATCH_2})
  set(day ${CMAKE_MATCH_3})
  set(month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${month} - 1")
  list(GET month_offsets ${index} offset)
  set(y ${year})
  if(month LESS 3)
    math(EXPR y "${year} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET weekdays ${weekday} weekday_name)
  list(GET months ${index} month_name)
  if(day LESS 10)
    set(day "0${day}")
  endif()
  set(${result} "${weekday_name}, ${day} ${month_name} ${year} 12:00:00 +0000" PARENT_SCOPE)
endfunction()

# Writes content to output only where it differs from what output holds:
# an unchanged file keeps its time, so that nothing made from it is made,
# and nothing installed from it is installed, again.
function(write_if_changed output content)
  if(EXISTS ${output})
    file(READ ${output} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${output} "${content}")
endfunction()

function(write_debian_changelog markdown output maintainer)
  file(STRINGS ${markdown} lines)
  set(text "")
  set(trailer "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^## ([^ ]+) \\(([0-9-]+)\\)$")
      set(version ${CMAKE_MATCH_1})
      noon_in_rfc2822(${CMAKE_MATCH_2} date)
      string(APPEND text "${trailer}${PROJECT_NAME} (${version}) unstable; urgency=medium\n\n")
      set(trailer "\n -- ${maintainer}  ${date}\n\n")
    elseif(line MATCHES "^- (.*)$")
      string(APPEND text "  * ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^  (.*)$" AND NOT trailer STREQUAL "")
      string(APPEND text "    ${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  string(REGEX REPLACE "\n\n$" "\n" trailer "${trailer}")
  write_if_changed(${output} "${text}${trailer}")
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
  string(CONCAT copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: ${PROJECT_NAME}\n\n"
    "Files: *\n"
    "Copyright: 2026 the keycount developers\n"
    "License: ${KEYCOUNT_LICENSE}\n\n"
    "License: ${KEYCOUNT_LICENSE}\n${body}")
  write_if_changed(${output} "${copyright}")
endfunction()
