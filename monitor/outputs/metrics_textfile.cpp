// Metrics for the node exporter's textfile collector: with JOBMONITOR_TEXTFILE_DIR set, every rank
// writes its node's figures of the last sample into <folder>/jobmonitor.prom (in a Slurm job
// <folder>/jobmonitor-<job>.prom, so that two jobs on one node keep their files apart), in the text
// exposition format, after every sample. Each version is written aside and then takes the file's
// place in one step, so that a scrape never reads half a file. At the end of the run the file keeps
// only zol2_monitor_running 0 and the time of the last sample, so that no dashboard shows the last
// figures as live; a job's file is removed instead, so that its series end with the job. The file
// is first written before the start-up pause, with no sample yet, so that a dashboard sees the
// run from its start. JOBMONITOR_METRICS=node leaves out the per-process metrics, whose PID
// labels make a new set of series for every job.
#include "monitor.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace jobmonitor {

void open_metrics_textfile(Monitor& m) {
  if (m.slurm_job_id[0] != '\0') {
    std::snprintf(m.metrics.job_label, sizeof m.metrics.job_label, "slurm_job_id=\"%s\",", m.slurm_job_id);
    std::snprintf(m.metrics.job_label_set, sizeof m.metrics.job_label_set, "{slurm_job_id=\"%s\"}", m.slurm_job_id);
  }
  const char* folder = std::getenv("JOBMONITOR_TEXTFILE_DIR");
  if (folder == nullptr || folder[0] == '\0') return;
  const char* choice = std::getenv("JOBMONITOR_METRICS");
  m.metrics.node_only = 0;
  if (choice != nullptr && std::strcmp(choice, "node") == 0) {
    m.metrics.node_only = 1;
  } else if (choice != nullptr && choice[0] != '\0' && std::strcmp(choice, "all") != 0) {
    warn("jobmonitor: rank %d: JOBMONITOR_METRICS=%s is neither node nor all; all metrics are written\n", m.rank,
         choice);
  }
  // Two jobs on one node write files of their own; outside a job the name is fixed.
  char name[job_label_size];
  if (m.slurm_job_id[0] != '\0') {
    std::snprintf(name, sizeof name, "jobmonitor-%s.prom", m.slurm_job_id);
  } else {
    std::snprintf(name, sizeof name, "%s", "jobmonitor.prom");
  }
  int n = std::snprintf(m.metrics.path, sizeof m.metrics.path, "%s/%s", folder, name);
  int a = std::snprintf(m.metrics.aside, sizeof m.metrics.aside, "%s/%s.%d.tmp", folder, name, m.rank);
  if (n > 0 && n < path_size && a > 0 && a < path_size) return;
  warn("jobmonitor: rank %d: JOBMONITOR_TEXTFILE_DIR is too long for a path; no metrics are written\n", m.rank);
  m.metrics.path[0] = '\0';
}

// Says on stderr when writing the metrics starts to fail, fails otherwise, or works again (fault
// empty); keeps the fault said.
static void note_textfile_fault(Monitor& m, const char* fault) {
  if (std::strcmp(fault, m.metrics.fault) == 0) return;
  // Before the start-up pause the rank does not know its node's name yet.
  char who[node_name_size + 32];
  if (m.own_ip[0] != '\0') {
    std::snprintf(who, sizeof who, "rank %d, node %s", m.rank, m.own_ip);
  } else {
    std::snprintf(who, sizeof who, "rank %d", m.rank);
  }
  if (fault[0] != '\0') {
    warn("jobmonitor: %s: no metrics: %s; the run goes on\n", who, fault);
  } else {
    warn("jobmonitor: %s: metrics are written again\n", who);
  }
  std::snprintf(m.metrics.fault, sizeof m.metrics.fault, "%s", fault);
}

// Writes the metrics that describe the monitor itself; before the first sample no sample time.
static void write_monitor_metrics(FILE* out, const Monitor& m, int32_t running) {
  std::fprintf(out,
               "# HELP zol2_monitor_running 1 while jobmonitor samples, 0 once its run has ended.\n"
               "# TYPE zol2_monitor_running gauge\n"
               "zol2_monitor_running%s %d\n",
               m.metrics.job_label_set, running);
  if (m.sample_number > 0) {
    std::fprintf(out,
               "# HELP zol2_monitor_last_sample_timestamp_seconds Wall-clock time of the last sample, in seconds "
               "since 1970-01-01 UTC.\n"
               "# TYPE zol2_monitor_last_sample_timestamp_seconds gauge\n"
               "zol2_monitor_last_sample_timestamp_seconds%s %lld\n",
               m.metrics.job_label_set, static_cast<long long>(m.sample_time.epoch_seconds));
  }
  std::fprintf(out,
               "# HELP zol2_monitor_samples_total Samples taken by this run.\n"
               "# TYPE zol2_monitor_samples_total counter\n"
               "zol2_monitor_samples_total%s %d\n",
               m.metrics.job_label_set, m.sample_number);
}

// Writes what this monitor rank itself costs: its CPU time so far and its resident memory (each
// where it is known).
static void write_cost_metrics(FILE* out, const Monitor& m) {
  const MonitorCost& c = m.own_figures.cost;
  char figure[figure_size];
  if (c.cpu_seconds >= 0.0) {
    format_figure(c.cpu_seconds, figure);
    std::fprintf(out,
                 "# HELP zol2_monitor_cpu_seconds_total CPU time this jobmonitor rank has used, user and system.\n"
                 "# TYPE zol2_monitor_cpu_seconds_total counter\n"
                 "zol2_monitor_cpu_seconds_total%s %s\n",
                 m.metrics.job_label_set, figure);
  }
  if (c.memory_kib >= 0) {
    std::fprintf(out,
                 "# HELP zol2_monitor_memory_bytes Resident memory of this jobmonitor rank.\n"
                 "# TYPE zol2_monitor_memory_bytes gauge\n"
                 "zol2_monitor_memory_bytes%s %lld\n",
                 m.metrics.job_label_set, static_cast<long long>(c.memory_kib) * 1024);
  }
}

// Writes the node's total memory and the cores its solver processes waited for (each where known).
static void write_node_waits(FILE* out, const Monitor& m) {
  const NodeFigures& f = m.own_figures;
  if (f.cost.node_memory_kib >= 0) {
    std::fprintf(out,
                 "# HELP zol2_node_memory_total_bytes Total memory of the node.\n"
                 "# TYPE zol2_node_memory_total_bytes gauge\n"
                 "zol2_node_memory_total_bytes{%snode=\"%s\"} %lld\n",
                 m.metrics.job_label, m.own_ip, static_cast<long long>(f.cost.node_memory_kib) * 1024);
  }
  if (f.line_count < 1 || f.cores_waiting < 0.0) return;
  char figure[figure_size];
  format_figure(f.cores_waiting, figure);
  std::fprintf(out,
               "# HELP zol2_node_cores_waiting Cores' worth of time the node's solver threads waited for a core over "
               "the last sample interval (Linux: run-queue wait of schedstat).\n"
               "# TYPE zol2_node_cores_waiting gauge\n"
               "zol2_node_cores_waiting{%snode=\"%s\"} %s\n",
               m.metrics.job_label, m.own_ip, figure);
}

// The text of a process figure in a metric's sample line: counts as integers, others as figures.
static void metric_text(int64_t value, char (&text)[figure_size]) {
  std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
}
static void metric_text(int32_t value, char (&text)[figure_size]) { std::snprintf(text, sizeof text, "%d", value); }
static void metric_text(double value, char (&text)[figure_size]) { format_figure(value, text); }

// Writes one metric of the node's processes from a figure of each (left out where it is unknown,
// that is negative); nothing when no process has one.
template <typename Figure>
static void write_process_metric(FILE* out, const Monitor& m, const char* name, const char* help, const char* type,
                                 Figure ProcessFigures::*figure) {
  const NodeFigures& f = m.own_figures;
  bool header = false;
  char text[figure_size];
  for (int32_t k = 0; k < f.stored; ++k) {
    const ProcessFigures& p = f.processes[k];
    if (p.*figure < 0) continue;
    if (!header) std::fprintf(out, "# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
    header = true;
    metric_text(p.*figure, text);
    std::fprintf(out, "%s{%snode=\"%s\",pid=\"%d\",role=\"%s\"} %s\n", name, m.metrics.job_label, m.own_ip, p.pid,
                 role_name(m.type_plan, p.type), text);
  }
}

// Writes the node's figures of the current sample: its counts and cores busy, and per listed
// process (labelled by node, pid and role) its cores busy, expected cores, memory and CPU time.
static void write_node_metrics(FILE* out, const Monitor& m) {
  const NodeFigures& f = m.own_figures;
  char figure[figure_size];
  if (f.line_count != failed_listing) {
    std::fprintf(out,
                 "# HELP zol2_node_processes Solver processes the node listed in the last sample.\n"
                 "# TYPE zol2_node_processes gauge\n"
                 "zol2_node_processes{%snode=\"%s\"} %d\n",
                 m.metrics.job_label, m.own_ip, f.line_count);
    format_figure(f.mf, figure);
    std::fprintf(out,
                 "# HELP zol2_node_cores_busy Cores the node's solver processes kept busy over the last sample "
                 "interval (the report's mf).\n"
                 "# TYPE zol2_node_cores_busy gauge\n"
                 "zol2_node_cores_busy{%snode=\"%s\"} %s\n",
                 m.metrics.job_label, m.own_ip, f.line_count >= 1 ? figure : "0");
    std::fprintf(out,
                 "# HELP zol2_node_memory_bytes Memory of the node's solver processes.\n"
                 "# TYPE zol2_node_memory_bytes gauge\n"
                 "zol2_node_memory_bytes{%snode=\"%s\"} %lld\n",
                 m.metrics.job_label, m.own_ip, static_cast<long long>(f.memory_kib) * 1024);
  }
  std::fprintf(out,
               "# HELP zol2_node_expected_cores Cores the node's solver processes are expected to keep busy.\n"
               "# TYPE zol2_node_expected_cores gauge\n"
               "zol2_node_expected_cores{%snode=\"%s\"} %d\n",
               m.metrics.job_label, m.own_ip, f.expected_cores);
  write_node_waits(out, m);
  if (f.stored == 0 || m.metrics.node_only != 0) return;
  std::fprintf(out,
               "# HELP zol2_process_cores_busy Cores the solver process kept busy over the last sample interval "
               "(the report's pf).\n"
               "# TYPE zol2_process_cores_busy gauge\n");
  for (int32_t k = 0; k < f.stored; ++k) {
    const ProcessFigures& p = f.processes[k];
    format_figure(p.pf, figure);
    std::fprintf(out, "zol2_process_cores_busy{%snode=\"%s\",pid=\"%d\",role=\"%s\"} %s\n", m.metrics.job_label, m.own_ip, p.pid,
                 role_name(m.type_plan, p.type), figure);
  }
  std::fprintf(out,
               "# HELP zol2_process_expected_cores Cores the solver process is expected to keep busy.\n"
               "# TYPE zol2_process_expected_cores gauge\n");
  for (int32_t k = 0; k < f.stored; ++k) {
    const ProcessFigures& p = f.processes[k];
    std::fprintf(out, "zol2_process_expected_cores{%snode=\"%s\",pid=\"%d\",role=\"%s\"} %d\n", m.metrics.job_label, m.own_ip, p.pid,
                 role_name(m.type_plan, p.type), p.expected_cores);
  }
  std::fprintf(out,
               "# HELP zol2_process_memory_bytes Memory of the solver process, as the task list shows it.\n"
               "# TYPE zol2_process_memory_bytes gauge\n");
  for (int32_t k = 0; k < f.stored; ++k) {
    const ProcessFigures& p = f.processes[k];
    if (p.memory_kib < 0) continue;
    std::fprintf(out, "zol2_process_memory_bytes{%snode=\"%s\",pid=\"%d\",role=\"%s\"} %lld\n", m.metrics.job_label, m.own_ip, p.pid,
                 role_name(m.type_plan, p.type), static_cast<long long>(p.memory_kib) * 1024);
  }
  std::fprintf(out,
               "# HELP zol2_process_cpu_seconds_total CPU time the solver process has used, as finely as the "
               "system keeps it.\n"
               "# TYPE zol2_process_cpu_seconds_total counter\n");
  for (int32_t k = 0; k < f.stored; ++k) {
    const ProcessFigures& p = f.processes[k];
    format_figure(p.precise_cpu_seconds >= 0.0 ? p.precise_cpu_seconds : p.cpu_seconds, figure);
    std::fprintf(out, "zol2_process_cpu_seconds_total{%snode=\"%s\",pid=\"%d\",role=\"%s\"} %s\n", m.metrics.job_label, m.own_ip, p.pid,
                 role_name(m.type_plan, p.type), figure);
  }
  write_process_metric(out, m, "zol2_process_read_bytes_total",
                       "Bytes the solver process has read from storage (Linux: read_bytes of /proc/<pid>/io).", "counter",
                       &ProcessFigures::read_bytes);
  write_process_metric(out, m, "zol2_process_write_bytes_total",
                       "Bytes the solver process has written to storage (Linux: write_bytes of /proc/<pid>/io).",
                       "counter", &ProcessFigures::write_bytes);
  write_process_metric(out, m, "zol2_process_threads", "Threads of the solver process.", "gauge",
                       &ProcessFigures::threads);
  write_process_metric(out, m, "zol2_process_cores_waiting",
                       "Cores' worth of time the solver process's threads waited for a core over the last sample "
                       "interval (Linux: run-queue wait of schedstat).",
                       "gauge", &ProcessFigures::cores_waiting);
}

// Rank 0: the sums of the job's efficiency so far, as counters, so that their ratio is the
// summary file's efficiency (zol2:job_efficiency:ratio).
static void write_job_efficiency_metrics(FILE* out, const Monitor& m) {
  const FigureStats& s = m.summary.cluster_stats;
  char busy[figure_size], expected[figure_size], seconds[figure_size];
  format_figure(s.busy_core_seconds, busy);
  format_figure(s.expected_core_seconds, expected);
  format_figure(s.efficiency_seconds, seconds);
  std::fprintf(out,
               "# HELP zol2_job_busy_core_seconds_total Core seconds the job's solver processes kept busy over the "
               "samples that measured their CPU time (cores busy x interval, summed).\n"
               "# TYPE zol2_job_busy_core_seconds_total counter\n"
               "zol2_job_busy_core_seconds_total%s %s\n",
               m.metrics.job_label_set, busy);
  std::fprintf(out,
               "# HELP zol2_job_expected_core_seconds_total Core seconds expected of the job's solver processes over "
               "the same samples (expected cores x interval, summed).\n"
               "# TYPE zol2_job_expected_core_seconds_total counter\n"
               "zol2_job_expected_core_seconds_total%s %s\n",
               m.metrics.job_label_set, expected);
  std::fprintf(out,
               "# HELP zol2_job_measured_seconds_total Seconds of the samples that count for the job's efficiency.\n"
               "# TYPE zol2_job_measured_seconds_total counter\n"
               "zol2_job_measured_seconds_total%s %s\n",
               m.metrics.job_label_set, seconds);
}

// Rank 0: the cluster's figures of the current sample; the cores busy only when a report carries
// the cluster factor.
static void write_cluster_metrics(FILE* out, const Monitor& m) {
  ClusterFigures c = cluster_figures(m);
  int32_t expected = active_expected_cores(m);
  std::fprintf(out,
               "# HELP zol2_cluster_active_nodes Nodes that listed solver processes in the last sample.\n"
               "# TYPE zol2_cluster_active_nodes gauge\n"
               "zol2_cluster_active_nodes%s %d\n",
               m.metrics.job_label_set, m.active_count);
  std::fprintf(out,
               "# HELP zol2_cluster_expected_cores Cores the active nodes' solver processes are expected to keep "
               "busy.\n"
               "# TYPE zol2_cluster_expected_cores gauge\n"
               "zol2_cluster_expected_cores%s %d\n",
               m.metrics.job_label_set, expected);
  write_job_efficiency_metrics(out, m);
  if (c.from_report == 0 && c.measured == 0) return;
  char figure[figure_size];
  format_figure(c.cf, figure);
  std::fprintf(out,
               "# HELP zol2_cluster_cores_busy Cores the cluster's solver processes kept busy over the last sample "
               "interval (the report's cf).\n"
               "# TYPE zol2_cluster_cores_busy gauge\n"
               "zol2_cluster_cores_busy%s %s\n",
               m.metrics.job_label_set, figure);
}

// Writes a new version of the metrics file aside and puts it in the file's place.
// True when errno says that a folder refuses to be written (its permissions, a read-only mount).
static bool folder_refuses_writing() { return errno == EACCES || errno == EPERM || errno == EROFS; }

// Writes into fault why the file aside cannot be made ready (what: "removed", "created"): the
// metrics folder itself when it refuses to be written, else the file.
static void aside_fault(const Monitor& m, const char* what, char (&fault)[fault_size]) {
  const char* reason = std::strerror(errno);
  if (folder_refuses_writing()) {
    char folder[path_size];
    std::snprintf(folder, sizeof folder, "%s", m.metrics.path);
    char* slash = std::strrchr(folder, '/');
    if (char* backslash = std::strrchr(folder, '\\'); backslash != nullptr && backslash > slash) slash = backslash;
    if (slash != nullptr) *slash = '\0';
    std::snprintf(fault, sizeof fault, "the metrics folder %s cannot be written: %s", folder, reason);
  } else {
    std::snprintf(fault, sizeof fault, "%s cannot be %s: %s", m.metrics.aside, what, reason);
  }
}

static void replace_textfile(Monitor& m, int32_t running) {
  char fault[fault_size] = "";
  if (!platform::remove_file(m.metrics.aside)) {
    aside_fault(m, "removed", fault);
    note_textfile_fault(m, fault);
    return;
  }
  FILE* out = platform::create_new_file(m.metrics.aside);
  if (out == nullptr) {
    aside_fault(m, "created", fault);
    note_textfile_fault(m, fault);
    return;
  }
  write_monitor_metrics(out, m, running);
  if (running != 0 && m.sample_number > 0) {
    write_cost_metrics(out, m);
    write_node_metrics(out, m);
    if (m.rank == 0 && m.all_figures != nullptr) write_cluster_metrics(out, m);
  }
  if (!platform::finish_output_file(out, m.metrics.aside, true)) {
    std::snprintf(fault, sizeof fault, "%s cannot be written: %s", m.metrics.aside, std::strerror(errno));
  } else if (!platform::replace_file(m.metrics.aside, m.metrics.path)) {
    std::snprintf(fault, sizeof fault, "its new version cannot replace %s: %s", m.metrics.path, std::strerror(errno));
    platform::remove_file(m.metrics.aside);
  }
  note_textfile_fault(m, fault);
}

void start_metrics_textfile(Monitor& m) {
  open_metrics_textfile(m);
  if (m.metrics.path[0] != '\0') replace_textfile(m, 1);
}

void write_metrics_textfile(Monitor& m) {
  if (m.metrics.path[0] != '\0') replace_textfile(m, 1);
}

void end_metrics_textfile(Monitor& m) {
  if (m.metrics.path[0] == '\0') return;
  if (m.slurm_job_id[0] == '\0') {
    replace_textfile(m, 0);
    return;
  }
  // A job's file goes with the job: the node exporter would report it for ever.
  if (!platform::remove_file(m.metrics.path)) {
    warn("jobmonitor: rank %d, node %s: the metrics file %s cannot be removed: %s\n", m.rank, m.own_ip,
         m.metrics.path, std::strerror(errno));
  }
}

}  // namespace jobmonitor
