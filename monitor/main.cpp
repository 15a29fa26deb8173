// jobmonitor: reports how well a running ZOL2 job keeps the cluster's cores busy.
// Started by the MPI launcher with one rank per compute node, in the order of the node list.
#include "monitor.h"
#include "platform.h"

int main(int argc, char** argv) {
  static jobmonitor::Monitor monitor;  // everything this rank keeps for the run
  if (jobmonitor::asks_for_usage(argc, argv)) {
    jobmonitor::print_usage();
    return 0;
  }
  if (jobmonitor::asks_for_version(argc, argv)) {
    jobmonitor::print_version();
    return 0;
  }
  jobmonitor::start_mpi(monitor, &argc, &argv);
  jobmonitor::refuse_unconnected_ranks(monitor);
  jobmonitor::refuse_bad_arguments(monitor, argc, argv);
  jobmonitor::read_slurm_job(monitor);
  jobmonitor::platform::catch_stop_signals();
  jobmonitor::greet(monitor);
  jobmonitor::check_run_inputs(monitor, argc, argv);
  jobmonitor::start_metrics_textfile(monitor);
  jobmonitor::pause_unless_stopped(jobmonitor::startup_pause_ms);
  if (monitor.rank == 0) jobmonitor::read_run_inputs(monitor, argc, argv);
  jobmonitor::share_run_inputs(monitor);
  jobmonitor::warn_shared_hosts(monitor);
  jobmonitor::open_series_file(monitor);
  jobmonitor::start_node_watch(monitor);
  jobmonitor::run_sampling_loop(monitor);
  jobmonitor::print_run_summary(monitor);
  jobmonitor::gather_monitor_costs(monitor);
  jobmonitor::write_run_summary_file(monitor);
  jobmonitor::close_series_file(monitor);
  jobmonitor::write_job_report(monitor);
  jobmonitor::say_where_files_are(monitor);
  jobmonitor::say_job_efficiency(monitor);
  jobmonitor::end_metrics_textfile(monitor);
  jobmonitor::platform::remove_job_temp_folder();
  return jobmonitor::finish_run(monitor);
}
