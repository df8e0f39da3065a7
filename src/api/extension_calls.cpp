// Extension calls beyond the gd family: settings a host may choose that no
// file and no other process can tell apart, and the host's message handler.
#include <cstdint>

#include "index/index.h"
#include "platform/platform.h"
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

// The host's message handler (nullptr: the platform's own boxes).
extern "C" TABULA_API void TABULA_CALL tabula_set_message_handler(TabulaMessageHandler handler,
                                                                  void *context) {
  platform_set_message_handler(handler, context);
}

// The pause between waiting lock attempts; a negative value keeps it.
extern "C" TABULA_API int32_t TABULA_CALL tabula_set_lock_pause(int32_t milliseconds) {
  return set_lock_pause(milliseconds);
}
