// Summary reading: a small JSON reader of our own that walks the summary file once and hands
// each scalar member, with its path ("nodes[3].efficiency.percent"), to the one place that knows
// the members. Objects and arrays may nest 16 deep; strings keep their first name_size - 1 bytes.
#include "report.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace jobmonitor::report {

namespace {

constexpr int32_t max_depth = 16;
constexpr int32_t json_path_size = 256;

// One scalar value of the file.
struct JsonValue {
  bool is_null = false;       // null (1 byte)
  bool is_string = false;     // a string (text holds it) (1 byte)
  double number = 0.0;        // a number, true 1, false 0 (8 bytes)
  char text[name_size]{};     // a string, cut to fit (64 bytes)
};

struct JsonWalk {
  const char* p;              // next character
  const char* end;            // one past the text
  char path[json_path_size];  // path of the value being read
  RunSummary* summary;
};

void skip_space(JsonWalk& w) {
  while (w.p < w.end && (*w.p == ' ' || *w.p == '\t' || *w.p == '\n' || *w.p == '\r')) ++w.p;
}

// Reads a string at w.p (after its quote) into out (cut to size); false when unterminated.
bool read_string(JsonWalk& w, char* out, int32_t size) {
  int32_t n = 0;
  while (w.p < w.end && *w.p != '"') {
    char c = *w.p++;
    if (c == '\\') {
      if (w.p >= w.end) return false;
      char e = *w.p++;
      if (e == 'u') {  // \uXXXX: kept as '?' (our summary writes none)
        if (w.end - w.p < 4) return false;
        w.p += 4;
        c = '?';
      } else {
        c = e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == 'b' ? '\b' : e == 'f' ? '\f' : e;
      }
    }
    if (n + 1 < size) out[n++] = c;
  }
  if (size > 0) out[n] = '\0';
  if (w.p >= w.end) return false;
  ++w.p;  // the closing quote
  return true;
}

int64_t whole(const JsonValue& v) { return v.is_null || v.is_string ? -1 : static_cast<int64_t>(v.number); }

// An efficiency member (samples, seconds, cores_busy, expected_cores, percent) into e.
void take_efficiency(Efficiency& e, const char* member, const JsonValue& v) {
  if (std::strcmp(member, "percent") == 0) {
    e.known = !v.is_null && !v.is_string;
    e.percent = v.number;
  } else if (std::strcmp(member, "samples") == 0) {
    e.samples = whole(v) < 0 ? 0 : whole(v);
  } else if (std::strcmp(member, "seconds") == 0) {
    e.seconds = v.number;
  } else if (std::strcmp(member, "cores_busy") == 0) {
    e.cores_busy = v.number;
  } else if (std::strcmp(member, "expected_cores") == 0) {
    e.expected_cores = v.number;
  }
}

// The one place that knows the summary's members: stores v when path names one.
void take_member(RunSummary& s, const char* path, const JsonValue& v) {
  struct Word { const char* name; char* out; };
  const Word words[] = {{"start_utc", s.start_utc}, {"end_utc", s.end_utc}, {"ended_by", s.ended_by},
                        {"slurm_job_id", s.slurm_job_id}};
  for (const Word& word : words) {
    if (std::strcmp(path, word.name) == 0 && v.is_string) std::snprintf(word.out, name_size, "%s", v.text);
  }
  struct Count { const char* name; int64_t* out; };
  const Count counts[] = {{"samples", &s.samples}, {"solver_samples", &s.solver_samples},
                          {"settings.sleep_ms", &s.sleep_ms}, {"settings.procs_per_node", &s.procs_per_node},
                          {"settings.cores_per_proc", &s.cores_per_proc}, {"settings.kill_wuauserv", &s.kill_wuauserv},
                          {"settings.rad_geom", &s.rad_geom}, {"cluster.read_bytes", &s.read_bytes},
                          {"cluster.write_bytes", &s.write_bytes}};
  for (const Count& count : counts) {
    if (std::strcmp(path, count.name) == 0) *count.out = whole(v);
  }
  if (std::strncmp(path, "efficiency.", 11) == 0) take_efficiency(s.efficiency, path + 11, v);
  if (std::strcmp(path, "cluster.mean_cores_waiting") == 0) s.mean_cores_waiting = v.is_null ? -1.0 : v.number;
  if (std::strncmp(path, "nodes[", 6) != 0) return;
  char* after = nullptr;
  long index = std::strtol(path + 6, &after, 10);
  if (after == nullptr || std::strncmp(after, "].", 2) != 0 || index < 0 || index >= max_nodes) return;
  const char* member = after + 2;
  int32_t i = static_cast<int32_t>(index);
  if (i + 1 > s.node_count) s.node_count = i + 1;
  if (std::strcmp(member, "node") == 0 && v.is_string) std::snprintf(&s.node_names[i * name_size], name_size, "%s", v.text);
  if (std::strcmp(member, "read_bytes") == 0) s.node_read_bytes[i] = whole(v);
  if (std::strcmp(member, "write_bytes") == 0) s.node_write_bytes[i] = whole(v);
  if (std::strcmp(member, "node_memory_kib") == 0) s.node_memory_kib[i] = whole(v);
  if (std::strcmp(member, "mean_cores_waiting") == 0) s.node_cores_waiting[i] = v.is_null ? -1.0 : v.number;
  if (std::strncmp(member, "efficiency.", 11) == 0) take_efficiency(s.node_efficiency[i], member + 11, v);
}

bool walk_value(JsonWalk& w, int32_t depth);

// Appends a path part at length n of w.path; the previous length is restored by the caller.
void extend_path(JsonWalk& w, size_t n, const char* format, const char* word, long index) {
  if (word != nullptr) {
    std::snprintf(w.path + n, sizeof w.path - n, format, word);
  } else {
    std::snprintf(w.path + n, sizeof w.path - n, format, index);
  }
}

// After a member or an element: true with more set when a comma follows, true with more cleared
// when close does (either is passed over); false on anything else.
bool next_or_close(JsonWalk& w, char close, bool& more) {
  skip_space(w);
  if (w.p >= w.end || (*w.p != ',' && *w.p != close)) return false;
  more = *w.p == ',';
  ++w.p;
  return true;
}

bool walk_object(JsonWalk& w, int32_t depth) {
  size_t n = std::strlen(w.path);
  skip_space(w);
  if (w.p < w.end && *w.p == '}') {
    ++w.p;
    return true;
  }
  for (;;) {
    skip_space(w);
    if (w.p >= w.end || *w.p != '"') return false;
    ++w.p;
    char key[name_size];
    if (!read_string(w, key, sizeof key)) return false;
    skip_space(w);
    if (w.p >= w.end || *w.p != ':') return false;
    ++w.p;
    extend_path(w, n, n == 0 ? "%s" : ".%s", key, 0);
    if (!walk_value(w, depth + 1)) return false;
    w.path[n] = '\0';
    bool more = false;
    if (!next_or_close(w, '}', more)) return false;
    if (!more) return true;
  }
}

bool walk_array(JsonWalk& w, int32_t depth) {
  size_t n = std::strlen(w.path);
  skip_space(w);
  if (w.p < w.end && *w.p == ']') {
    ++w.p;
    return true;
  }
  for (long index = 0;; ++index) {
    extend_path(w, n, "[%ld]", nullptr, index);
    if (!walk_value(w, depth + 1)) return false;
    w.path[n] = '\0';
    bool more = false;
    if (!next_or_close(w, ']', more)) return false;
    if (!more) return true;
  }
}

// Reads one value at w.p; a scalar goes to take_member with the current path.
bool walk_value(JsonWalk& w, int32_t depth) {
  if (depth > max_depth) return false;
  skip_space(w);
  if (w.p >= w.end) return false;
  JsonValue v;
  char c = *w.p;
  if (c == '{') {
    ++w.p;
    return walk_object(w, depth);
  }
  if (c == '[') {
    ++w.p;
    return walk_array(w, depth);
  }
  if (c == '"') {
    ++w.p;
    if (!read_string(w, v.text, sizeof v.text)) return false;
    v.is_string = true;
  } else if (w.end - w.p >= 4 && std::strncmp(w.p, "null", 4) == 0) {
    w.p += 4;
    v.is_null = true;
  } else if (w.end - w.p >= 4 && std::strncmp(w.p, "true", 4) == 0) {
    w.p += 4;
    v.number = 1.0;
  } else if (w.end - w.p >= 5 && std::strncmp(w.p, "false", 5) == 0) {
    w.p += 5;
  } else {
    char number[64];
    int32_t n = 0;
    while (w.p < w.end && n < 63 && std::strchr("+-0123456789.eE", *w.p) != nullptr) number[n++] = *w.p++;
    number[n] = '\0';
    char* after = nullptr;
    v.number = std::strtod(number, &after);
    if (n == 0 || after != number + n) return false;
  }
  take_member(*w.summary, w.path, v);
  return true;
}

}  // namespace

bool parse_summary(const char* text, int64_t length, RunSummary& s) {
  for (int32_t i = 0; i < max_nodes; ++i) {
    s.node_efficiency[i] = Efficiency{};
    s.node_read_bytes[i] = s.node_write_bytes[i] = s.node_memory_kib[i] = -1;
    s.node_cores_waiting[i] = -1.0;
    s.node_names[i * name_size] = '\0';
  }
  JsonWalk w{text, text + length, {}, &s};
  skip_space(w);
  if (w.p >= w.end || *w.p != '{') return false;
  if (!walk_value(w, 0)) return false;
  skip_space(w);
  if (w.p != w.end) return false;
  s.present = true;
  return true;
}

bool read_summary(const char* path, RunSummary& s, FILE* messages) {
  FILE* in = std::fopen(path, "rb");
  if (in == nullptr) {
    std::fprintf(messages, "jobmonitor-report: cannot read the summary %s: %s\n", path, std::strerror(errno));
    return false;
  }
  std::fseek(in, 0, SEEK_END);
  long length = std::ftell(in);
  std::fseek(in, 0, SEEK_SET);
  constexpr long largest = 64L << 20;  // a summary of 1000 nodes is below 1 MB
  if (length < 0 || length > largest) {
    std::fprintf(messages, "jobmonitor-report: the summary %s is not a summary of the monitor (%ld bytes)\n", path, length);
    std::fclose(in);
    return false;
  }
  std::unique_ptr<char[]> text(new char[length + 1]);
  size_t got = std::fread(text.get(), 1, static_cast<size_t>(length), in);
  std::fclose(in);
  if (got != static_cast<size_t>(length)) {
    std::fprintf(messages, "jobmonitor-report: cannot read the summary %s: it changed while being read\n", path);
    return false;
  }
  text[length] = '\0';
  if (!parse_summary(text.get(), length, s)) {
    std::fprintf(messages, "jobmonitor-report: the summary %s is not whole JSON\n", path);
    return false;
  }
  return true;
}

}  // namespace jobmonitor::report
