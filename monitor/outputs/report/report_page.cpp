// Report page: one self-contained HTML file (inline CSS and SVG, no script, nothing fetched), so
// that it opens from a shared folder on any machine: the header, the verdict with bars, the notes,
// the cluster's line, the time x node heat map and the table of every node.
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace jobmonitor::report {

namespace {

// Renders a filled Report as one HTML page, written section by section to a stream, without
// changing the Report. write_html_report sets the order of the sections. Both plots use the same
// horizontal scale: column_x turns a grid column into pixels and time_x builds on it for clock
// times, so the line, the heat map, the hatching and the ticks line up. Negative figures mean
// unknown and are tested before they are used in arithmetic. Write errors are not looked at here;
// they stay recorded on the stream for the caller.
constexpr int32_t plot_left = 120;    // px left of the plots, for the node names
constexpr int32_t plot_width = 760;   // px
constexpr int32_t plot_right = 110;   // px right of the plots, for the least busy nodes' names
constexpr int32_t line_height = 180;  // px of the cluster's line
constexpr int32_t map_height = 640;   // px the heat map's rows share at most
constexpr int32_t row_most = 22;      // px of a row at few nodes
constexpr int32_t row_least = 2;      // px of a row at many nodes: every node keeps a visible row
// The classes that are not shares are numbered from this value upwards in cell_class and
// class_colour, and level_colour needs exactly this many entries.
constexpr int32_t levels = 11;        // colours of the share, 0 to 1 in tenths

// Share colours, least busy (red) to fully busy (blue); diverging, so readable without red-green.
constexpr const char* level_colour[levels] = {"#a50026", "#d73027", "#f46d43", "#fdae61", "#fee090", "#ffffbf",
                                              "#e0f3f8", "#abd9e9", "#74add1", "#4575b4", "#313695"};
constexpr const char* over_colour = "#762a83";        // more busy than expected
constexpr const char* not_measured_colour = "#bdbdbd";  // listed, no share yet
constexpr const char* no_solver_colour = "#ffffff";     // listing without solver
constexpr const char* no_listing_colour = "#636363";    // no listing

// Writes text with &, <, > and " escaped.
void write_escaped(FILE* out, const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    switch (*p) {
      case '&': std::fputs("&amp;", out); break;
      case '<': std::fputs("&lt;", out); break;
      case '>': std::fputs("&gt;", out); break;
      case '"': std::fputs("&quot;", out); break;
      default: std::fputc(*p, out);
    }
  }
}

// The returned words are class names in write_style, so the two must change together. A percentage
// exactly at a limit gets the better class, and an unknown efficiency is tested first so that its
// percent is never read.
const char* verdict_class(const Efficiency& e) {
  if (!e.known) return "unknown";
  if (e.percent >= efficiency_target_percent) return "good";
  if (e.percent >= efficiency_low_percent) return "fair";
  return "low";
}

void write_style(FILE* out) {
  std::fputs(
      "<style>\n"
      "body{font-family:sans-serif;font-size:14px;color:#222;background:#fff;margin:16px}\n"
      "main{width:1000px}\n"
      "h1{font-size:20px;margin:0 0 8px}h2{font-size:16px;margin:20px 0 6px;border-bottom:1px solid #ccc}\n"
      "table.head td{padding:1px 12px 1px 0;vertical-align:top}\n"
      "table.head td:first-child{color:#555}\n"
      ".bar{position:relative;display:inline-block;width:300px;height:16px;background:#eee;"
      "border:1px solid #999;vertical-align:middle}\n"
      ".bar .fill{position:absolute;left:0;top:0;bottom:0}\n"
      ".bar .mark{position:absolute;top:-3px;bottom:-3px;border-left:2px solid #222}\n"
      ".good{background:#1a9850}.fair{background:#fdae61}.low{background:#d73027}.unknown{background:#bbb}\n"
      ".neutral{background:#4575b4}\n"
      "table.verdict td{padding:3px 10px 3px 0}\n"
      "ul.notes li{margin:4px 0;max-width:980px}\n"
      "table.nodes{border-collapse:collapse}\n"
      "table.nodes th,table.nodes td{padding:2px 6px;border-bottom:1px solid #e4e4e4;text-align:right}\n"
      "table.nodes td{white-space:nowrap}\n"
      "table.nodes th:first-child,table.nodes td:first-child{text-align:left}\n"
      "table.nodes .small{width:80px;height:10px}\n"
      "svg text{font-family:sans-serif;font-size:11px}\n"
      ".legend span{display:inline-block;width:14px;height:12px;vertical-align:middle;border:1px solid #aaa}\n"
      ".legend{margin:4px 0 0 120px;font-size:12px}\n"
      "</style>\n",
      out);
}

// Only value is escaped; name goes out as it stands and must be plain text or valid markup, as the
// literals passed by write_header are.
void write_head_row(FILE* out, const char* name, const char* value) {
  std::fprintf(out, "<tr><td>%s</td><td>", name);
  write_escaped(out, value);
  std::fputs("</td></tr>\n", out);
}

void write_header(const Report& r, FILE* out) {
  const RunSummary& s = r.summary;
  char text[512], a[name_size], b[name_size];
  std::fputs("<h1>Job report: ", out);
  write_escaped(out, file_name_of(r.stem));
  std::fputs("</h1>\n<table class=\"head\">\n", out);
  // The job id of the summary wins; without one, the id read from the series is used, so a run
  // without a summary can still name its job.
  const char* slurm = s.slurm_job_id[0] != '\0' ? s.slurm_job_id : r.series.slurm_job_id;
  if (slurm[0] != '\0') {
    std::snprintf(text, sizeof text, "Slurm job %.60s, run %.200s", slurm, file_name_of(r.stem));
  } else {
    std::snprintf(text, sizeof text, "run %.200s (not in a Slurm job)", file_name_of(r.stem));
  }
  write_head_row(out, "Job", text);
  std::snprintf(text, sizeof text, "%d", r.node_count);
  write_head_row(out, "Nodes", text);
  write_head_row(out, "Start", format_time(r.start_time, a, sizeof a));
  write_head_row(out, "End", format_time(r.end_time, b, sizeof b));
  // Both times must be known and in order, otherwise a -1 or a reversed pair would be printed as a
  // duration.
  if (r.start_time >= 0 && r.end_time >= r.start_time) {
    char span[32];
    std::snprintf(text, sizeof text, "%s (%lld s)", format_duration(static_cast<double>(r.end_time - r.start_time), span, sizeof span),
                  static_cast<long long>(r.end_time - r.start_time));
  } else {
    std::snprintf(text, sizeof text, "unknown");
  }
  write_head_row(out, "Duration", text);
  write_head_row(out, "Ended by", s.ended_by[0] != '\0' ? s.ended_by : "unknown (no summary file)");
  if (s.present && s.sleep_ms >= 0) {
    std::snprintf(text, sizeof text, "sleep_ms %lld, procs_per_node %lld, cores_per_proc %lld, kill_wuauserv %lld, rad_geom %lld",
                  static_cast<long long>(s.sleep_ms), static_cast<long long>(s.procs_per_node),
                  static_cast<long long>(s.cores_per_proc), static_cast<long long>(s.kill_wuauserv),
                  static_cast<long long>(s.rad_geom));
  } else {
    std::snprintf(text, sizeof text, "unknown (no summary file)");
  }
  write_head_row(out, "Settings", text);
  // A negative count means the summary gave none, so the count taken from the series stands in.
  long long solver = s.solver_samples >= 0 ? s.solver_samples : r.series.solver_samples;
  std::snprintf(text, sizeof text, "%lld, %lld with the solver; %lld lost", static_cast<long long>(r.samples), solver,
                static_cast<long long>(r.lost_samples));
  write_head_row(out, "Samples", text);
  std::fputs("</table>\n", out);
}

// A bar of share (0 to 1) in class, with an optional mark at mark (0 to 1; < 0 none).
void write_bar(FILE* out, double share, const char* kind, double mark, const char* size_class) {
  // The share is held between 0 and 1 so that the fill stays inside its frame: an efficiency of
  // 130 % arrives as 1.3 and gives a width of 100.0 %, while the number printed beside the bar is
  // not limited.
  double width = 100.0 * (share < 0.0 ? 0.0 : share > 1.0 ? 1.0 : share);
  std::fprintf(out, "<span class=\"bar%s%s\"><span class=\"fill %s\" style=\"width:%.1f%%\"></span>", size_class[0] ? " " : "",
               size_class, kind, width);
  if (mark >= 0.0) std::fprintf(out, "<span class=\"mark\" style=\"left:%.1f%%\"></span>", 100.0 * mark);
  std::fputs("</span>", out);
}

void write_verdict(const Report& r, FILE* out) {
  char text[256], a[32], b[32];
  std::fputs("<h2>Verdict</h2>\n<table class=\"verdict\">\n<tr><td>Cores</td><td>", out);
  write_bar(out, r.efficiency.known ? r.efficiency.percent / 100.0 : 0.0, verdict_class(r.efficiency),
            efficiency_target_percent / 100.0, "");
  // The two formatted strings are used by the same call, so each needs its own buffer; a shared
  // one would show one text twice. The memory and I/O rows use a and b for the same reason.
  std::fprintf(out, "</td><td><b>%s</b></td><td>%s</td></tr>\n", format_percent(r.efficiency, a, sizeof a),
               format_efficiency(r.efficiency, text, sizeof text));
  std::fputs("<tr><td>Memory</td><td>", out);
  // Three cases, from most to least known: a share of a node's memory, a peak without the node's
  // size, and nothing. The first two look up the node by memory_rank, which must therefore be a
  // valid index whenever memory_share or peak_memory_kib is not negative.
  if (r.memory_share >= 0.0) {
    const NodeRecord& n = r.nodes[r.memory_rank];
    write_bar(out, r.memory_share, "neutral", -1.0, "");
    std::fprintf(out, "</td><td><b>%.1f %%</b></td><td>peak %s of the %s of node ", 100.0 * r.memory_share,
                 format_kib(n.peak_memory_kib, a, sizeof a), format_kib(n.node_memory_kib, b, sizeof b));
    write_escaped(out, n.name);
    std::fputs("</td></tr>\n", out);
  } else if (r.peak_memory_kib >= 0) {
    std::fprintf(out, "</td><td><b>unknown</b></td><td>peak %s on node ", format_kib(r.peak_memory_kib, a, sizeof a));
    write_escaped(out, r.nodes[r.memory_rank].name);
    std::fputs("; its share unknown (the series has no node memory)</td></tr>\n", out);
  } else {
    std::fputs("</td><td><b>unknown</b></td><td></td></tr>\n", out);
  }
  std::fputs("<tr><td>I/O</td><td></td>", out);
  // The row says unknown only when both counters are missing; with one of them known, both still
  // go to format_bytes.
  if (r.read_bytes < 0 && r.write_bytes < 0) {
    std::fputs("<td><b>unknown</b></td><td>the processes' I/O counters could not be read</td></tr>\n", out);
  } else {
    std::fprintf(out, "<td></td><td>read %s, written %s</td></tr>\n", format_bytes(r.read_bytes, a, sizeof a),
                 format_bytes(r.write_bytes, b, sizeof b));
  }
  std::fprintf(out, "</table>\n<p>Bar: red below %.0f %%, amber below %.0f %% (the mark), green from %.0f %%.</p>\n",
               efficiency_low_percent, efficiency_target_percent, efficiency_target_percent);
}

void write_notes(const Report& r, FILE* out) {
  std::fputs("<h2>Notes</h2>\n<ul class=\"notes\">\n", out);
  if (r.note_count == 0) std::fputs("<li>None: no idle or oversubscribed node, no imbalance, no lost sample.</li>\n", out);
  for (int32_t i = 0; i < r.note_count; ++i) {
    std::fputs("<li>", out);
    write_escaped(out, r.notes[i].text);
    std::fputs("</li>\n", out);
  }
  std::fputs("</ul>\n", out);
}

// x of column c's left edge.
double column_x(const Report& r, int32_t c) {
  // Passing c equal to the number of columns gives the right edge of the plot, 880, and callers
  // rely on this for the width of the last column. With 380 columns each is 2 px wide, so column
  // 190 starts at 500. The divisor 1 covers a grid without columns.
  return plot_left + static_cast<double>(plot_width) * c / (r.grid.columns > 0 ? r.grid.columns : 1);
}

// x of time t on the plots: between the columns around it, by their first samples' times; < 0
// when t is outside the run's columns.
double time_x(const Report& r, int64_t t) {
  const RunGrid& g = r.grid;
  int32_t before = -1;
  for (int32_t c = 0; c < g.columns; ++c) {
    // Columns without a recorded start are passed over, so the interpolation runs between the
    // nearest known columns on both sides.
    if (g.start_time[c] < 0) continue;
    if (g.start_time[c] > t) {
      if (before < 0) return -1.0;
      // The divisor is above 0, because the start of before is at most t and that of c is later
      // than t. With starts 1000 and 1060, t = 1015 lies a quarter of the way between the two left
      // edges.
      double share = static_cast<double>(t - g.start_time[before]) / static_cast<double>(g.start_time[c] - g.start_time[before]);
      return column_x(r, before) + share * (column_x(r, c) - column_x(r, before));
    }
    before = c;
  }
  // No later column is left to interpolate towards, so after the last known start only that very
  // time has a place.
  return before >= 0 && g.start_time[before] == t ? column_x(r, before) : -1.0;
}

// The time axis under a plot whose bottom is at y0: ticks at round times, at most 8, each with
// its time of day, and the date under the first and wherever the day changes.
void write_time_axis(const Report& r, FILE* out, int32_t y0) {
  const RunGrid& g = r.grid;
  int64_t first = -1, last = -1;
  for (int32_t c = 0; c < g.columns; ++c) {
    if (g.start_time[c] < 0) continue;
    if (first < 0) first = g.start_time[c];
    last = g.start_time[c];
  }
  // With no known start, or just a single moment, there is no span to divide and the plot gets no
  // axis.
  if (first < 0 || last <= first) return;
  static constexpr int64_t steps[] = {60, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800, 604800};
  int64_t step = steps[0];
  for (int64_t candidate : steps) {
    step = candidate;
    // Takes the first step that divides the span at most 8 times in whole numbers. For two hours,
    // 7200 s, the quotients are 120, 24, 12 and 8, so the ticks are 900 s apart. A span too long
    // for every candidate keeps the last one, a week.
    if ((last - first) / candidate <= 8) break;
  }
  int64_t previous_day = -1;
  // Rounds first up to a multiple of the step, so ticks fall on round clock times: 1000 with a
  // step of 60 gives 1059 / 60 = 17, then 1020.
  for (int64_t t = (first + step - 1) / step * step; t <= last; t += step) {
    double x = time_x(r, t);
    if (x < 0.0) continue;
    char text[name_size];
    format_time(t, text, sizeof text);
    // Relies on the layout of format_time: the date in the first 10 characters and the hours and
    // minutes in the five from position 11.
    std::fprintf(out, "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#666\"/>"
                 "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%.5s</text>", x, y0, x, y0 + 4, x, y0 + 15, text + 11);
    // Whole days since the epoch change at midnight UTC. Starting from -1 makes the first tick
    // drawn differ, so it carries a date.
    if (t / 86400 != previous_day) {
      std::fprintf(out, "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%.10s</text>", x, y0 + 27, text);
      previous_day = t / 86400;
    }
    std::fputc('\n', out);
  }
}

// The pattern's id is what write_lost_columns refers to in its fill, so both plots write this
// definition before their hatching.
void write_hatch(FILE* out) {
  std::fputs("<defs><pattern id=\"lost\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
             "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"#ddd\"/>"
             "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" stroke=\"#777\" stroke-width=\"2\"/></pattern></defs>\n",
             out);
}

// The lost columns of a plot of the given top and height, hatched.
void write_lost_columns(const Report& r, FILE* out, double top, double height) {
  for (int32_t c = 0; c < r.grid.columns; ++c) {
    if (r.grid.lost[c] == 0) continue;
    double x = column_x(r, c), w = column_x(r, c + 1) - x;
    // A column that lost part of its samples gets a band; one that lost them all, the whole height.
    double h = r.grid.seen[c] == 0 ? height : (height < 12.0 ? height : 8.0);
    // Widths below 1 px are raised to 1, so that a single lost column stays visible in a grid with
    // many columns.
    std::fprintf(out, "<rect x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.1f\" fill=\"url(#lost)\"><title>%d "
                 "samples lost</title></rect>\n", x, top, w < 1.0 ? 1.0 : w, h, r.grid.lost[c]);
  }
}

void write_cluster_line(const Report& r, FILE* out) {
  const RunGrid& g = r.grid;
  const double top = 10.0, scale = 1.2;  // the plot shows 0 to 120 % of the expected cores
  std::fprintf(out, "<h2>The cluster's cores busy, as a share of the cores expected</h2>\n"
               "<svg width=\"%d\" height=\"%d\" role=\"img\" aria-label=\"cluster line\">\n", plot_left + plot_width + plot_right,
               line_height + 50);
  write_hatch(out);
  std::fprintf(out, "<rect x=\"%d\" y=\"%.0f\" width=\"%d\" height=\"%d\" fill=\"#fafafa\" stroke=\"#999\"/>\n", plot_left, top,
               plot_width, line_height);
  const double marks[4] = {1.0, efficiency_target_percent / 100.0, efficiency_low_percent / 100.0, 0.0};
  for (double m : marks) {
    // SVG counts y downwards, so the share is turned over: 120 % lies at y = 10, 100 % at 10 + 180
    // / 6 = 40, and 0 % at 190.
    double y = top + line_height * (1.0 - m / scale);
    std::fprintf(out, "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#888\" stroke-dasharray=\"%s\"/>"
                 "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%.0f %%</text>\n",
                 plot_left, y, plot_left + plot_width, y, m == 1.0 || m == 0.0 ? "none" : "4 3", plot_left - 6, y + 4, 100.0 * m);
  }
  // SVG paints in document order, so the hatching has to come before the line to lie beneath it.
  write_lost_columns(r, out, top, line_height);
  // The line: broken at every column without a measured sample or with a lost one, never bridged.
  std::fputs("<path fill=\"none\" stroke=\"#08519c\" stroke-width=\"2\" d=\"", out);
  bool drawing = false;
  for (int32_t c = 0; c < g.columns; ++c) {
    // Testing the expected seconds first also keeps the division below from having a zero divisor.
    if (g.expected_seconds[c] <= 0.0 || g.lost[c] > 0) {
      drawing = false;
      continue;
    }
    double share = g.busy_seconds[c] / g.expected_seconds[c];
    // Shares above 120 % are drawn at the upper edge, so the line never leaves the frame.
    if (share > scale) share = scale;
    double x = (column_x(r, c) + column_x(r, c + 1)) / 2.0;
    double y = top + line_height * (1.0 - share / scale);
    // A column is alone when the one before broke the line and the next will break it as well. A
    // move without a following stroke draws nothing in SVG, so such a column would otherwise
    // vanish.
    bool alone = !drawing && (c + 1 >= g.columns || g.expected_seconds[c + 1] <= 0.0 || g.lost[c + 1] > 0);
    if (alone) {
      std::fprintf(out, "M%.1f %.1fh0.1", x - 1.0, y);  // a lone column: a short dash
    } else {
      std::fprintf(out, "%c%.1f %.1f", drawing ? 'L' : 'M', x, y);
    }
    drawing = true;
  }
  std::fputs("\"/>\n", out);
  write_time_axis(r, out, static_cast<int32_t>(top) + line_height);
  std::fputs("</svg>\n", out);
}

// The colour class of a cell: 0..levels-1 shares, levels over, levels+1 not measured,
// levels+2 no solver, levels+3 no listing, -1 nothing (a lost column draws it).
int32_t cell_class(float share, uint8_t state) {
  if (state & cell_measured) {
    if (share > oversubscribed_share) return levels;
    int32_t q = static_cast<int32_t>(std::floor(share * 10.0f + 0.5f));
    return q < 0 ? 0 : q >= levels ? levels - 1 : q;
  }
  if (state & cell_not_measured) return levels + 1;
  if (state & cell_no_solver) return levels + 2;
  if (state & cell_no_listing) return levels + 3;
  return -1;
}

// Expects a class of 0 or more; the -1 of cell_class would index before the table. write_heat_map
// asks only for classes from 0 up.
const char* class_colour(int32_t k) {
  if (k < levels) return level_colour[k];
  if (k == levels) return over_colour;
  if (k == levels + 1) return not_measured_colour;
  if (k == levels + 2) return no_solver_colour;
  return no_listing_colour;
}

void write_heat_map(const Report& r, FILE* out) {
  const RunGrid& g = r.grid;
  int32_t rows = r.node_count > 0 ? r.node_count : 1;
  int32_t h = map_height / rows;
  // Divides map_height among the rows within limits: 10 nodes would get 64 px and are held to 22,
  // 40 nodes get 16, and 400 nodes would get 1 and are raised to 2. In that last case the map is
  // 800 px high, and the SVG grows with it.
  h = h > row_most ? row_most : h < row_least ? row_least : h;
  const int32_t top = 4;
  int32_t height = rows * h;
  std::fprintf(out, "<h2>Each node's cores busy over time (the least share of each column's samples)</h2>\n"
               "<svg width=\"%d\" height=\"%d\" role=\"img\" aria-label=\"heat map\">\n", plot_left + plot_width + plot_right,
               height + top + 40);
  write_hatch(out);
  // One path per colour: the runs of equal cells of each row.
  for (int32_t k = 0; k <= levels + 3; ++k) {
    bool any = false;
    for (int32_t n = 0; n < r.node_count; ++n) {
      // Rows are max_columns apart in the arrays, however many columns the run uses.
      int64_t base = static_cast<int64_t>(n) * max_columns;
      for (int32_t c = 0; c < g.columns;) {
        if (cell_class(g.share[base + c], g.state[base + c]) != k) {
          ++c;
          continue;
        }
        int32_t end = c + 1;
        while (end < g.columns && cell_class(g.share[base + end], g.state[base + end]) == k) ++end;
        // The path is opened at its first cell, so a colour that does not occur leaves no empty
        // element.
        if (!any) std::fprintf(out, "<path fill=\"%s\" d=\"", class_colour(k));
        any = true;
        // Edges rounded to tenths of a pixel, the same for both cells that share one: no seam.
        double x = std::round(column_x(r, c) * 10.0) / 10.0;
        // The width is taken between rounded edges, not rounded by itself. With 7 columns, the
        // edges 228.571 and 337.143 become 228.6 and 337.1, and the cell that ends at 228.6 meets
        // the one that begins there.
        double w = std::round(column_x(r, end) * 10.0) / 10.0 - x;
        std::fprintf(out, "M%.1f %dh%.1fv%dh%.1fz", x, top + n * h, w, h, -w);
        c = end;
      }
    }
    if (any) std::fputs("\"/>\n", out);
  }
  write_lost_columns(r, out, top, height);
  std::fprintf(out, "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" stroke=\"#999\"/>\n", plot_left, top,
               plot_width, height);
  // Every node named: a label where the rows leave room (every row from 11 px), a title on each row.
  int32_t every = h >= 11 ? 1 : (11 + h - 1) / h;
  for (int32_t n = 0; n < r.node_count; ++n) {
    const NodeRecord& node = r.nodes[n];
    // A shape without fill normally reacts only on its outline; pointer-events set to all lets the
    // title appear anywhere in the row.
    std::fprintf(out, "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" pointer-events=\"all\"><title>",
                 plot_left, top + n * h, plot_width, h);
    write_escaped(out, node.seen ? node.name : "(no row)");
    std::fputs("</title></rect>", out);
    if (n % every == 0) {
      std::fprintf(out, "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">", plot_left - 6, top + n * h + h / 2.0 + 4.0);
      write_escaped(out, node.seen ? node.name : "");
      std::fputs("</text>", out);
    }
    std::fputc('\n', out);
  }
  // Where not every row has its label, the least busy nodes (up to five, 10 points or more below
  // the job) are named right of their rows, the labels in row order and pushed apart to stay
  // readable.
  if (every > 1) {
    constexpr int32_t named = 5;
    constexpr double below_job_points = 10.0;
    int32_t ranks[named];
    int32_t count = 0;
    for (int32_t i = 0; i < r.node_count && count < named; ++i) {
      int32_t k = r.order[i];
      if (k < 0 || !r.nodes[k].efficiency.known) continue;
      // The order runs from the worst efficiency upwards, so the first node too close to the job
      // ends the search. For a job at 85 %, a node at 75 % is still named and one at 76 % stops
      // the loop. When the job's efficiency is unknown, no limit applies.
      if (r.efficiency.known && r.nodes[k].efficiency.percent > r.efficiency.percent - below_job_points) break;
      ranks[count++] = k;
    }
    // Back from efficiency order to row order, because the loop below only ever pushes labels
    // downwards and their lines would cross otherwise.
    std::sort(ranks, ranks + count);
    double last_y = -100.0;
    for (int32_t i = 0; i < count; ++i) {
      int32_t k = ranks[i];
      double y = top + k * h + h / 2.0;
      // Keeps labels at least 12 px apart. For rows 10 and 11 of 2 px, the centres are 25 and 27;
      // the first label sits at 29, and the second moves from 31 to 41, with a slanted line
      // leading back to its row.
      double label_y = y + 4.0 < last_y + 12.0 ? last_y + 12.0 : y + 4.0;
      std::fprintf(out, "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#a50026\"/>"
                   "<text x=\"%d\" y=\"%.1f\" fill=\"#a50026\">", plot_left + plot_width, y, plot_left + plot_width + 8,
                   label_y - 4.0, plot_left + plot_width + 10, label_y);
      write_escaped(out, r.nodes[k].name);
      std::fputs("</text>\n", out);
      last_y = label_y;
    }
  }
  write_time_axis(r, out, top + height);
  std::fputs("</svg>\n<div class=\"legend\">", out);
  // Shows every second colour, 0 % to 100 % in steps of 20; the tenths between them appear in the
  // map without an entry here.
  for (int32_t k = 0; k < levels; k += 2) {
    std::fprintf(out, "<span style=\"background:%s\"></span> %d %% &nbsp;", level_colour[k], 10 * k);
  }
  std::fprintf(out, "<span style=\"background:%s\"></span> over %.0f %% &nbsp;<span style=\"background:%s\"></span> "
               "first sample &nbsp;<span style=\"background:%s\"></span> no solver &nbsp;<span style=\"background:%s\">"
               "</span> no listing &nbsp;<span style=\"background:repeating-linear-gradient(45deg,#777 0 2px,#ddd 2px 5px)\">"
               "</span> samples lost</div>\n",
               over_colour, 100.0 * oversubscribed_share, not_measured_colour, no_solver_colour, no_listing_colour);
}

void write_node_table(const Report& r, FILE* out) {
  std::fprintf(out, "<h2>Nodes, worst efficiency first</h2>\n<table class=\"nodes\">\n<tr><th>node</th><th>efficiency</th>"
               "<th></th><th>idle</th><th>over&shy;subscribed</th><th>memory peak</th><th>of the node</th><th>read</th>"
               "<th>written</th><th>threads</th><th>waiting for a core</th></tr>\n");
  for (int32_t i = 0; i < r.node_count; ++i) {
    int32_t k = r.order[i];
    // Negative entries in the order, as new_report presets them, name no node and are skipped.
    if (k < 0) continue;
    const NodeRecord& n = r.nodes[k];
    // Idle and oversubscribed times start as unknown and are replaced only when the node has
    // measured time; a node never measured would otherwise seem to have been idle for no time at
    // all.
    char percent[32], idle[32] = "unknown", over[32] = "unknown", memory[32], read[32], written[32];
    std::fputs("<tr><td>", out);
    write_escaped(out, n.name);
    std::fprintf(out, "</td><td>%s</td><td>", format_percent(n.efficiency, percent, sizeof percent));
    write_bar(out, n.efficiency.known ? n.efficiency.percent / 100.0 : 0.0, verdict_class(n.efficiency), -1.0, "small");
    if (n.measured_seconds > 0.0) {
      format_duration(n.idle_seconds, idle, sizeof idle);
      format_duration(n.oversubscribed_seconds, over, sizeof over);
    }
    std::fprintf(out, "</td><td>%s</td><td>%s</td><td>%s</td>", idle, over, format_kib(n.peak_memory_kib, memory, sizeof memory));
    // Needs a known peak and a node size above 0, which also rules out a division by zero.
    if (n.peak_memory_kib >= 0 && n.node_memory_kib > 0) {
      std::fprintf(out, "<td>%.1f %%</td>", 100.0 * static_cast<double>(n.peak_memory_kib) / static_cast<double>(n.node_memory_kib));
    } else {
      std::fputs("<td>unknown</td>", out);
    }
    std::fprintf(out, "<td>%s</td><td>%s</td>", format_bytes(n.read_bytes, read, sizeof read),
                 format_bytes(n.write_bytes, written, sizeof written));
    if (n.peak_threads >= 0) {
      std::fprintf(out, "<td>%lld</td>", static_cast<long long>(n.peak_threads));
    } else {
      std::fputs("<td>unknown</td>", out);
    }
    if (n.mean_cores_waiting >= 0.0) {
      std::fprintf(out, "<td>%.2f cores</td></tr>\n", n.mean_cores_waiting);
    } else {
      std::fputs("<td>unknown</td></tr>\n", out);
    }
  }
  std::fprintf(out, "</table>\n<p>Idle: below %.0f %% of the node's expected cores; oversubscribed: above %.0f %%; "
               "memory: the most its solver processes held at once; threads: the most at once.</p>\n",
               100.0 * idle_share, 100.0 * oversubscribed_share);
}

}  // namespace

// The caller opens and closes the stream. The Report must already hold its derived figures, order
// and notes, since the sections only print them. The summary is named as a source in the last line
// only when one was read.
void write_html_report(const Report& r, FILE* out) {
  std::fputs("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Job report: ", out);
  write_escaped(out, file_name_of(r.stem));
  std::fputs("</title>\n", out);
  write_style(out);
  std::fputs("</head>\n<body>\n<main>\n", out);
  write_header(r, out);
  write_verdict(r, out);
  write_notes(r, out);
  write_cluster_line(r, out);
  write_heat_map(r, out);
  write_node_table(r, out);
  std::fputs("<p>From ", out);
  write_escaped(out, file_name_of(r.series_path));
  if (r.summary.present) {
    std::fputs(" and ", out);
    write_escaped(out, file_name_of(r.summary_path));
  }
  std::fputs(", by jobmonitor-report.</p>\n</main>\n</body>\n</html>\n", out);
}

}  // namespace jobmonitor::report
