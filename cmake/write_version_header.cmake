# Writes the version header: the project's version and, in a git checkout, the checkout's
# description, and the notice that --version prints after it (the copyright line of LICENSE, the
# license and the warranty). Run at every build (cmake -P) with SOURCE_DIR, OUTPUT and VERSION
# defined; the header is rewritten only when its text changes, so that nothing rebuilds without need.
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
file(STRINGS "${SOURCE_DIR}/LICENSE" copyright REGEX "^Copyright " LIMIT_COUNT 1)
if(NOT copyright)
  message(FATAL_ERROR "LICENSE has no line starting \"Copyright \"")
endif()
set(header "// Generated at build time from the project's version; do not edit.
#pragma once
#define ZOL2_VERSION \"${VERSION}\"
#define ZOL2_VERSION_TEXT \"${text}\"
#define ZOL2_COPYRIGHT_NOTICE \\
  \"${copyright}\\n\" \\
  \"License BSD-3-Clause <https://opensource.org/licenses/BSD-3-Clause>.\\n\" \\
  \"This is free software: you are free to change and redistribute it.\\n\" \\
  \"There is NO WARRANTY, to the extent permitted by law.\\n\"
")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL header)
  file(WRITE "${OUTPUT}" "${header}")
endif()
