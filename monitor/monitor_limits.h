// jobmonitor: the sizes, limits and fixed texts that every part of the program shares.
#pragma once

#include <cstdint>

namespace jobmonitor {

constexpr int32_t max_nodes = 100;            // slots of host_table
constexpr int32_t node_name_size = 16;        // bytes of one host_table slot (15 characters + NUL)
constexpr int32_t host_name_size = 128;       // bytes of host_name (MPI_MAX_PROCESSOR_NAME)
constexpr int32_t host_key_size = 384;        // bytes of host_key (processor name and process table)
constexpr int32_t line_size = 256;            // bytes of every line buffer (255 characters + NUL)
constexpr int32_t field_slots = 9;            // columns of the verbose task list
constexpr int32_t field_size = 80;            // bytes of one field slot (79 characters + NUL)
constexpr int32_t pid_slots = 100;            // slots of pid_table
constexpr int32_t report_size = 25600;        // bytes of report_buffer, NUL included
constexpr int32_t label_size = 12;            // bytes of one type_plan label
constexpr int32_t startup_pause_ms = 20000;   // fixed pause after the greeting
constexpr int32_t abort_grace_ms = 100;       // time the launcher gets to forward a fatal message
constexpr int32_t mem_text_width = 13;        // memory column right-aligned to this width
constexpr int32_t command_size = 512;         // bytes of a command line buffer
constexpr int32_t fault_size = 768;           // bytes of a listing fault's text (a path and its reason)
constexpr int32_t hint_size = 128;            // bytes of a command line shown as a hint (start_hint)
constexpr int32_t failed_listing = -2;        // count a rank sends when it has no listing this sample
constexpr int32_t series_processes = 100;     // processes per node whose figures reach rank 0 each sample
constexpr int32_t path_size = 512;            // bytes of a path kept in the Monitor (platform::path_capacity)
constexpr int32_t figure_size = 32;           // bytes of a figure's text in the series, summary and metrics
constexpr int32_t stop_slice_ms = 100;        // longest piece of a pause between looks for a stop request
constexpr int32_t lost_ranges = 8;            // ranges of lost samples kept per file
constexpr int32_t lost_output_status = 3;     // exit status of a run whose log or series lost samples
constexpr int32_t slurm_job_id_size = 24;     // bytes of a Slurm job's name: its id, or <array job>_<task> (NUL included)
constexpr int32_t node_silent_status = 4;     // exit status of a run ended by a node that stopped listing
constexpr int32_t default_node_timeout_s = 300;  // seconds a node may go without a listing once the solver ended elsewhere
constexpr int32_t job_record_size = 65536;    // bytes of the controller's record of a job (scontrol)
constexpr int32_t controller_timeout_ms = 30000;  // longest wait for the controller's answer
constexpr int32_t job_label_size = 64;        // bytes of the metrics' job label text

constexpr const char* solver_filter = "IMAGENAME eq ZOL2.exe";
constexpr const char* symmetrizer_filter = "IMAGENAME eq ZOL2_SYMMETRIZATION.exe";

}  // namespace jobmonitor
