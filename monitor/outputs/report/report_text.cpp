// Report text: the plain-text report, 100 columns at most, for a terminal, a mail or a ticket.
#include "report.h"

#include <cmath>
#include <cstring>

namespace jobmonitor::report {

namespace {

// This limit is applied by write_wrapped alone. The node table keeps to it by its column widths,
// which have to be added up again when one changes.
constexpr int32_t text_width = 100;
// One mark stands for 2.5 percentage points, so 65 % fills 26 of the 40.
constexpr int32_t bar_width = 40;

// Writes text wrapped at text_width: the first line after first, the others after rest.
void write_wrapped(FILE* out, const char* first, const char* rest, const char* text) {
  const char* prefix = first;
  const char* p = text;
  while (*p != '\0') {
    // The room left after the prefix, in bytes: 98 after "- ". It is worked out again for each
    // line because rest may differ in length from first.
    int32_t room = text_width - static_cast<int32_t>(std::strlen(prefix));
    int32_t length = static_cast<int32_t>(std::strlen(p));
    int32_t cut = length;
    if (length > room) {
      // p[room] is the first character that does not fit. When it is a space, the whole room is
      // used; otherwise the cut moves back to the last space before it.
      cut = room;
      while (cut > 0 && p[cut] != ' ') --cut;
      // Without this a cut of 0 would print an empty line and leave p where it was, and the loop
      // would not end.
      if (cut == 0) cut = room;  // one word longer than the line
    }
    std::fprintf(out, "%s%.*s\n", prefix, cut, p);
    // The spaces at the break are dropped too, so no continuation line starts with one and
    // trailing spaces do not give an extra line.
    p += cut;
    while (*p == ' ') ++p;
    prefix = rest;
  }
}

// "[#####.....]" for a share of 0 to 1 (clamped).
void write_bar(FILE* out, double share) {
  // A share of 0.873 gives 34.92, rounded to 35 marks. Clamping first keeps a node above its
  // expected cores at a full bar.
  int32_t filled = static_cast<int32_t>(std::lround((share < 0.0 ? 0.0 : share > 1.0 ? 1.0 : share) * bar_width));
  std::fputc('[', out);
  for (int32_t i = 0; i < bar_width; ++i) std::fputc(i < filled ? '#' : '.', out);
  std::fputc(']', out);
}

void write_header(const Report& r, FILE* out) {
  const RunSummary& s = r.summary;
  char start[name_size], end[name_size], span[32];
  std::fprintf(out, "Job report: %s\n\n", file_name_of(r.stem));
  // The summary's job id comes first; the one found in the series' rows stands in when the summary
  // has none.
  const char* slurm = s.slurm_job_id[0] != '\0' ? s.slurm_job_id : r.series.slurm_job_id;
  if (slurm[0] != '\0') {
    std::fprintf(out, "Job         Slurm job %s, run %s\n", slurm, file_name_of(r.stem));
  } else {
    std::fprintf(out, "Job         run %s (not in a Slurm job)\n", file_name_of(r.stem));
  }
  std::fprintf(out, "Nodes       %d\n", r.node_count);
  std::fprintf(out, "Start       %s\n", format_time(r.start_time, start, sizeof start));
  std::fprintf(out, "End         %s\n", format_time(r.end_time, end, sizeof end));
  // A negative time is unknown. Equal times pass and give a duration of 0 s.
  if (r.start_time >= 0 && r.end_time >= r.start_time) {
    std::fprintf(out, "Duration    %s (%lld s)\n", format_duration(static_cast<double>(r.end_time - r.start_time), span, sizeof span),
                 static_cast<long long>(r.end_time - r.start_time));
  } else {
    std::fprintf(out, "Duration    unknown\n");
  }
  std::fprintf(out, "Ended by    %s\n", s.ended_by[0] != '\0' ? s.ended_by : "unknown (no summary file)");
  if (s.present && s.sleep_ms >= 0) {
    std::fprintf(out, "Settings    sleep_ms %lld, procs_per_node %lld, cores_per_proc %lld, kill_wuauserv %lld, rad_geom %lld\n",
                 static_cast<long long>(s.sleep_ms), static_cast<long long>(s.procs_per_node),
                 static_cast<long long>(s.cores_per_proc), static_cast<long long>(s.kill_wuauserv),
                 static_cast<long long>(s.rad_geom));
  } else {
    std::fprintf(out, "Settings    unknown (no summary file)\n");
  }
  // Zero is a valid count, so only a negative one falls back to the samples counted from the
  // series' cluster rows.
  long long solver = s.solver_samples >= 0 ? s.solver_samples : r.series.solver_samples;
  std::fprintf(out, "Samples     %lld, %lld with the solver; %lld lost\n", static_cast<long long>(r.samples), solver,
               static_cast<long long>(r.lost_samples));
}

// The verdict on a known efficiency.
const char* verdict_word(const Efficiency& e) {
  // A percent exactly on a limit gets the better word. The texts spell out 90 and 65, so they must
  // be changed together with the constants.
  if (e.percent >= efficiency_target_percent) return "on target (90 % or more)";
  if (e.percent >= efficiency_low_percent) return "below the 90 % target";
  return "low (below 65 %)";
}

void write_verdict(const Report& r, FILE* out) {
  char text[256], a[32], b[32];
  std::fprintf(out, "\nVerdict\n");
  std::fprintf(out, "  Cores    ");
  // An unknown efficiency draws an empty bar, and the word after it tells it apart from a real 0
  // %.
  write_bar(out, r.efficiency.known ? r.efficiency.percent / 100.0 : 0.0);
  if (r.efficiency.known) {
    std::fprintf(out, " %s, %s\n", format_percent(r.efficiency, a, sizeof a), verdict_word(r.efficiency));
  } else {
    std::fprintf(out, " unknown\n");
  }
  std::fprintf(out, "           %s\n", format_efficiency(r.efficiency, text, sizeof text));
  std::fprintf(out, "  Memory   ");
  // derive_figures sets memory_share and memory_rank together, so a share of 0 or more means the
  // rank is a valid index.
  if (r.memory_share >= 0.0) {
    write_bar(out, r.memory_share);
    std::fprintf(out, " %.1f %% of a node's memory at most\n", 100.0 * r.memory_share);
    // This is the node with the largest share, not the largest peak: 60 GiB of 64 (94 %) comes
    // before 100 GiB of 256 (39 %).
    const NodeRecord& n = r.nodes[r.memory_rank];
    std::fprintf(out, "           peak %s of the %s of node %s\n", format_kib(n.peak_memory_kib, a, sizeof a),
                 format_kib(n.node_memory_kib, b, sizeof b), n.name);
  } else if (r.peak_memory_kib >= 0) {
    // Reached when no node has both a peak and a total. memory_rank is then the lowest rank whose
    // peak equals the run's.
    std::fprintf(out, "peak %s on node %s; its share unknown (the series has no node memory)\n",
                 format_kib(r.peak_memory_kib, a, sizeof a), r.nodes[r.memory_rank].name);
  } else {
    std::fprintf(out, "unknown\n");
  }
  std::fprintf(out, "  I/O      ");
  if (r.read_bytes < 0 && r.write_bytes < 0) {
    std::fprintf(out, "unknown (the processes' I/O counters could not be read)\n");
  } else {
    std::fprintf(out, "read %s, written %s\n", format_bytes(r.read_bytes, a, sizeof a), format_bytes(r.write_bytes, b, sizeof b));
  }
}

void write_nodes(const Report& r, FILE* out) {
  std::fprintf(out, "\nNodes, worst efficiency first\n");
  // The widths and gaps add up to exactly 100 columns. The row format below must keep the same
  // widths.
  std::fprintf(out, "  %-15s  %8s  %11s  %11s  %14s  %9s  %9s  %7s\n", "node", "effic.", "idle", "oversubscr.",
               "memory peak", "read", "written", "threads");
  for (int32_t i = 0; i < r.node_count; ++i) {
    int32_t k = r.order[i];
    // order_nodes fills the end of the order with -1 for ranks the series never listed, such as 1
    // and 2 when only 0 and 3 appear.
    if (k < 0) continue;
    const NodeRecord& n = r.nodes[k];
    char percent[32], idle[32], over[32], memory[48], read[32], written[32], threads[32];
    format_percent(n.efficiency, percent, sizeof percent);
    // Without measured time both sums mean nothing, and printing them as zero would pass for a
    // node that was never idle.
    if (n.measured_seconds > 0.0) {
      format_duration(n.idle_seconds, idle, sizeof idle);
      format_duration(n.oversubscribed_seconds, over, sizeof over);
    } else {
      std::snprintf(idle, sizeof idle, "unknown");
      std::snprintf(over, sizeof over, "unknown");
    }
    format_kib(n.peak_memory_kib, memory, sizeof memory);
    if (n.peak_memory_kib >= 0 && n.node_memory_kib > 0) {
      size_t used = std::strlen(memory);
      // Appended behind the text already in the buffer, with the size reduced by what is used. A
      // peak of 48 GiB on a node of 64 adds " 75%".
      std::snprintf(memory + used, sizeof memory - used, " %.0f%%",
                    100.0 * static_cast<double>(n.peak_memory_kib) / static_cast<double>(n.node_memory_kib));
    }
    format_bytes(n.read_bytes, read, sizeof read);
    format_bytes(n.write_bytes, written, sizeof written);
    if (n.peak_threads >= 0) {
      std::snprintf(threads, sizeof threads, "%lld", static_cast<long long>(n.peak_threads));
    } else {
      std::snprintf(threads, sizeof threads, "unknown");
    }
    // Only the name is cut, at 15 characters; a longer figure would push the columns after it to
    // the right.
    std::fprintf(out, "  %-15.15s  %8s  %11s  %11s  %14s  %9s  %9s  %7s\n", n.name, percent, idle, over, memory, read,
                 written, threads);
  }
  // The two percentages are taken from the constants that add_node_row sorts the samples by, so
  // the legend follows them.
  std::fprintf(out, "  (idle: below %.0f %% of the expected cores; oversubscr.: above %.0f %%; memory: the peak and\n"
               "  its share of the node's memory; threads: the most at once)\n",
               100.0 * idle_share, 100.0 * oversubscribed_share);
}

}  // namespace

// Only reads r, so derive_figures and find_notes must have filled the figures, the node order and
// the notes before.
void write_text_report(const Report& r, FILE* out) {
  write_header(r, out);
  write_verdict(r, out);
  write_nodes(r, out);
  std::fprintf(out, "\nNotes\n");
  if (r.note_count == 0) std::fprintf(out, "  None: no idle or oversubscribed node, no imbalance, no lost sample.\n");
  // The two-space prefix lines up a note's further lines with its text behind the dash.
  for (int32_t i = 0; i < r.note_count; ++i) write_wrapped(out, "- ", "  ", r.notes[i].text);
  char from[3 * path_size];
  // Each name is cut at 1000 characters, and the summary is named only when there was one.
  std::snprintf(from, sizeof from, "From %.1000s%s%.1000s; the page %.1000s_report.html has the pictures.", file_name_of(r.series_path),
                r.summary.present ? " and " : "", r.summary.present ? file_name_of(r.summary_path) : "", file_name_of(r.stem));
  std::fputc('\n', out);
  write_wrapped(out, "", "", from);
}

}  // namespace jobmonitor::report
