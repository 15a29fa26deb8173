#!/usr/bin/env bash
# Benchmarks of ZOL2_SYMMETRIZATION on generated cases, each figure against what this machine does
# in the same run. Builds first; needs about 2 GB of free disk in the work folder.
#
#   bench/run.sh [work_folder [build_folder]]
#
# The two shapes the program is judged on are random cases of just over 2×10^7 entries: about 20
# entries per row (1.001×10^6 rows) and about 200 (1.002×10^5 rows). A banded case and a ray-cast
# box follow. Every case gets one table from bench/symmetrizer_bench: the five figures (index,
# reading, iteration, whole run, peak memory), each beside its reference and target, then further
# figures. The whole run is timed here: the real program with 2 workers, the 2 s pause taken off,
# against cat of the same input files into new files in the same folder; one warm-up of each, then
# the median of alternate runs, each started with no earlier output on disk and nothing left to
# write back. The peak resident memory is the median over those runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/zol2-bench}
build=${2:-$root/build}
samples=5
workers=2
files=4
pause_seconds=2.0
"$root/scripts/setup.sh"
if ! dpkg-query -W -f='${Status}' python3-numpy time 2>/dev/null | grep -c "install ok installed" | grep -q 2; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends python3-numpy time >/dev/null
fi
"$root/scripts/build.sh" "$build" >/dev/null
mkdir -p "$work"
work=$(cd "$work" && pwd)
free_kb=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if [ "$free_kb" -lt 2500000 ]; then
  echo "only $((free_kb / 1024)) MB free in $work; the cases need about 2 GB" >&2
  exit 1
fi

# Prints the median of its arguments.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Prints the seconds from $1 to $2 (two $EPOCHREALTIME readings).
seconds_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f\n", b - a }'; }

# Runs the program on case $1 and cat on its input files, alternately, one warm-up each and then
# $samples timed runs; sets run_seconds (pause taken off), copy_seconds and peak_kb to the medians.
time_whole_runs() {
  local prefix=$1 r start end
  local inputs=("${prefix}_area_0.scratch")
  for ((i = 0; i < files; ++i)); do inputs+=("${prefix}_rcp_$i.scratch"); done
  local runs=() copies=() peaks=()
  for ((r = 0; r <= samples; ++r)); do
    rm -f "${prefix}"_sym*.scratch
    sync
    start=$EPOCHREALTIME
    /usr/bin/time -o "$work/time.txt" -f "%M" "$bin/symmetrizer/ZOL2_SYMMETRIZATION" "$prefix" "$files" "$workers" 0 \
      >"$work/run.txt"
    end=$EPOCHREALTIME
    if ((r > 0)); then
      runs+=("$(awk -v s="$(seconds_between "$start" "$end")" -v p="$pause_seconds" 'BEGIN { print s - p }')")
      peaks+=("$(tail -n 1 "$work/time.txt")")
    fi
    rm -f "$work"/copy_*.scratch
    sync
    start=$EPOCHREALTIME
    for name in "${inputs[@]}"; do cat "$name" >"$work/copy_$(basename "$name")"; done
    end=$EPOCHREALTIME
    if ((r > 0)); then copies+=("$(seconds_between "$start" "$end")"); fi
  done
  rm -f "${prefix}"_sym*.scratch "$work"/copy_*.scratch "$work/time.txt"
  run_seconds=$(median "${runs[@]}")
  copy_seconds=$(median "${copies[@]}")
  peak_kb=$(median "${peaks[@]}")
  # The floor of the whole run here: a new process getting as much fresh memory as the program's peak.
  local fresh=()
  for ((r = 0; r <= samples; ++r)); do
    local seconds
    seconds=$("$bin/bench/symmetrizer_bench" --touch "$((peak_kb * 1024))")
    if ((r > 0)); then fresh+=("$seconds"); fi
  done
  fresh_seconds=$(median "${fresh[@]}")
}

# Prints the table of case $1 (title $2), then removes the case.
measure_case() {
  local prefix=$1 title=$2
  time_whole_runs "$prefix"
  local terms
  terms=$(awk '/^nrows/ { print $4 }' "$work/run.txt")
  local numpy_seconds
  numpy_seconds=$(/usr/bin/python3 "$root/bench/numpy_iteration.py" "$prefix" "$files" 5)
  echo
  echo "== $title; $workers workers =="
  if [[ $title == shape* ]] && ((terms < 20000000)); then
    echo "warning: $terms entries, fewer than the 2×10^7 the figures are asked for" >&2
  fi
  "$bin/bench/symmetrizer_bench" "$prefix" "$files" "$work" --run "$run_seconds" --copy "$copy_seconds" \
    --peak-kb "$peak_kb" --numpy "$numpy_seconds" --fresh "$fresh_seconds"
  rm -f "$prefix"_*.scratch "$work/run.txt"
}

bin=$build
vfgen=$bin/tools/vfgen/vfgen
"$vfgen" random --prefix "$work/random20" --rows 1001000 --per-row 20 --locality random \
  --seed 1 --files "$files" --perturbation 0.02 2>/dev/null >/dev/null
measure_case "$work/random20" "shape 1: random pattern, about 20 entries per row"
"$vfgen" random --prefix "$work/random200" --rows 100200 --per-row 200 --locality random \
  --seed 1 --files "$files" --perturbation 0.02 2>/dev/null >/dev/null
measure_case "$work/random200" "shape 2: random pattern, about 200 entries per row"
"$vfgen" random --prefix "$work/banded" --rows 1001000 --per-row 20 --locality banded \
  --seed 1 --files "$files" --perturbation 0.02 2>/dev/null >/dev/null
measure_case "$work/banded" "further case: banded pattern, about 20 entries per row"
"$vfgen" box --prefix "$work/box" --patches 40 --rays 2000 --lost 0.02 --seed 1 --files "$files" 2>/dev/null >/dev/null
measure_case "$work/box" "further case: ray-cast box, 9,600 patches"
