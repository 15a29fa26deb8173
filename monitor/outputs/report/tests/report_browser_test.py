#!/usr/bin/python3
"""The report's page in a real headless browser (Debian's chromium).

usage: report_browser_test.py JOBMONITOR_REPORT MAKE_SERIES WORK_FOLDER

For made-up runs of 1, 12, 100 and 200 nodes (tools/make_series.py; in the 200-node run one node
is idle all run and four samples are lost) it writes the report with jobmonitor-report and opens
the page with chromium, with the network pointed at a proxy that does not exist:
- the page holds no reference to anything outside it (no http(s), src, href, link, import, script);
- the browser logs no console message and tries no request of the page's (its net log; the
  browser's own update and account requests, which the proxy stops, are not the page's);
- every node is named in the page as the browser sees it (--dump-dom), in the table of nodes;
- the screenshot has the size asked for, and none of its bands down the page is blank;
- at 200 nodes the idle node's row shows in the heat map's colour for "0 %".
Two pages of its own show that the checks see a console error and a request when there is one.
It also checks the program's exit statuses (0, 1 on unreadable input, 2 on bad usage).
Ends with status 0 when every check holds, 1 otherwise; prints the time of each browser run.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import time
import zlib

WIDTH = 1100
HEIGHTS = {1: 1000, 12: 1500, 100: 1500, 200: 1500}  # the page of one node is shorter
BROWSER_HOSTS = ("clients2.google.com", "update.googleapis.com", "accounts.google.com", "www.google.com",
                 "redirector.gvt1.com", "optimizationguide-pa.googleapis.com")
IDLE_COLOUR = (0xa5, 0x00, 0x26)  # the heat map's colour of 0 % (report_page.cpp)
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)


def chromium_flags(profile):
    flags = ["chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--proxy-server=127.0.0.1:9", "--user-data-dir=" + profile, "--enable-logging=stderr", "--v=0"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")  # chromium refuses root without it
    return flags


def run_browser(work, name, url, extra):
    """Runs chromium once on url; returns (stdout, stderr, the URLs of its net log, seconds)."""
    profile = os.path.join(work, "profile-" + name)
    shutil.rmtree(profile, ignore_errors=True)
    net_log = os.path.join(work, "net-" + name + ".json")
    started = time.monotonic()
    result = subprocess.run(chromium_flags(profile) + ["--log-net-log=" + net_log] + extra + [url],
                            capture_output=True, text=True, timeout=120, check=False)
    seconds = time.monotonic() - started
    urls = set()
    if os.path.exists(net_log):
        with open(net_log, encoding="utf-8", errors="replace") as f:
            urls = set(re.findall(r'"url":"([^"]*)"', f.read()))
    shutil.rmtree(profile, ignore_errors=True)
    return result.stdout, result.stderr, urls, seconds


def page_requests(urls):
    """The URLs of a net log that are not the browser's own services."""
    own = []
    for url in urls:
        host = re.sub(r"^[a-z]+://([^/:?]*).*$", r"\1", url)
        if host not in BROWSER_HOSTS and not url.startswith("file:") and not url.startswith("data:"):
            own.append(url)
    return own


def console_lines(stderr):
    return [line for line in stderr.splitlines() if "CONSOLE" in line]


def read_png(path):
    """(width, height, rows of (r, g, b) tuples) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, width, height, colour = 8, b"", 0, 0, 0
    while at < len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height = int.from_bytes(body[0:4], "big"), int.from_bytes(body[4:8], "big")
            assert body[8] == 8 and body[9] in (2, 6), "8-bit RGB or RGBA expected"
            colour = body[9]
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    step = 3 if colour == 2 else 4
    stride = width * step
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b = previous[i]
            c = previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * step:x * step + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def band_variance(rows, top, bottom):
    values = [sum(p) / 3.0 for row in rows[top:bottom] for p in row[::4]]
    mean = sum(values) / len(values)
    return sum((v - mean) ** 2 for v in values) / len(values)


def make_run(make_series, work, nodes):
    """A made-up run of nodes nodes; at 200 one node idle all run and samples 30 to 33 lost."""
    folder = os.path.join(work, "nodes-%d" % nodes)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    series = os.path.join(folder, "zol2_monitor_20250601T120005Z.csv")
    procs = 12 if nodes <= 100 else 2
    subprocess.run([sys.executable, make_series, series, "--nodes", str(nodes), "--procs", str(procs),
                    "--samples", "90", "--slurm-job", "4711"], check=True, capture_output=True)
    if nodes == 200:
        with open(series, encoding="utf-8") as f:
            lines = f.read().splitlines()
        header = lines[0].split(",")
        sample, level, rank = header.index("sample"), header.index("level"), header.index("rank")
        busy = header.index("precise_cores_busy")
        kept = [lines[0]]
        for line in lines[1:]:
            fields = line.split(",")
            if 30 <= int(fields[sample]) <= 33:
                continue
            if fields[level] == "node" and fields[rank] == "150" and fields[busy] != "":
                fields[busy] = "0"
            kept.append(",".join(fields))
        with open(series, "w", encoding="utf-8") as f:
            f.write("\n".join(kept) + "\n")
    return folder, series


def node_names(series):
    with open(series, encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split(",")
        level, node = header.index("level"), header.index("node")
        names = set()
        for line in f:
            fields = line.split(",")
            if fields[level] == "node":
                names.add(fields[node])
    return names


def check_page(program, make_series, work, nodes):
    height = HEIGHTS[nodes]
    folder, series = make_run(make_series, work, nodes)
    result = subprocess.run([program, folder], capture_output=True, text=True, check=False)
    check(result.returncode == 0, "%d nodes: jobmonitor-report ended with %d: %s" % (nodes, result.returncode, result.stderr))
    page = series[:-4] + "_report.html"
    check(result.stdout.splitlines() == [series[:-4] + "_report.txt", page], "%d nodes: printed %r" % (nodes, result.stdout))
    with open(page, encoding="utf-8") as f:
        html = f.read()
    outside = re.findall(r"https?:|\bsrc\s*=|\bhref\s*=|<link|<script|@import|url\((?!#)", html, re.IGNORECASE)
    check(not outside, "%d nodes: the page refers outside itself: %s" % (nodes, outside[:5]))
    url = "file://" + page
    dom, stderr, urls, dom_seconds = run_browser(work, "dom-%d" % nodes, url, ["--dump-dom"])
    check(not console_lines(stderr), "%d nodes: console messages: %s" % (nodes, console_lines(stderr)[:3]))
    check(not page_requests(urls), "%d nodes: the page tried requests: %s" % (nodes, page_requests(urls)[:3]))
    table = dom[dom.find("Nodes, worst efficiency first"):]
    missing = [n for n in node_names(series) if "<td>%s</td>" % n not in table]
    check(not missing, "%d nodes: not named in the table: %s" % (nodes, missing[:5]))
    shot = os.path.join(folder, "page.png")
    _, stderr, urls, shot_seconds = run_browser(work, "shot-%d" % nodes, url,
                                               ["--screenshot=" + shot, "--window-size=%d,%d" % (WIDTH, height),
                                                "--hide-scrollbars"])
    check(not console_lines(stderr), "%d nodes: console messages: %s" % (nodes, console_lines(stderr)[:3]))
    width, _, rows = read_png(shot)
    check((width, len(rows)) == (WIDTH, height), "%d nodes: screenshot of %d x %d" % (nodes, width, len(rows)))
    bands = [(top, top + 100) for top in range(0, height - 100 + 1, 100)]
    blank = [band for band in bands if band_variance(rows, *band) < 20.0]
    check(not blank, "%d nodes: blank bands of the screenshot: %s" % (nodes, blank))
    if nodes == 200:
        idle = sum(1 for row in rows for p in row if p == IDLE_COLOUR)
        check(idle >= 700 * 2, "200 nodes: the idle node's row shows %d pixels of 0 %%" % idle)
    print("%d nodes: page %d bytes, browser %.2f s (DOM) and %.2f s (screenshot)" % (nodes, len(html.encode()),
                                                                                 dom_seconds, shot_seconds))
    return shot


def check_controls(work):
    """A page with a console error and a request: the checks must see both."""
    control = os.path.join(work, "control.html")
    with open(control, "w", encoding="utf-8") as f:
        f.write('<!DOCTYPE html><html><body><p>control</p><img src="http://192.0.2.1/x.png">'
                '<script>console.error("control")</script></body></html>\n')
    _, stderr, urls, _ = run_browser(work, "control", "file://" + control, ["--dump-dom"])
    check(console_lines(stderr), "the control page's console error was not seen")
    check(page_requests(urls), "the control page's request was not seen")


def check_statuses(program, work):
    """Exit statuses: 1 for no run, a series of no sample, not a series, a summary not whole; 2 for bad usage."""
    folder = os.path.join(work, "statuses")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    inputs = {"zol2_monitor_20250101T000000Z.csv": "time_utc,sample,level,node\n",
              "zol2_monitor_20250101T000001Z.csv": "a,b\n1,2\n",
              "zol2_monitor_20250101T000002Z.csv": "time_utc,sample,level\n2025-01-01T00:00:02Z,1,cluster\n",
              "zol2_monitor_20250101T000002Z.json": '{"samples": 3,'}
    for name, text in inputs.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(text)
    statuses = [([program, os.path.join(folder, name)], 1) for name in inputs]
    statuses += [([program, os.path.join(work, "no-such-folder")], 1), ([program], 2), ([program, "-x"], 2),
                ([program, "a", "b"], 2), ([program, "--help"], 0), ([program, "--version"], 0)]
    for command, expected in statuses:
        result = subprocess.run(command, capture_output=True, text=True, check=False)
        check(result.returncode == expected, "%s ended with %d, not %d" % (command[1:], result.returncode, expected))
        if expected == 1:
            check(result.stderr.startswith("jobmonitor-report: "), "%s said %r" % (command[1:], result.stderr))


def main():
    program, make_series, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    if shutil.which("chromium") is None:
        print("chromium is missing: scripts/setup.sh installs it")
        return 1
    check_statuses(program, work)
    check_controls(work)
    for nodes in (1, 12, 100, 200):
        check_page(program, make_series, work, nodes)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
