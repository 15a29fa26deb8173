#!/usr/bin/python3
"""monplot_bench: how long monplot takes to read and to draw series of real sizes.

Writes two made-up series with tools/make_series.py into WORK_FOLDER, about 50,000 rows (10 nodes
of 12 processes) and about 500,000 rows (100 nodes of 12), then times each MONPLOT given: reading
alone (its read_series, 5 runs) and the whole command with the picture (3 runs), after one
warm-up each. Prints the medians in seconds, wall clock and processor time of the process.

usage: monplot_bench.py WORK_FOLDER MONPLOT [MONPLOT ...]
"""

import importlib.machinery
import importlib.util
import os
import resource
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_series  # noqa: E402

SIZES = (("10 nodes of 12", dict(nodes=10, procs=12, samples=385)),
         ("100 nodes of 12", dict(nodes=100, procs=12, samples=386)))


def load(path, name):
    loader = importlib.machinery.SourceFileLoader(name, path)
    found = importlib.util.spec_from_loader(name, loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


def reading(module, series, runs=5):
    """Medians of wall and processor seconds of read_series, after a warm-up."""
    module.read_series(series)
    walls, cpus = [], []
    for _ in range(runs):
        wall, cpu = time.perf_counter(), time.process_time()
        module.read_series(series)
        walls.append(time.perf_counter() - wall)
        cpus.append(time.process_time() - cpu)
    return statistics.median(walls), statistics.median(cpus)


def command(program, series, out, runs=3):
    """Medians of wall and processor seconds of the whole command, after a warm-up."""
    subprocess.run([program, series, "-o", out], check=True, capture_output=True)
    walls, cpus = [], []
    for _ in range(runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        wall = time.perf_counter()
        subprocess.run([program, series, "-o", out], check=True, capture_output=True)
        walls.append(time.perf_counter() - wall)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpus.append(after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
    return statistics.median(walls), statistics.median(cpus)


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    work, programs = argv[0], argv[1:]
    os.makedirs(work, exist_ok=True)
    print("| series | rows | monplot | reading: wall s (cpu s) | whole command: wall s (cpu s) |")
    print("|---|---|---|---|---|")
    for label, arguments in SIZES:
        series = os.path.join(work, label.replace(" ", "_") + ".csv")
        rows = make_series.write_series(series, **arguments)
        for i, program in enumerate(programs):
            module = load(program, f"monplot_{i}")
            read_wall, read_cpu = reading(module, series)
            draw_wall, draw_cpu = command(program, series, os.path.join(work, f"bench_{i}.png"))
            print(f"| {label} | {rows:,} | {program} | {read_wall:.2f} ({read_cpu:.2f}) | "
                  f"{draw_wall:.2f} ({draw_cpu:.2f}) |", flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
