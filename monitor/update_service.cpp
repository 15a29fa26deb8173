// Update service stop: every rank stops the update service on its node; rank 0 reports where.
#include "monitor.h"
#include "platform.h"

#include <mpi.h>

#include <cstring>

namespace jobmonitor {

bool build_task_kill_command(const char* node, char (&out)[command_size]) {
  int n = std::snprintf(out, sizeof out, "taskkill  /F /fi \"SERVICES eq wuauserv\" > C:\\Temp\\taskkill_%s.txt", node);
  return n > 0 && n < command_size;
}

bool stop_output_says_success(const char* path) {
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) return false;
  char line[line_size];
  bool success = std::fgets(line, sizeof line, file) != nullptr && std::strncmp(line, "SUCCESS", 7) == 0;
  std::fclose(file);
  return success;
}

void stop_update_service_step(Monitor& m) {
  char command[command_size];
  if (!build_task_kill_command(m.own_ip, command)) fail_run("Task kill command for %s too long\n", m.own_ip);
  char path[platform::path_capacity];
  if (!platform::temp_file_path("taskkill_", m.own_ip, path)) {
    warn("jobmonitor: rank %d, node %s: %s\n", m.rank, m.own_ip, platform::temp_folder_note());
    fail_run("No safe temporary folder for taskkill_%s.txt\n", m.own_ip);
  }
  // A report left by an earlier sample that cannot be removed is not this stop's: not stopped.
  bool fresh = platform::remove_file(path);
  platform::stop_update_service(command, path);
  for (int32_t i = 0; i < m.size; ++i) m.kill_flags[i] = 0;
  m.kill_flags[m.rank] = fresh && stop_output_says_success(path) ? 1 : 0;
  MPI_Allreduce(m.kill_flags.get(), m.kill_sums.get(), m.size, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  if (m.rank != 0) return;
  for (int32_t i = 0; i < m.size; ++i) {
    if (m.kill_sums[i] != 0) report_text("wuauserv killed on %s\n", m.host_table[i]);
  }
}

}  // namespace jobmonitor
