// Extension calls beyond the gd family: settings a host may choose that no
// file and no other process can tell apart.
#include <cstdint>

#include "index/index.h"
#include "runtime/runtime.h"
#include "table/table.h"
#include "tabula32.h"

using namespace tabula;

// Starts the engine if needed (with its default arena), then replaces the
// work arena by one of exactly `bytes` bytes (a single attempt). A negative
// size is refused before anything changes.
extern "C" TABULA_API int32_t TABULA_CALL tabula_set_work_arena(int32_t bytes) {
  if (bytes < 0) return -2;
  if (workspace.needs_start && engine_start() < 0) return -2;
  return arena_setup(bytes, bytes, 0);
}

// The node cache needs no engine start: it is consulted only by indexes,
// which exist only after the start.
extern "C" TABULA_API int32_t TABULA_CALL tabula_set_node_cache(int32_t bytes) {
  return node_cache_setup(bytes);
}
