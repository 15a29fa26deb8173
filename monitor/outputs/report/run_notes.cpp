// Run notes: what a person should know about the run, each in plain words with the figure behind
// it and what to do. Every note has one rule and one threshold (report.h); the tests give each
// rule a series in which it fires and series in which it must not.
#include "report.h"

#include <cstdarg>
#include <cstring>

namespace jobmonitor::report {

namespace {

// Adds a note of kind; the format and its figures are the note's text.
void add_note(Report& r, NoteKind kind, const char* format, ...) {
  // A full list drops further notes silently, so the order of the calls in find_notes decides
  // which ones are kept.
  if (r.note_count >= max_notes) return;
  Note& note = r.notes[r.note_count++];
  note.kind = kind;
  va_list figures;
  va_start(figures, format);
  // A text longer than the note's buffer is cut at its end and still terminated.
  std::vsnprintf(note.text, sizeof note.text, format, figures);
  va_end(figures);
}

// Adds "... and N more nodes" after max_node_notes notes of one kind.
void add_more_nodes(Report& r, NoteKind kind, int32_t more, const char* what) {
  // Takes a place in the list like any other note, but none when no node was left over.
  if (more > 0) add_note(r, kind, "%d more node%s %s: see the table of nodes.", more, more == 1 ? "" : "s", what);
}

// The seconds of the run that a node's shares are compared with: the longest a node measured.
double run_seconds(const Report& r) {
  // The longest time is used so that a node measured only briefly is not judged by its own short
  // time: 60 idle seconds in a run of 3600 are 1.7 %, not 100 %. It stays 0 when no node was
  // measured.
  double longest = 0.0;
  for (int32_t k = 0; k < r.node_count; ++k) {
    if (r.nodes[k].measured_seconds > longest) longest = r.nodes[k].measured_seconds;
  }
  return longest;
}

// Compares with the run's seconds, not the node's own. Without the test for 0, a run with nothing
// measured would make every node idle, since 0 >= 0 holds.
bool is_idle(const NodeRecord& n, double seconds) {
  return seconds > 0.0 && n.idle_seconds >= idle_note_fraction * seconds;
}

// More cores busy than expected for a tenth of the node's measured time.
bool busier_than_expected(const NodeRecord& n) {
  // Unlike is_idle, this compares with the node's own measured time. The first test also keeps the
  // division in oversubscription_notes from dividing by zero.
  return n.measured_seconds > 0.0 && n.oversubscribed_seconds >= oversubscribed_note_fraction * n.measured_seconds;
}

// Busier than expected, or its threads waited for a core a tenth of the expected cores on average.
bool is_oversubscribed(const NodeRecord& n) {
  // A negative mean is unknown and does not count as waiting. Without expected cores the limit
  // would be 0, and a node with no waiting thread would reach it.
  bool waiting = n.mean_cores_waiting >= 0.0 && n.expected_cores > 0.0 &&
                 n.mean_cores_waiting >= waiting_note_share * n.expected_cores;
  return busier_than_expected(n) || waiting;
}

// Goes through the nodes worst efficiency first, so the nodes that get a note of their own are the
// worst ones. Those beyond max_node_notes are only counted, for one closing note.
void idle_notes(Report& r, double seconds) {
  int32_t named = 0, more = 0;
  for (int32_t i = 0; i < r.node_count; ++i) {
    int32_t k = r.order[i];
    if (k < 0 || !is_idle(r.nodes[k], seconds)) continue;
    const NodeRecord& n = r.nodes[k];
    if (named == max_node_notes) {
      more += 1;
      continue;
    }
    named += 1;
    char cores[32], idle[32];
    // The busy cores are a mean over the idle samples, weighted by time: 2 cores for 60 s and 4
    // cores for 120 s give 600 / 180 = 3.3. The percentage is of the run's seconds, the same base
    // as in is_idle.
    add_note(r, NoteKind::idle_node,
             "Node %s kept %.1f of its %s cores busy for %.0f %% of the run (%s idle): its solver processes "
             "waited instead of working. Check that the case gives this node work (the node list's process "
             "counts, the case's partition) and that nothing on the node holds them up (a full disk, swapping, "
             "a licence).",
             n.name, n.idle_busy_seconds / n.idle_seconds, format_cores(n.expected_cores, cores, sizeof cores),
             100.0 * n.idle_seconds / seconds, format_duration(n.idle_seconds, idle, sizeof idle));
  }
  add_more_nodes(r, NoteKind::idle_node, more, "were idle too");
}

// Finds the least and the most efficient node among those that are neither idle nor
// oversubscribed. Those two kinds have notes of their own, and their extreme figures would
// otherwise decide the difference.
void imbalance_note(Report& r, double seconds) {
  int32_t low = -1, high = -1;
  for (int32_t k = 0; k < r.node_count; ++k) {
    const NodeRecord& n = r.nodes[k];
    if (!n.seen || !n.efficiency.known || is_idle(n, seconds) || is_oversubscribed(n)) continue;
    if (low < 0 || n.efficiency.percent < r.nodes[low].efficiency.percent) low = k;
    if (high < 0 || n.efficiency.percent > r.nodes[high].efficiency.percent) high = k;
  }
  // low is negative when no node qualifies. Both are the same when only one does or when all are
  // equal, because the strict comparisons keep the first rank found.
  if (low < 0 || low == high) return;
  double points = r.nodes[high].efficiency.percent - r.nodes[low].efficiency.percent;
  // The difference is in percentage points: 92 % and 71 % differ by 21. A difference exactly on
  // the limit gives the note.
  if (points < imbalance_points) return;
  add_note(r, NoteKind::imbalance,
           "The nodes' efficiencies differ by %.1f points: %s kept %.1f %% of its cores busy, %s only %.1f %%. "
           "The work is not spread evenly, and the busiest node holds the others up: balance the case's "
           "partition over the nodes, and check the least busy node for a slower processor or other load.",
           points, r.nodes[high].name, r.nodes[high].efficiency.percent, r.nodes[low].name,
           r.nodes[low].efficiency.percent);
}

// One note covers both signs, too many busy cores and waiting threads, so a node that shows both
// is named once. Naming and counting work as in idle_notes.
void oversubscription_notes(Report& r) {
  int32_t named = 0, more = 0;
  for (int32_t i = 0; i < r.node_count; ++i) {
    int32_t k = r.order[i];
    if (k < 0) continue;
    const NodeRecord& n = r.nodes[k];
    // Kept apart from the test below because it chooses the wording and allows the division by
    // measured_seconds.
    bool busy = busier_than_expected(n);
    if (!is_oversubscribed(n)) continue;
    if (named == max_node_notes) {
      more += 1;
      continue;
    }
    named += 1;
    // Both parts start empty because either may be left out of the sentence.
    char cores[32], figures[256] = "", wait[160] = "";
    if (busy) {
      std::snprintf(figures, sizeof figures, "kept more than its %s expected cores busy for %.0f %% of its measured time",
                    format_cores(n.expected_cores, cores, sizeof cores),
                    100.0 * n.oversubscribed_seconds / n.measured_seconds);
    }
    // A known waiting figure is given even when it is below its limit. When the node is not busy,
    // waiting is what brought it here, so at least one part always has text.
    if (n.mean_cores_waiting >= 0.0) {
      std::snprintf(wait, sizeof wait, "%sits threads waited for a core %.2f cores' worth on average (cores_waiting)",
                    busy ? ", and " : "", n.mean_cores_waiting);
    }
    add_note(r, NoteKind::oversubscribed,
             "Node %s %s%s: more threads run there than it was given cores, and they take turns. Set the "
             "solver's threads per process to cores_per_proc, or ask the batch system for more cores per task "
             "(Slurm's --cpus-per-task).",
             n.name, figures, wait);
  }
  add_more_nodes(r, NoteKind::oversubscribed, more, "were oversubscribed too");
}

void slow_start_note(Report& r) {
  const SeriesFigures& f = r.series;
  // No note when the cluster never reached the busy share, as there is no end to measure the start
  // by. The last test keeps span above 0 for the divisions.
  if (f.half_busy_time < 0 || f.first_solver_time < 0 || f.last_solver_time <= f.first_solver_time) return;
  double ramp = static_cast<double>(f.half_busy_time - f.first_solver_time);
  double span = static_cast<double>(f.last_solver_time - f.first_solver_time);
  // Asks for two measured samples below the share, so one low first sample is not enough. A ramp
  // of 600 s in a span of 3600 s is shown as 17 %.
  if (f.samples_before_half < 2 || ramp < slow_start_fraction * span) return;
  char took[32];
  add_note(r, NoteKind::slow_start,
           "The cluster took %s (%.0f %% of the solver's time) to keep half its expected cores busy: the start "
           "(reading the case, building the matrices) is slow. Put the case on the nodes' local disks, or check "
           "the shared file system's load when jobs start.",
           format_duration(ramp, took, sizeof took), 100.0 * ramp / span);
}

void ended_early_notes(Report& r) {
  const SeriesFigures& f = r.series;
  if (f.first_solver_time < 0 || f.last_solver_time <= f.first_solver_time) return;
  double span = static_cast<double>(f.last_solver_time - f.first_solver_time);
  int32_t named = 0, more = 0;
  // Goes by rank, not by efficiency, so the nodes named here are the lowest ranks that ended
  // early.
  for (int32_t k = 0; k < r.node_count; ++k) {
    const NodeRecord& n = r.nodes[k];
    // A node that never listed a solver process has no end to compare.
    if (!n.seen || n.last_solver_time < 0) continue;
    // Measured against the last solver sample of the cluster rows: a node that stops 7200 s before
    // it in a span of 36000 s is 20 % early.
    double early = static_cast<double>(f.last_solver_time - n.last_solver_time);
    if (early < ended_early_fraction * span) continue;
    if (named == max_node_notes) {
      more += 1;
      continue;
    }
    named += 1;
    char at[name_size], before[32];
    add_note(r, NoteKind::ended_early,
             "Node %s listed no solver process after %s, %s (%.0f %% of the solver's time) before the last node: "
             "its processes ended early. Look for an error in their output on %s; a run that lost processes may "
             "have stopped short of its result.",
             n.name, format_time(n.last_solver_time, at, sizeof at), format_duration(early, before, sizeof before),
             100.0 * early / span, n.name);
  }
  add_more_nodes(r, NoteKind::ended_early, more, "ended early too");
}

// The count holds the gaps in the sample numbers and the samples the summary has beyond the last
// row. With 2 gaps, a last row of 95 and a summary of 100, 7 of 100 are lost, or 7.0 %.
void lost_note(Report& r) {
  if (r.lost_samples <= 0) return;
  add_note(r, NoteKind::samples_lost,
           "%lld of the run's %lld samples are missing from the series (%.1f %%): the disk of the series was "
           "full, or the monitor was stopped before it wrote them. The pictures hatch them instead of bridging "
           "them; free space beside the series for the next run.",
           static_cast<long long>(r.lost_samples), static_cast<long long>(r.samples),
           r.samples > 0 ? 100.0 * static_cast<double>(r.lost_samples) / static_cast<double>(r.samples) : 0.0);
}

void symmetrizer_note(Report& r) {
  // The symmetrizer's seconds are added to the cluster's to make the whole: 100 beside 900 busy
  // seconds are 10.0 %, not 11.1 %.
  double total = r.series.cluster.busy_seconds + r.symmetrizer_seconds;
  // derive_figures gives a figure above 0 only under rad_geom and with rank 0 seen, so the note
  // can name node 0 after this test.
  if (r.symmetrizer_seconds <= 0.0 || total <= 0.0) return;
  double percent = 100.0 * r.symmetrizer_seconds / total;
  if (percent < symmetrizer_note_percent) return;
  add_note(r, NoteKind::symmetrizer,
           "The symmetrizer (ZOL2_SYMMETRIZATION on rank 0's node %s, rad_geom %lld) used %.0f CPU seconds, "
           "%.1f %% of the job's CPU time. It runs on one node while the others wait for its view factors: "
           "when its share is large, give it more threads, or run ZOL2_SYMMETRIZATION_MPI over the job's nodes.",
           r.nodes[0].name, static_cast<long long>(r.summary.rad_geom), r.symmetrizer_seconds, percent);
}

}  // namespace

// Starts the list afresh, so a second call replaces the notes. It needs derive_figures first, for
// the node order, the efficiencies, the waiting means, the lost samples and the symmetrizer's
// seconds.
void find_notes(Report& r) {
  r.note_count = 0;
  // Counts the cluster rows that had solver processes and a usable share, not all samples of the
  // run.
  int64_t measured = r.series.measured_samples;
  if (measured < judged_samples) {
    char span[32];
    // Without any solver sample the first time is negative, and the span is given as 0 s.
    double seconds = r.series.first_solver_time >= 0
                         ? static_cast<double>(r.series.last_solver_time - r.series.first_solver_time) : 0.0;
    add_note(r, NoteKind::too_short,
             "The run measured the solver in %lld sample%s (%s): too short to judge where its cores went. Judge "
             "a run of at least %lld samples; for a short job, shorten the monitor's pause between samples "
             "(its first setting).",
             static_cast<long long>(measured), measured == 1 ? "" : "s", format_duration(seconds, span, sizeof span),
             static_cast<long long>(judged_samples));
  } else {
    // One figure for both rules, so that imbalance_note leaves out exactly the nodes that
    // idle_notes reports or counts.
    double seconds = run_seconds(r);
    idle_notes(r, seconds);
    imbalance_note(r, seconds);
    oversubscription_notes(r);
    slow_start_note(r);
    ended_early_notes(r);
  }
  // These two do not depend on how long the solver was measured, so a short run gets them as well.
  lost_note(r);
  symmetrizer_note(r);
}

}  // namespace jobmonitor::report
