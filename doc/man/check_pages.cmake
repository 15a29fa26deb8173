# Checks of the generated man pages, run by ctest with cmake -P.
#
#   -D CHECK=groff   -D GROFF=<groff> -D PAGES=<page|page|...>
#       Every page exists, formats without a word from groff -man -ww -z (any warning fails) and
#       holds the sections every page must have (OUTPUT too for jobmonitor and ZOL2_SYMMETRIZATION).
#   -D CHECK=options -D PROGRAM=<program> -D PAGE=<page>
#       Every option the program's --help names is in its page, and every option the page sets in
#       bold is in the help: the page and the program cannot drift apart unnoticed. Skipped when
#       the program is not built.
cmake_minimum_required(VERSION 3.25)
set(failures "")

if(CHECK STREQUAL "groff")
  string(REPLACE "|" ";" pages "${PAGES}")
  if(pages STREQUAL "")
    message(FATAL_ERROR "check_pages.cmake: no pages given")
  endif()
  foreach(page IN LISTS pages)
    if(NOT EXISTS "${page}")
      string(APPEND failures "${page}: missing (build the man_pages target)\n")
      continue()
    endif()
    execute_process(COMMAND "${GROFF}" -man -ww -z "${page}"
                    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT output STREQUAL "" OR NOT errors STREQUAL "")
      string(APPEND failures "${page}: groff -man -ww -z ended with ${status} and said:\n${output}${errors}\n")
    endif()
    file(READ "${page}" text)
    get_filename_component(file_name "${page}" NAME)
    string(REGEX REPLACE "\\.1$" "" name "${file_name}")
    # The usual sections of a command's page; OUTPUT where the program's output needs reading.
    set(lines ".TH \"${name}\" \"1\"" ".SH NAME\n" ".SH SYNOPSIS\n" ".SH DESCRIPTION\n" ".SH OPTIONS\n"
              ".SH ENVIRONMENT\n" ".SH FILES\n" ".SH EXIT STATUS\n" ".SH EXAMPLES\n" ".SH SEE ALSO\n")
    if(name STREQUAL "jobmonitor" OR name STREQUAL "ZOL2_SYMMETRIZATION")
      list(APPEND lines ".SH OUTPUT\n")
    endif()
    foreach(line IN LISTS lines)
      string(FIND "${text}" "\n${line}" at)
      if(at EQUAL -1)
        string(STRIP "${line}" shown)
        string(APPEND failures "${page}: no line \"${shown}\"\n")
      endif()
    endforeach()
  endforeach()

elseif(CHECK STREQUAL "options")
  # The words of a text that look like options: -x or --word-word, as whole words.
  function(option_words text out)
    string(REGEX REPLACE "[^A-Za-z0-9_-]+" ";" words "${text}")
    set(options "")
    foreach(word IN LISTS words)
      if(word MATCHES "^--?[A-Za-z][A-Za-z-]*$")
        list(APPEND options "${word}")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES options)
    set(${out} "${options}" PARENT_SCOPE)
  endfunction()

  if(NOT EXISTS "${PROGRAM}")
    # Only the pages were built (target man_pages): ctest reports the check as skipped.
    message("Check skipped: ${PROGRAM} is not built")
    return()
  endif()
  execute_process(COMMAND "${PROGRAM}" --help OUTPUT_VARIABLE help ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR help STREQUAL "")
    message(FATAL_ERROR "${PROGRAM} --help ended with ${status} and printed no help:\n${errors}")
  endif()
  if(NOT EXISTS "${PAGE}")
    message(FATAL_ERROR "${PAGE}: missing (build the man_pages target)")
  endif()
  file(READ "${PAGE}" page_text)
  string(REGEX REPLACE "\\\\f[BIRP]" " " plain_page "${page_text}")
  option_words("${help}" help_options)
  option_words("${plain_page}" page_options)
  string(REGEX MATCHALL "\\\\fB[^\\\\]*\\\\fR" bold_runs "${page_text}")
  string(REGEX REPLACE "\\\\f[BR]" " " bold_text "${bold_runs}")
  option_words("${bold_text}" bold_options)

  foreach(option IN LISTS help_options)
    if(NOT option IN_LIST page_options)
      string(APPEND failures "${PAGE} does not mention ${option}, which ${PROGRAM} --help names\n")
    endif()
  endforeach()
  # -h is every program's short form of --help, whether its help lists it or not.
  list(REMOVE_ITEM bold_options -h)
  foreach(option IN LISTS bold_options)
    if(NOT option IN_LIST help_options)
      string(APPEND failures "${PAGE} names ${option} as an option, but ${PROGRAM} --help does not\n")
    endif()
  endforeach()
  if(help_options STREQUAL "")
    string(APPEND failures "${PROGRAM} --help names no option at all\n")
  endif()

else()
  message(FATAL_ERROR "check_pages.cmake: CHECK must be groff or options, not \"${CHECK}\"")
endif()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
