#!/usr/bin/env bash
# Configures and builds the project into build/ (or the folder given as $1), running as many
# jobs as CMAKE_BUILD_PARALLEL_LEVEL says, by default one per core.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
