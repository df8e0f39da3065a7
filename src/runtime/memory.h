// Memory blocks and pools of fixed-size entries chained into lists.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tabula {

// Zeroed block of `bytes`; out of memory reports the fatal error 900.
void *mem_alloc(std::size_t bytes);
// Block of `bytes`, not cleared, or nullptr; nothing is reported.
void *mem_alloc_raw(std::size_t bytes);
// Gives a block of mem_alloc/mem_alloc_raw back; nullptr is ignored.
void mem_free(void *block);

// A memory pool: one block holding a header and `capacity` entries of a fixed
// size, addressed by position. Every entry begins with two int32 link words,
// `previous` and `next` (-1 for none), which chain the entries into lists. The
// pool is known by the address of entry 0; it moves when it grows, so callers
// keep positions, not addresses.
using Pool = std::byte *;

struct ListLinks {
  int32_t previous;
  int32_t next;
};

// Creates a pool of `count` entries of `size` bytes growing by `grow_by`, that
// may hold at most `max_entries` entries (one more is the fatal error 920).
// Stores the pool in *where; returns 0 or -1.
int h4create(Pool *where, int count, int size, int grow_by, int max_entries);
// A new zeroed entry inserted in front of `a` (or unlinked for a = -1); the pool
// may be replaced. Returns its position or -1.
int pool_get(Pool *pool, int a);
// Unlinks and frees entry `a`; returns its former next neighbour, else its
// former previous neighbour, else -1; -2 (after the fatal 950) outside the pool.
int pool_free(Pool pool, int a);
int list_insert(Pool pool, int a, int b, int after);
int list_remove(Pool pool, int a);
int list_move(Pool pool, int a, int b, int after);
int list_last(Pool pool, int a);
int pool_capacity(Pool pool);
void pool_destroy(Pool *pool);

// Pool entry access: the header in front of entry 0, and entries by position.

struct PoolHeader {
  int32_t free_head;
  int32_t capacity;
  int32_t entry_size;
  int32_t grow_by;
  int32_t max_entries;
  int32_t reserved[3];
};

inline PoolHeader *pool_header(Pool pool) { return reinterpret_cast<PoolHeader *>(pool) - 1; }
inline ListLinks *pool_links(Pool pool, int position) {
  return reinterpret_cast<ListLinks *>(pool + static_cast<std::ptrdiff_t>(position) *
                                                  pool_header(pool)->entry_size);
}
template <class T>
inline T *pool_entry(Pool pool, int position) {
  return reinterpret_cast<T *>(pool_links(pool, position));
}

}  // namespace tabula
