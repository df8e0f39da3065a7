// The sides of the benchmark that run inside the main program. Each runs the
// rows of work in order on a fresh directory (the current directory) and
// prints one ROW line per row on `out` (see bench_data.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include "bench_data.h"

namespace bench {

struct SideOptions {
  uint32_t seeks = 100000;
  int32_t arena_bytes = 0;  // this library's work arena; 0 keeps the default
  int32_t node_cache_bytes = 0;  // this library's node cache; 0 keeps it off
  unsigned rows = ~0u;      // bit r: run row r (the load always runs: the rest need it)
  bool wants(Row r) const { return (rows >> r) & 1u; }
};

// This library, through its exported calls only.
void run_ours(const DataSet &data, const SideOptions &options, std::FILE *out);

// The SQL engine; `fast` turns synchronous writes and the journal off.
void run_sqlite(const DataSet &data, const SideOptions &options, bool fast, std::FILE *out);

}  // namespace bench
