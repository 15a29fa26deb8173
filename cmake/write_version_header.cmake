# Writes the version header: the project's version and, in a git checkout, the checkout's
# description. Run at every build (cmake -P) with SOURCE_DIR, OUTPUT and VERSION defined; the
# header is rewritten only when its text changes, so that nothing rebuilds without need.
set(description "")
find_program(GIT_PROGRAM git)
if(GIT_PROGRAM AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_PROGRAM}" -C "${SOURCE_DIR}" describe --always --dirty --abbrev=12
                  OUTPUT_VARIABLE description OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    set(description "")
  endif()
endif()
set(text "${VERSION}")
if(description)
  set(text "${VERSION} (git ${description})")
endif()
set(header "// Generated at build time from the project's version; do not edit.
#pragma once
#define ZOL2_VERSION \"${VERSION}\"
#define ZOL2_VERSION_TEXT \"${text}\"
")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL header)
  file(WRITE "${OUTPUT}" "${header}")
endif()
