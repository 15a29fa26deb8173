#!/usr/bin/env bash
# ZOL2_SYMMETRIZATION_MPI under the real Slurm of tests/slurm/lab.sh: srun on two of the simulated
# nodes with the MPICH build (pmi2) and the Open MPI build (pmix), each against the single-process
# program on the same case (files, marker and console text byte for byte, times masked); and the
# wrong --mpi, which every task refuses before it writes anything.
#
#   tests/slurm/symmetrizer_cases.sh <work folder> <MPICH build> <Open MPI build>
#
# The MPICH build must hold ZOL2_SYMMETRIZATION and tools/make_case. Prints one line per failure
# and ends with status 1 when any case failed.
set -uo pipefail
work=$1
mpich_build=$2
openmpi_build=$3
source "$work/lab/env"
cases=$work/symmetrizer
rm -rf "$cases"
mkdir -p "$cases/reference"
failures=0
fail() {
  echo "FAIL symmetrizer $1: $2"
  failures=$((failures + 1))
}

# The console with its times masked, as the program's own tests compare it.
masked() {
  sed -E 's/Symmetrization Time = [0-9]+\.[0-9]{6}/Symmetrization Time = T/; s/ [0-9]+\.[0-9]{6} s$/ T s/' "$1"
}

# A banded case of 3,000 rows in 4 files, and the single-process program's answer.
"$mpich_build/tools/make_case" "$cases/reference/case" 3000 40 4 7 0.01 > /dev/null ||
  { echo "FAIL symmetrizer: make_case"; exit 1; }
for name in srun-mpich srun-openmpi wrong-mpi; do
  mkdir -p "$cases/$name"
  cp "$cases"/reference/case* "$cases/$name/"
done
inputs=$(ls "$cases/wrong-mpi")
# Every run names its case by the same relative prefix, so that the consoles compare as they stand.
(cd "$cases/reference" && "$mpich_build/symmetrizer/ZOL2_SYMMETRIZATION" case 4 1 0 > "$cases/reference.console") ||
  fail reference "ZOL2_SYMMETRIZATION ended with status $?"

# Runs case $1 with program $2 and PMI $3 on both nodes, one rank each; prints srun's status.
run() {
  (cd "$cases/$1" && srun --immediate=120 -t 2 -N2 -n2 --ntasks-per-node=1 --mpi="$3" "$2" case 4 1 0 \
    > "$cases/$1.console" 2> "$cases/$1.errors")
  echo $?
}
mpich_status=$(run srun-mpich "$mpich_build/symmetrizer/distributed/ZOL2_SYMMETRIZATION_MPI" pmi2)
openmpi_status=$(run srun-openmpi "$openmpi_build/symmetrizer/distributed/ZOL2_SYMMETRIZATION_MPI" pmix)
wrong_status=$(run wrong-mpi "$mpich_build/symmetrizer/distributed/ZOL2_SYMMETRIZATION_MPI" none)

for name in srun-mpich srun-openmpi; do
  status=$mpich_status
  [[ $name == srun-openmpi ]] && status=$openmpi_status
  [[ $status == 0 ]] || { fail "$name" "srun ended with status $status: $(head -5 "$cases/$name.errors")"; continue; }
  diff -r "$cases/reference" "$cases/$name" > "$cases/$name.diff" || fail "$name" "files differ: $(head -3 "$cases/$name.diff")"
  diff <(masked "$cases/reference.console") <(masked "$cases/$name.console") > /dev/null ||
    fail "$name" "console differs from the single-process program's"
done

# The wrong PMI: refused by every task, nothing written beside the inputs.
[[ $wrong_status != 0 ]] || fail wrong-mpi "srun ended with status 0"
grep -q -- "--mpi=pmi2" "$cases/wrong-mpi.errors" || fail wrong-mpi "no message naming the fix"
[[ $(ls "$cases/wrong-mpi") == "$inputs" ]] || fail wrong-mpi "files were written: $(ls "$cases/wrong-mpi" | tr '\n' ' ')"
if ((failures == 0)); then
  echo "ZOL2_SYMMETRIZATION_MPI under Slurm: every case passed"
else
  exit 1
fi
