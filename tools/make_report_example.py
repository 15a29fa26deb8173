#!/usr/bin/python3
"""make_report_example: the page of doc/report_example.png, from a made-up run.

usage: make_report_example.py JOBMONITOR_REPORT WORK_FOLDER OUT.png

A run of 12 nodes of 12 processes for 4 hours at one sample a minute (tools/make_series.py),
with the columns cores_waiting and node_memory_kib added (nodes of 128 GiB), node 10.0.0.4 idle
from the first hour to the third, samples 150 to 153 lost, and a summary with its settings; then
jobmonitor-report writes the page and headless chromium takes its picture.
"""

import os
import shutil
import subprocess
import sys

NODE_MEMORY_KIB = 128 * 1024 * 1024


def main():
    program, work, picture = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    stem = os.path.join(work, "zol2_monitor_20250601T120005Z")
    here = os.path.dirname(os.path.abspath(__file__))
    subprocess.run([sys.executable, os.path.join(here, "make_series.py"), stem + ".csv", "--nodes", "12", "--procs", "12",
                    "--samples", "240", "--slurm-job", "4711"], check=True, capture_output=True)
    with open(stem + ".csv", encoding="utf-8") as f:
        lines = f.read().splitlines()
    header = lines[0].split(",")
    at = header.index("threads") + 1
    col = {name: i for i, name in enumerate(header)}
    out = [",".join(header[:at] + ["cores_waiting", "node_memory_kib"] + header[at:])]
    for line in lines[1:]:
        fields = line.split(",")
        sample, level = int(fields[col["sample"]]), fields[col["level"]]
        if 150 <= sample <= 153:
            continue
        waiting, memory = "", ""
        if level == "node":
            memory = str(NODE_MEMORY_KIB)
            if fields[col["precise_cores_busy"]] != "":
                waiting = "0.05"
                if fields[col["rank"]] == "3" and 60 <= sample <= 180:
                    fields[col["precise_cores_busy"]] = "0.1"
        elif level == "cluster":
            memory = str(12 * NODE_MEMORY_KIB)
        out.append(",".join(fields[:at] + [waiting, memory] + fields[at:]))
    with open(stem + ".csv", "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    with open(stem + ".json", "w", encoding="utf-8") as f:
        f.write('{\n  "start_utc": "2025-06-01T12:00:00Z",\n  "end_utc": "2025-06-01T15:59:10Z",\n  "samples": 240,\n'
                '  "solver_samples": 239,\n  "ended_by": "solver_ended",\n  "slurm_job_id": "4711",\n'
                '  "settings": {"sleep_ms": 60000, "procs_per_node": 12, "cores_per_proc": 6, "kill_wuauserv": 0, '
                '"rad_geom": 0}\n}\n')
    subprocess.run([program, stem + ".json"], check=True, capture_output=True)
    profile = os.path.join(work, "profile")
    flags = ["chromium", "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--hide-scrollbars", "--user-data-dir=" + profile,
             "--window-size=1040,1420", "--screenshot=" + picture]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    subprocess.run(flags + ["file://" + stem + "_report.html"], check=True, capture_output=True)
    shutil.rmtree(profile, ignore_errors=True)
    print(picture)


if __name__ == "__main__":
    main()
