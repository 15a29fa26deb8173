// Output files of the POSIX platform layer, shared by the listing and the update-service stop.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

namespace jobmonitor::platform {

// (finish_output_file, which closes these files, is part of platform.h.)

// Opens path as a new, empty regular file (mode 0600) for writing. Something else found at the
// name (a link, a pipe) is never opened through: it is removed and the file made anew.
// Returns nullptr when that fails.
FILE* create_output_file(const char* path);

// Copies src into out (capacity cap, NUL-terminated), cut to fit; every double quote, comma and
// control character becomes '_', so that the value cannot break a CSV line of the listing.
void copy_csv_value(std::string_view src, char* out, size_t cap);

}  // namespace jobmonitor::platform
