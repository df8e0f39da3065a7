// The work arena: one block taken at engine start and handed out by a bump
// allocator with a movable mark.
//
// From `base` up the block holds the record buffers of the open tables (laid
// out by record buffering after arena_reset, with the mark set after them or
// before the first table whose buffers may be taken back), and above the mark
// the pieces of one bulk operation at a time (pack and zap, index building, the
// external sort). Pieces are never given back one by one: a release to the mark
// or the restore of a snapshot gives back everything handed out after it.
//
// Single-threaded: the arena is process-wide state and the bulk operations
// never overlap.
#include "runtime/arena.h"

#include <cstdint>

#include "runtime/memory.h"

namespace tabula {

WorkArena work_arena{0, 0, 0, nullptr};

namespace {

// The record buffers below the mark, registered at engine start; none before.
ArenaTenant arena_tenant{nullptr, nullptr};

int tenant_write_back() { return arena_tenant.write_back ? arena_tenant.write_back() : 0; }
void tenant_lay_out() {
  if (arena_tenant.lay_out) arena_tenant.lay_out();
}

// Pieces of a unit above 1 start at offsets from `base` that are multiples of
// this. The block itself comes from mem_alloc_raw, whose blocks are aligned for
// any type, so such pieces are aligned in memory too.
constexpr int32_t kPieceAlignment = 16;

}  // namespace

void arena_set_tenant(const ArenaTenant &tenant) { arena_tenant = tenant; }

// Replaces the arena with a new block of `wanted` bytes, or of the first size
// wanted - step, wanted - 2 step, ... that the memory layer grants while the
// size stays at least `minimum` (a minimum above wanted, or a step of 0 or
// less, means one attempt at exactly `wanted`). Before the old block is given
// back, the tenant's buffered records are written back; after a block change
// the tenant lays its buffers out again (it finds no room and runs unbuffered
// when there is no block).
// Returns the size obtained; 0 for wanted 0 (no arena); -1 when writing back
// failed (the old arena stays as it was); -2 when no block could be had.
int arena_setup(int32_t wanted, int32_t minimum, int32_t step) {
  bool gave_back = false;
  while (work_arena.size > 0) {
    if (tenant_write_back() < 0) return -1;
    mem_free(work_arena.base);
    work_arena.base = nullptr;
    work_arena.size = 0;
    gave_back = true;
  }
  work_arena.size = work_arena.free = work_arena.mark = 0;
  work_arena.base = nullptr;

  if (minimum > wanted || step <= 0) {
    step = 1;
    minimum = wanted;
  }
  if (wanted == 0) {
    // The record buffers of the open tables pointed into the block just given
    // back: let them find that there is no room now instead of keeping stale
    // addresses.
    if (gave_back) tenant_lay_out();
    return 0;
  }

  // 64-bit so that wanted - step cannot wrap around; sizes of 0 or less are
  // never asked for.
  for (int64_t size = wanted; size >= minimum && size > 0; size -= step) {
    void *block = mem_alloc_raw(static_cast<std::size_t>(size));
    if (block != nullptr) {
      work_arena.size = work_arena.free = work_arena.mark = static_cast<int32_t>(size);
      work_arena.base = static_cast<std::byte *>(block);
      tenant_lay_out();
      return work_arena.size;
    }
  }
  tenant_lay_out();
  return -2;
}

// Hands out count x unit bytes above everything handed out so far, or returns
// nullptr (nothing changes, nothing is reported) when they do not fit. A unit
// above 1 starts the piece at the next multiple of 16 bytes from `base` and
// pays 1 to 16 bytes of pad for it (16 when already on a multiple), so even 0
// pieces of such a unit cost their pad. The memory is not cleared.
void *arena_alloc(int32_t count, int32_t unit) {
  if (work_arena.base == nullptr || count < 0 || unit < 0) return nullptr;
  const int64_t bytes = static_cast<int64_t>(count) * unit;
  const int32_t used = work_arena.size - work_arena.free;
  const int64_t pad = unit <= 1 ? 0 : kPieceAlignment - used % kPieceAlignment;
  if (pad + bytes > work_arena.free) return nullptr;
  work_arena.free -= static_cast<int32_t>(pad + bytes);
  return work_arena.base + used + pad;
}

// The mark becomes the present free count: a later arena_release gives back
// every piece handed out after this call.
void arena_set_mark() { work_arena.mark = work_arena.free; }

// Gives back every piece handed out since the mark was set.
void arena_release() { work_arena.free = work_arena.mark; }

// Gives back every piece and moves the mark to the start of the block.
void arena_reset() { work_arena.free = work_arena.mark = work_arena.size; }

int32_t arena_free_bytes() { return work_arena.free; }

// Copies the four words of the arena to `where`.
void arena_snapshot(WorkArena *where) { *where = work_arena; }

// Brings back the four words of a snapshot taken from this same arena: every
// piece handed out after the snapshot is given back and the mark is as it was.
void arena_restore(const WorkArena *snapshot) { work_arena = *snapshot; }

}  // namespace tabula
