// On request (ZOL2_SYMMETRIZATION_MPI_SIZES set and not "0"), rank 0 prints on standard error
// what each rank holds and exchanges: for operators who size a run, and for checking the model
// of the bytes exchanged per iteration.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "distributed.h"

namespace zol2sym::distributed {
namespace {

// One rank's figures, as rank 0 gathers them.
struct RankSizes {
  uint64_t rows;            // uint64: rows held
  uint64_t entries;         // uint64: entries held
  uint64_t pairs_out;       // uint64: upper entries whose partner another rank holds
  uint64_t exchanged;       // uint64: values sent per exchange of pair values (= received)
  uint64_t halo;            // uint64: factors received per halo exchange (one-to-one pairs only)
  uint64_t asked;           // uint64: factors sent per halo exchange
};

bool sizes_requested() {
  const char* value = std::getenv("ZOL2_SYMMETRIZATION_MPI_SIZES");
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

}  // namespace

void report_exchange_sizes(const Ranks& ranks, const Matrix& matrix, const ReciprocityIndex& index,
                           const PairExchange& exchange, const FactorHalo& halo) {
  if (!sizes_requested()) return;
  const RankSizes mine{static_cast<uint64_t>(matrix.nrows), matrix.terms, exchange.requests_out, exchange.total,
                       halo.halo_total, halo.asked_total};
  auto all = allocate_array<RankSizes>(ranks.rank == 0 ? static_cast<uint64_t>(ranks.count) : 1, "sizes",
                                       Pages::on_first_use);
  MPI_Gather(&mine, sizeof mine, MPI_BYTE, all.get(), sizeof mine, MPI_BYTE, 0, MPI_COMM_WORLD);
  if (ranks.rank != 0) return;
  std::fprintf(stderr,
               "ZOL2_SYMMETRIZATION_MPI: pairs %s: iteration 1 exchanges the values of the pairs across ranks, "
               "later iterations %s (8 bytes each)\n",
               index.one_to_one ? "one-to-one" : "not one-to-one",
               index.one_to_one ? "the closure factors of the columns held elsewhere" : "the same values again");
  uint64_t total_values = 0;
  uint64_t total_factors = 0;
  for (int32_t r = 0; r < ranks.count; ++r) {
    const RankSizes& s = all[r];
    std::fprintf(stderr,
                 "ZOL2_SYMMETRIZATION_MPI: rank %d: rows %llu entries %llu pairs to other ranks %llu "
                 "values %llu factors sent %llu received %llu\n",
                 r, static_cast<unsigned long long>(s.rows), static_cast<unsigned long long>(s.entries),
                 static_cast<unsigned long long>(s.pairs_out), static_cast<unsigned long long>(s.exchanged),
                 static_cast<unsigned long long>(s.asked), static_cast<unsigned long long>(s.halo));
    total_values += s.exchanged;
    total_factors += s.halo;
  }
  std::fprintf(stderr, "ZOL2_SYMMETRIZATION_MPI: all ranks: %llu bytes in iteration 1, %llu bytes in each later iteration\n",
               static_cast<unsigned long long>(8 * total_values),
               static_cast<unsigned long long>(8 * (index.one_to_one ? total_factors : total_values)));
  std::fflush(stderr);
}

}  // namespace zol2sym::distributed
