# What `cmake --install` puts where, in the GNU places, as the components that the packages are
# made of: symmetrizer (ZOL2_SYMMETRIZATION with its tools vfgen and vfcheck), monitor (the
# jobmonitor of this build's MPI), symmetrizer_mpi (the ZOL2_SYMMETRIZATION_MPI of this build's
# MPI) and monplot (the monitor's plotting tool, one for every MPI).
# Each component brings its man pages and, in a documentation folder named after its package, the
# README and the LICENSE.

set(JOBMONITOR_INSTALL_NAME jobmonitor CACHE STRING
  "File name of the installed jobmonitor and of its man page; packages use jobmonitor.<mpi> behind an alternative")
set(JOBMONITOR_PACKAGE_NAME jobmonitor CACHE STRING
  "Name of the monitor's package and of its documentation folder, e.g. jobmonitor-mpich")
set(ZOL2_SYMMETRIZER_MPI_INSTALL_NAME ZOL2_SYMMETRIZATION_MPI CACHE STRING
  "File name of the installed ZOL2_SYMMETRIZATION_MPI and of its man page; packages use ZOL2_SYMMETRIZATION_MPI.<mpi> behind an alternative")
set(ZOL2_SYMMETRIZER_MPI_PACKAGE_NAME zol2-symmetrizer-mpi CACHE STRING
  "Name of the distributed symmetrizer's package and of its documentation folder, e.g. zol2-symmetrizer-mpi-mpich")
set(ZOL2_SYMMETRIZER_PACKAGE_NAME zol2-symmetrizer)
set(ZOL2_MAN_FOLDER ${CMAKE_BINARY_DIR}/doc/man)  # where the build writes the man pages

# A build of the distributed program alone (BUILD_SYMMETRIZER off) builds ZOL2_SYMMETRIZATION only
# for its tests, without the tools: it installs nothing of the symmetrizer.
if(BUILD_SYMMETRIZER AND TARGET ZOL2_SYMMETRIZATION)
  foreach(program ZOL2_SYMMETRIZATION vfgen vfcheck)
    if(TARGET ${program})
      install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT symmetrizer)
      if(TARGET man_pages)
        install(FILES ${ZOL2_MAN_FOLDER}/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT symmetrizer)
      endif()
    endif()
  endforeach()
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZOL2_SYMMETRIZER_PACKAGE_NAME}
          COMPONENT symmetrizer)
endif()

if(TARGET jobmonitor)
  # install(PROGRAMS) renames; the build links no run path, so the copy is the program as built.
  install(PROGRAMS $<TARGET_FILE:jobmonitor> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME ${JOBMONITOR_INSTALL_NAME}
          COMPONENT monitor)
  if(TARGET man_pages)
    install(FILES ${ZOL2_MAN_FOLDER}/jobmonitor.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            RENAME ${JOBMONITOR_INSTALL_NAME}.1 COMPONENT monitor)
  endif()
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${JOBMONITOR_PACKAGE_NAME}
          COMPONENT monitor)
  # The batch script that runs the monitor beside the solver under Slurm.
  install(PROGRAMS examples/zol2_with_jobmonitor.sbatch
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${JOBMONITOR_PACKAGE_NAME}/examples COMPONENT monitor)
  # The Prometheus recording and alerting rules. Each monitor package holds its own copy, beside the
  # batch script: the packages of both MPIs install side by side, and dpkg refuses a path that two
  # packages hold.
  install(FILES monitor/prometheus/jobmonitor.rules.yml
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${JOBMONITOR_PACKAGE_NAME}/examples COMPONENT monitor)
endif()

if(TARGET ZOL2_SYMMETRIZATION_MPI)
  install(PROGRAMS $<TARGET_FILE:ZOL2_SYMMETRIZATION_MPI> DESTINATION ${CMAKE_INSTALL_BINDIR}
          RENAME ${ZOL2_SYMMETRIZER_MPI_INSTALL_NAME} COMPONENT symmetrizer_mpi)
  if(TARGET man_pages)
    install(FILES ${ZOL2_MAN_FOLDER}/ZOL2_SYMMETRIZATION_MPI.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            RENAME ${ZOL2_SYMMETRIZER_MPI_INSTALL_NAME}.1 COMPONENT symmetrizer_mpi)
  endif()
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZOL2_SYMMETRIZER_MPI_PACKAGE_NAME}
          COMPONENT symmetrizer_mpi)
endif()

# monplot is a Python program: it carries the project's version itself, checked here.
option(ZOL2_INSTALL_MONPLOT "Install tools/monplot (component monplot)" ON)
set(ZOL2_MONPLOT_PACKAGE_NAME zol2-monplot)
file(STRINGS ${CMAKE_SOURCE_DIR}/tools/monplot monplot_version REGEX "^VERSION = ")
if(NOT monplot_version STREQUAL "VERSION = \"${PROJECT_VERSION}\"")
  message(FATAL_ERROR "tools/monplot says ${monplot_version}; the project is version ${PROJECT_VERSION}")
endif()
if(ZOL2_INSTALL_MONPLOT AND NOT CMAKE_CROSSCOMPILING)
  install(PROGRAMS tools/monplot DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT monplot)
  if(TARGET man_pages)
    install(FILES ${ZOL2_MAN_FOLDER}/monplot.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT monplot)
  endif()
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZOL2_MONPLOT_PACKAGE_NAME}
          COMPONENT monplot)
endif()
