#!/usr/bin/python3
"""monplot_bench: how long monplot takes, and how much memory it holds, on series of real sizes.

Writes made-up series with tools/make_series.py into WORK_FOLDER: about 50,000 rows (10 nodes of
12 processes), about 500,000 rows (100 nodes of 12 for 6 hours at a sample a minute), and with
--week also a day (1.9 million rows) and a week of 100 nodes of 12 at a sample a minute (10,080
samples, 13 million rows, 2.3 GB), then times each MONPLOT given: reading alone (its read_series,
5 runs; 1 on the day and the week) and the whole command with the picture (3 runs; 1 on the day
and the week), after one warm-up each (none on the day and the week). Prints the medians in
seconds, wall clock and processor time, and the whole command's peak resident memory (the
largest of its runs, as GNU time, /usr/bin/time, measures it).

usage: monplot_bench.py [--week] WORK_FOLDER MONPLOT [MONPLOT ...]
"""

import importlib.machinery
import importlib.util
import os
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_series  # noqa: E402

SIZES = (("10 nodes of 12", dict(nodes=10, procs=12, samples=385), False),
         ("100 nodes of 12", dict(nodes=100, procs=12, samples=386), False))
LARGE = (("100 nodes of 12, a day", dict(nodes=100, procs=12, samples=1440), True),
         ("100 nodes of 12, a week", dict(nodes=100, procs=12, samples=10080), True))


def load(path, name):
    loader = importlib.machinery.SourceFileLoader(name, path)
    found = importlib.util.spec_from_loader(name, loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


def reading(module, series, runs=5, warm_up=True):
    """Medians of wall and processor seconds of read_series, after a warm-up."""
    if warm_up:
        module.read_series(series)
    walls, cpus = [], []
    for _ in range(runs):
        wall, cpu = time.perf_counter(), time.process_time()
        module.read_series(series)
        walls.append(time.perf_counter() - wall)
        cpus.append(time.process_time() - cpu)
    return statistics.median(walls), statistics.median(cpus)


def command(program, series, out, runs=3, warm_up=True):
    """Medians of wall and processor seconds of the whole command, after a warm-up, and the
    largest peak resident memory of its runs in KiB. The peak is GNU time's (/usr/bin/time) figure
    of the command alone: a child forked from this process would count this process's memory."""
    if warm_up:
        subprocess.run([program, series, "-o", out], check=True, capture_output=True)
    walls, cpus, peaks = [], [], []
    peak_file = out + ".peak"
    for _ in range(runs):
        wall = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-f", "%M %U %S", "-o", peak_file, program, series, "-o", out], check=True,
                       capture_output=True)
        walls.append(time.perf_counter() - wall)
        with open(peak_file, encoding="utf-8") as f:
            peak, user, system = f.read().split()[-3:]
        cpus.append(float(user) + float(system))
        peaks.append(int(peak))
    os.remove(peak_file)
    return statistics.median(walls), statistics.median(cpus), max(peaks)


def main(argv):
    week = "--week" in argv
    argv = [a for a in argv if a != "--week"]
    if len(argv) < 2:
        sys.exit(__doc__)
    work, programs = argv[0], argv[1:]
    os.makedirs(work, exist_ok=True)
    print("| series | rows | file, MB | monplot | reading: wall s (cpu s) | whole command: wall s (cpu s) "
          "| whole command: peak memory, MB |")
    print("|---|---|---|---|---|---|---|")
    for label, arguments, large in SIZES + (LARGE if week else ()):
        series = os.path.join(work, label.replace(" ", "_").replace(",", "") + ".csv")
        rows = make_series.write_series(series, **arguments)
        size = os.path.getsize(series) / 1e6
        for i, program in enumerate(programs):
            module = load(program, f"monplot_{i}")
            read_wall, read_cpu = reading(module, series, runs=1 if large else 5, warm_up=not large)
            draw_wall, draw_cpu, peak = command(program, series, os.path.join(work, f"bench_{i}.png"),
                                                runs=1 if large else 3, warm_up=not large)
            print(f"| {label} | {rows:,} | {size:,.0f} | {program} | {read_wall:.2f} ({read_cpu:.2f}) | "
                  f"{draw_wall:.2f} ({draw_cpu:.2f}) | {peak / 1024:,.0f} |", flush=True)
        if large:
            os.remove(series)


if __name__ == "__main__":
    main(sys.argv[1:])
