#!/usr/bin/env bash
# Installs what the build needs, builds, and runs the main job: a view-factor case of a 2 x 1.5 x 1
# room with a window, computed by ray casting as a solver would (2,400 patches, statistical error),
# is made closed and reciprocal by ZOL2_SYMMETRIZATION with two workers, and both sets are scored
# against the exact view factors of the same patches. The test tools and services that
# scripts/test.sh installs besides are left out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --for build
"$root/scripts/build.sh" "$root/build"
bin="$root/build"
run="$root/demo-run"
rm -rf "$run"
mkdir -p "$run"

echo "== Generating the case (ray casting) and its exact answer"
# 20 patches per edge, 4,000 rays per patch; 2 % of rays lost, as rays slip through a real mesh;
# a window of 0.6 x 0.4 in the x = 0 wall.
"$bin/tools/vfgen/vfgen" box --prefix "$run/room" --size 2x1.5x1 --patches 20 --rays 4000 --lost 0.02 \
  --opening 0:0.45,0.3,1.05,0.7 --seed 2026 --files 4 --exact "$run/exact"

echo
echo "== ZOL2_SYMMETRIZATION $run/room 4 2 0"
"$bin/symmetrizer/ZOL2_SYMMETRIZATION" "$run/room" 4 2 0 | cut -c1-160

marker=$(od -An -tx1 "$run/room_sym.scratch" | tr -d ' \n')
if [ "$marker" != "0000000000005940" ]; then
  echo "completion marker missing or wrong" >&2
  exit 1
fi

echo
echo "== Before and after, against the exact view factors"
"$bin/tools/vfcheck/vfcheck" --heading
"$bin/tools/vfcheck/vfcheck" --row "ray casting" --kind rcp "$run/room" 4 --against "$run/exact"
"$bin/tools/vfcheck/vfcheck" --row "symmetrized" --kind sym "$run/room" 4 --against "$run/exact"
echo
echo "The completion marker room_sym.scratch holds 100.0: the output is complete. Files: $run"
