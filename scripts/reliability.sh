#!/usr/bin/env bash
# Reliability stage of both programs: sanitizers, fuzzing, faults and load.
#
#   scripts/reliability.sh          the whole stage, as CI runs it
#   scripts/reliability.sh --full   the same with the symmetrizer's load run at 10^8 entries (10^7 otherwise)
#
# Parts, each timed:
#   setup   clang, its sanitizer and fuzzer runtimes, llvm-symbolizer and time (Debian 12, as root)
#   asan    build-asan/: AddressSanitizer + UndefinedBehaviorSanitizer build of both programs running
#           every unit, fault and end-to-end test of both
#   tsan    build-tsan/: ThreadSanitizer build of the symmetrizer running its iteration with 1 to 64
#           workers, among them 2, 3 and 8 on matrices with empty rows, duplicated columns and more
#           workers than rows
#   fuzz    build-fuzz/: the libFuzzer targets (fuzz/), each FUZZ_SECONDS (default 60) on its corpus
#   load    build-soak/: optimised build; the monitor with 8 ranks, 100 listed processes per node and
#           200 samples without pause; the symmetrizer with 1 and 2 workers (scripts/soak.sh)
# Ends with status 1 when any part fails: a sanitizer report (also one from a process whose exit
# status a test does not look at: every report is also written to a file and counted), a fuzzer
# crash, timeout or out-of-memory, or a failed test. Safe to run again.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
soak_entries=10000000
[[ ${1:-} == --full ]] && soak_entries=100000000
fuzz_seconds=${FUZZ_SECONDS:-60}
jobs=$(nproc)

declare -a part_names part_seconds part_results
failed=0

# part NAME FUNCTION: runs one part, records its time and result.
part() {
  local name=$1 started=$SECONDS result=passed
  echo "==== reliability: $name"
  "$2" || result=FAILED
  part_names+=("$name")
  part_seconds+=($((SECONDS - started)))
  part_results+=("$result")
  [[ $result == passed ]] || failed=1
  echo "==== reliability: $name $result in $((SECONDS - started)) s"
}

# no_reports DIR: true when no sanitizer wrote a report file into DIR; shows the reports otherwise.
no_reports() {
  local reports
  reports=$(find "$1" -type f 2>/dev/null | sort)
  [[ -z $reports ]] && return 0
  echo "reliability: $(echo "$reports" | wc -l) sanitizer report(s):"
  for r in $reports; do
    echo "---- $r"
    head -40 "$r"
  done
  return 1
}

setup() {
  "$root/scripts/setup.sh" clang libclang-rt-14-dev llvm time || return 1
}

# Every process of the sanitizer runs: reports also go to files, and MPICH's hardware discovery
# leaves out its PCI plugin, whose library leaks a few bytes at MPI_Init (not ours to fix).
export HWLOC_COMPONENTS=-pci
export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer

asan() {
  local build=$root/build-asan flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
  mkdir -p "$build"
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    > "$build/configure.log" || { cat "$build/configure.log"; return 1; }
  # Both programs with all their tests (Ninja's per-folder targets); the tools around them are not
  # part of this stage.
  cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}" --target symmetrizer/all monitor/all || return 1
  local reports=$build/sanitizer-reports
  rm -rf "$reports" && mkdir -p "$reports"
  local status=0
  (
    export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:log_path=$reports/asan"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
    # The monitor's end-to-end runs sleep through a fixed start-up pause: run them side by side.
    ctest --test-dir "$build/monitor" --output-on-failure --parallel 8 --timeout 600 > "$build/monitor-tests.log" 2>&1 &
    monitor=$!
    ctest --test-dir "$build/symmetrizer" --output-on-failure --parallel "$jobs" --timeout 600 > "$build/symmetrizer-tests.log" 2>&1
    symmetrizer=$?
    wait $monitor
    monitor=$?
    grep -E "tests passed|Total Test time" "$build/symmetrizer-tests.log" | sed "s/^/asan symmetrizer: /"
    grep -E "tests passed|Total Test time" "$build/monitor-tests.log" | sed "s/^/asan monitor: /"
    ((symmetrizer == 0)) || { grep -A30 -E '\*\*\*Failed|Failure' "$build/symmetrizer-tests.log" | head -80; }
    ((monitor == 0)) || { grep -A30 -E '\*\*\*Failed|Failure' "$build/monitor-tests.log" | head -80; }
    ((symmetrizer == 0 && monitor == 0))
  ) || status=1
  no_reports "$reports" || status=1
  return $status
}

tsan() {
  local build=$root/build-tsan
  mkdir -p "$build"
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_MONITOR=OFF \
    -DCMAKE_C_FLAGS="-fsanitize=thread" -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" > "$build/configure.log" || { cat "$build/configure.log"; return 1; }
  cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}" --target symmetrizer_tests symmetrizer_fault_tests || return 1
  local reports=$build/sanitizer-reports status=0
  rm -rf "$reports" && mkdir -p "$reports"
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan"
  "$build/symmetrizer/tests/symmetrizer_tests" --gtest_brief=1 || status=1
  "$build/symmetrizer/tests/symmetrizer_fault_tests" --gtest_filter='Workers.*' --gtest_brief=1 || status=1
  unset TSAN_OPTIONS
  no_reports "$reports" || status=1
  return $status
}

fuzz() {
  local build=$root/build-fuzz
  mkdir -p "$build"
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_FUZZERS=ON \
    -DBUILD_TESTING=OFF > "$build/configure.log" || { cat "$build/configure.log"; return 1; }
  local targets=(scratch_reader task_list node_list process_table)
  local max_len=(16384 40000 4096 8192)
  cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}" --target "${targets[@]/#/fuzz_}" || return 1
  mkdir -p "$build/corpus" "$build/artifacts"
  # The targets run side by side, as many at a time as there are processors.
  local status=0 first i
  for ((first = 0; first < ${#targets[@]}; first += jobs)); do
    local pids=()
    for ((i = first; i < first + jobs && i < ${#targets[@]}; i++)); do
      local t=${targets[$i]}
      mkdir -p "$build/corpus/$t"
      ASAN_OPTIONS="detect_leaks=1:quarantine_size_mb=64" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
        "$build/fuzz/fuzz_$t" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -max_len="${max_len[$i]}" \
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" "$build/corpus/$t" "$root/fuzz/corpus/$t" \
        > "$build/$t.log" 2>&1 &
      pids+=($!)
    done
    for ((i = first; i < first + jobs && i < ${#targets[@]}; i++)); do
      local t=${targets[$i]} result=0 executions peak
      wait "${pids[$((i - first))]}" || result=$?
      executions=$(awk '/stat::number_of_executed_units/ { print $2 }' "$build/$t.log")
      peak=$(awk '/stat::peak_rss_mb/ { print $2 }' "$build/$t.log")
      printf 'fuzz: %-15s %9s executions in %s s (%s/s), peak %s MiB: %s\n' "$t" "${executions:-?}" "$fuzz_seconds" \
        "$((${executions:-0} / fuzz_seconds))" "${peak:-?}" "$( ((result == 0)) && echo clean || echo FAILED)"
      if ((result != 0)); then
        grep -E -A25 'ERROR|fuzz property failed|Test unit written' "$build/$t.log" | head -60
        status=1
      fi
    done
  done
  ((status == 0)) || echo "fuzz: crashing inputs are in $build/artifacts; add each to fuzz/corpus/<target>/ once fixed"
  return $status
}

load() {
  local build=$root/build-soak
  mkdir -p "$build"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOAK_TESTS=ON > "$build/configure.log" ||
    { cat "$build/configure.log"; return 1; }
  cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}" --target jobmonitor jobmonitor_soak_tests ZOL2_SYMMETRIZATION make_case ||
    return 1
  local status=0
  ctest --test-dir "$build/monitor" -L soak --output-on-failure --verbose --timeout 900 > "$build/load-tests.log" 2>&1 ||
    status=1
  grep -E '^[0-9]+: load:' "$build/load-tests.log" | sed 's/^[0-9]*: //'
  ((status == 0)) || grep -E -B2 -A20 'Failure|FAILED' "$build/load-tests.log" | head -60
  "$root/scripts/soak.sh" "$soak_entries" "$build" || status=1
  return $status
}

part setup setup
part asan asan
part tsan tsan
part fuzz fuzz
part load load

echo "==== reliability: summary"
for i in "${!part_names[@]}"; do
  printf '  %-6s %-7s %5d s\n' "${part_names[$i]}" "${part_results[$i]}" "${part_seconds[$i]}"
done
printf '  %-6s %-7s %5d s\n' total "$( ((failed == 0)) && echo passed || echo FAILED)" "$SECONDS"
exit $failed
