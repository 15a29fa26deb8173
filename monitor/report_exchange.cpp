// Cluster report exchange: line counts, node totals and report texts through rank 0.
#include "monitor.h"

#include <mpi.h>

#include <cstring>

namespace jobmonitor {

constexpr int32_t cf_text_size = 64;  // bytes of the cluster-factor text

void exchange_counts(Monitor& m) {
  // Each rank fills only its own slot and leaves the others 0, so the MPI_SUM works as a gather:
  // counts 4, 0 and 2 on three ranks give {4, 0, 2} on every rank.
  for (int32_t i = 0; i < m.size; ++i) m.send_counts[i] = 0;
  m.send_counts[m.rank] = m.listing_failed != 0 ? failed_listing : m.line_count;
  MPI_Allreduce(m.send_counts.get(), m.listed_counts.get(), m.size, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  if (m.rank == 0) {
    m.active_count = 0;
    for (int32_t i = 0; i < m.size; ++i) {
      if (m.listed_counts[i] >= 1) {
        // Set here but not cleared, so a mark from an earlier sample stays, while active_count is
        // counted afresh each time.
        m.seen_active[i] = 1;
        m.active_count += 1;
      } else {
        report_text("IP: %16s No ZOL2 jobs are currently running.\n", m.host_table[i]);
      }
    }
  }
  MPI_Bcast(&m.active_count, 1, MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Bcast(m.seen_active.get(), m.size, MPI_INT, 0, MPI_COMM_WORLD);
}

// Rank 0 serves the ranks with a positive listed count in rank order. Any other nonzero rank must
// not call this, as it would block waiting for its token. Each served rank gets the running sum up
// to and including itself: node totals 3.0, 2.5 and 4.0 give rank 1 5.5 and rank 2 9.5, so only
// the last one served holds the full total.
void exchange_totals(Monitor& m) {
  if (m.rank == 0) {
    // Rank 0 serves the active ranks also in a sample in which it lists nothing itself;
    // its node_total is then 0.
    m.cluster_total = m.node_total;
    for (int32_t i = 1; i < m.size; ++i) {
      if (m.listed_counts[i] <= 0) continue;
      int32_t token = i;
      double total = 0.0;
      MPI_Send(&token, 1, MPI_INT, i, 0, MPI_COMM_WORLD);
      MPI_Recv(&total, 1, MPI_DOUBLE, i, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      m.cluster_total += total;
      MPI_Send(&m.cluster_total, 1, MPI_DOUBLE, i, 0, MPI_COMM_WORLD);
    }
  } else {
    int32_t token = 0;
    MPI_Recv(&token, 1, MPI_INT, 0, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    MPI_Send(&m.node_total, 1, MPI_DOUBLE, 0, 0, MPI_COMM_WORLD);
    MPI_Recv(&m.cluster_total, 1, MPI_DOUBLE, 0, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  }
}

void append_cluster_factor(Monitor& m) {
  if (m.rank != m.active_count - 1 || m.line_count < 1) return;
  double cf = m.st > 0.0 ? m.cluster_total / m.st : 0.0;
  m.cf_sum += cf;
  m.cf = cf;
  m.cf_appended = 1;
  int32_t cores = active_expected_cores(m);
  char text[cf_text_size];
  int formatted = std::snprintf(text, sizeof text, " cf: %5.2f/%d\n", cf, cores);
  if (formatted < 0) formatted = 0;
  if (formatted >= cf_text_size) {
    formatted = cf_text_size - 1;
    text[formatted - 1] = '\n';
  }
  // The text continues the last line: it replaces that line's newline. The '=' run, its newline
  // and the closing NUL follow.
  make_report_room(m, m.last_line_length, formatted - 1 + m.separator_length + 2);
  m.report_length -= 1;
  std::memcpy(m.report_buffer + m.report_length, text, formatted);
  m.report_length += formatted;
  std::memset(m.report_buffer + m.report_length, '=', m.separator_length);
  m.report_length += m.separator_length;
  m.report_buffer[m.report_length++] = '\n';
}

// The NUL counts in report_length, so it is sent along with the text. Call this after
// append_cluster_factor, or the added text would land behind the NUL.
void close_report(Monitor& m) { m.report_buffer[m.report_length++] = '\0'; }

void transfer_reports(Monitor& m) {
  if (m.rank != 0) {
    int32_t token = 0;
    MPI_Recv(&token, 1, MPI_INT, 0, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    MPI_Send(&m.report_length, 1, MPI_INT, 0, 0, MPI_COMM_WORLD);
    MPI_Send(m.report_buffer, m.report_length, MPI_CHAR, 0, 0, MPI_COMM_WORLD);
    return;
  }
  // Rank 0 prints its own report first because the loop receives the others into the same buffer.
  if (m.line_count >= 1) report_text("%s", m.report_buffer);
  for (int32_t i = 1; i < m.size; ++i) {
    if (m.listed_counts[i] <= 0) continue;
    int32_t token = i;
    int32_t length = 0;
    MPI_Send(&token, 1, MPI_INT, i, 0, MPI_COMM_WORLD);
    MPI_Recv(&length, 1, MPI_INT, i, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    int32_t count = length < 0 ? 0 : (length > report_size ? report_size : length);
    MPI_Recv(m.report_buffer, count, MPI_CHAR, i, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    // Overwrites the last byte received, already the NUL in a report ended by close_report; a
    // count of 0 leaves an empty string.
    m.report_buffer[count > 0 ? count - 1 : 0] = '\0';
    report_text("%s", m.report_buffer);
  }
}

}  // namespace jobmonitor
