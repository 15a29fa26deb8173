// Reading what a whole run leaves beside its log, for the end-to-end tests: the series' rows, the
// summary file's members, the figures of the log's report lines, and figures as the log prints them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace jobmonitor::run {

// One row of the series: column name to value.
using SeriesRow = std::map<std::string, std::string>;

// Splits one CSV line into its values (quoted values may hold commas and doubled quotes).
inline std::vector<std::string> split_csv_line(const std::string& line) {
  std::vector<std::string> values(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      values.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      values.emplace_back();
    } else {
      values.back() += c;
    }
  }
  return values;
}

// The rows of the series text; every line must have as many values as the header.
inline std::vector<SeriesRow> parse_series(const std::string& text) {
  std::vector<SeriesRow> rows;
  std::vector<std::string> header;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    EXPECT_NE(end, std::string::npos) << "the series' last line has no newline";
    if (end == std::string::npos) end = text.size();
    std::vector<std::string> values = split_csv_line(text.substr(at, end - at));
    at = end + 1;
    if (header.empty()) {
      header = values;
      continue;
    }
    EXPECT_EQ(values.size(), header.size()) << "row " << rows.size() + 1;
    SeriesRow row;
    for (size_t i = 0; i < header.size() && i < values.size(); ++i) row[header[i]] = values[i];
    rows.push_back(row);
  }
  return rows;
}

// The rows of the given level ("process", "node", "cluster").
inline std::vector<SeriesRow> rows_of(const std::vector<SeriesRow>& rows, const std::string& level) {
  std::vector<SeriesRow> out;
  for (const auto& r : rows) {
    if (r.at("level") == level) out.push_back(r);
  }
  return out;
}

// A figure of the files as the log prints it with "%5.2f", without the leading blanks.
inline std::string as_log(const std::string& value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", std::strtod(value.c_str(), nullptr));
  return text;
}

// The value of "key": in the line of the summary file that holds anchor (for example
// "\"node\": \"10.0.0.1\"" or "\"cluster\""); "(missing)" when there is none.
inline std::string summary_member(const std::string& json, const std::string& anchor, const std::string& key) {
  size_t line = json.find(anchor);
  if (line == std::string::npos) return "(missing)";
  size_t line_end = json.find('\n', line);
  std::string text = json.substr(line, line_end - line);
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("\"" + key + "\": (\"[^\"]*\"|[^,}]+)"))) return "(missing)";
  return m[1].str();
}

// The value of "key" inside the "efficiency" object of the line of the summary file that holds
// anchor ("\"efficiency\"" for the job's own, "\"cluster\"", "\"node\": \"10.0.0.1\""); "(missing)"
// when there is none.
inline std::string efficiency_member(const std::string& json, const std::string& anchor, const std::string& key) {
  size_t line = json.find(anchor);
  if (line == std::string::npos) return "(missing)";
  size_t object = json.find("\"efficiency\": {", line);
  if (object == std::string::npos || object > json.find('\n', line)) return "(missing)";
  std::string text = json.substr(object, json.find('}', object) - object + 1);
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("\"" + key + "\": ([^,}]+)"))) return "(missing)";
  return m[1].str();
}

// The job's efficiency summed from series rows in their order: the rows that listed processes,
// measured an interval and have precise cores busy.
struct EfficiencySums {
  int samples = 0;
  double busy = 0.0, expected = 0.0, seconds = 0.0;
  void add(const std::map<std::string, std::string>& row) {
    double st = std::strtod(row.at("interval_seconds").c_str(), nullptr);
    const std::string& processes = row.at("processes");
    if (processes.empty() || processes == "0" || !(st > 0.0) || row.at("precise_cores_busy").empty()) return;
    samples += 1;
    busy += std::strtod(row.at("precise_cores_busy").c_str(), nullptr) * st;
    expected += std::strtod(row.at("expected_cores").c_str(), nullptr) * st;
    seconds += st;
  }
};

// The figures of one report line of the log.
struct LogLine {
  std::string node, image, type, pid, mem, cpu, dt, pf, expected;
  std::string st;                // "" unless the line carries ST
  std::string mf, node_cores;    // "" unless the line carries mf
  std::string cf, cluster_cores; // "" unless the line carries cf
};

// The process lines of the log, in order.
inline std::vector<LogLine> log_lines(const std::string& log) {
  static const std::regex line(
      R"(IP: +(\S+) Image Name: (.*) Type: +(\S+) PID: +(\d+) Mem: +(.* K) CPU Time: (\S+) DT: +(\S+) pf: +(\S+)/(\d+))"
      R"((?: ST: +(\S+) HN: \S*)?(?: mf: +(\S+)/(\d+))?(?: cf: +(\S+)/(\d+))?)");
  std::vector<LogLine> out;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::string text = log.substr(at, end - at);
    at = end + 1;
    std::smatch m;
    if (!std::regex_match(text, m, line)) continue;
    out.push_back({m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13], m[14]});
  }
  return out;
}

// The digits of a memory text such as "1,234,567 K".
inline std::string digits_of(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

// Report text with every figure that depends on the sample interval replaced by '#': ST, pf, mf
// and cf with their leading blanks, the summary's time and its averages. DT, CPU times, counts and
// every text stay as they are.
inline std::string mask_timing(const std::string& log) {
  static const std::regex figure(R"(\b(ST|pf|mf|cf): +-?[0-9]+\.[0-9]{2})");
  static const std::regex duration(R"(taken over [0-9]+ hours [0-9]+ minutes [0-9]+ seconds)");
  static const std::regex average(R"((^|\n)([^\n]+ :|Average cluster factor:) +-?[0-9]+\.[0-9]{2}(?=\n))");
  std::string text = std::regex_replace(log, figure, "$1: #");
  text = std::regex_replace(text, duration, "taken over # hours # minutes # seconds");
  return std::regex_replace(text, average, "$1$2 #");
}

}  // namespace jobmonitor::run
