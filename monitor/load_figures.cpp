// Per-process load figures (DT, pf, mf) and the report lines of one node.
#include "monitor.h"

#include <cstring>

namespace jobmonitor {

void reset_pid_table(PidTable& table) {
  for (int32_t i = 0; i < pid_slots; ++i) {
    table.pids[i] = -1;
    table.last_seen_sample[i] = 0;
    table.last_cpu_seconds[i] = 0.0;
    table.last_precise_seconds[i] = -1.0;
    table.last_read_bytes[i] = -1;
    table.last_write_bytes[i] = -1;
    table.last_wait_seconds[i] = -1.0;
  }
}

void pid_insert(PidTable& table, int32_t pid) {
  for (int32_t i = 0; i < pid_slots; ++i) {
    if (table.pids[i] == pid) return;
    if (table.pids[i] < 0) {
      table.pids[i] = pid;
      return;
    }
  }
}

int32_t pid_lookup(const PidTable& table, int32_t pid) {
  for (int32_t i = 0; i < pid_slots; ++i) {
    if (table.pids[i] == pid) return i;
  }
  return -1;
}

double cpu_growth(PidTable& table, int32_t pid, double cpu_seconds, double st) {
  pid_insert(table, pid);
  int32_t slot = pid_lookup(table, pid);
  if (slot < 0) return 0.0;  // table full: no figures for this process
  double last = table.last_cpu_seconds[slot];
  table.last_cpu_seconds[slot] = cpu_seconds;
  if (st <= 0.0) return 0.0;
  // Less CPU time than before: the PID now names a new process, counted from 0.
  if (cpu_seconds < last) return cpu_seconds;
  return cpu_seconds - last;
}

int32_t node_expected_cores(const RunSettings& settings) {
  return static_cast<int32_t>(static_cast<uint32_t>(settings.procs_per_node) *
                              static_cast<uint32_t>(settings.cores_per_proc));
}

int32_t cluster_expected_cores(const RunSettings& settings, int32_t active_count) {
  return static_cast<int32_t>(static_cast<uint32_t>(active_count) *
                              static_cast<uint32_t>(node_expected_cores(settings)));
}

// Length of a line formatted into a line_size buffer; a line that did not fit keeps its newline.
static int32_t whole_line_length(char (&line)[line_size], int formatted) {
  if (formatted < 0) {
    line[0] = '\0';
    return 0;
  }
  if (formatted < line_size) return formatted;
  line[line_size - 2] = '\n';
  line[line_size - 1] = '\0';
  return line_size - 1;
}

void make_report_room(Monitor& m, int32_t kept, int32_t extra) {
  while (m.report_length + extra > report_size) {
    int32_t end = m.report_length - kept;  // end of the lines that may go
    if (end <= 0) return;                  // only the kept bytes are left
    int32_t begin = end - 1;
    while (begin > 0 && m.report_buffer[begin - 1] != '\n') --begin;
    std::memmove(m.report_buffer + begin, m.report_buffer + end, static_cast<size_t>(kept));
    m.report_length -= end - begin;
    m.report_cut = 1;
  }
}

bool append_report_line(Monitor& m, const char* line, int32_t length, bool last_line) {
  // A report is cut only when its end does not fit: the last line, the separator and, on one
  // rank, the cluster factor then take the room of the lines before them, latest first, so
  // that the report keeps whole lines from its first on. Once a line is left out, the other
  // lines before the last one are left out too.
  if (last_line) {
    make_report_room(m, 0, length);
    m.last_line_length = length;
  } else if (m.report_cut != 0 || m.report_length + length > report_size) {
    m.report_cut = 1;
    return false;
  }
  std::memcpy(m.report_buffer + m.report_length, line, length);
  m.report_length += length;
  return true;
}

// Appends a run of length copies of c and a newline to the report.
static void append_run(Monitor& m, char c, int32_t length) {
  std::memset(m.report_buffer + m.report_length, c, length);
  m.report_length += length;
  m.report_buffer[m.report_length++] = '\n';
}

void add_row_figures(Monitor& m, int32_t list_index, const TaskRow& row, double cpu_seconds) {
  if (list_index == 0) {
    m.report_length = 0;
    m.report_cut = 0;
  }
  double dt = cpu_growth(m.pid_table, row.pid, cpu_seconds, m.st);
  dt += symmetrizer_share(m, list_index);
  m.node_total += dt;
  double pf = 0.0;
  double mf = 0.0;
  if (m.st > 0.0) {
    pf = dt / m.st;
    mf = m.node_total / m.st;
  }
  int32_t type = classify_task(m.type_plan, m.first_count, list_index);
  note_process_figures(m, list_index, row, cpu_seconds, dt, pf, type);
  const char* label = m.type_plan.labels[type];
  int32_t expected = m.type_plan.expected_cores[type];
  int32_t node_cores = rank_expected_cores(m, m.rank);
  bool last = (list_index == m.line_count - 1);
  char line[line_size];
  int formatted;
  if (last) {
    formatted = std::snprintf(line, sizeof line,
                              "IP: %16s Image Name: %s Type: %s PID: %6d Mem: %s CPU Time: %s DT: %5.2f pf: %5.2f/%d mf: %5.2f/%d\n",
                              m.own_ip, row.image_name, label, row.pid, row.mem_text, row.cpu_text, dt, pf, expected, mf,
                              node_cores);
  } else if (list_index == 0) {
    formatted = std::snprintf(line, sizeof line,
                              "IP: %16s Image Name: %s Type: %s PID: %6d Mem: %s CPU Time: %s DT: %5.2f pf: %5.2f/%d ST: %5.2f HN: %s\n",
                              m.own_ip, row.image_name, label, row.pid, row.mem_text, row.cpu_text, dt, pf, expected, m.st,
                              m.host_name);
  } else {
    formatted = std::snprintf(line, sizeof line,
                              "IP: %16s Image Name: %s Type: %s PID: %6d Mem: %s CPU Time: %s DT: %5.2f pf: %5.2f/%d\n",
                              m.own_ip, row.image_name, label, row.pid, row.mem_text, row.cpu_text, dt, pf, expected);
  }
  int32_t length = whole_line_length(line, formatted);
  append_report_line(m, line, length, last);
  if (!last) return;
  m.sample_count += 1;
  m.time_sum += m.st;
  m.mf_sum += mf;
  if (m.rank == m.active_count - 1) {
    m.separator_length = length + m.cf_width;  // the '=' run follows the cluster-factor text
  } else {
    make_report_room(m, length, length + 2);  // the '-' run, its newline and the closing NUL
    append_run(m, '-', length);
  }
}

}  // namespace jobmonitor
