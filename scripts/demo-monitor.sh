#!/usr/bin/env bash
# Installs what it needs, builds, and runs jobmonitor for about a minute on three nodes of this
# machine against process tables that this script generates and changes as it goes: a solver whose
# load ramps up, dips on one node while it writes results, and ends on one node before the others.
# The run leaves its log, series, summary and metrics files in demo-monitor-run/, and monplot draws
# the series. Nothing of the machine's own processes is touched or read.
#
#   scripts/demo-monitor.sh [build_folder [run_folder]]   (defaults build-monitor-demo/ and demo-monitor-run/)
#
# Only jobmonitor is built. A build folder given that is configured already is used as it stands
# (its build type and options kept); the default one is configured for the monitor alone. Only what
# this needs is installed: the compiler, CMake, Ninja, MPICH and, for monplot, python3-matplotlib;
# none of the test tools and services (Slurm, munge, Prometheus) that scripts/test.sh installs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-monitor-demo}
run=${2:-$root/demo-monitor-run}
"$root/scripts/setup.sh" --for monitor-demo
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_SYMMETRIZER=OFF \
    -DBUILD_SYMMETRIZER_MPI=OFF -DBUILD_TESTING=OFF \
    -DMPI_CXX_COMPILER=/usr/bin/mpicxx.mpich -DMPIEXEC_EXECUTABLE=/usr/bin/mpiexec.mpich
fi
cmake --build "$build" --target jobmonitor --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
program="$build/monitor/jobmonitor"
mpiexec=$(sed -n 's/^MPIEXEC_EXECUTABLE:FILEPATH=//p' "$build/CMakeCache.txt")
rm -rf "$run"
mkdir -p "$run/data" "$run/temp"
chmod 700 "$run/temp"
nodes=(10.0.0.1 10.0.0.2 10.0.0.3)
# Four processes on the first node (two AS_WORKERs and two ZOL2_WORKERs), two on the others.
printf '%s 4\n' "${nodes[@]}" > "$run/data/nodes.txt"

# The generated process tables: one folder per node with the layout of /proc, rewritten four
# times a second. A ZOL2_WORKER keeps about `load` of its 4 cores busy, an AS_WORKER a third of one.
/usr/bin/python3 - "$run" <<'EOF' &
import os, sys, time
run = sys.argv[1]
tick = os.sysconf("SC_CLK_TCK")
start = time.monotonic()
# pid -> [node, argv0, role load factor, cpu seconds, resident KiB]
procs = {1101: [0, "ZOL2.exe", 0.3, 50.0, 300000], 1102: [0, "ZOL2.exe", 0.3, 50.0, 310000],
         1103: [0, "ZOL2.exe", 4.0, 900.0, 2400000], 1104: [0, "ZOL2.exe", 4.0, 900.0, 2300000],
         2101: [1, "ZOL2.exe", 4.0, 900.0, 2200000], 2102: [1, "ZOL2.exe", 4.0, 900.0, 2250000],
         3101: [2, "ZOL2.exe", 4.0, 900.0, 2100000], 3102: [2, "ZOL2.exe", 4.0, 900.0, 2150000]}

def load(node, t):
    """Share of its cores a worker keeps busy t seconds after the launch."""
    if t < 20: return 0.2                       # start-up: the monitor pauses, the solver reads its case
    if t < 32: return 0.2 + 0.75 * (t - 20) / 12  # ramp-up
    if node == 2 and 40 <= t < 48: return 0.25   # node 3 writes its results: its cores wait
    return 0.95

def write(path, text):
    with open(path + ".new", "w") as f: f.write(text)
    os.replace(path + ".new", path)

last = start
while True:
    now = time.monotonic()
    t, dt = now - start, now - last
    last = now
    if t > 72: break
    for pid, p in list(procs.items()):
        node = p[0]
        folder = f"{run}/node{node}/{pid}"
        if (node == 1 and t > 56) or t > 64:     # node 2's share of the solver ends first
            for name in ("cmdline", "stat", "status"):
                if os.path.exists(f"{folder}/{name}"): os.remove(f"{folder}/{name}")
            if os.path.isdir(folder): os.rmdir(folder)
            del procs[pid]
            continue
        p[3] += p[2] * load(node, t) * dt
        p[4] += int(800 * dt) if t > 20 else 0  # memory grows while the solver runs
        os.makedirs(folder, exist_ok=True)
        write(f"{folder}/cmdline", f"C:\\Program Files\\Corvane\\ZOL 2018\\{p[1]}\0-batch\0")
        write(f"{folder}/stat", f"{pid} ({p[1]}) R 1 {pid} {pid} 0 -1 4194560 100 0 0 0 {int(p[3] * tick)} 0 0 0 "
                                 "20 0 1 0 1000 1000000 250\n")
        write(f"{folder}/status", f"Name:\t{p[1]}\nUid:\t0\t0\t0\t0\nVmRSS:\t{p[4]} kB\n")
    if not procs: break
    time.sleep(0.25)
EOF
generator=$!
trap 'kill "$generator" 2>/dev/null || true' EXIT
for i in 0 1 2; do mkdir -p "$run/node$i" "$run/metrics$i"; done

# One rank per node, each with its own process table and metrics folder.
contexts=()
for i in 0 1 2; do
  ((i > 0)) && contexts+=(:)
  if "$mpiexec" --version 2>&1 | grep -q "Open MPI"; then
    contexts+=(-n 1 -x "JOBMONITOR_PROC_ROOT=$run/node$i" -x "JOBMONITOR_TEXTFILE_DIR=$run/metrics$i"
      -x "JOBMONITOR_DATA_DIR=$run/data" -x "JOBMONITOR_TEMP_DIR=$run/temp" "$program" 2 2 4)
  else
    contexts+=(-n 1 -env JOBMONITOR_PROC_ROOT "$run/node$i" -env JOBMONITOR_TEXTFILE_DIR "$run/metrics$i"
      -env JOBMONITOR_DATA_DIR "$run/data" -env JOBMONITOR_TEMP_DIR "$run/temp" "$program" 2 2 4)
  fi
done
launcher_options=()
if "$mpiexec" --version 2>&1 | grep -q "Open MPI"; then
  launcher_options=(--oversubscribe)
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
fi

echo "== jobmonitor on three nodes, a sample every 2 s (about a minute; the first 20 s are its start-up pause)"
"$mpiexec" "${launcher_options[@]}" "${contexts[@]}" | cut -c1-160 &
monitor=$!
# The live metrics file of the first node, 36 s in, while the solver runs.
sleep 36
echo
echo "== Live metrics of the first node during the run ($run/metrics0/jobmonitor.prom):"
grep -v '^#' "$run/metrics0/jobmonitor.prom" | cut -c1-160 || true
echo
wait "$monitor" || true
wait "$generator" || true

series=$(ls "$run"/data/zol2_monitor_*.csv)
summary=${series%.csv}.json
echo
echo "== Series $series: $(($(wc -l < "$series") - 1)) rows, $(wc -c < "$series") bytes"
echo "== Summary $summary:"
cat "$summary"
echo
echo "== Metrics file of the first node after the run ($run/metrics0/jobmonitor.prom):"
grep -v '^#' "$run/metrics0/jobmonitor.prom"
echo
echo "== Plot"
"$root/tools/monplot" "$series" -o "$run/monitor.png"
echo "The log, series, summary and plot of the run are in $run"
