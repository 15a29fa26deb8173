#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12 (run as root), and any further
# packages named as arguments. Safe to run again: packages already present are left alone.
set -euo pipefail
packages=(build-essential cmake ninja-build libgtest-dev mpich libmpich-dev
  openmpi-bin libopenmpi-dev openssh-client  # jobmonitor against Open MPI (its mpiexec wants ssh even on one node)
  g++-mingw-w64-x86-64-posix wine64  # the Windows builds and Wine to test them
  scdoc groff-base  # the man pages, and groff to check them
  prometheus-node-exporter python3-matplotlib  # the monitor's metrics test, and tools/monplot
  prometheus  # promtool and the server that the rules' tests start
  slurmctld slurmd slurm-client munge  # the real Slurm that tests/slurm/ starts
  lintian)  # the package test's check of the Debian packages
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
