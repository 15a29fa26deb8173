# The documentation that every package carries in /usr/share/doc/<package>/, as Debian's policy
# asks: the README, the license as a machine-readable copyright file (made from LICENSE, so the
# two cannot drift apart) and the release history doc/changelog, compressed.
# zol2_install_package_docs(<component> <package>) installs them for one component.

find_program(GZIP_PROGRAM gzip REQUIRED DOC "gzip, which compresses the installed changelog and man pages")
set(ZOL2_PACKAGE_DOC_FOLDER ${CMAKE_BINARY_DIR}/package-doc)

# The changelog's latest entry is this version's: a release that forgets it fails here.
file(STRINGS ${CMAKE_SOURCE_DIR}/doc/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^zol2-node-tools \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "doc/changelog starts with \"${changelog_head}\"; the project is version ${PROJECT_VERSION}")
endif()

# copyright: the copyright line and the license text of LICENSE, in the format
# https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/ (each license line indented
# by one space, an empty line written as " .").
file(READ ${CMAKE_SOURCE_DIR}/LICENSE license_text)
if(NOT license_text MATCHES "\nCopyright \\(c\\) ([^\n]+)\n" OR NOT license_text MATCHES "\n(Redistribution and use .*)$")
  message(FATAL_ERROR "LICENSE: no copyright line or no license text starting \"Redistribution and use\"")
endif()
string(REGEX MATCH "\nCopyright \\(c\\) ([^\n]+)\n" _ "${license_text}")
set(copyright_holders "${CMAKE_MATCH_1}")
string(REGEX MATCH "\n(Redistribution and use .*)$" _ "${license_text}")
string(STRIP "${CMAKE_MATCH_1}" license_terms)
string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" license_terms "${license_terms}")
string(REPLACE "\n" "\n " license_terms "${license_terms}")
file(WRITE ${ZOL2_PACKAGE_DOC_FOLDER}/copyright.new
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: zol2-node-tools

Files: *
Copyright: ${copyright_holders}
License: BSD-3-Clause

License: BSD-3-Clause
 ${license_terms}
")
# Rewritten only when the text changes, so that a new configure rebuilds nothing.
file(COPY_FILE ${ZOL2_PACKAGE_DOC_FOLDER}/copyright.new ${ZOL2_PACKAGE_DOC_FOLDER}/copyright ONLY_IF_DIFFERENT)
file(REMOVE ${ZOL2_PACKAGE_DOC_FOLDER}/copyright.new)

# changelog.gz, the name Debian gives the changelog of a package that is its own source.
add_custom_command(OUTPUT ${ZOL2_PACKAGE_DOC_FOLDER}/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9 -n -c ${CMAKE_SOURCE_DIR}/doc/changelog > ${ZOL2_PACKAGE_DOC_FOLDER}/changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/doc/changelog
  COMMENT "Compressed changelog")
add_custom_target(package_docs ALL DEPENDS ${ZOL2_PACKAGE_DOC_FOLDER}/changelog.gz)

function(zol2_install_package_docs component package)
  install(FILES README.md ${ZOL2_PACKAGE_DOC_FOLDER}/copyright ${ZOL2_PACKAGE_DOC_FOLDER}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endfunction()
