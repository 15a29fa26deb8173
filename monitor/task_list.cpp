// Task list sampling: the listing command, its output file, and the reader of its CSV rows.
#include "monitor.h"
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace jobmonitor {

// Copies src into dst of capacity bytes, cutting it when it does not fit.
static void copy_text(char* dst, size_t capacity, const char* src) {
  // capacity must be at least 1: the terminator takes one byte, and capacity - 1 would wrap around
  // at 0.
  size_t n = 0;
  while (n < capacity - 1 && src[n] != '\0') ++n;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// snprintf returns the length the whole text would need, so a result of command_size or more means
// the command was cut, and the caller gets false.
bool build_task_list_command(const char* filter, const char* node, char (&out)[command_size]) {
  int n = std::snprintf(out, sizeof out, "tasklist  /v /fo CSV /fi \"%s\" > C:\\Temp\\tasklist_%s.txt", filter, node);
  return n > 0 && n < command_size;
}

// On success the caller owns the open file and must close it, and fault is empty. A null result
// comes with the reason in fault, and the caller can go on without a listing. A command that is
// too long or a missing temporary folder ends the run instead.
FILE* run_task_list(const Monitor& m, const char* filter, char (&fault)[fault_size]) {
  fault[0] = '\0';
  char command[command_size];
  if (!build_task_list_command(filter, m.own_ip, command)) fail_run("Task list command for %s too long\n", m.own_ip);
  char path[platform::path_capacity];
  if (!platform::temp_file_path("tasklist_", m.own_ip, path)) {
    warn("jobmonitor: rank %d, node %s: %s\n", m.rank, m.own_ip, platform::temp_folder_note());
    fail_run("No safe temporary folder for tasklist_%s.txt\n", m.own_ip);
  }
  // The listing of an earlier sample must never be read as this one's: when it cannot be removed
  // (a folder that cannot be written, a folder standing at its name), this rank has no listing.
  if (!platform::remove_file(path)) {
    std::snprintf(fault, sizeof fault, "the previous listing %s cannot be removed: %s", path, std::strerror(errno));
    return nullptr;
  }
  const char* image_name = std::strrchr(filter, ' ');  // the filter ends with " <image name>"
  switch (platform::produce_task_list(command, image_name != nullptr ? image_name + 1 : filter, path)) {
    case platform::Listing::written:
      break;
    case platform::Listing::output_failed:
      std::snprintf(fault, sizeof fault, "the listing %s cannot be written: %s", path, std::strerror(errno));
      return nullptr;
    case platform::Listing::source_failed: {
      // The reason is taken before process_table_name runs, since a further call may change errno.
      const char* reason = std::strerror(errno);
      char table[platform::path_capacity];
      platform::process_table_name(table);
      std::snprintf(fault, sizeof fault, "the process table %s cannot be read: %s", table, reason);
      return nullptr;
    }
  }
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    std::snprintf(fault, sizeof fault, "the listing %s cannot be opened: %s", path, std::strerror(errno));
  }
  return file;
}

// Warns only when the text differs from the last one: a first fault is reported, the same fault in
// the next sample is silent, and an empty text after it reports the recovery. listing_failed is
// set before the early return, so it is current for each sample.
void note_listing_fault(Monitor& m, const char* fault) {
  m.listing_failed = fault[0] != '\0' ? 1 : 0;
  if (std::strcmp(fault, m.listing_fault) == 0) return;  // said already
  if (fault[0] != '\0') {
    warn("jobmonitor: rank %d, node %s: no task listing: %s; the run goes on until the listing shows the solver's end\n",
         m.rank, m.own_ip, fault);
  } else {
    warn("jobmonitor: rank %d, node %s: task listing works again\n", m.rank, m.own_ip);
  }
  std::snprintf(m.listing_fault, sizeof m.listing_fault, "%s", fault);
}

// Counting starts at -1 so that the header is not counted: an empty file gives -1, a header alone
// or an INFO message 0. In the empty and INFO cases column_count keeps its old value. The final
// rewind leaves the file at the header, which read_task_rows expects to read first.
int32_t count_lines(FILE* file, int32_t& column_count) {
  std::rewind(file);
  int32_t count = -1;
  char line[line_size];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    ++count;
    if (count == 0) {
      if (std::strncmp(line, "INFO", 4) == 0) break;
      int32_t commas = 0;
      for (const char* p = line; *p != '\0'; ++p) commas += (*p == ',');
      column_count = commas + 1;
    }
  }
  std::rewind(file);
  return count;
}

void split_row(const char* line, int32_t column_count, FieldSlots& fields) {
  // Clearing every slot first makes the columns a short row lacks read as empty, not as the
  // previous row's text.
  for (auto& text : fields.text) text[0] = '\0';
  int32_t columns = column_count < field_slots ? column_count : field_slots;
  int32_t field = 0;
  int32_t length = 0;
  int32_t k_count = 0;
  for (const char* p = line; *p != '\0'; ++p) {
    // Field 4 is the memory figure, which may hold commas of its own. In "1,234 K" the comma comes
    // before any 'K' and stays in the field; the comma after the 'K' ends it. Without a 'K' the
    // rest of the line goes into this field.
    bool ends_field = (*p == ',' || *p == '\n') && !(field == 4 && k_count == 0);
    if (ends_field) {
      fields.text[field][length] = '\0';
      if (field + 1 >= columns) return;
      ++field;
      length = 0;
      continue;
    }
    if (length < field_size - 1) fields.text[field][length++] = *p;
    if (field == 4 && *p == 'K') ++k_count;
  }
  fields.text[field][length] = '\0';
}

// Works in place, since out never runs ahead of in. It must run before numbers are read:
// decimal_value would stop at the quote of a quoted PID and give 0.
void clean_field(char (&field)[field_size]) {
  int32_t out = 0;
  for (int32_t in = 0; field[in] != '\0'; ++in) {
    char c = field[in];
    if (c != '"' && c != '\'' && c != '/') field[out++] = c;
  }
  field[out] = '\0';
}

void pad_mem_text(char (&field)[field_size]) {
  size_t length = std::strlen(field);
  if (length >= static_cast<size_t>(mem_text_width)) return;
  size_t shift = mem_text_width - length;
  // The regions overlap, hence memmove; length + 1 takes the terminator along.
  std::memmove(field + shift, field, length + 1);
  std::memset(field, ' ', shift);
}

// Parts that are missing or unreadable stay 0, along with all after them. "1:02:03" gives 3600 +
// 120 + 3 = 3723 seconds, and "5:07" is read as 5 hours and 7 minutes.
CpuTime parse_cpu_time(const char* text) {
  CpuTime t{0, 0, 0, 0.0};
  int32_t* parts[3] = {&t.hours, &t.minutes, &t.seconds};
  const char* p = text;
  for (int32_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (*p == '\0') break;
      ++p;  // the separator: any one character
    }
    if (!scan_decimal(p, *parts[i])) break;
  }
  t.cpu_seconds = t.hours * 3600.0 + t.minutes * 60.0 + t.seconds;
  return t;
}

TaskRow extract_row(const FieldSlots& fields, int32_t column_count) {
  TaskRow row{};
  copy_text(row.image_name, sizeof row.image_name, fields.text[0]);
  row.pid = decimal_value(fields.text[1]);
  copy_text(row.mem_text, sizeof row.mem_text, fields.text[4]);
  copy_text(row.cpu_text, sizeof row.cpu_text, fields.text[column_count == 9 ? 7 : 6]);
  return row;
}

// The position of the CPU time depends on the layout: field 7 of 9 columns, field 6 of 7. Another
// layout would also need that choice changed in extract_row, read_task_rows and track_symmetrizer.
void check_column_count(int32_t column_count) {
  if (column_count != 7 && column_count != 9) fail_run("Unknown column layout encountered\n");
}

// Needs line_count and column_count set for this file and the file at its header. line_count must
// not be negative, as it sizes the array.
void read_task_rows(Monitor& m, FILE* file) {
  char line[line_size];
  if (std::fgets(line, sizeof line, file) == nullptr) line[0] = '\0';  // the header, not used again
  check_column_count(m.column_count);
  m.rows = std::make_unique<TaskRow[]>(m.line_count);
  FieldSlots fields;
  for (int32_t list_index = 0; list_index < m.line_count; ++list_index) {
    // If the file ends early, the remaining rows are made from an empty line and get PID 0 and no
    // CPU time.
    if (std::fgets(line, sizeof line, file) == nullptr) line[0] = '\0';
    split_row(line, m.column_count, fields);
    for (int32_t c = 0; c < m.column_count; ++c) clean_field(fields.text[c]);
    // Padding follows cleaning, because quotes still in the text would count towards its width.
    pad_mem_text(fields.text[4]);
    m.rows[list_index] = extract_row(fields, m.column_count);
    CpuTime cpu = parse_cpu_time(fields.text[m.column_count == 9 ? 7 : 6]);
    add_row_figures(m, list_index, m.rows[list_index], cpu.cpu_seconds);
  }
}

}  // namespace jobmonitor
