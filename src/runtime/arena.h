// The work arena: one block handed out by a bump allocator with a movable mark.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tabula {

struct WorkArena {
  int32_t size;     // bytes of the block (0: no arena)
  int32_t free;     // bytes not handed out; next piece at base + (size - free)
  int32_t mark;     // value of free when the mark was set
  std::byte *base;  // the block
};

extern WorkArena work_arena;

// What lives in the arena below the mark and must hear of a block change: the
// record buffers of the open tables. Before a block is given back the arena
// calls write_back (0, or negative to keep the old block); after a change it
// calls lay_out. The table layer registers them at engine start.
struct ArenaTenant {
  int (*write_back)();
  int (*lay_out)();
};
void arena_set_tenant(const ArenaTenant &tenant);

int arena_setup(int32_t wanted, int32_t minimum, int32_t step);
void *arena_alloc(int32_t count, int32_t unit);
void arena_set_mark();
void arena_release();
void arena_reset();
int32_t arena_free_bytes();
void arena_snapshot(WorkArena *where);
void arena_restore(const WorkArena *snapshot);

}  // namespace tabula
