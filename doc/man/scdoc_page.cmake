# Generates one man page from its scdoc source: scdoc reads the source on standard input and
# writes the page on standard output. Run with cmake -P and SCDOC, INPUT and OUTPUT defined.
#
# The page is written under a temporary name and renamed when scdoc succeeds, so that a source
# with a syntax error never leaves a half-written page behind that a later build would take as
# current. The page's date is SOURCE_DATE_EPOCH when the environment sets it (as Debian's package
# builds do), else the source's last modification, so that rebuilding an unchanged source gives
# the same bytes.
cmake_minimum_required(VERSION 3.25)
foreach(variable SCDOC INPUT OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "scdoc_page.cmake needs -D ${variable}=...")
  endif()
endforeach()

if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  file(TIMESTAMP "${INPUT}" modified "%s" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${modified}")
endif()

set(partial "${OUTPUT}.partial")
execute_process(COMMAND "${SCDOC}"
                INPUT_FILE "${INPUT}"
                OUTPUT_FILE "${partial}"
                ERROR_VARIABLE errors
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${partial}")
  message(FATAL_ERROR "scdoc failed on ${INPUT} (${status}): ${errors}")
endif()
file(RENAME "${partial}" "${OUTPUT}")
