// A stand-in for Windows' tasklist, for the tests that run jobmonitor.exe whole under Wine, whose own
// tasklist prints nothing. The tests put its folder first on the command interpreter's search path
// (WINEPATH), so that the monitor's command line
//
//   tasklist  /v /fo CSV /fi "IMAGENAME eq ZOL2.exe"
//
// runs it. It prints the table that the file named by TASKLIST_TABLE holds: its first line is the
// CSV header of the layout to print, each further line one process in that layout, image name
// first. It prints the header and every process whose image name passes the filters, as Windows
// applies them (IMAGENAME eq or ne, without regard to case, a '*' at the end of the value standing
// for any rest), or Windows' INFO line when none passes. Lines end in CR LF, as the real command
// writes them (standard output in text mode). It knows only the verbose CSV form: any other option
// or filter ends it with status 1 and a message on standard error, and prints nothing.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int max_rows = 256;     // processes of one table
constexpr int row_size = 1024;    // bytes of one table line
constexpr int max_filters = 8;    // /fi options of one command line

struct Filter {
  bool equal;         // eq, else ne (4 bytes)
  const char* value;  // image name, '*' at its end for any rest (8 bytes)
};

// Ends the stand-in with status 1 after saying why on standard error.
[[noreturn]] void refuse(const char* what, const char* text) {
  std::fprintf(stderr, "ERROR: tasklist stand-in: %s: '%s'\n", what, text);
  std::exit(1);
}

// True when a equals b without regard to ASCII case.
bool same_text(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  }
  return *a == *b;
}

// True when name matches pattern without regard to case; a '*' that ends pattern matches any rest.
bool image_matches(const char* name, const char* pattern) {
  for (; *pattern != '\0'; ++name, ++pattern) {
    if (*pattern == '*' && pattern[1] == '\0') return true;
    if (*name == '\0') return false;
    if (std::tolower(static_cast<unsigned char>(*name)) != std::tolower(static_cast<unsigned char>(*pattern))) {
      return false;
    }
  }
  return *name == '\0';
}

// Reads "IMAGENAME eq|ne <value>" into filter; refuses any other filter.
void read_filter(char* text, Filter& filter) {
  char* name = std::strtok(text, " ");
  char* op = std::strtok(nullptr, " ");
  char* value = std::strtok(nullptr, "");
  if (name == nullptr || op == nullptr || value == nullptr || !same_text(name, "IMAGENAME")) {
    refuse("only IMAGENAME filters are known", text);
  }
  if (!same_text(op, "eq") && !same_text(op, "ne")) refuse("only the operators eq and ne are known", op);
  filter = Filter{same_text(op, "eq"), value};
}

// The image name of a table row, its first CSV value without quotes, into name.
void row_image(const char* row, char (&name)[row_size]) {
  const char* p = row;
  if (*p == '"') ++p;
  size_t n = 0;
  while (p[n] != '\0' && p[n] != '"' && p[n] != ',' && n < sizeof name - 1) ++n;
  std::memcpy(name, p, n);
  name[n] = '\0';
}

// Reads every line of the table at path into rows, without line ends; returns the line count.
int read_table(const char* path, char (&rows)[max_rows][row_size]) {
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) refuse("the table TASKLIST_TABLE names cannot be opened", path);
  int count = 0;
  while (count < max_rows && std::fgets(rows[count], row_size, file) != nullptr) {
    rows[count][std::strcspn(rows[count], "\r\n")] = '\0';
    ++count;
  }
  std::fclose(file);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  static char rows[max_rows][row_size];
  Filter filters[max_filters];
  int filter_count = 0;
  bool verbose = false, csv = false;
  for (int i = 1; i < argc; ++i) {
    const char* option = argv[i];
    if (same_text(option, "/v")) {
      verbose = true;
    } else if (same_text(option, "/fo") && i + 1 < argc) {
      if (!same_text(argv[++i], "CSV")) refuse("only the CSV form is known", argv[i]);
      csv = true;
    } else if (same_text(option, "/fi") && i + 1 < argc && filter_count < max_filters) {
      read_filter(argv[++i], filters[filter_count++]);
    } else {
      refuse("Invalid argument/option", option);
    }
  }
  if (!verbose || !csv) refuse("only the verbose CSV form (/v /fo CSV) is known", argc > 1 ? argv[1] : "");
  const char* table = std::getenv("TASKLIST_TABLE");
  if (table == nullptr) refuse("no table", "TASKLIST_TABLE");
  int count = read_table(table, rows);
  if (count == 0) refuse("the table has no header", table);

  bool listed = false;
  for (int r = 1; r < count; ++r) {
    char name[row_size];
    row_image(rows[r], name);
    bool passes = true;
    for (int f = 0; f < filter_count; ++f) passes = passes && image_matches(name, filters[f].value) == filters[f].equal;
    if (!passes) continue;
    if (!listed) std::printf("%s\n", rows[0]);
    std::printf("%s\n", rows[r]);
    listed = true;
  }
  if (!listed) std::printf("INFO: No tasks are running which match the specified criteria.\n");
  return 0;
}
