#!/usr/bin/env python3
"""Checks a jobmonitor run's figures against the truth of a Slurm lab case.

    check_figures.py <data folder> <node>=<expected cores>[:<processes>] ... [--load 90] [--old <cores>]

Every node's expected cores must be its own in the log (the count after mf's '/'), in the series'
node rows and in the summary's node entries; the cluster's in the log (after cf's '/') and in the
series' cluster rows must be the sum over the nodes that list processes, the whole sum at most.
With :<processes>, every measured node row of the series lists that many processes. The cores
busy, from the system's precise CPU time, must be the stand-in's load (percent of the expected
cores) within a few points. Prints one line per node and one for the cluster; with --old, also
the efficiency that the expectation of the old rule (that many cores on every node) would give.
Ends with status 1 and the faults on a mismatch.
"""
import csv
import glob
import json
import re
import sys

low_margin, high_margin = 10.0, 5.0  # percent points below and above the load that are accepted


def main(argv):
    folder = argv[1]
    expected, processes = {}, {}
    load, old = 90.0, None
    args = argv[2:]
    while args:
        a = args.pop(0)
        if a == "--load":
            load = float(args.pop(0))
        elif a == "--old":
            old = int(args.pop(0))
        else:
            node, value = a.split("=")
            cores, _, count = value.partition(":")
            expected[node] = int(cores)
            if count:
                processes[node] = int(count)
    faults = []
    total = sum(expected.values())

    # The log: each node's last line carries mf: x/E, the cluster factor's carrier cf: x/T.
    log = open(f"{folder}/zol2_monitor.log").read().splitlines()
    cluster_seen = []
    for line in log:
        m = re.match(r"IP: +(\S+) .* mf: +[0-9.]+/(-?\d+)", line)
        if m and expected.get(m.group(1)) != int(m.group(2)):
            faults.append(f"log: node {m.group(1)} expects {m.group(2)}, not {expected.get(m.group(1))}: {line}")
        c = re.search(r" cf: +[0-9.]+/(-?\d+)", line)
        if c:
            cluster_seen.append(int(c.group(1)))
    if not cluster_seen:
        faults.append("log: no cluster factor")
    elif max(cluster_seen) != total:
        faults.append(f"log: the cluster expects at most {max(cluster_seen)}, not {total}")
    subsets = {0}
    for e in expected.values():
        subsets |= {s + e for s in subsets}
    for t in cluster_seen:
        if t not in subsets:
            faults.append(f"log: the cluster expects {t}, no sum of the nodes' {sorted(expected.values())}")

    # The series: node rows and cluster rows.
    series = glob.glob(f"{folder}/zol2_monitor_*.csv")
    rows = list(csv.DictReader(open(series[0]))) if series else []
    if not rows:
        faults.append("no series")
    for r in rows:
        if r["level"] == "node":
            if expected.get(r["node"]) != int(r["expected_cores"]):
                faults.append(f"series: node {r['node']} expects {r['expected_cores']} in sample {r['sample']}")
            if r["node"] in processes and int(r["processes"] or 0) > processes[r["node"]]:
                faults.append(f"series: node {r['node']} lists {r['processes']} processes in sample "
                              f"{r['sample']}, more than its job's {processes[r['node']]}")
        elif r["level"] == "cluster" and int(r["expected_cores"]) not in subsets:
            faults.append(f"series: the cluster expects {r['expected_cores']} in sample {r['sample']}")

    # The summary: each node's mean expectation and its precise cores busy.
    summaries = glob.glob(f"{folder}/zol2_monitor_*.json")
    summary = json.load(open(summaries[0])) if summaries else {"nodes": [], "cluster": {}}
    if not summaries:
        faults.append("no summary file")
    for n in summary["nodes"]:
        name, want = n["node"], expected.get(n["node"])
        if n["expected_cores"] != want:
            faults.append(f"summary: node {name} expects {n['expected_cores']}, not {want}")
            continue
        precise = n["precise_mean_cores_busy"]
        share = 100.0 * precise / want if precise is not None and want else None
        before = f", the old rule's {old}: {100.0 * precise / old:.1f} %" if old and precise is not None else ""
        whole = n["efficiency_percent"]
        print(f"  node {name}: expects {want}, keeps {precise if precise is None else round(precise, 2)} busy: "
              f"{share if share is None else round(share, 1)} % (whole seconds: "
              f"{whole if whole is None else round(whole, 1)} %){before}")
        if share is None or not load - low_margin <= share <= load + high_margin:
            faults.append(f"summary: node {name} keeps {share} % of its cores busy, not about {load} %")
    c = summary["cluster"]
    if c.get("precise_mean_cores_busy") is not None:
        share = 100.0 * c["precise_mean_cores_busy"] / total
        before = f", the old rule's {old * len(expected)}: {100.0 * c['precise_mean_cores_busy'] / (old * len(expected)):.1f} %" if old else ""
        print(f"  cluster: expects {total}, keeps {c['precise_mean_cores_busy']:.2f} busy: {share:.1f} % "
              f"(whole seconds: {c['efficiency_percent']:.1f} %){before}")
    # The job's efficiency, the one figure of the summary, the report and the closing line.
    e = summary.get("efficiency") or {}
    if e.get("percent") is None:
        faults.append("summary: no job efficiency")
    else:
        print(f"  the job's efficiency: {e['percent']:.1f} %")
        if not load - low_margin <= e["percent"] <= load + high_margin:
            faults.append(f"summary: the job's efficiency is {e['percent']} %, not about {load} %")
        reports = glob.glob(f"{folder}/zol2_monitor_*_report.txt")
        text = open(reports[0]).read() if reports else ""
        if not reports or not glob.glob(f"{folder}/zol2_monitor_*_report.html"):
            faults.append("no job report beside the series")
        elif f"busy: {e['percent']:.1f} %" not in text:
            faults.append(f"report: the job's efficiency is not the summary's {e['percent']:.1f} %")
    for f in faults[:20]:
        print("  " + f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
