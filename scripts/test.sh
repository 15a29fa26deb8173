#!/usr/bin/env bash
# Sets up everything, builds, and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

# The main build, build/, is jobmonitor against MPICH (named explicitly: Debian installs MPICH and
# Open MPI side by side). Its tests also compare the monitor's log with the Open MPI build's.
started=$SECONDS
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMPI_CXX_COMPILER=/usr/bin/mpicxx.mpich -DMPIEXEC_EXECUTABLE=/usr/bin/mpiexec.mpich \
  -DJOBMONITOR_OTHER_MPI_PROGRAM="$root/build-openmpi/monitor/jobmonitor" \
  -DJOBMONITOR_OTHER_MPIEXEC=/usr/bin/mpiexec.openmpi
"$root/scripts/build.sh" "$root/build"
echo "Main build (MPICH): $((SECONDS - started)) s"

# Open MPI stage: jobmonitor from the same sources against Open MPI, in build-openmpi/.
started=$SECONDS
cmake -S "$root" -B "$root/build-openmpi" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_SYMMETRIZER=OFF \
  -DMPI_CXX_COMPILER=/usr/bin/mpicxx.openmpi -DMPIEXEC_EXECUTABLE=/usr/bin/mpiexec.openmpi
cmake --build "$root/build-openmpi" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
echo "Open MPI build: $((SECONDS - started)) s"

# Windows stage: ZOL2_SYMMETRIZATION.exe and jobmonitor's Windows layer check from the same
# sources, cross-built with MinGW-w64 into build-windows/ (the monitor without Microsoft's MPI:
# its layer, the check, and every source compiled; jobmonitor-report.exe), and for the tests jobmonitor.exe linked
# against an MPI of one process, with stand-ins for tasklist.exe and taskkill.exe; the tests in
# build/ then run them under Wine beside the Linux build (label windows).
started=$SECONDS
cmake -S "$root" -B "$root/build-windows" -G Ninja --toolchain "$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_MONITOR=ON -DJOBMONITOR_PLATFORM_ONLY=ON -DBUILD_TESTING=OFF
cmake --build "$root/build-windows" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
  --target ZOL2_SYMMETRIZATION jobmonitor_windows_layer_check jobmonitor_windows_compile_check \
  jobmonitor_one_rank jobmonitor_tasklist_stand_in jobmonitor_taskkill_stand_in jobmonitor-report
cmake -S "$root" -B "$root/build" \
  -DSYMMETRIZER_WINDOWS_PROGRAM="$root/build-windows/symmetrizer/ZOL2_SYMMETRIZATION.exe" \
  -DJOBMONITOR_WINDOWS_LAYER_CHECK="$root/build-windows/monitor/jobmonitor_windows_layer_check.exe" \
  -DJOBMONITOR_WINDOWS_PROGRAM="$root/build-windows/monitor/one_rank/jobmonitor.exe" \
  -DJOBMONITOR_WINDOWS_STAND_INS="$root/build-windows/monitor/stand_ins" \
  -DJOBMONITOR_WINDOWS_REPORT_PROGRAM="$root/build-windows/monitor/outputs/report/jobmonitor-report.exe"
cmake --build "$root/build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target jobmonitor_wine_run_tests
echo "Windows build: $((SECONDS - started)) s"

# The monitor's end-to-end runs sleep through a fixed start-up pause; run them side by side.
started=$SECONDS
ctest --test-dir "$root/build" --output-on-failure --parallel 8 --timeout 600
echo "Tests of build/: $((SECONDS - started)) s"

# The monitor's tests once more against Open MPI and its launcher. The fault runs (Faults.*)
# drive mpiexec with MPICH's options and run in build/ only.
started=$SECONDS
ctest --test-dir "$root/build-openmpi" --output-on-failure --parallel 8 --timeout 600 -E '^Faults\.'
echo "Tests of build-openmpi/: $((SECONDS - started)) s"

# Slurm stage: a real Slurm (Debian's munged, slurmctld and three slurmd simulating nodes of 12, 12
# and 6 CPUs, on the loopback address, under a folder of its own) and the monitor's jobs under it,
# both MPI builds, in the allocations that sites use.
started=$SECONDS
"$root/tests/slurm/run.sh" "$root/build" "$root/build-openmpi"
echo "Slurm stage: $((SECONDS - started)) s"

# Sanitizers, fuzzing, faults and load, each in a build folder of its own.
started=$SECONDS
"$root/scripts/reliability.sh"
echo "Reliability stage: $((SECONDS - started)) s"

# Packages: built into dist/, then installed into a fresh Debian 12 root and checked there, as an
# administrator would (the root is kept between runs in /var/cache/zol2-node-tools).
started=$SECONDS
"$root/scripts/package.sh"
"$root/scripts/package_test.sh"
echo "Packages: $((SECONDS - started)) s"
