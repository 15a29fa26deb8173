#!/usr/bin/python3
"""make_series: writes a jobmonitor series of a made-up run, for monplot's tests and its benchmark.

The rows follow the series file's layout: per sample each node's processes, then the node, then
the cluster. The solver runs from the first sample to the one before the last; the last sample
lists no solver process, as at a real run's end. Every process keeps its expected cores busy at
about 90 %, less on the last node, and every tenth sample is a checkpoint: the processes write
and their cores busy dip. The node of rank 1 (when there is one) has no listing in samples 5 and
6, which monplot shows grey. The file is written sample by sample, so a week of 100 nodes needs
no more memory than a minute.

Optional cases: samples lost from the file (their rows missing, as when the disk was full), nodes
idle all run, a sample in which one node idles, I/O that cannot be read (empty in the process
rows; the node and cluster rows empty, or 0 as older monitors wrote), cluster rows without a
figure (as older monitors wrote when the node carrying the cluster factor was in its first
sample), the later columns (cores_waiting, node_memory_kib, monitor_cpu_seconds,
monitor_memory_kib) and a summary file beside the series with the job's efficiency.

usage: make_series.py OUT.csv [--nodes N] [--procs P] [--samples S] [--start 2025-06-01T12:00:05]
                      [--interval SECONDS] [--old-columns] [--later-columns] [--slurm-job ID]
                      [--torn] [--lost K,K..] [--idle RANK,RANK..] [--io readable|empty|zero]
                      [--summary]
"""

import argparse
import datetime
import json
import os
import random

BASE_COLUMNS = ["time_utc", "sample", "level", "node", "rank", "pid", "role", "image_name", "processes",
                "cpu_seconds", "cpu_delta_seconds", "interval_seconds", "cores_busy", "expected_cores", "memory_kib"]
NEW_COLUMNS = ["precise_cpu_seconds", "precise_cores_busy", "read_bytes", "write_bytes", "threads"]
LATER_COLUMNS = ["cores_waiting", "node_memory_kib", "monitor_cpu_seconds", "monitor_memory_kib"]
NODE_MEMORY_KIB = 263_824_144  # MemTotal of a node of 256 GiB


def figure(value):
    """A figure as the monitor writes it: the shortest text that reads back as the same number."""
    return repr(float(value)) if value != int(value) else str(int(value))


def write_series(path, nodes=2, procs=3, samples=20, start="2025-06-01T12:00:05", interval=60, new_columns=True,
                 slurm_job=None, torn=False, cores_per_proc=6, seed=1, lost=(), idle=(), idle_samples=None,
                 io="readable", no_cluster_figure=(), later_columns=False, summary=False, ended_by="solver_ended"):
    """Writes the series to path; returns the number of rows below the header.

    lost: sample numbers whose rows are left out; idle: ranks whose processes keep no core busy
    all run; idle_samples: {rank: sample numbers} in which that node's processes keep no core busy;
    io: "readable", "empty" (unreadable: empty everywhere) or "zero" (unreadable: empty in the
    process rows, 0 in the node and cluster rows); no_cluster_figure: sample numbers whose cluster
    row has interval 0 and no figure; later_columns: the columns of later monitors; summary:
    writes <stem>.json beside the series with the job's efficiency and ended_by."""
    rng = random.Random(seed)
    columns = BASE_COLUMNS + (NEW_COLUMNS if new_columns else [])
    header = columns + (LATER_COLUMNS if later_columns else []) + (["slurm_job_id"] if slurm_job else [])
    t0 = datetime.datetime.fromisoformat(start)
    names = [f"10.0.{r // 250}.{r % 250 + 1}" for r in range(nodes)]
    lost, idle, no_cluster_figure = set(lost), set(idle), set(no_cluster_figure)
    idle_samples = idle_samples or {}
    cpu = {}      # (rank, k) -> precise CPU seconds so far
    written = {}  # (rank, k) -> bytes written so far
    rows = 0
    # The job's efficiency over the cluster rows written, in sample order.
    busy_core_seconds = expected_core_seconds = seconds = 0.0
    solver_samples = 0
    out = open(path, "w", encoding="utf-8", newline="")
    out.write(",".join(header) + "\n")
    last_line = ""

    def row(values, later=("", "", "", "")):
        nonlocal rows, last_line
        if s in lost:
            return
        extra = (list(later) if later_columns else []) + ([slurm_job] if slurm_job else [])
        last_line = ",".join(values[:len(columns)] + extra) + "\n"
        lines.append(last_line)
        rows += 1

    for s in range(1, samples + 1):
        lines = []
        stamp = (t0 + datetime.timedelta(seconds=(s - 1) * interval)).strftime("%Y-%m-%dT%H:%M:%SZ")
        running = s < samples
        checkpoint = s % 10 == 0
        active = 0
        cluster = [0.0] * 8  # cpu, delta, busy, memory, precise cpu, precise busy, read, write
        cluster_interval = 0
        for r, name in enumerate(names):
            expected = procs * cores_per_proc
            if r == 1 and s in (5, 6):
                row([stamp, str(s), "node", name, str(r)] + [""] * 8 + [str(expected), ""] + [""] * 5,
                    ["", str(NODE_MEMORY_KIB), "", ""])
                continue
            if not running:
                row([stamp, str(s), "node", name, str(r), "", "", "", "0"] + [""] * 4 + [str(expected), ""]
                    + [""] * 5, ["", str(NODE_MEMORY_KIB), "1.5", "5200"])
                continue
            active += 1
            st = interval if s > 1 else 0
            node = [0.0] * 8
            waiting = 0.0
            for k in range(procs):
                if r in idle or s in idle_samples.get(r, ()):
                    duty = 0.002
                else:
                    duty = (0.3 if checkpoint else 0.9) - (0.25 if r == nodes - 1 and nodes > 1 else 0.0)
                    duty = max(0.0, duty + rng.uniform(-0.05, 0.05))
                delta = cores_per_proc * duty * st
                cpu[r, k] = cpu.get((r, k), 1000.0) + delta
                written[r, k] = written.get((r, k), 0) + (2 << 30 if checkpoint else rng.randrange(1 << 20))
                precise = round(cpu[r, k], 2)
                whole = int(precise)
                busy = delta / st if st else 0.0
                memory = 1_500_000 + 150_000 * (r % 7) + 500 * s
                read_text, write_text = (str(1 << 20), str(written[r, k])) if io == "readable" else ("", "")
                wait = round(0.01 * k, 3) if st else None
                values = [stamp, str(s), "process", name, str(r), str(10000 * r + k + 100), "ZOL2_WORKER", "ZOL2.exe",
                          "", str(whole), figure(round(delta)), figure(st), figure(round(delta) / st if st else 0),
                          str(cores_per_proc), str(memory), figure(precise), figure(busy), read_text,
                          write_text, "17"]
                row(values, ["" if wait is None else figure(wait), "", "", ""])
                if wait is not None:
                    waiting += wait
                for i, v in enumerate((whole, round(delta), round(delta) / st if st else 0, memory, precise, busy,
                                       1 << 20, written[r, k])):
                    node[i] += v
            cluster_interval = st
            node_io = [figure(node[6]), figure(node[7])] if io == "readable" else ["0", "0"] if io == "zero" \
                else ["", ""]
            row([stamp, str(s), "node", name, str(r), "", "", "", str(procs), figure(node[0]), figure(node[1]),
                 figure(st), figure(node[2]), str(expected), figure(node[3]), figure(node[4]), figure(node[5])]
                + node_io + [str(17 * procs)],
                [figure(waiting) if st else "", str(NODE_MEMORY_KIB), figure(0.01 * s), "5200"])
            cluster = [a + b for a, b in zip(cluster, node)]
        total = active * procs * cores_per_proc
        if active and s in no_cluster_figure:
            row([stamp, str(s), "cluster", "", "", "", "", "", str(active * procs), figure(cluster[0]),
                 "0", "0", "0", str(total), figure(cluster[3]), figure(cluster[4]), "", "", "",
                 str(17 * active * procs)], ["", str(NODE_MEMORY_KIB * nodes), "", ""])
        elif active:
            cluster_io = [figure(cluster[6]), figure(cluster[7])] if io == "readable" else ["0", "0"] \
                if io == "zero" else ["", ""]
            row([stamp, str(s), "cluster", "", "", "", "", "", str(active * procs), figure(cluster[0]),
                 figure(cluster[1]), figure(cluster_interval), figure(cluster[2]), str(total), figure(cluster[3]),
                 figure(cluster[4]), figure(cluster[5])] + cluster_io + [str(17 * active * procs)],
                ["", str(NODE_MEMORY_KIB * nodes), figure(0.01 * s * nodes), str(5200 * nodes)])
            if cluster_interval > 0 and new_columns and s not in lost:
                # The precise figure as it reads back from the file, as a reader of the file sums it.
                precise_busy = float(figure(cluster[5]))
                busy_core_seconds += precise_busy * cluster_interval
                expected_core_seconds += total * cluster_interval
                seconds += cluster_interval
                solver_samples += 1
        else:
            row([stamp, str(s), "cluster", "", "", "", "", "", "0", "", "", "", "", "0", ""] + [""] * 5,
                ["", str(NODE_MEMORY_KIB * nodes), "", ""])
        if torn and s == samples:
            last = last_line[:-1]
            lines[-1] = last[:len(last) - (len(last) + 1) // 2]  # the disk filled up in the middle of the last row
        out.write("".join(lines))
    out.close()
    if summary:
        known = solver_samples > 0
        efficiency = {"samples": solver_samples,
                      "seconds": seconds if known else None,
                      "cores_busy": busy_core_seconds / seconds if known else None,
                      "expected_cores": expected_core_seconds / seconds if known else None,
                      "percent": 100.0 * busy_core_seconds / expected_core_seconds if known else None}
        with open(os.path.splitext(path)[0] + ".json", "w", encoding="utf-8") as f:
            json.dump({"start_utc": t0.strftime("%Y-%m-%dT%H:%M:%SZ"), "samples": samples, "ended_by": ended_by,
                       "efficiency": efficiency, "cluster": {"efficiency": efficiency}}, f, indent=2)
            f.write("\n")
    return rows


def numbers(text):
    """A comma-separated list of whole numbers."""
    return [int(v) for v in text.split(",") if v]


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
    parser.add_argument("--later-columns", action="store_true", help="with cores_waiting, node_memory_kib, "
                        "monitor_cpu_seconds and monitor_memory_kib")
    parser.add_argument("--slurm-job")
    parser.add_argument("--torn", action="store_true", help="cut the last row in half")
    parser.add_argument("--lost", type=numbers, default=[], help="samples left out of the file")
    parser.add_argument("--idle", type=numbers, default=[], help="ranks whose processes idle all run")
    parser.add_argument("--io", choices=("readable", "empty", "zero"), default="readable")
    parser.add_argument("--summary", action="store_true", help="write <stem>.json with the job's efficiency")
    args = parser.parse_args()
    rows = write_series(args.out, args.nodes, args.procs, args.samples, args.start, args.interval,
                        not args.old_columns, args.slurm_job, args.torn, lost=args.lost, idle=args.idle, io=args.io,
                        later_columns=args.later_columns, summary=args.summary)
    print(f"{args.out}: {rows} rows")


if __name__ == "__main__":
    main()
