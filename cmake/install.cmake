# What `cmake --install` puts where, in the GNU places, as the components that the packages are
# made of: symmetrizer (ZOL2_SYMMETRIZATION with its tools vfgen and vfcheck), monitor (the
# jobmonitor of this build's MPI), symmetrizer_mpi (the ZOL2_SYMMETRIZATION_MPI of this build's
# MPI), and, for every MPI, monplot (the monitor's plotting tool), report (jobmonitor-report, the
# report of a run, which needs no MPI) and common (jobmonitor's stand-in solver
# jobmonitor-fake-table, its data folder and an example node list).
# Each component brings its man pages, compressed, and, in a documentation folder named after its
# package, the README, the copyright file and the changelog (cmake/package_docs.cmake).

set(JOBMONITOR_INSTALL_NAME jobmonitor CACHE STRING
  "File name of the installed jobmonitor and of its man page; packages use jobmonitor.<mpi> behind an alternative")
set(JOBMONITOR_PACKAGE_NAME jobmonitor CACHE STRING
  "Name of the monitor's package and of its documentation folder, e.g. jobmonitor-mpich")
set(ZOL2_SYMMETRIZER_MPI_INSTALL_NAME ZOL2_SYMMETRIZATION_MPI CACHE STRING
  "File name of the installed ZOL2_SYMMETRIZATION_MPI and of its man page; packages use ZOL2_SYMMETRIZATION_MPI.<mpi> behind an alternative")
set(ZOL2_SYMMETRIZER_MPI_PACKAGE_NAME zol2-symmetrizer-mpi CACHE STRING
  "Name of the distributed symmetrizer's package and of its documentation folder, e.g. zol2-symmetrizer-mpi-mpich")
set(ZOL2_SYMMETRIZER_PACKAGE_NAME zol2-symmetrizer)
set(ZOL2_MONPLOT_PACKAGE_NAME zol2-monplot)
set(ZOL2_JOBMONITOR_COMMON_PACKAGE_NAME jobmonitor-common)
set(ZOL2_JOB_REPORT_PACKAGE_NAME zol2-job-report)
set(ZOL2_MAN_FOLDER ${CMAKE_BINARY_DIR}/doc/man)  # where the build writes the man pages
include(${CMAKE_CURRENT_LIST_DIR}/package_docs.cmake)

# Installs the compressed man page of program as <installed name>.1.gz, when the build makes pages.
function(zol2_install_man_page component program installed_name)
  if(TARGET man_pages)
    install(FILES ${ZOL2_MAN_FOLDER}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            RENAME ${installed_name}.1.gz COMPONENT ${component})
  endif()
endfunction()

# Installs the program that target builds as bin/<installed name>. install(PROGRAMS) renames where
# install(TARGETS) cannot, but leaves two things to do here: the run path that an MPI's compiler
# wrapper links in (Open MPI's names its own library folder, which the dynamic linker finds
# anyway on an installed system; the build tree's tests keep it), and stripping, which
# `cmake --install --strip` and CPack ask for through CMAKE_INSTALL_DO_STRIP.
function(zol2_install_renamed_program component target installed_name)
  install(PROGRAMS $<TARGET_FILE:${target}> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME ${installed_name}
          COMPONENT ${component})
  set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${installed_name}")
  install(CODE "
    file(RPATH_REMOVE FILE \"${installed}\")
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" \"${installed}\" COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT ${component})
endfunction()

# A build of the distributed program alone (BUILD_SYMMETRIZER off) builds ZOL2_SYMMETRIZATION only
# for its tests, without the tools: it installs nothing of the symmetrizer.
if(BUILD_SYMMETRIZER AND TARGET ZOL2_SYMMETRIZATION)
  foreach(program ZOL2_SYMMETRIZATION vfgen vfcheck)
    if(TARGET ${program})
      install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT symmetrizer)
      zol2_install_man_page(symmetrizer ${program} ${program})
    endif()
  endforeach()
  zol2_install_package_docs(symmetrizer ${ZOL2_SYMMETRIZER_PACKAGE_NAME})
endif()

if(TARGET jobmonitor)
  zol2_install_renamed_program(monitor jobmonitor ${JOBMONITOR_INSTALL_NAME})
  zol2_install_man_page(monitor jobmonitor ${JOBMONITOR_INSTALL_NAME})
  zol2_install_package_docs(monitor ${JOBMONITOR_PACKAGE_NAME})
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
  zol2_install_renamed_program(symmetrizer_mpi ZOL2_SYMMETRIZATION_MPI ${ZOL2_SYMMETRIZER_MPI_INSTALL_NAME})
  zol2_install_man_page(symmetrizer_mpi ZOL2_SYMMETRIZATION_MPI ${ZOL2_SYMMETRIZER_MPI_INSTALL_NAME})
  zol2_install_package_docs(symmetrizer_mpi ${ZOL2_SYMMETRIZER_MPI_PACKAGE_NAME})
endif()

# The scripts carry the project's version themselves, checked here.
foreach(script monplot jobmonitor-fake-table)
  file(STRINGS ${CMAKE_SOURCE_DIR}/tools/${script} script_version REGEX "^VERSION ?= ?\"")
  if(NOT script_version MATCHES "^VERSION ?= ?\"${PROJECT_VERSION}\"$")
    message(FATAL_ERROR "tools/${script} says ${script_version}; the project is version ${PROJECT_VERSION}")
  endif()
endforeach()

# The architecture-independent packages, zol2-monplot and jobmonitor-common, serve every MPI's
# monitor: one build installs them (the packages' MPICH build; scripts/package.sh turns them off
# in the other).
option(ZOL2_INSTALL_MONPLOT "Install tools/monplot (component monplot), jobmonitor-report (component report) and jobmonitor's common files (component common)" ON)
if(ZOL2_INSTALL_MONPLOT AND NOT CMAKE_CROSSCOMPILING)
  install(PROGRAMS tools/monplot DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT monplot)
  zol2_install_man_page(monplot monplot monplot)
  zol2_install_package_docs(monplot ${ZOL2_MONPLOT_PACKAGE_NAME})

  # jobmonitor-report serves every MPI's monitor too, but is a program of this architecture: a
  # package of its own (the monitor links its library and writes the report itself at the end of
  # a run; the program writes it again, or for an older run).
  if(TARGET jobmonitor-report)
    install(TARGETS jobmonitor-report RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT report)
    zol2_install_man_page(report jobmonitor-report jobmonitor-report)
    zol2_install_package_docs(report ${ZOL2_JOB_REPORT_PACKAGE_NAME})
  endif()

  install(PROGRAMS tools/jobmonitor-fake-table DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT common)
  zol2_install_man_page(common jobmonitor-fake-table jobmonitor-fake-table)
  zol2_install_package_docs(common ${ZOL2_JOBMONITOR_COMMON_PACKAGE_NAME})
  install(FILES examples/nodes.txt examples/README
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZOL2_JOBMONITOR_COMMON_PACKAGE_NAME}/examples
          COMPONENT common)
  # jobmonitor's default data folder, /var/lib/jobmonitor: beside the prefix /usr, /var (as
  # GNUInstallDirs has it), else <prefix>/var, decided when installing so that --prefix and DESTDIR
  # are followed. Only root writes it: a folder that every user could write, with its fixed file
  # names, would let one user's run take another's files. Others set JOBMONITOR_DATA_DIR.
  install(CODE [[
    if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
      set(state_folder /var)
    else()
      set(state_folder "${CMAKE_INSTALL_PREFIX}/var")
    endif()
    set(data_folder "$ENV{DESTDIR}${state_folder}/lib/jobmonitor")
    message(STATUS "Installing: ${data_folder}")
    file(MAKE_DIRECTORY "${data_folder}")
    file(CHMOD "${data_folder}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)]] COMPONENT common)
endif()
