#!/usr/bin/env bash
# Builds every package into dist/ (emptied first): the Debian packages zol2-symmetrizer,
# jobmonitor-mpich, zol2-symmetrizer-mpi-mpich, zol2-monplot, zol2-job-report and jobmonitor-common (from build-package/),
# jobmonitor-openmpi and zol2-symmetrizer-mpi-openmpi (from build-package-openmpi/), and
# the Windows zip of ZOL2_SYMMETRIZATION.exe with its README and LICENSE (from build-windows/).
# Sets up and builds what it needs; safe to run again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" file  # CPack's Debian generator finds the programs for dpkg-shlibdeps with file
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
dist=$root/dist
version=$(sed -n 's/^project(zol2_node_tools VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

# One build per MPI, each installing jobmonitor.<mpi> and ZOL2_SYMMETRIZATION_MPI.<mpi> behind the
# alternatives "jobmonitor" and "ZOL2_SYMMETRIZATION_MPI".
package_build() {  # folder, MPI name, Debian package of its launcher, further cmake arguments
  local build=$1 mpi=$2 launcher=$3
  shift 3
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DMPI_CXX_COMPILER=/usr/bin/mpicxx.$mpi -DMPIEXEC_EXECUTABLE=/usr/bin/mpiexec.$mpi \
    -DJOBMONITOR_INSTALL_NAME=jobmonitor.$mpi -DJOBMONITOR_PACKAGE_NAME=jobmonitor-$mpi \
    -DZOL2_SYMMETRIZER_MPI_INSTALL_NAME=ZOL2_SYMMETRIZATION_MPI.$mpi \
    -DZOL2_SYMMETRIZER_MPI_PACKAGE_NAME=zol2-symmetrizer-mpi-$mpi -DZOL2_MPI_LAUNCHER_PACKAGE=$launcher "$@" > /dev/null
  cmake --build "$build" --parallel "$jobs"
}
package_build "$root/build-package" mpich mpich
package_build "$root/build-package-openmpi" openmpi openmpi-bin -DBUILD_SYMMETRIZER=OFF -DZOL2_INSTALL_MONPLOT=OFF

cmake -S "$root" -B "$root/build-windows" -G Ninja --toolchain "$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_MONITOR=ON -DJOBMONITOR_PLATFORM_ONLY=ON -DBUILD_TESTING=OFF > /dev/null
cmake --build "$root/build-windows" --parallel "$jobs" --target ZOL2_SYMMETRIZATION

rm -rf "$dist"
mkdir -p "$dist"
for build in "$root/build-package" "$root/build-package-openmpi"; do
  (cd "$build" && cpack -G DEB -B "$dist" > "$build/cpack.log") || { cat "$build/cpack.log"; exit 1; }
done
rm -rf "$dist/_CPack_Packages"

# The Windows zip: the program beside its README and LICENSE, in a folder named after the release.
stage=$root/build-windows/zip-stage
name=ZOL2_SYMMETRIZATION-$version-win64
rm -rf "$stage" && mkdir -p "$stage/$name"
cp "$root/build-windows/symmetrizer/ZOL2_SYMMETRIZATION.exe" "$stage/$name/"
x86_64-w64-mingw32-strip "$stage/$name/ZOL2_SYMMETRIZATION.exe"
cp "$root/README.md" "$root/LICENSE" "$stage/$name/"
(cd "$stage" && cmake -E tar cf "$dist/$name.zip" --format=zip "$name")

ls -l "$dist"
