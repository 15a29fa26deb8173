// Start-up: MPI, greeting, node list, monitor log, run settings and their broadcasts.
#include "monitor.h"
#include "platform.h"

#include <mpi.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>

namespace jobmonitor {

// host_name keeps the processor name up to its first '.', at most host_name_size - 1 characters
// (cut_host_name): MPICH and Microsoft's MPI name at most 127 characters, Open MPI up to 255, and
// a host name's first label has at most 63.
static_assert(host_name_size > 63, "host_name must hold a host name's first label");

// Caps a 64-bit value to the signed 32-bit range.
static int32_t cap_to_int32(int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// Accepts leading white space, one optional sign and at least one digit, and stops at the first
// other character. Only success moves p and sets value, so a caller that gets false still stands
// where it was. From "12(x2),8" it takes 12 and leaves p at the '('.
bool scan_decimal(const char*& p, int32_t& value) {
  const char* s = p;
  while (std::isspace(static_cast<unsigned char>(*s))) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = (*s++ == '-');
  if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
  int64_t magnitude = 0;
  for (; std::isdigit(static_cast<unsigned char>(*s)); ++s) {
    // Digits past this bound are still consumed, so p ends after the whole number, but they no
    // longer enter magnitude. It stays below about 1.1e13, which cannot overflow 64 bits and is
    // far enough beyond 32 bits for the cap to take effect.
    if (magnitude <= INT64_C(1) << 40) magnitude = magnitude * 10 + (*s - '0');  // beyond stays capped
  }
  // The sign is applied before the cap, so -2147483648 comes out exactly instead of being cut to
  // -2147483647.
  value = cap_to_int32(negative ? -magnitude : magnitude);
  p = s;
  return true;
}

// Text without a leading number gives 0, the same as a real "0", and text after the number is
// ignored: "12x" gives 12.
int32_t decimal_value(const char* text) {
  int32_t value = 0;
  return scan_decimal(text, value) ? value : 0;
}

// Arguments are positional, so a later one can only be given together with all earlier ones. One
// that is given but holds no number sets its field to 0, not to the default. take_job_settings
// tests the same argc limits to see which values were left out, so the two must change together.
RunSettings settings_from_arguments(int argc, char** argv) {
  RunSettings s{60000, 2, 6, 0, 0};
  if (argc > 1) {
    // A negative pause means no pause; a pause beyond 32 bits of milliseconds is capped.
    int64_t ms = static_cast<int64_t>(decimal_value(argv[1])) * 1000;
    // The product is formed in 64 bits, where no 32-bit count of seconds can overflow: 2147484 s
    // gives 2147484000 ms, which is stored as 2147483647.
    s.sleep_ms = ms < 0 ? 0 : cap_to_int32(ms);
  }
  if (argc > 2) s.procs_per_node = decimal_value(argv[2]);
  if (argc > 3) s.cores_per_proc = decimal_value(argv[3]);
  if (argc > 4) s.kill_wuauserv = decimal_value(argv[4]);
  if (argc > 5) s.rad_geom = decimal_value(argv[5]);
  return s;
}

// Width of the cluster-factor text for P expected cores in all.
static int32_t expected_cores_width(double p) {
  if (p < 10) return 11;
  if (p < 100) return 12;
  if (p < 1000) return 13;
  return 14;
}

int32_t cluster_factor_width(const RunSettings& settings, int32_t size) {
  return expected_cores_width(static_cast<double>(settings.cores_per_proc) * settings.procs_per_node * size);  // never overflows
}

// Both bounds are tested before the character is read, so processor_name needs no terminator
// within length. "node7.cluster" becomes "node7"; a length of 0 gives an empty name.
void cut_host_name(const char* processor_name, int32_t length, char (&host_name)[host_name_size]) {
  int32_t n = 0;
  while (n < length && n < host_name_size - 1 && processor_name[n] != '\0' && processor_name[n] != '.') {
    host_name[n] = processor_name[n];
    ++n;
  }
  host_name[n] = '\0';
}

// One white-space-separated token of the node list file.
struct ListToken {
  char text[line_size];  // the token, cut to line_size - 1 characters (256 bytes)
  int32_t length;        // characters of the whole token; 0 when the file ended first (4 bytes)
  int32_t line;          // line of the file the token stands on, from 1 (4 bytes)
  bool whole;            // an optional sign, then digits only: a whole decimal number (1 byte)
};

// Reads the next token of file into token; line counts the line feeds passed so far. Length 0 at
// the end of the file or at a read error.
static void read_list_token(FILE* file, int32_t& line, ListToken& token) {
  int c = std::fgetc(file);
  for (; c != EOF && std::isspace(c); c = std::fgetc(file)) {
    if (c == '\n') ++line;
  }
  token.length = 0;
  token.line = line;
  int32_t digits = 0;
  bool only_digits = true;
  for (; c != EOF && !std::isspace(c); c = std::fgetc(file)) {
    if (token.length < line_size - 1) token.text[token.length] = static_cast<char>(c);
    bool sign = token.length == 0 && (c == '+' || c == '-');
    if (std::isdigit(c)) {
      ++digits;
    } else if (!sign) {
      only_digits = false;
    }
    if (token.length < INT32_MAX) ++token.length;
  }
  if (c != EOF) std::ungetc(c, file);  // the white space after the token, counted by the next read
  token.text[token.length < line_size - 1 ? token.length : line_size - 1] = '\0';
  token.whole = only_digits && digits > 0;
}

// Ends the run at entry number entry, whose name is not followed by a whole number: the file ends
// after the name (count.length 0), or a word, a fraction or the next node's name follows it.
[[noreturn]] static void refuse_entry_count(const char* path, int32_t entry, const ListToken& name,
                                            const ListToken& count) {
  warn("jobmonitor: every node list entry is a name and a whole number, the solver processes on that node (for "
       "example \"node01 2\"); correct the entry of %s on line %d of %s\n",
       name.text, name.line, path);
  if (count.length == 0) fail_run("Node list entry %d: name %s on line %d has no count\n", entry, name.text, name.line);
  fail_run("Node list entry %d: count %s on line %d is not a whole number\n", entry, count.text, count.line);
}

// True when name is a node address: 1 to 15 letters, digits, '.', '-' or '_'.
static bool node_name_is_valid(const char* name) {
  size_t length = std::strlen(name);
  if (length == 0 || length > node_name_size - 1) return false;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

// True when a and b name the same node: host names are equal without regard to ASCII case.
static bool same_node_name(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  }
  // The loop stops at the end of the shorter name, so the names are equal only if both ended
  // there: "n1" against "n10" compares '\0' with '0' and fails.
  return *a == *b;
}

// Ends the run when two of the first size entries name the same node: their ranks would write and
// read one listing file and report each other's processes.
static void refuse_repeated_names(const char (&host_table)[max_nodes][node_name_size], int32_t size) {
  // Only entries that get a rank are compared; repeats further down the list are allowed. The
  // table must hold at least size entries, which both callers make sure of first.
  for (int32_t i = 1; i < size; ++i) {
    for (int32_t j = 0; j < i; ++j) {
      if (same_node_name(host_table[i], host_table[j])) {
        fail_run("Node list entry %d: name %s repeats entry %d\n", i + 1, host_table[i], j + 1);
      }
    }
  }
}

// Says on standard error what a node list holds, and where the packages put an example.
static void explain_node_list_format() {
  const char* example = platform::node_list_example();
  warn("jobmonitor: the node list holds one line per node, in rank order: its name (a short host name or an IPv4 "
       "address, at most %d characters) and the number of solver processes on it, for example \"node01 2\"%s%s\n",
       node_name_size - 1, example != nullptr ? "; the package jobmonitor-common installs an example: " : "",
       example != nullptr ? example : "");
}

int32_t read_node_list(const char* path, int32_t size, char (&host_table)[max_nodes][node_name_size],
                       int32_t& first_count) {
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    int error = errno;
    warn("jobmonitor: node list %s cannot be opened: %s\n", path, std::strerror(error));
    if (const char* note = platform::data_folder_note()) warn("jobmonitor: %s\n", note);
    if (error == ENOENT) explain_node_list_format();
    fail_run("File %s not found\n", path);
  }
  ListToken name;
  ListToken count;
  int32_t line = 1;
  int32_t entries = 0;
  first_count = 0;
  for (read_list_token(file, line, name); name.length > 0; read_list_token(file, line, name)) {
    ++entries;
    if (entries > max_nodes) fail_run("Node list file %s holds more than %d entries\n", path, max_nodes);
    if (std::strlen(name.text) > node_name_size - 1) {
      warn("jobmonitor: the report has room for %d characters of a node name: give a short host name (without its "
           "domain) or an IPv4 address\n",
           node_name_size - 1);
      fail_run("Node list entry %d: name %s is longer than %d characters\n", entries, name.text, node_name_size - 1);
    }
    if (!node_name_is_valid(name.text)) {
      fail_run("Node list entry %d: name %s holds characters other than letters, digits, '.', '-' and '_'\n",
               entries, name.text);
    }
    std::memcpy(host_table[entries - 1], name.text, std::strlen(name.text) + 1);
    read_list_token(file, line, count);
    if (count.length == 0 && std::ferror(file) != 0) break;  // reported below; the list ends here
    if (!count.whole) refuse_entry_count(path, entries, name, count);
    if (entries == 1) first_count = decimal_value(count.text);
  }
  // A read error (the path names a folder, a device fails) ends the list like its end does; its
  // reason goes to standard error.
  if (std::ferror(file) != 0) warn("jobmonitor: node list %s cannot be read: %s\n", path, std::strerror(errno));
  std::fclose(file);
  if (entries == 0) fail_run("No data found in node list file\n");
  if (entries < size) {
    char hint[hint_size];
    start_hint(entries, hint);
    warn("jobmonitor: one rank runs on each node of the list, in its order: add the missing nodes to %s, or start "
         "fewer ranks (%s)\n",
         path, hint);
    fail_run("Node list file %s names %d nodes for %d ranks\n", path, entries, size);
  }
  refuse_repeated_names(host_table, size);
  return entries;
}

void start_mpi(Monitor& m, int* argc, char*** argv) {
  MPI_Init(argc, argv);
  set_mpi_started(true);
  MPI_Comm_size(MPI_COMM_WORLD, &m.size);
  MPI_Comm_rank(MPI_COMM_WORLD, &m.rank);
  m.listed_counts = std::make_unique<int32_t[]>(m.size);
  m.send_counts = std::make_unique<int32_t[]>(m.size);
  m.seen_active = std::make_unique<int32_t[]>(m.size);
  m.kill_flags = std::make_unique<int32_t[]>(m.size);
  m.kill_sums = std::make_unique<int32_t[]>(m.size);
  m.node_expected = std::make_unique<int32_t[]>(m.size);
  m.silent_since = std::make_unique<uint64_t[]>(m.size);
  char processor_name[MPI_MAX_PROCESSOR_NAME] = {};
  int length = 0;
  MPI_Get_processor_name(processor_name, &length);
  cut_host_name(processor_name, length, m.host_name);
  make_host_key(processor_name, length, m.host_key);
}

void greet(const Monitor& m) {
  report_text("Hello world from processor %s, rank %d out of %d processors\n", m.host_name, m.rank, m.size);
}

// Only ENOENT counts as missing. A file that exists but cannot be opened gives false, so
// read_nodes goes on to report the reason instead of quietly turning to the job's list.
bool file_is_missing(const char* path) {
  FILE* file = std::fopen(path, "r");
  if (file != nullptr) std::fclose(file);
  return file == nullptr && errno == ENOENT;
}

// The error comes in as a value because the calls made here may change errno before it would be
// read.
void explain_log_fault(const char* path, int error) {
  warn("jobmonitor: the log %s cannot be created: %s\n", path, std::strerror(error));
  char folder[platform::path_capacity];
  platform::data_file_path("", folder);
  size_t length = std::strlen(folder);
  // The trailing separator is dropped for the message only; a lone "/" is kept, since without it
  // nothing would be left to name.
  if (length > 1 && (folder[length - 1] == '/' || folder[length - 1] == '\\')) folder[length - 1] = '\0';
  if (platform::data_folder_note() != nullptr) {
    warn("jobmonitor: set JOBMONITOR_DATA_DIR to a folder this user can write (with nodes.txt in it), or make %s "
         "writable\n",
         folder);
  } else {
    warn("jobmonitor: make %s writable for this user\n", folder);
  }
}

// A node list file wins over the Slurm job's list, which is used only when the file does not
// exist. Without either, read_node_list fails to open the path and ends the run. Both
// check_rank_inputs and read_run_inputs call this, and the second call fills host_table again.
int32_t read_nodes(Monitor& m) {
  char path[platform::path_capacity];
  if (!platform::prepare_data_folder(path)) {
    warn("jobmonitor: the job's data folder %s cannot be created: %s\n", path, std::strerror(errno));
  }
  platform::node_list_path(path);
  if (file_is_missing(path)) {
    int32_t job_nodes = take_job_node_list(m);
    if (job_nodes > 0) {
      refuse_repeated_names(m.host_table, m.size);
      return job_nodes;
    }
  }
  return read_node_list(path, m.size, m.host_table, m.first_count);
}

void read_run_inputs(Monitor& m, int argc, char** argv) {
  read_nodes(m);
  char path[platform::path_capacity];
  platform::monitor_log_path(path);
  FILE* log = std::fopen(path, "w");
  if (log == nullptr) {
    explain_log_fault(path, errno);
    fail_run("zol2_monitor.log file can not be opened for writing\n");
  }
  set_monitor_log(log, path);
  m.settings = settings_from_arguments(argc, argv);
  take_job_layout(m, argc);
  report_text("Sleep Time(ms): %d\n", m.settings.sleep_ms);
  report_text("Processes per Compute Node: %d\n", m.settings.procs_per_node);
  report_text("Cores per Process: %d\n", m.settings.cores_per_proc);
  report_text("kill_wuauserv %d\n", m.settings.kill_wuauserv);
  report_text("rad_geom %d\n", m.settings.rad_geom);
  end_log_sample(0);
}

// Broadcasts every node's expected cores from rank 0; nodes that expect different counts size
// the cluster-factor text by their sum.
static void share_node_expected(Monitor& m) {
  MPI_Bcast(m.node_expected.get(), m.size, MPI_INT, 0, MPI_COMM_WORLD);
  double total = 0.0;
  bool even = true;
  for (int32_t i = 0; i < m.size; ++i) {
    total += m.node_expected[i];
    even = even && m.node_expected[i] == m.node_expected[0];
  }
  if (!even) m.cf_width = expected_cores_width(total);
}

void share_run_inputs(Monitor& m) {
  MPI_Bcast(&m.settings.sleep_ms, 1, MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Bcast(&m.settings.procs_per_node, 1, MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Bcast(&m.settings.cores_per_proc, 1, MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Bcast(&m.settings.kill_wuauserv, 1, MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Bcast(&m.settings.rad_geom, 1, MPI_INT, 0, MPI_COMM_WORLD);
  m.cf_width = cluster_factor_width(m.settings, m.size);
  share_node_expected(m);
  for (int32_t i = 0; i < m.size; ++i) {
    MPI_Bcast(m.host_table[i], node_name_size, MPI_CHAR, 0, MPI_COMM_WORLD);
    m.host_table[i][node_name_size - 1] = '\0';
  }
  std::memcpy(m.own_ip, m.host_table[m.rank], node_name_size);
  reset_pid_table(m.pid_table);
  if (m.rank == 0) build_type_plan(m.first_count, m.settings, m.type_plan);
  broadcast_type_plan(m.type_plan);
}

}  // namespace jobmonitor
