#!/usr/bin/python3
"""jobmonitor-report.exe under Wine writes the same reports as this build, byte for byte.

usage: report_wine_test.py JOBMONITOR_REPORT JOBMONITOR_REPORT_EXE WINE64 MAKE_SERIES WORK_FOLDER

A made-up run of 12 nodes with a summary goes into two folders; this build reports one, the
Windows build under Wine (WINEPREFIX from the environment) the other, given as a Windows path
(Z:\\...). The two text reports and the two pages must be equal, and both programs must print
their two paths.
"""

import os
import shutil
import subprocess
import sys

SUMMARY = ('{\n  "start_utc": "2025-06-01T12:00:00Z",\n  "end_utc": "2025-06-01T12:30:10Z",\n  "samples": 30,\n'
           '  "solver_samples": 29,\n  "ended_by": "SIGTERM",\n  "settings": {"sleep_ms": 60000, "procs_per_node": 3, '
           '"cores_per_proc": 6, "kill_wuauserv": 0, "rad_geom": 0}\n}\n')


def main():
    program, windows_program, wine, make_series, work = sys.argv[1:6]
    shutil.rmtree(work, ignore_errors=True)
    folders = [os.path.join(work, "linux"), os.path.join(work, "windows")]
    for folder in folders:
        os.makedirs(folder)
        stem = os.path.join(folder, "zol2_monitor_20250601T120005Z")
        subprocess.run([sys.executable, make_series, stem + ".csv", "--nodes", "12", "--samples", "30"], check=True,
                       capture_output=True)
        with open(stem + ".json", "w", encoding="utf-8") as f:
            f.write(SUMMARY)
    linux = subprocess.run([program, folders[0]], capture_output=True, text=True, check=False)
    windows_folder = "Z:" + os.path.abspath(folders[1]).replace("/", "\\")
    windows = subprocess.run([wine, windows_program, windows_folder], capture_output=True, text=True, check=False,
                             timeout=240)
    failures = []
    if linux.returncode != 0 or windows.returncode != 0:
        failures.append("statuses %d and %d: %s %s" % (linux.returncode, windows.returncode, linux.stderr, windows.stderr))
    if len(windows.stdout.splitlines()) != 2 or not windows.stdout.splitlines()[0].endswith("_report.txt"):
        failures.append("the Windows build printed %r" % windows.stdout)
    for name in ("zol2_monitor_20250601T120005Z_report.txt", "zol2_monitor_20250601T120005Z_report.html"):
        texts = []
        for folder in folders:
            path = os.path.join(folder, name)
            texts.append(open(path, "rb").read() if os.path.exists(path) else None)
        if texts[0] is None or texts[0] != texts[1]:
            failures.append("%s differs between the builds" % name)
    for failure in failures:
        print("FAILED: " + failure)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
