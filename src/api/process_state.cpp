// The reset of the process-wide state listed in process_state.h.
#include "api/process_state.h"

#include "api/api.h"
#include "index/index.h"
#include "platform/platform.h"
#include "runtime/runtime.h"
#include "sort/sort.h"
#include "table/table.h"

namespace tabula {

namespace {

void close_every_table() {
  while (workspace.first_area >= 0) {
    table_select(workspace.first_area);
    // A close that fails still frees its area; stop if it did not.
    if (table_close() < 0 && workspace.first_area >= 0) break;
  }
}

}  // namespace

void process_state_reset() {
  close_every_table();
  sort_free();
  const Workspace start;
  workspace.selected_area = start.selected_area;
  workspace.read_lock_mode = start.read_lock_mode;
  workspace.lock_retry = start.lock_retry;
  workspace.blocks_per_index = start.blocks_per_index;
  workspace.unique_error = start.unique_error;
  workspace.block_reuse_cursor = start.block_reuse_cursor;
  if (!workspace.needs_start) arena_setup(kArenaSize, 0, 65536);
  node_cache_setup(0);
  files_reset();
  platform_ops() = platform_default_ops();
  platform_set_message_handler(nullptr, nullptr);
  remembered_area = -1;
  last_error_clear();
}

}  // namespace tabula
