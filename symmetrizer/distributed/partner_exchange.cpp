// The reciprocity index of a rank's rows, and the pairs that span two ranks. An upper entry whose
// column lies beyond the rank's rows asks the rank that holds that column for its partner, in one
// exchange of requests; the answers decide the values that each iteration exchanges.
#include <algorithm>
#include <climits>
#include <cstdio>

#include "distributed.h"

namespace zol2sym::distributed {
namespace {

// An upper entry's request for its partner: row c, held by another rank, should hold column j.
struct Request {
  int32_t row;     // int32: global row c whose entry is sought
  int32_t column;  // int32: global row j of the upper entry, the column sought
  double value;    // double: the upper entry's value, to tell whether the input is reciprocal
};

// Returns the rank that holds global row c.
int32_t owner_of(const Ownership& ownership, const Ranks& ranks, int32_t c) {
  const int32_t* begin = ownership.row_begin.get();
  return static_cast<int32_t>(std::upper_bound(begin, begin + ranks.count + 1, c) - begin) - 1;
}

// First position of row j's upper entries whose partner another rank holds.
uint64_t remote_begin(const ReciprocityIndex& index, int32_t j) {
  return index.upper_begin[j] + (index.rcp_offset[j + 1] - index.rcp_offset[j]);
}

// Refuses per-peer counts that MPI's int counts cannot carry.
int peer_count(uint64_t count) {
  if (count > static_cast<uint64_t>(INT_MAX)) fatal("more than %d values to exchange with one rank\n", INT_MAX);
  return static_cast<int>(count);
}

// Fills the requests of this rank's upper entries whose partners other ranks hold, by peer and in
// storage order within each peer, with their positions; returns false when a row holds two such
// entries with one column.
bool gather_requests(const Ranks& ranks, const Ownership& ownership, const Matrix& matrix, const ReciprocityIndex& index,
                     const uint64_t* out_begin, Request* requests, uint64_t* positions) {
  auto next = allocate_array<uint64_t>(static_cast<uint64_t>(ranks.count), "request cursors", Pages::on_first_use);
  for (int32_t q = 0; q < ranks.count; ++q) next[q] = out_begin[q];
  bool distinct = true;
  for (int32_t j = 0; j < matrix.nrows; ++j) {
    const uint64_t first = remote_begin(index, j);
    for (uint64_t k = first; k < matrix.row_ptr[j + 1]; ++k) {
      const int32_t c = matrix.col_idx[k];
      const uint64_t slot = next[owner_of(ownership, ranks, c)]++;
      requests[slot] = Request{c, matrix.first_row + j, matrix.values[k]};
      positions[slot] = k;
      if (k > first && matrix.col_idx[k - 1] == c) distinct = false;
    }
  }
  return distinct;
}

// Splits the averaging of the exchanged pairs among workers at starts of chains: entries that
// share a position or a ghost slot are averaged in order by one worker.
void split_chains(PairExchange& exchange, int32_t workers) {
  exchange.split[0] = 0;
  for (int32_t t = 1; t < workers; ++t) {
    uint64_t x = exchange.total * static_cast<uint64_t>(t) / static_cast<uint64_t>(workers);
    while (x > 0 && x < exchange.total &&
           (exchange.position[x] == exchange.position[x - 1] || exchange.ghost[x] == exchange.ghost[x - 1])) {
      ++x;
    }
    exchange.split[t] = x < exchange.split[t - 1] ? exchange.split[t - 1] : x;
  }
  exchange.split[workers] = exchange.total;
}

}  // namespace

void build_distributed_index(const Ranks& ranks, const Ownership& ownership, const Matrix& matrix,
                             ReciprocityIndex& index, PairExchange& exchange, int32_t n_threads) {
  const uint64_t peers = static_cast<uint64_t>(ranks.count);
  locate_upper_entries(matrix, index, n_threads);

  // Requests of the upper entries whose partners other ranks hold, by peer.
  auto out_counts = allocate_array<int>(peers, "request counts", Pages::on_first_use);
  auto in_counts = allocate_array<int>(peers, "request counts", Pages::on_first_use);
  auto out_begin = allocate_array<uint64_t>(peers, "request offsets", Pages::on_first_use);
  auto in_begin = allocate_array<uint64_t>(peers, "request offsets", Pages::on_first_use);
  auto tally = allocate_array<uint64_t>(peers, "request counts", Pages::on_first_use);
  for (int32_t q = 0; q < ranks.count; ++q) tally[q] = 0;
  for (int32_t j = 0; j < matrix.nrows; ++j) {
    for (uint64_t k = remote_begin(index, j); k < matrix.row_ptr[j + 1]; ++k) {
      ++tally[owner_of(ownership, ranks, matrix.col_idx[k])];
    }
  }
  uint64_t out_total = 0;
  for (int32_t q = 0; q < ranks.count; ++q) {
    out_counts[q] = peer_count(tally[q]);
    out_begin[q] = out_total;
    out_total += tally[q];
  }
  auto requests_out = allocate_array<Request>(out_total, "partner requests");
  auto out_positions = allocate_array<uint64_t>(out_total, "partner requests");
  const bool distinct_here = gather_requests(ranks, ownership, matrix, index, out_begin.get(), requests_out.get(),
                                             out_positions.get());
  // Rank 0's bar moves only once the first missing partner of all ranks is known: marks already
  // drawn past it could not be taken back.
  const int32_t failure_here = locate_partners_here(matrix, index, n_threads, false);
  checkpoint(ranks);

  MPI_Alltoall(out_counts.get(), 1, MPI_INT, in_counts.get(), 1, MPI_INT, MPI_COMM_WORLD);
  uint64_t in_total = 0;
  for (int32_t q = 0; q < ranks.count; ++q) {
    in_begin[q] = in_total;
    in_total += static_cast<uint64_t>(in_counts[q]);
  }
  auto requests_in = allocate_array<Request>(in_total, "partner requests");
  exchange.requests_out = out_total;
  exchange.total = out_total + in_total;
  exchange.counts = allocate_array<int>(peers, "exchange counts", Pages::on_first_use);
  exchange.displacements = allocate_array<int>(peers, "exchange offsets", Pages::on_first_use);
  uint64_t base = 0;
  for (int32_t q = 0; q < ranks.count; ++q) {
    exchange.counts[q] = peer_count(static_cast<uint64_t>(out_counts[q]) + static_cast<uint64_t>(in_counts[q]));
    exchange.displacements[q] = peer_count(base);
    base += static_cast<uint64_t>(exchange.counts[q]);
  }
  exchange.position = allocate_array<uint64_t>(exchange.total, "exchange positions");
  exchange.ghost = allocate_array<uint64_t>(exchange.total, "exchange slots");
  exchange.split = allocate_array<uint64_t>(static_cast<uint64_t>(n_threads) + 1, "exchange split", Pages::on_first_use);
  auto request_displacements = allocate_array<int>(peers, "request offsets", Pages::on_first_use);
  auto answer_displacements = allocate_array<int>(peers, "request offsets", Pages::on_first_use);
  for (int32_t q = 0; q < ranks.count; ++q) {
    request_displacements[q] = peer_count(out_begin[q]);
    answer_displacements[q] = peer_count(in_begin[q]);
  }
  checkpoint(ranks);

  MPI_Datatype request_type;
  MPI_Type_contiguous(static_cast<int>(sizeof(Request)), MPI_BYTE, &request_type);
  MPI_Type_commit(&request_type);
  MPI_Alltoallv(requests_out.get(), out_counts.get(), request_displacements.get(), request_type, requests_in.get(),
                in_counts.get(), answer_displacements.get(), request_type, MPI_COMM_WORLD);
  MPI_Type_free(&request_type);

  // Each peer's share of the exchange: towards it, the values of this rank's upper entries whose
  // partners it holds, then those of the entries here that partner its upper entries. From it, the
  // same the other way round: its upper entries' values, then the partners of this rank's.
  int32_t first_failure = failure_here;
  bool differ = !index.input_reciprocal;
  for (int32_t q = 0; q < ranks.count; ++q) {
    const uint64_t d = static_cast<uint64_t>(exchange.displacements[q]);
    const uint64_t outgoing = static_cast<uint64_t>(out_counts[q]);
    const uint64_t incoming = static_cast<uint64_t>(in_counts[q]);
    for (uint64_t m = 0; m < outgoing; ++m) {
      const Request& request = requests_out[out_begin[q] + m];
      // Repeats of one column in a row share their partner: all are averaged with its one value.
      const bool repeat = m > 0 && requests_out[out_begin[q] + m - 1].row == request.row &&
                          requests_out[out_begin[q] + m - 1].column == request.column;
      exchange.position[d + m] = out_positions[out_begin[q] + m];
      exchange.ghost[d + m] = repeat ? exchange.ghost[d + m - 1] : d + incoming + m;
    }
    for (uint64_t n = 0; n < incoming; ++n) {
      const Request& request = requests_in[in_begin[q] + n];
      uint64_t p = 0;
      if (!find_partner(matrix, index, request.row - matrix.first_row, request.column, p)) {
        if (request.column < first_failure) first_failure = request.column;
        p = 0;
      } else if (partners_differ(request.value, matrix.values[p])) {
        differ = true;
      }
      exchange.position[d + outgoing + n] = p;
      exchange.ghost[d + outgoing + n] = d + n;
    }
  }
  split_chains(exchange, n_threads);
  // The requests have served: their room goes to the buffers of the values exchanged.
  requests_out.reset();
  requests_in.reset();
  out_positions.reset();
  exchange.sent = allocate_array<double>(exchange.total, "exchange values");
  exchange.received = allocate_array<double>(exchange.total, "exchange values");
  checkpoint(ranks);

  int32_t failure = matrix.global_rows;
  MPI_Allreduce(&first_failure, &failure, 1, MPI_INT32_T, MPI_MIN, MPI_COMM_WORLD);
  const int flags_here[2] = {differ ? 1 : 0, distinct_here && index.distinct_upper ? 0 : 1};
  int flags[2] = {0, 0};
  MPI_Allreduce(flags_here, flags, 2, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  const uint64_t counts_here[2] = {index.lower_count, index.upper_count + out_total};
  uint64_t counts[2] = {0, 0};
  MPI_Allreduce(counts_here, counts, 2, MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD);
  index.input_reciprocal = flags[0] == 0;
  // As in one process: distinct upper entries, and as many lower entries as upper ones.
  index.one_to_one = flags[1] == 0 && counts[0] == counts[1];
  finish_partner_search(matrix, index, failure);
}

}  // namespace zol2sym::distributed
