// A stand-in for Windows' taskkill, for the tests that run jobmonitor.exe whole under Wine, found
// before Wine's own like the tasklist stand-in. It answers the monitor's update-service stop
//
//   taskkill  /F /fi "SERVICES eq wuauserv"
//
// from the services that the file named by TASKKILL_SERVICES holds, one "<service> <pid>" line each
// (the service and the process that hosts it). For every service that the filter names (without
// regard to case) it prints Windows' SUCCESS line with the PID and takes the line out of the file:
// the service is stopped, and a second call finds it no more. When none matches it prints Windows'
// INFO line. Lines end in CR LF, as the real command writes them. Any other option or filter ends
// it with status 1 and a message on standard error, and prints nothing.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int max_services = 64;  // lines of the services file
constexpr int line_size = 256;    // bytes of one line

// Ends the stand-in with status 1 after saying why on standard error.
[[noreturn]] void refuse(const char* what, const char* text) {
  std::fprintf(stderr, "ERROR: taskkill stand-in: %s: '%s'\n", what, text);
  std::exit(1);
}

// True when a equals b without regard to ASCII case.
bool same_text(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  }
  return *a == *b;
}

// The service that "SERVICES eq <service>" names; refuses any other filter.
const char* filtered_service(char* text) {
  char* name = std::strtok(text, " ");
  char* op = std::strtok(nullptr, " ");
  char* value = std::strtok(nullptr, " ");
  if (name == nullptr || op == nullptr || value == nullptr || !same_text(name, "SERVICES") || !same_text(op, "eq")) {
    refuse("only the filter SERVICES eq <service> is known", text);
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  const char* service = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (same_text(argv[i], "/F")) continue;
    if (same_text(argv[i], "/fi") && i + 1 < argc && service == nullptr) {
      service = filtered_service(argv[++i]);
      continue;
    }
    refuse("Invalid argument/option", argv[i]);
  }
  if (service == nullptr) refuse("no SERVICES filter", argc > 1 ? argv[1] : "");
  const char* path = std::getenv("TASKKILL_SERVICES");
  if (path == nullptr) refuse("no services file", "TASKKILL_SERVICES");

  static char lines[max_services][line_size];
  int count = 0;
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) refuse("the services file cannot be opened", path);
  while (count < max_services && std::fgets(lines[count], line_size, file) != nullptr) {
    lines[count][std::strcspn(lines[count], "\r\n")] = '\0';
    ++count;
  }
  std::fclose(file);

  // Stops the matching services: their lines leave the file.
  file = std::fopen(path, "w");
  if (file == nullptr) refuse("the services file cannot be written", path);
  bool stopped = false;
  for (int i = 0; i < count; ++i) {
    char name[line_size];
    char pid[line_size];
    if (std::sscanf(lines[i], "%255s %255s", name, pid) == 2 && same_text(name, service)) {
      std::printf("SUCCESS: The process with PID %s has been terminated.\n", pid);
      stopped = true;
    } else {
      std::fprintf(file, "%s\n", lines[i]);
    }
  }
  std::fclose(file);
  if (!stopped) std::printf("INFO: No tasks running with the specified criteria.\n");
  return 0;
}
