// Memory blocks and memory pools.
//
// Blocks come from the platform allocator, which frees by address, so no
// header is needed in front of them. Pools are growable arrays of fixed-size
// entries addressed by position and chained into doubly linked lists by
// position; positions are the reference numbers the engine passes around.
//
// The original pools were limited to 65,504 bytes, which with its record sizes
// gave fixed entry counts (165 open tables, 105 index files, 122 block
// buffers). Entries that hold pointers are larger on a 64-bit build, so each
// pool here is limited by that entry count instead of by bytes: callers rely on
// the counts, and one entry beyond them is the fatal error 920.
#include "runtime/memory.h"

#include <cstring>

#include "platform/platform.h"
#include "runtime/errors.h"

namespace tabula {

namespace {

constexpr int kHeaderBytes = static_cast<int>(sizeof(PoolHeader));
static_assert(kHeaderBytes % 16 == 0, "pool entries must stay aligned");

std::byte *block_of(Pool pool) { return pool - kHeaderBytes; }

}  // namespace

void *mem_alloc_raw(std::size_t bytes) { return platform_alloc(bytes); }

void *mem_alloc(std::size_t bytes) {
  void *p = mem_alloc_raw(bytes);
  if (p == nullptr) {
    report_error(ErrorCode::kOutOfMemory);
    return nullptr;
  }
  std::memset(p, 0, bytes);
  return p;
}

void mem_free(void *block) {
  if (block == nullptr) return;
  if (platform_free(block) != 0) report_error(ErrorCode::kOverwrittenMemory, {"h4free_memory"});
}

int h4create(Pool *where, int count, int size, int grow_by, int max_entries) {
  if (size <= 0) size = 1;
  if (count <= 0) count = 1;
  // Every entry holds at least its two link words, and stays 8-byte aligned.
  if (size < static_cast<int>(sizeof(ListLinks))) size = sizeof(ListLinks);
  size = (size + 7) & ~7;
  if (max_entries <= 0) max_entries = count;
  if (count > max_entries) return fail(ErrorCode::kAllocation, {"h4create()"});
  auto *block = static_cast<std::byte *>(
      mem_alloc(static_cast<std::size_t>(count) * static_cast<std::size_t>(size) + kHeaderBytes));
  if (block == nullptr) return -1;
  Pool pool = block + kHeaderBytes;
  PoolHeader *h = pool_header(pool);
  h->free_head = 0;
  h->capacity = count;
  h->entry_size = size;
  h->grow_by = grow_by > 0 ? grow_by : 1;
  h->max_entries = max_entries;
  for (int i = 0; i < count; ++i) pool_links(pool, i)->previous = i + 1;
  *where = pool;
  return 0;
}

int pool_capacity(Pool pool) { return pool ? pool_header(pool)->capacity : 0; }

void pool_destroy(Pool *pool) {
  if (*pool == nullptr) return;
  mem_free(block_of(*pool));
  *pool = nullptr;
}

int pool_get(Pool *where, int a) {
  Pool pool = *where;
  PoolHeader *h = pool_header(pool);
  if (h->free_head >= h->capacity) {
    int capacity = h->capacity + h->grow_by;
    if (capacity > h->max_entries) return fail(ErrorCode::kAllocation, {"h4create()"});
    std::size_t bytes =
        static_cast<std::size_t>(capacity) * static_cast<std::size_t>(h->entry_size);
    auto *block = static_cast<std::byte *>(mem_alloc(bytes + kHeaderBytes));
    if (block == nullptr) return -1;
    std::memcpy(block, block_of(pool),
                static_cast<std::size_t>(h->capacity) * static_cast<std::size_t>(h->entry_size) +
                    kHeaderBytes);
    mem_free(block_of(pool));
    pool = block + kHeaderBytes;
    *where = pool;
    h = pool_header(pool);
    for (int k = 0; k < h->grow_by; ++k)
      pool_links(pool, h->capacity + k)->previous = h->capacity + k + 1;
    h->capacity = capacity;
  }
  int r = h->free_head;
  ListLinks *entry = pool_links(pool, r);
  h->free_head = entry->previous;  // a free entry's first word chains the free list
  if (a < 0) {
    entry->previous = -1;
    entry->next = -1;
  } else {
    ListLinks *front = pool_links(pool, a);
    entry->next = a;
    entry->previous = front->previous;
    front->previous = r;
    if (entry->previous >= 0) pool_links(pool, entry->previous)->next = r;
  }
  std::memset(reinterpret_cast<std::byte *>(entry) + sizeof(ListLinks), 0,
              static_cast<std::size_t>(h->entry_size) - sizeof(ListLinks));
  return r;
}

int pool_free(Pool pool, int a) {
  PoolHeader *h = pool_header(pool);
  if (a < 0 || a >= h->capacity) {
    report_error(ErrorCode::kOverwrittenMemory, {"H4FREE"});
    return -2;
  }
  ListLinks *entry = pool_links(pool, a);
  int result = entry->next >= 0 ? entry->next : entry->previous;
  if (entry->previous >= 0) pool_links(pool, entry->previous)->next = entry->next;
  if (entry->next >= 0) pool_links(pool, entry->next)->previous = entry->previous;
  entry->previous = h->free_head;
  entry->next = -1;
  h->free_head = a;
  return result >= 0 ? result : -1;
}

int list_remove(Pool pool, int a) {
  if (a < 0) return -1;
  ListLinks *entry = pool_links(pool, a);
  int result = entry->next >= 0 ? entry->next : entry->previous;
  if (entry->previous >= 0) pool_links(pool, entry->previous)->next = entry->next;
  if (entry->next >= 0) pool_links(pool, entry->next)->previous = entry->previous;
  entry->previous = -1;
  entry->next = -1;
  return result >= 0 ? result : -1;
}

namespace {
void insert_before(Pool pool, int a, int b) {
  ListLinks *eb = pool_links(pool, b);
  eb->next = a;
  if (a < 0) {
    eb->previous = -1;
    return;
  }
  ListLinks *ea = pool_links(pool, a);
  eb->previous = ea->previous;
  ea->previous = b;
  if (eb->previous >= 0) pool_links(pool, eb->previous)->next = b;
}
}  // namespace

int list_insert(Pool pool, int a, int b, int after) {
  if (a == b || b < 0) return b;
  if (after && a >= 0) {
    insert_before(pool, a, b);
    list_remove(pool, a);
    insert_before(pool, b, a);
    return b;
  }
  insert_before(pool, a, b);
  return b;
}

int list_move(Pool pool, int a, int b, int after) {
  if (a == b) return b;
  list_remove(pool, b);
  return list_insert(pool, a, b, after);
}

int list_last(Pool pool, int a) {
  if (a < 0) return -1;
  while (pool_links(pool, a)->next >= 0) a = pool_links(pool, a)->next;
  return a;
}

}  // namespace tabula
