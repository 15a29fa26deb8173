#!/usr/bin/env bash
# Installs on Debian 12 (run as root) what a script of this repository needs, and any further
# packages named as arguments. Safe to run again: packages already present are left alone.
#
#   scripts/setup.sh [--for all|build|monitor-demo] [package...]
#
#   all           (the default) everything the build and every test need: scripts/test.sh and the
#                 stages it runs (Open MPI, the Windows cross build and Wine, the man pages, the
#                 metrics services, chromium for the job report's page, a real Slurm with munge,
#                 lintian)
#   build         what scripts/build.sh needs for build/ (the compiler, CMake, Ninja, GoogleTest and
#                 MPICH): scripts/demo.sh
#   monitor-demo  what scripts/demo-monitor.sh needs (the compiler, CMake, Ninja, MPICH, and
#                 python3-matplotlib for tools/monplot); no test tool and no service
set -euo pipefail
use=all
if [[ ${1-} == --for ]]; then
  (($# >= 2)) || { echo "setup.sh: --for takes all, build or monitor-demo" >&2; exit 2; }
  use=$2
  shift 2
fi
build=(build-essential cmake ninja-build libgtest-dev mpich libmpich-dev)
case $use in
  all)
    packages=("${build[@]}"
      openmpi-bin libopenmpi-dev openssh-client  # jobmonitor against Open MPI (its mpiexec wants ssh even on one node)
      g++-mingw-w64-x86-64-posix wine64  # the Windows builds and Wine to test them
      scdoc groff-base  # the man pages, and groff to check them
      chromium  # the job report's page opened in a real headless browser
      prometheus-node-exporter python3-matplotlib  # the monitor's metrics test, and tools/monplot
      time  # GNU time: the peak memory that tools/monplot_bench.py reports
      prometheus  # promtool and the server that the rules' tests start
      slurmctld slurmd slurm-client munge  # the real Slurm that tests/slurm/ starts
      lintian) ;;  # the package test's check of the Debian packages
  build) packages=("${build[@]}") ;;
  monitor-demo)
    packages=(build-essential cmake ninja-build mpich libmpich-dev
      python3-matplotlib) ;;  # tools/monplot, and the python3 of the demonstration's process tables
  *) echo "setup.sh: --for takes all, build or monitor-demo, not \"$use\"" >&2; exit 2 ;;
esac
packages+=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
  # Installing Open MPI makes it the default mpicxx, mpiexec and mpi.h; MPICH stays the default
  # here. The builds name their MPI explicitly anyway (scripts/test.sh).
  if [[ " ${missing[*]} " == *" libopenmpi-dev "* ]]; then
    update-alternatives --set mpi /usr/bin/mpicc.mpich
    update-alternatives --set mpirun /usr/bin/mpirun.mpich
    update-alternatives --set mpi-x86_64-linux-gnu /usr/include/x86_64-linux-gnu/mpich
  fi
fi
