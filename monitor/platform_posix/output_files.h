// Output files of the POSIX platform layer, shared by the listing and the update-service stop.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

namespace jobmonitor::platform {

// Opens path as a new, empty regular file (mode 0600) for writing. Something else found at the
// name (a link, a pipe) is never opened through: it is removed and the file made anew.
// Returns nullptr when that fails.
FILE* create_output_file(const char* path);

// Flushes and closes f, the file at path. When ok is false or a write failed, removes the file,
// so that a reader never takes a partial file for a complete one. True when the file is complete;
// otherwise errno tells why the flush or close failed.
bool finish_output_file(FILE* f, const char* path, bool ok);

// Copies src into out (capacity cap, NUL-terminated), cut to fit; every double quote, comma and
// control character becomes '_', so that the value cannot break a CSV line of the listing.
void copy_csv_value(std::string_view src, char* out, size_t cap);

}  // namespace jobmonitor::platform
