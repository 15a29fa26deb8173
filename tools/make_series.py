#!/usr/bin/python3
"""make_series: writes a jobmonitor series of a made-up run, for monplot's tests and its benchmark.

The rows follow the series file's layout: per sample each node's processes, then the node, then
the cluster. The solver runs from the first sample to the one before the last; the last sample
lists no solver process, as at a real run's end. Every process keeps its expected cores busy at
about 90 %, less on the last node, and every tenth sample is a checkpoint: the processes write
and their cores busy dip. The node of rank 1 (when there is one) has no listing in samples 5 and
6, which monplot shows grey.

usage: make_series.py OUT.csv [--nodes N] [--procs P] [--samples S] [--start 2025-06-01T12:00:05]
                      [--interval SECONDS] [--old-columns] [--slurm-job ID] [--torn]
"""

import argparse
import datetime
import random

BASE_COLUMNS = ["time_utc", "sample", "level", "node", "rank", "pid", "role", "image_name", "processes",
                "cpu_seconds", "cpu_delta_seconds", "interval_seconds", "cores_busy", "expected_cores", "memory_kib"]
NEW_COLUMNS = ["precise_cpu_seconds", "precise_cores_busy", "read_bytes", "write_bytes", "threads"]


def figure(value):
    """A figure as the monitor writes it: the shortest text that reads back as the same number."""
    return repr(float(value)) if value != int(value) else str(int(value))


def write_series(path, nodes=2, procs=3, samples=20, start="2025-06-01T12:00:05", interval=60, new_columns=True,
                 slurm_job=None, torn=False, cores_per_proc=6, seed=1):
    """Writes the series to path; returns the number of rows below the header."""
    rng = random.Random(seed)
    header = BASE_COLUMNS + (NEW_COLUMNS if new_columns else []) + (["slurm_job_id"] if slurm_job else [])
    t0 = datetime.datetime.fromisoformat(start)
    names = [f"10.0.{r // 250}.{r % 250 + 1}" for r in range(nodes)]
    cpu = {}      # (rank, k) -> precise CPU seconds so far
    written = {}  # (rank, k) -> bytes written so far
    rows = 0
    lines = [",".join(header)]

    def row(values):
        extra = [slurm_job] if slurm_job else []
        lines.append(",".join(values[:len(BASE_COLUMNS) + (len(NEW_COLUMNS) if new_columns else 0)] + extra))

    for s in range(1, samples + 1):
        stamp = (t0 + datetime.timedelta(seconds=(s - 1) * interval)).strftime("%Y-%m-%dT%H:%M:%SZ")
        running = s < samples
        checkpoint = s % 10 == 0
        active = 0
        cluster = [0.0] * 8  # cpu, delta, busy, memory, precise cpu, precise busy, read, write
        cluster_interval = 0
        for r, name in enumerate(names):
            expected = procs * cores_per_proc
            if r == 1 and s in (5, 6):
                row([stamp, str(s), "node", name, str(r)] + [""] * 8 + [str(expected), ""] + [""] * 5)
                continue
            if not running:
                row([stamp, str(s), "node", name, str(r), "", "", "", "0"] + [""] * 4 + [str(expected), ""]
                    + [""] * 5)
                continue
            active += 1
            st = interval if s > 1 else 0
            node = [0.0] * 8
            for k in range(procs):
                duty = (0.3 if checkpoint else 0.9) - (0.25 if r == nodes - 1 and nodes > 1 else 0.0)
                duty = max(0.0, duty + rng.uniform(-0.05, 0.05))
                delta = cores_per_proc * duty * st
                cpu[r, k] = cpu.get((r, k), 1000.0) + delta
                written[r, k] = written.get((r, k), 0) + (2 << 30 if checkpoint else rng.randrange(1 << 20))
                precise = round(cpu[r, k], 2)
                whole = int(precise)
                busy = delta / st if st else 0.0
                memory = 1_500_000 + 150_000 * (r % 7) + 500 * s
                values = [stamp, str(s), "process", name, str(r), str(10000 * r + k + 100), "ZOL2_WORKER", "ZOL2.exe",
                          "", str(whole), figure(round(delta)), figure(st), figure(round(delta) / st if st else 0),
                          str(cores_per_proc), str(memory), figure(precise), figure(busy), str(1 << 20),
                          str(written[r, k]), "17"]
                row(values)
                for i, v in enumerate((whole, round(delta), round(delta) / st if st else 0, memory, precise, busy,
                                       1 << 20, written[r, k])):
                    node[i] += v
            cluster_interval = st
            row([stamp, str(s), "node", name, str(r), "", "", "", str(procs), figure(node[0]), figure(node[1]), figure(st),
                 figure(node[2]), str(expected), figure(node[3]), figure(node[4]), figure(node[5]), figure(node[6]),
                 figure(node[7]), str(17 * procs)])
            cluster = [a + b for a, b in zip(cluster, node)]
        total = active * procs * cores_per_proc
        if active:
            row([stamp, str(s), "cluster", "", "", "", "", "", str(active * procs), figure(cluster[0]),
                 figure(cluster[1]), figure(cluster_interval), figure(cluster[2]), str(total), figure(cluster[3]),
                 figure(cluster[4]), figure(cluster[5]), figure(cluster[6]), figure(cluster[7]), str(17 * active * procs)])
        else:
            row([stamp, str(s), "cluster", "", "", "", "", "", "0", "", "", "", "", "0", ""] + [""] * 5)
        rows = len(lines) - 1
    text = "\n".join(lines) + "\n"
    if torn:
        text = text[:-len(lines[-1]) // 2 - 1]  # a disk that filled up in the middle of the last row
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--nodes", type=int, default=2)
    parser.add_argument("--procs", type=int, default=3)
    parser.add_argument("--samples", type=int, default=20)
    parser.add_argument("--start", default="2025-06-01T12:00:05")
    parser.add_argument("--interval", type=int, default=60)
    parser.add_argument("--old-columns", action="store_true", help="the header without the columns of CPU time "
                        "from the kernel, I/O and threads")
    parser.add_argument("--slurm-job")
    parser.add_argument("--torn", action="store_true", help="cut the last row in half")
    args = parser.parse_args()
    rows = write_series(args.out, args.nodes, args.procs, args.samples, args.start, args.interval,
                        not args.old_columns, args.slurm_job, args.torn)
    print(f"{args.out}: {rows} rows")


if __name__ == "__main__":
    main()
