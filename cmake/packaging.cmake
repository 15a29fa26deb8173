# Debian packages of the install components (cpack -G DEB): zol2-symmetrizer from a build with the
# symmetrizer, jobmonitor-<mpi> and zol2-symmetrizer-mpi-<mpi> from each MPI's build, and
# zol2-monplot, zol2-job-report and jobmonitor-common (for any MPI) from one. The packages of one MPI install
# jobmonitor.<mpi> and ZOL2_SYMMETRIZATION_MPI.<mpi> with their man pages side by side with the
# other MPI's, behind the alternatives "jobmonitor" and "ZOL2_SYMMETRIZATION_MPI" (as Debian's own
# MPI packages do with mpirun). Their library dependencies come from dpkg-shlibdeps; they also
# depend on their MPI's launcher, and the monitor's on jobmonitor-common, which holds its data
# folder, so that installing one package on a bare node gives a monitor that runs.

set(ZOL2_MPI_LAUNCHER_PACKAGE "" CACHE STRING
  "Debian package of this build's MPI launcher (mpiexec.<mpi>), which the MPI programs' packages depend on, e.g. mpich or openmpi-bin")

set(CPACK_PACKAGE_NAME zol2-node-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ZOL2 node tools")
set(CPACK_PACKAGE_CONTACT "ZOL2 node tools maintainers <zol2-node-tools@example.org>")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The install runs with the prefix /usr (whatever the build's own) into a staging DESTDIR, so that
# the data folder lands in /var (cmake/install.cmake), not below /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${CPACK_PACKAGING_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_SYMMETRIZER_PACKAGE_NAME ${ZOL2_SYMMETRIZER_PACKAGE_NAME})
set(CPACK_COMPONENT_SYMMETRIZER_DESCRIPTION
  "view-factor symmetrizer of the ZOL2 solver, with vfgen and vfcheck
ZOL2_SYMMETRIZATION reads the solver's sparse view-factor matrix from its
scratch files, makes it closed and reciprocal by iteration, and writes it back
with the completion marker that the solver waits for. vfgen writes view-factor
cases; vfcheck measures how closed and reciprocal a set is.")

set(CPACK_DEBIAN_MONITOR_PACKAGE_NAME ${JOBMONITOR_PACKAGE_NAME})
set(CPACK_COMPONENT_MONITOR_DESCRIPTION
  "job monitor of the ZOL2 solver (${JOBMONITOR_INSTALL_NAME})
jobmonitor is an MPI program, one rank per node, that samples the ZOL2
solver's processes and reports how many cores each process, node and the
whole cluster keep busy, with a run summary.")
set(CPACK_DEBIAN_MONITOR_PACKAGE_DEPENDS "${ZOL2_JOBMONITOR_COMMON_PACKAGE_NAME} (= ${PROJECT_VERSION})")
if(ZOL2_MPI_LAUNCHER_PACKAGE)
  string(PREPEND CPACK_DEBIAN_MONITOR_PACKAGE_DEPENDS "${ZOL2_MPI_LAUNCHER_PACKAGE}, ")
  set(CPACK_DEBIAN_SYMMETRIZER_MPI_PACKAGE_DEPENDS "${ZOL2_MPI_LAUNCHER_PACKAGE}")
endif()

set(CPACK_DEBIAN_SYMMETRIZER_MPI_PACKAGE_NAME ${ZOL2_SYMMETRIZER_MPI_PACKAGE_NAME})
set(CPACK_COMPONENT_SYMMETRIZER_MPI_DESCRIPTION
  "ZOL2 view-factor symmetrizer over MPI (${ZOL2_SYMMETRIZER_MPI_INSTALL_NAME})
ZOL2_SYMMETRIZATION_MPI runs ZOL2_SYMMETRIZATION's steps over the ranks of an
MPI job, for view-factor matrices larger than one machine holds, with the same
files and console text.")

# monplot is a Python program: its dependencies are named here, as dpkg-shlibdeps finds none.
set(CPACK_DEBIAN_MONPLOT_PACKAGE_NAME ${ZOL2_MONPLOT_PACKAGE_NAME})
set(CPACK_DEBIAN_MONPLOT_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_MONPLOT_PACKAGE_DEPENDS "python3, python3-matplotlib")
set(CPACK_COMPONENT_MONPLOT_DESCRIPTION
  "plots of jobmonitor's series files
monplot draws a run of the ZOL2 job monitor from its series file: the
cluster's cores busy against the cores expected, a node by time heat map, the
memory of each node, and the run's efficiency.")

# zol2-job-report: jobmonitor-report, for every MPI's monitor; its library dependencies come from
# dpkg-shlibdeps. The monitor's packages recommend it.
set(CPACK_DEBIAN_REPORT_PACKAGE_NAME ${ZOL2_JOB_REPORT_PACKAGE_NAME})
set(CPACK_COMPONENT_REPORT_DESCRIPTION
  "reports of jobmonitor's runs
jobmonitor-report writes the report of a ZOL2 job monitor's run from its
series and summary files: the job's efficiency with a verdict, memory and I/O,
every node worst first, a time by node heat map, and notes in plain words on
idle, unbalanced or oversubscribed nodes; as plain text and as one
self-contained HTML page.")
set(CPACK_DEBIAN_MONITOR_PACKAGE_RECOMMENDS "${ZOL2_JOB_REPORT_PACKAGE_NAME} (= ${PROJECT_VERSION})")

# jobmonitor-common: shell script, folder and examples, for every MPI's monitor.
set(CPACK_DEBIAN_COMMON_PACKAGE_NAME ${ZOL2_JOBMONITOR_COMMON_PACKAGE_NAME})
set(CPACK_DEBIAN_COMMON_PACKAGE_ARCHITECTURE all)
set(CPACK_COMPONENT_COMMON_DESCRIPTION
  "files of the ZOL2 job monitor for every MPI
The data folder /var/lib/jobmonitor, where jobmonitor reads its node list and
writes its log when run by root, an example node list, and
jobmonitor-fake-table, a stand-in solver for a dry run of the monitor on any
machine.")

# The alternatives: /usr/bin/<program> and its man page point at the preferred MPI's build, MPICH
# first, as Debian's own default MPI on this architecture is.
set(scripts_root ${CMAKE_BINARY_DIR}/package-scripts)
function(zol2_alternative component program installed_name)
  set(bin ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR})
  set(man ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1)
  set(priority 40)
  if(installed_name MATCHES "mpich")
    set(priority 50)
  endif()
  set(scripts ${scripts_root}/${component})
  file(WRITE ${scripts}/postinst "#!/bin/sh
set -e
if [ \"$1\" = configure ]; then
  update-alternatives --install ${bin}/${program} ${program} ${bin}/${installed_name} ${priority} \\
    --slave ${man}/${program}.1.gz ${program}.1.gz ${man}/${installed_name}.1.gz
fi
")
  file(WRITE ${scripts}/prerm "#!/bin/sh
set -e
if [ \"$1\" = remove ] || [ \"$1\" = deconfigure ]; then
  update-alternatives --remove ${program} ${bin}/${installed_name}
fi
")
  file(CHMOD ${scripts}/postinst ${scripts}/prerm PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CPACK_DEBIAN_${component}_PACKAGE_CONTROL_EXTRA "${scripts}/postinst;${scripts}/prerm" PARENT_SCOPE)
endfunction()
if(TARGET jobmonitor AND NOT JOBMONITOR_INSTALL_NAME STREQUAL "jobmonitor")
  zol2_alternative(MONITOR jobmonitor ${JOBMONITOR_INSTALL_NAME})
endif()
if(TARGET ZOL2_SYMMETRIZATION_MPI AND NOT ZOL2_SYMMETRIZER_MPI_INSTALL_NAME STREQUAL "ZOL2_SYMMETRIZATION_MPI")
  zol2_alternative(SYMMETRIZER_MPI ZOL2_SYMMETRIZATION_MPI ${ZOL2_SYMMETRIZER_MPI_INSTALL_NAME})
endif()

# A build with one component makes one package, which
# CPack names and describes from the plain, not the per-component, settings.
set(built_components "")
if(BUILD_SYMMETRIZER AND TARGET ZOL2_SYMMETRIZATION)
  list(APPEND built_components SYMMETRIZER)
endif()
if(TARGET jobmonitor)
  list(APPEND built_components MONITOR)
endif()
if(TARGET ZOL2_SYMMETRIZATION_MPI)
  list(APPEND built_components SYMMETRIZER_MPI)
endif()
if(ZOL2_INSTALL_MONPLOT AND NOT CMAKE_CROSSCOMPILING)
  list(APPEND built_components MONPLOT COMMON)
  if(TARGET jobmonitor-report)
    list(APPEND built_components REPORT)
  endif()
endif()
list(LENGTH built_components component_count)
if(component_count EQUAL 1)
  set(CPACK_DEBIAN_PACKAGE_NAME ${CPACK_DEBIAN_${built_components}_PACKAGE_NAME})
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_COMPONENT_${built_components}_DESCRIPTION}")
  foreach(field CONTROL_EXTRA DEPENDS ARCHITECTURE)
    if(DEFINED CPACK_DEBIAN_${built_components}_PACKAGE_${field})
      set(CPACK_DEBIAN_PACKAGE_${field} "${CPACK_DEBIAN_${built_components}_PACKAGE_${field}}")
    endif()
  endforeach()
endif()

include(CPack)
