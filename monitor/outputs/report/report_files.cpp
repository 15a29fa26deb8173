// Report files: which run an argument names (a data folder's newest run, a summary or a series),
// and the two reports written beside the series, each written aside and then put in place, so
// that a reader sees the whole file or none.
#include "report.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace jobmonitor::report {

// Finds the files of one monitoring run and turns them into a text and an HTML report. find_run
// resolves an argument into a series path and a summary path; write_report_files then reads the
// summary and the series, derives the figures and finds the notes, each stage working on the one
// Report that new_report allocates for max_nodes and max_columns. Entries preset to -1 mean not
// known, since 0 is a real count, share or time. An empty summary path stands for a run without a
// summary. Each step that can fail returns false after a reason has gone to messages.
std::unique_ptr<Report> new_report() {
  std::unique_ptr<Report> r(new Report());
  r->nodes.reset(new NodeRecord[max_nodes]);
  r->order.reset(new int32_t[max_nodes]);
  RunSummary& s = r->summary;
  s.node_efficiency.reset(new Efficiency[max_nodes]);
  s.node_read_bytes.reset(new int64_t[max_nodes]);
  s.node_write_bytes.reset(new int64_t[max_nodes]);
  s.node_memory_kib.reset(new int64_t[max_nodes]);
  s.node_cores_waiting.reset(new double[max_nodes]);
  s.node_names.reset(new char[static_cast<size_t>(max_nodes) * name_size]);
  for (int32_t k = 0; k < max_nodes; ++k) {
    r->order[k] = -1;
    s.node_read_bytes[k] = s.node_write_bytes[k] = s.node_memory_kib[k] = -1;
    s.node_cores_waiting[k] = -1.0;
    s.node_names[k * name_size] = '\0';
  }
  RunGrid& g = r->grid;
  size_t cells = static_cast<size_t>(max_nodes) * max_columns;
  g.share.reset(new float[cells]);
  g.state.reset(new uint8_t[cells]);
  for (size_t i = 0; i < cells; ++i) {
    g.share[i] = -1.0f;
    g.state[i] = 0;
  }
  g.seen.reset(new int32_t[max_columns]());
  g.lost.reset(new int32_t[max_columns]());
  g.busy_seconds.reset(new double[max_columns]());
  g.expected_seconds.reset(new double[max_columns]());
  g.start_time.reset(new int64_t[max_columns]);
  for (int32_t c = 0; c < max_columns; ++c) g.start_time[c] = -1;
  return r;
}

namespace {

bool ends_with(const std::string& text, const char* end) {
  size_t n = std::strlen(end);
  return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// Orders run names zol2_monitor_<stamp>[_N]: by stamp, then by N (none before _2, _2 before _10).
bool later_run(const std::string& a, const std::string& b) {
  // The prefix has 13 characters, so the first 29 are compared. Stamps of this fixed width sort by
  // time as plain text.
  size_t stamp = std::strlen("zol2_monitor_") + 16;  // YYYYMMDDTHHMMSSZ
  int ca = a.compare(0, stamp, b, 0, stamp);
  if (ca != 0) return ca > 0;
  // Skips the underscore after the stamp and reads the rest as a number, so _10 gives 10 and beats
  // _2, which a text comparison would reverse. A name without a suffix counts as 1.
  auto number = [stamp](const std::string& s) { return s.size() > stamp + 1 ? std::atol(s.c_str() + stamp + 1) : 1L; };
  return number(a) > number(b);
}

// Refuses a long path instead of cutting it, because a shortened path would name another file. The
// + 1 counts the terminating null. An empty path passes and leaves an empty string, which is how a
// run without a summary is handed on.
bool copy_path(const std::string& path, char* out, FILE* messages) {
  if (path.size() + 1 > static_cast<size_t>(path_size)) {
    std::fprintf(messages, "jobmonitor-report: the path %s is too long\n", path.c_str());
    return false;
  }
  std::snprintf(out, path_size, "%s", path.c_str());
  return true;
}

// Writes one report through a file aside; false with why on messages.
bool write_file(const Report& r, const std::string& path, bool html, FILE* messages) {
  // The file aside lies in the same folder as the report, so the rename does not have to cross
  // file systems.
  std::string aside = path + ".tmp";
  FILE* out = std::fopen(aside.c_str(), "wb");
  if (out == nullptr) {
    std::fprintf(messages, "jobmonitor-report: cannot write %s: %s\n", aside.c_str(), std::strerror(errno));
    return false;
  }
  if (html) {
    write_html_report(r, out);
  } else {
    write_text_report(r, out);
  }
  // The report writers return nothing, so their failures show up here: ferror remembers an earlier
  // failed write, and fflush brings out one still hidden in the buffer, such as a full disk.
  bool ok = std::fflush(out) == 0 && std::ferror(out) == 0;
  int saved = errno;
  if (std::fclose(out) != 0) ok = false;
  std::error_code error;
  // The rename is skipped when writing failed, so an older report at path stays as it was and only
  // the file aside is removed.
  if (ok) std::filesystem::rename(aside, path, error);  // replaces an older report, on Windows too
  if (!ok || error) {
    std::fprintf(messages, "jobmonitor-report: cannot write %s: %s\n", path.c_str(),
                 ok ? error.message().c_str() : std::strerror(saved));
    std::remove(aside.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool find_run(const char* argument, char* series_path, char* summary_path, FILE* messages) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path given(argument);
  std::string series, summary;
  // Passing error makes a path that does not exist give false instead of an exception; such an
  // argument goes on to the else branch, where it may still be a run's name without extension.
  if (fs::is_directory(given, error)) {
    std::string newest;
    for (const fs::directory_entry& entry : fs::directory_iterator(given, error)) {
      std::string name = entry.path().filename().string();
      // The reports lie in the same folder and share the prefix, but end in .txt and .html, so the
      // .csv test keeps them from being taken for runs.
      if (name.rfind("zol2_monitor_", 0) != 0 || !ends_with(name, ".csv")) continue;
      std::string run = name.substr(0, name.size() - 4);
      if (newest.empty() || later_run(run, newest)) newest = run;
    }
    if (error) {
      std::fprintf(messages, "jobmonitor-report: cannot read the folder %s: %s\n", argument, error.message().c_str());
      return false;
    }
    if (newest.empty()) {
      std::fprintf(messages, "jobmonitor-report: the folder %s holds no series zol2_monitor_<stamp>.csv\n", argument);
      return false;
    }
    series = (given / (newest + ".csv")).string();
    summary = (given / (newest + ".json")).string();
  } else {
    std::string text(argument);
    std::string stem = text;
    // Either extension is cut, and any other argument is taken as the stem itself: data/run,
    // data/run.csv and data/run.json all lead to data/run.csv and data/run.json.
    if (ends_with(text, ".json") || ends_with(text, ".csv")) stem = text.substr(0, text.rfind('.'));
    series = stem + ".csv";
    summary = stem + ".json";
    if (!fs::exists(series, error)) {
      std::fprintf(messages, "jobmonitor-report: %s has no series %s beside it (a data folder, a summary "
                   "zol2_monitor_<stamp>.json or a series zol2_monitor_<stamp>.csv)\n", argument, series.c_str());
      return false;
    }
  }
  if (!fs::exists(summary, error)) summary.clear();  // a run killed before its summary
  return copy_path(series, series_path, messages) && copy_path(summary, summary_path, messages);
}

// Builds both reports in a fresh Report. The text report is put in place before the page is begun,
// so it remains when the page fails; written gets the two paths only once both are in place.
bool write_report_files(const char* series_path, const char* summary_path, FILE* messages, FILE* written) {
  std::unique_ptr<Report> report = new_report();
  Report& r = *report;
  std::snprintf(r.series_path, sizeof r.series_path, "%s", series_path);
  std::string stem(series_path);
  if (ends_with(stem, ".csv")) stem.resize(stem.size() - 4);
  std::snprintf(r.stem, sizeof r.stem, "%s", stem.c_str());
  // A summary that is not there (a run killed before it) leaves the report to the series alone.
  std::error_code missing;
  if (summary_path != nullptr && summary_path[0] != '\0' && std::filesystem::exists(summary_path, missing)) {
    std::snprintf(r.summary_path, sizeof r.summary_path, "%s", summary_path);
    if (!read_summary(summary_path, r.summary, messages)) return false;
  }
  if (!read_series(series_path, r, messages)) return false;
  derive_figures(r);
  find_notes(r);
  char text[path_size], page[path_size];
  report_file_path(series_path, "_report.txt", text, path_size);
  report_file_path(series_path, "_report.html", page, path_size);
  if (!write_file(r, text, false, messages) || !write_file(r, page, true, messages)) return false;
  if (written != nullptr) std::fprintf(written, "%s\n%s\n", text, page);
  return true;
}

// Cuts a trailing .csv and appends the suffix: data/run.csv with _report.txt gives
// data/run_report.txt. A path without .csv is kept whole. The result is cut to fit size and is
// always terminated for a size above 0.
void report_file_path(const char* series_path, const char* suffix, char* out, int32_t size) {
  size_t stem = std::strlen(series_path);
  if (stem >= 4 && std::strcmp(series_path + stem - 4, ".csv") == 0) stem -= 4;
  std::snprintf(out, size, "%.*s%s", static_cast<int>(stem), series_path, suffix);
}

bool write_run_report(const char* series_path, const char* summary_path, FILE* messages) {
  return write_report_files(series_path, summary_path, messages, nullptr);
}

}  // namespace jobmonitor::report
