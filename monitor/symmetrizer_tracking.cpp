// Symmetrizer phase tracking: rank 0 adds the symmetrizer's CPU-time growth to its last solver rows.
#include "monitor.h"

#include <cstring>

namespace jobmonitor {

void follow_symmetrizer_seconds(Monitor& m, double s, double st) {
  m.sym_delta = 0.0;
  if (st > 0.0) {
    m.sym_delta = s - m.sym_prev_seconds;
    if (m.sym_delta > 0.0) {
      m.sym_rise_count += 1;
    } else if (m.sym_rise_count != 0) {
      m.sym_rise_count = -1;
    }
  } else if (m.sym_rise_count != 0) {
    m.sym_rise_count = -1;
  }
  // CPU time that went down belongs to a new symmetrizer process: its growth over the interval is
  // unknown, and a negative share would give the solver rows a negative DT.
  if (m.sym_delta < 0.0) m.sym_delta = 0.0;
  m.sym_prev_seconds = s;
}

void track_symmetrizer(Monitor& m) {
  m.sym_delta = 0.0;
  char fault[fault_size];
  FILE* file = run_task_list(m, symmetrizer_filter, fault);  // without a listing, no growth is known
  if (file == nullptr) return;
  char line[line_size];
  if (std::fgets(line, sizeof line, file) == nullptr || std::strncmp(line, "INFO", 4) == 0) {
    std::fclose(file);
    return;
  }
  std::rewind(file);
  if (std::fgets(line, sizeof line, file) == nullptr) line[0] = '\0';  // the header, not examined
  check_column_count(m.column_count);
  // A header without a process line lists no symmetrizer, like an INFO listing.
  if (std::fgets(line, sizeof line, file) == nullptr) {
    std::fclose(file);
    return;
  }
  FieldSlots fields;
  split_row(line, m.column_count, fields);
  for (int32_t c = 0; c < m.column_count; ++c) clean_field(fields.text[c]);
  CpuTime cpu = parse_cpu_time(fields.text[m.column_count == 9 ? 7 : 6]);
  follow_symmetrizer_seconds(m, cpu.cpu_seconds, m.st);
  std::fclose(file);
}

double symmetrizer_share(const Monitor& m, int32_t list_index) {
  if (m.rank != 0 || m.settings.rad_geom == 0 || m.sym_rise_count < 0) return 0.0;
  // The last procs_per_node rows: the first node's ZOL2_WORKER processes.
  if (list_index < static_cast<int64_t>(m.line_count) - m.settings.procs_per_node) return 0.0;
  return m.sym_delta / m.settings.procs_per_node;
}

}  // namespace jobmonitor
