#!/usr/bin/env bash
# ZOL2_SYMMETRIZATION_MPI beside ZOL2_SYMMETRIZATION on a random case of 2x10^7 entries (10^6 rows
# of about 20 entries, 8 files): wall time, the program's own time line, and the largest peak
# resident memory of any rank, for 1, 2 and 4 ranks, each the median of a few runs; then the values
# and factors each rank exchanges per iteration. The single process and 1 rank run 2 workers, 2 and
# 4 ranks 1 worker each: 4 ranks oversubscribe a 2-core machine.
#
#   bench/distributed_run.sh [work_folder [runs]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/zol2-distributed-bench}
runs=${2:-3}
"$root/scripts/setup.sh"
if ! dpkg-query -W -f='${Status}' time 2>/dev/null | grep -q "install ok installed"; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends time >/dev/null
fi
"$root/scripts/build.sh" "$root/build" >/dev/null
bin=$root/build
mkdir -p "$work"
prefix=$work/random
[ -e "${prefix}_rcp_7.scratch" ] || "$bin/tools/vfgen/vfgen" random --prefix "$prefix" --rows 1000000 --per-row 20 \
  --locality random --seed 1 --files 8 --perturbation 0.02 2>/dev/null
mpiexec=${MPIEXEC:-/usr/bin/mpiexec.mpich}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# run LABEL RANKS WORKERS: prints the medians of wall seconds, time line seconds and the largest
# per-rank peak MiB (RANKS 0: the single-process program).
run() {
  local label=$1 ranks=$2 workers=$3 walls=() times=() peaks=()
  for ((r = 0; r < runs; r++)); do
    rm -f "$prefix"_sym*.scratch "$work"/peak_*
    local start end
    start=$(date +%s.%N)
    if [ "$ranks" = 0 ]; then
      /usr/bin/time -f "%M" -o "$work/peak_0" "$bin/symmetrizer/ZOL2_SYMMETRIZATION" "$prefix" 8 "$workers" 0 > "$work/out.txt"
    else
      "$mpiexec" -n "$ranks" /bin/sh -c \
        '/usr/bin/time -f "%M" -o "$0/peak_${PMI_RANK:-$OMPI_COMM_WORLD_RANK}" "$@"' "$work" \
        "$bin/symmetrizer/distributed/ZOL2_SYMMETRIZATION_MPI" "$prefix" 8 "$workers" 0 > "$work/out.txt"
    fi
    end=$(date +%s.%N)
    walls+=("$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
    times+=("$(awk '/Symmetrization Time/ { print $NF }' "$work/out.txt")")
    peaks+=("$(cat "$work"/peak_* | sort -n | tail -1)")
  done
  printf '%-44s wall %6.2f s   time line %6.2f s   peak per rank %6.0f MiB\n' "$label" \
    "$(printf '%s\n' "${walls[@]}" | median)" "$(printf '%s\n' "${times[@]}" | median)" \
    "$(printf '%s\n' "${peaks[@]}" | median | awk '{ print $1 / 1024 }')"
}

echo "random case, 8 files, medians of $runs runs"
run "ZOL2_SYMMETRIZATION, 2 workers" 0 2
run "ZOL2_SYMMETRIZATION_MPI, 1 rank, 2 workers" 1 2
run "ZOL2_SYMMETRIZATION_MPI, 2 ranks, 1 worker each" 2 1
run "ZOL2_SYMMETRIZATION_MPI, 4 ranks, 1 worker each" 4 1
for k in 2 4; do
  rm -f "$prefix"_sym*.scratch
  ZOL2_SYMMETRIZATION_MPI_SIZES=1 "$mpiexec" -n "$k" "$bin/symmetrizer/distributed/ZOL2_SYMMETRIZATION_MPI" \
    "$prefix" 8 1 0 2>&1 >/dev/null | sed 's/^ZOL2_SYMMETRIZATION_MPI: /  /'
done
rm -f "$prefix"_sym*.scratch "$work"/peak_* "$work/out.txt"
