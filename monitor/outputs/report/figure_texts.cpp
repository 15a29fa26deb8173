// Figure texts: the formats of the figures that both reports print, so that a figure reads the
// same in the text, on the page and in the monitor's own files.
#include "report.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace jobmonitor::report {

// Rounding comes first and trimming second: 11.999999999999998 prints as "12.00" and becomes "12",
// while 10.99 and 10.50 keep both decimals.
char* format_cores(double cores, char* out, int32_t size) {
  // Two decimals, without ".00": expected cores summed over uneven intervals come out as
  // 11.999999999999998, which the monitor's closing line shows as "12", and so must we.
  std::snprintf(out, size, "%.2f", cores);
  const size_t length = std::strlen(out);
  // The length test keeps out + length - 3 inside the buffer, and "inf" or "nan", three characters
  // long, pass unchanged.
  if (length > 3 && std::strcmp(out + length - 3, ".00") == 0) out[length - 3] = '\0';
  // A tiny negative value such as -0.001 prints as "-0.00" and is trimmed to "-0"; the sign is
  // dropped here, so this must follow the trimming.
  if (std::strcmp(out, "-0") == 0) std::snprintf(out, size, "0");
  return out;
}

char* format_efficiency(const Efficiency& e, char* out, int32_t size) {
  if (!e.known) {
    std::snprintf(out, size, "the job's efficiency is unknown: no sample measured the solver's CPU time");
    return out;
  }
  char expected[32];
  // The percent is printed as stored, not recomputed from the two rounded core figures.
  // format_cores fills expected and returns it, so the buffer must outlive this call.
  std::snprintf(out, size, "the job kept %.2f of %s expected cores busy: %.1f %%", e.cores_busy,
                format_cores(e.expected_cores, expected, sizeof expected), e.percent);
  return out;
}

char* format_percent(const Efficiency& e, char* out, int32_t size) {
  if (e.known) {
    std::snprintf(out, size, "%.1f %%", e.percent);
  } else {
    std::snprintf(out, size, "unknown");
  }
  return out;
}

char* format_duration(double seconds, char* out, int32_t size) {
  // Rounding to whole seconds before the unit is chosen makes 59.6 read "1 min 00 s" and not "60
  // s". Negative durations count as 0.
  long long s = std::llround(seconds < 0.0 ? 0.0 : seconds);
  if (s < 60) {
    std::snprintf(out, size, "%lld s", s);
  } else if (s < 3600) {
    std::snprintf(out, size, "%lld min %02lld s", s / 60, s % 60);
  } else if (s < 86400) {
    // From an hour on, the smaller remainder is cut, not rounded: 17299 s gives "4 h 48 min".
    std::snprintf(out, size, "%lld h %02lld min", s / 3600, s / 60 % 60);
  } else {
    std::snprintf(out, size, "%lld d %02lld h", s / 86400, s / 3600 % 24);
  }
  return out;
}

// value in units of 1000 (or 1024) with the unit names given.
static char* format_scaled(double value, double step, const char* const* units, char* out, int32_t size) {
  int32_t u = 0;
  // The null entry ends the unit list, so a value too large for the last unit stays in it. With
  // step 1000, 1234567 is divided twice and reads "1.2 MB".
  while (value >= step && units[u + 1] != nullptr) {
    value /= step;
    u += 1;
  }
  if (u == 0) {
    std::snprintf(out, size, "%.0f %s", value, units[0]);
  } else {
    std::snprintf(out, size, "%.1f %s", value, units[u]);
  }
  return out;
}

char* format_bytes(int64_t bytes, char* out, int32_t size) {
  static const char* const units[] = {"B", "kB", "MB", "GB", "TB", "PB", nullptr};
  if (bytes < 0) {
    std::snprintf(out, size, "unknown");
    return out;
  }
  return format_scaled(static_cast<double>(bytes), 1000.0, units, out, size);
}

char* format_kib(int64_t kib, char* out, int32_t size) {
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", nullptr};
  if (kib < 0) {
    std::snprintf(out, size, "unknown");
    return out;
  }
  return format_scaled(static_cast<double>(kib), 1024.0, units, out, size);
}

// Days since 1970-01-01 of a date of the Gregorian calendar.
static int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, which puts the leap day at the end of the year, so month lengths
  // before it never depend on leap years.
  y -= m <= 2 ? 1 : 0;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // March is month 0 and February month 11. For June 1 the month is 3, and (153 * 3 + 2) / 5 = 92
  // days lie before it: March, April and May.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days; 719468 is the number of days from 0000-03-01 to
  // 1970-01-01. 2025-06-01 gives 5 * 146097 + 9223 - 719468 = 20240.
  return era * 146097 + doe - 719468;
}

int64_t parse_utc(const char* text) {
  int v[6];
  const int at[6] = {0, 5, 8, 11, 14, 17};
  const int width[6] = {4, 2, 2, 2, 2, 2};
  // The length is tested first, so the fixed positions read here and in the loop all lie inside
  // the text.
  if (std::strlen(text) != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return -1;
  }
  for (int k = 0; k < 6; ++k) {
    v[k] = 0;
    for (int i = 0; i < width[k]; ++i) {
      char c = text[at[k] + i];
      if (c < '0' || c > '9') return -1;
      v[k] = v[k] * 10 + (c - '0');
    }
  }
  // Second 60 is accepted for a leap second and yields the same value as the first second of the
  // next minute.
  if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] > 59 || v[5] > 60) return -1;
  return days_from_civil(v[0], v[1], v[2]) * 86400 + v[3] * 3600 + v[4] * 60 + v[5];
}

char* format_time(int64_t t, char* out, int32_t size) {
  if (t < 0) {
    std::snprintf(out, size, "unknown");
    return out;
  }
  // Inverse of days_from_civil: shifts the day count to start at 0000-03-01, then splits off era,
  // year and month. t is not negative here, so plain division is enough.
  int64_t z = t / 86400 + 719468;
  int64_t era = z / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the year that began the March before, so the calendar year is
  // one more.
  int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  int64_t s = t % 86400;
  std::snprintf(out, size, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(s / 3600),
                static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  return out;
}

// Returns a pointer into path, not a copy, so it is valid only as long as path is. A path ending
// in a separator gives an empty name.
const char* file_name_of(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

}  // namespace jobmonitor::report
