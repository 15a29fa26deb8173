#!/usr/bin/python3
"""End-to-end test of jobmonitor.rules.yml in a real Prometheus server (Debian's prometheus) that
scrapes real node exporters (Debian's prometheus-node-exporter), one per node, each serving a
jobmonitor.prom in the monitor's format through its textfile collector. Every server listens on a
free port of 127.0.0.1 and keeps its data in the work folder; the test ends each by the process id
it started.

The recorded cluster efficiency that the query API returns must be the one computed from the
files: the cores busy of the nodes that list solver processes over the cores expected of them; and
the recorded job efficiency rank 0's busy core seconds over its expected core seconds.

Usage: prometheus_server_test.py PROMETHEUS NODE_EXPORTER RULES WORK_FOLDER
"""

import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest
import urllib.parse
import urllib.request

PROMETHEUS, NODE_EXPORTER, RULES, WORK = sys.argv[1:5] if len(sys.argv) >= 5 else (None,) * 4

# node, rank, processes as (pid, role, cores busy, expected cores, memory KiB, CPU seconds); a node
# with no process is a "No ZOL2 jobs" line and must not count in the cluster's figures.
NODES = [("10.0.0.1", 0, [(101, "GRAPHIC_IO", 0.97, 1, 980, 101), (102, "ZOL2_WORKER", 5.25, 6, 1234567, 2202),
                          (103, "ZOL2_WORKER", 4.5, 6, 52000, 1303)]),
         ("10.0.0.2", 1, [(201, "ZOL2_WORKER", 3.0, 6, 3000, 3600), (202, "ZOL2_WORKER", 1.75, 6, 4000, 3700)]),
         ("10.0.0.3", 2, [])]
PROCS_PER_NODE, CORES_PER_PROC = 2, 6
SAMPLE_TIME = 1780000000
# Rank 0's sums of the job's efficiency so far (core seconds busy, expected, and the seconds), as
# the summary file's "efficiency" makes its percent of them.
JOB_BUSY, JOB_EXPECTED, JOB_SECONDS = 1319.0400000000002, 1440, 60.1


def figure(value):
    return repr(float(value)) if value != int(value) else str(int(value))


def metrics_file(node, rank, processes, active_nodes, cluster_busy):
    """The text of a rank's jobmonitor.prom during a run, as the monitor writes it."""
    out = ["# HELP zol2_monitor_running 1 while jobmonitor samples, 0 once its run has ended.",
           "# TYPE zol2_monitor_running gauge", "zol2_monitor_running 1",
           "# HELP zol2_monitor_last_sample_timestamp_seconds Wall-clock time of the last sample, in seconds "
           "since 1970-01-01 UTC.",
           "# TYPE zol2_monitor_last_sample_timestamp_seconds gauge",
           f"zol2_monitor_last_sample_timestamp_seconds {SAMPLE_TIME}",
           "# HELP zol2_monitor_samples_total Samples taken by this run.",
           "# TYPE zol2_monitor_samples_total counter", "zol2_monitor_samples_total 7",
           "# HELP zol2_node_processes Solver processes the node listed in the last sample.",
           "# TYPE zol2_node_processes gauge", f'zol2_node_processes{{node="{node}"}} {len(processes)}',
           "# HELP zol2_node_cores_busy Cores the node's solver processes kept busy over the last sample "
           "interval (the report's mf).",
           "# TYPE zol2_node_cores_busy gauge",
           f'zol2_node_cores_busy{{node="{node}"}} {figure(sum(p[2] for p in processes))}',
           "# HELP zol2_node_memory_bytes Memory of the node's solver processes.",
           "# TYPE zol2_node_memory_bytes gauge",
           f'zol2_node_memory_bytes{{node="{node}"}} {sum(p[4] for p in processes) * 1024}',
           "# HELP zol2_node_expected_cores Cores the node's solver processes are expected to keep busy.",
           "# TYPE zol2_node_expected_cores gauge",
           f'zol2_node_expected_cores{{node="{node}"}} {PROCS_PER_NODE * CORES_PER_PROC}']
    if processes:
        per_process = [
            ("zol2_process_cores_busy", "Cores the solver process kept busy over the last sample interval "
             "(the report's pf).", "gauge", lambda p: figure(p[2])),
            ("zol2_process_expected_cores", "Cores the solver process is expected to keep busy.", "gauge",
             lambda p: str(p[3])),
            ("zol2_process_memory_bytes", "Memory of the solver process, as the task list shows it.", "gauge",
             lambda p: str(p[4] * 1024)),
            ("zol2_process_cpu_seconds_total", "CPU time the solver process has used.", "counter",
             lambda p: figure(p[5]))]
        for name, text, kind, value in per_process:
            out += [f"# HELP {name} {text}", f"# TYPE {name} {kind}"]
            out += [f'{name}{{node="{node}",pid="{p[0]}",role="{p[1]}"}} {value(p)}' for p in processes]
    if rank == 0:
        out += ["# HELP zol2_cluster_active_nodes Nodes that listed solver processes in the last sample.",
                "# TYPE zol2_cluster_active_nodes gauge", f"zol2_cluster_active_nodes {active_nodes}",
                "# HELP zol2_cluster_expected_cores Cores the active nodes' solver processes are expected to keep "
                "busy.",
                "# TYPE zol2_cluster_expected_cores gauge",
                f"zol2_cluster_expected_cores {active_nodes * PROCS_PER_NODE * CORES_PER_PROC}",
                "# HELP zol2_cluster_cores_busy Cores the cluster's solver processes kept busy over the last sample "
                "interval (the report's cf).",
                "# TYPE zol2_cluster_cores_busy gauge", f"zol2_cluster_cores_busy {figure(cluster_busy)}",
                "# HELP zol2_job_busy_core_seconds_total Core seconds the job's solver processes kept busy over the "
                "samples that measured their CPU time (cores busy x interval, summed).",
                "# TYPE zol2_job_busy_core_seconds_total counter", f"zol2_job_busy_core_seconds_total {figure(JOB_BUSY)}",
                "# HELP zol2_job_expected_core_seconds_total Core seconds expected of the job's solver processes over "
                "the same samples (expected cores x interval, summed).",
                "# TYPE zol2_job_expected_core_seconds_total counter",
                f"zol2_job_expected_core_seconds_total {figure(JOB_EXPECTED)}",
                "# HELP zol2_job_measured_seconds_total Seconds of the samples that count for the job's efficiency.",
                "# TYPE zol2_job_measured_seconds_total counter", f"zol2_job_measured_seconds_total {figure(JOB_SECONDS)}"]
    return "\n".join(out) + "\n"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def die_with_parent():
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def get(url):
    """The body of GET url, or None when nothing answers yet."""
    try:
        with urllib.request.urlopen(url, timeout=5) as answer:
            return answer.read().decode("utf-8")
    except OSError:
        return None


class Servers(unittest.TestCase):
    """Starts the node exporters and Prometheus; ends each by its process id."""

    def start(self, name, argv, probe):
        log = open(os.path.join(WORK, name + ".log"), "w")
        process = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
        self.addCleanup(self.end, process, log)
        deadline = time.monotonic() + 30
        while get(probe) is None:
            if process.poll() is not None or time.monotonic() > deadline:
                with open(log.name) as text:
                    self.fail(f"{name} ended or does not answer:\n" + text.read())
            time.sleep(0.2)
        return process

    @staticmethod
    def end(process, log):
        if process.poll() is None:
            os.kill(process.pid, signal.SIGTERM)
            try:
                process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                os.kill(process.pid, signal.SIGKILL)
                process.wait()
        log.close()

    def query(self, api, expression):
        """The result vector of an instant query."""
        answer = get(f"{api}/query?" + urllib.parse.urlencode({"query": expression}))
        return json.loads(answer)["data"]["result"] if answer else []

    def wait_for(self, api, expression, holds, seconds=60):
        """Queries a one-element expression every half second until its value holds; returns it."""
        deadline = time.monotonic() + seconds
        while True:
            result = self.query(api, expression)
            if result and holds(float(result[0]["value"][1])):
                return float(result[0]["value"][1])
            self.assertLess(time.monotonic(), deadline, f"{expression} is {result} after {seconds} s")
            time.sleep(0.5)

    def test_prometheus_records_the_cluster_efficiency_of_the_files(self):
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        active = sum(1 for _, _, processes in NODES if processes)
        cluster_busy = sum(p[2] for _, _, processes in NODES for p in processes)
        targets = []
        for node, rank, processes in NODES:
            folder = os.path.join(WORK, f"textfiles-{rank}")
            os.makedirs(folder)
            with open(os.path.join(folder, "jobmonitor.prom"), "w") as f:
                f.write(metrics_file(node, rank, processes, active, cluster_busy))
            port = free_port()
            self.start(f"node_exporter-{rank}", [NODE_EXPORTER, f"--web.listen-address=127.0.0.1:{port}",
                                                 "--collector.disable-defaults", "--collector.textfile",
                                                 f"--collector.textfile.directory={folder}"],
                       f"http://127.0.0.1:{port}/metrics")
            self.assertIn("node_textfile_scrape_error 0", get(f"http://127.0.0.1:{port}/metrics"))
            targets.append(f"127.0.0.1:{port}")

        config = os.path.join(WORK, "prometheus.yml")
        with open(config, "w") as f:
            json.dump({"global": {"scrape_interval": "1s", "evaluation_interval": "1s"},
                       "rule_files": [os.path.abspath(RULES)],
                       "scrape_configs": [{"job_name": "node", "static_configs": [{"targets": targets}]}]}, f)
        port = free_port()
        api = f"http://127.0.0.1:{port}/api/v1"
        self.start("prometheus", [PROMETHEUS, f"--config.file={config}",
                                  f"--storage.tsdb.path={os.path.join(WORK, 'data')}",
                                  f"--web.listen-address=127.0.0.1:{port}"], f"http://127.0.0.1:{port}/-/ready")

        # The rules are loaded and sound.
        rules = json.loads(get(f"{api}/rules"))["data"]["groups"]
        loaded = {r["name"]: r["health"] for group in rules for r in group["rules"]}
        self.assertEqual(set(loaded), {"zol2:cluster_cores_busy:sum", "zol2:cluster_expected_cores:sum",
                                       "zol2:cluster_efficiency:ratio", "zol2:job_efficiency:ratio", "Zol2NodeNotListing",
                                       "Zol2ClusterEfficiencyLow", "Zol2MonitorStale"})

        # Once every node's file has been scraped, the next evaluation of the rules sees them all.
        self.assertEqual(self.wait_for(api, "count(zol2_node_expected_cores)", lambda v: v == len(NODES)),
                         len(NODES))
        scraped = time.time()
        self.wait_for(api, "timestamp(zol2:cluster_efficiency:ratio)", lambda v: v > scraped)
        result = self.query(api, "zol2:cluster_efficiency:ratio")
        expected = active * PROCS_PER_NODE * CORES_PER_PROC
        self.assertEqual(len(result), 1, result)
        self.assertEqual(result[0]["metric"], {"__name__": "zol2:cluster_efficiency:ratio"})
        self.assertAlmostEqual(float(result[0]["value"][1]), cluster_busy / expected, places=12)
        # The same figure as rank 0's cluster factor over its expected cores.
        factor = self.query(api, "zol2_cluster_cores_busy / zol2_cluster_expected_cores")
        self.assertAlmostEqual(float(factor[0]["value"][1]), float(result[0]["value"][1]), places=12)

        # The job's efficiency is rank 0's busy over expected core seconds, the very double that the
        # summary file's percent is 100 times.
        self.wait_for(api, "timestamp(zol2:job_efficiency:ratio)", lambda v: v > scraped)
        job = self.query(api, "zol2:job_efficiency:ratio")
        self.assertEqual(len(job), 1, job)
        self.assertEqual(job[0]["metric"], {"__name__": "zol2:job_efficiency:ratio"})
        self.assertEqual(float(job[0]["value"][1]), JOB_BUSY / JOB_EXPECTED)
        self.assertEqual(f"{100 * float(job[0]['value'][1]):.1f}", f"{100 * JOB_BUSY / JOB_EXPECTED:.1f}")


if __name__ == "__main__":
    if WORK is None:
        sys.exit(__doc__)
    unittest.main(argv=sys.argv[:1])
