// The node cache: copies of index nodes as they stand in their files, kept in
// memory so that a seek over a large index reads its nodes from memory rather
// than from the file.
//
// The block buffers of an index (block_cache.cpp) hold the nodes of its
// current path and a few it left recently; every other node is read from the
// file each time. The node cache sits under them: a set-associative table of
// node images, off unless a host asks for it (tabula_set_node_cache). It holds
// only images equal to the file's: a node read from the file, or a node this
// process has just written to it.
//
// Each open index has a generation number (IndexFile::node_generation), new
// whenever its nodes can no longer be trusted: at open, whenever its block
// buffers are given up (also when the index lock shows that another process
// changed the file) and after the index was rebuilt. An entry counts only for
// the generation it was made under, so nothing has to be searched out and
// removed: a new generation leaves the old entries unreachable. Generations
// are 64-bit and never reused within the process.
//
// The cache is asked only where the block buffers would read from the file,
// and so only while this process holds the index lock: the same condition
// under which the block buffers are trusted.
#include <cstring>

#include "index/index.h"

namespace tabula {

namespace {

struct NodeEntry {
  uint64_t generation;  // 0: empty
  int32_t block;
  int32_t unused;
  unsigned char image[ndx::kBlockSize];
};

// The public header states the entry size (528 bytes) hosts plan with.
static_assert(sizeof(NodeEntry) == 528);

struct NodeCache {
  NodeEntry *entries = nullptr;
  uint32_t set_mask = 0;  // set count - 1 (the count is a power of two)
  uint32_t ways = 0;      // entries per set: kWays, fewer in a tiny cache
  uint32_t next_victim = 0;
  uint64_t last_generation = 0;
};

// Entries form sets of kWays; a node may sit in any entry of its set, so that
// a few nodes whose places coincide do not keep pushing each other out.
constexpr uint32_t kWays = 4;

NodeCache node_cache;

// The first entry of the set of `block` of that generation.
NodeEntry *set_for(uint64_t generation, int32_t block) {
  // Spreads neighbouring blocks of one index and equal blocks of different
  // indexes over the table.
  uint64_t h = generation * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(block);
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return &node_cache.entries[(h & node_cache.set_mask) * kWays];
}

NodeEntry *find(uint64_t generation, int32_t block) {
  NodeEntry *set = set_for(generation, block);
  for (uint32_t w = 0; w < node_cache.ways; ++w)
    if (set[w].generation == generation && set[w].block == block) return &set[w];
  return nullptr;
}

}  // namespace

int32_t node_cache_setup(int32_t bytes) {
  if (bytes < 0) return -2;
  mem_free(node_cache.entries);
  node_cache.entries = nullptr;
  node_cache.set_mask = 0;
  const auto wanted = static_cast<uint32_t>(bytes) / sizeof(NodeEntry);
  if (wanted == 0) return 0;
  uint32_t count = 1;
  while (count * 2 <= wanted) count *= 2;
  // No memory for the cache is not an error of the engine: it runs without.
  const std::size_t size = static_cast<std::size_t>(count) * sizeof(NodeEntry);
  node_cache.entries = static_cast<NodeEntry *>(mem_alloc_raw(size));
  if (node_cache.entries == nullptr) return -2;
  std::memset(node_cache.entries, 0, size);  // every entry empty
  // Fewer entries than a set: one set of them all.
  node_cache.set_mask = count >= kWays ? count / kWays - 1 : 0;
  node_cache.ways = count >= kWays ? kWays : count;
  return static_cast<int32_t>(size);
}

uint64_t node_cache_generation() { return ++node_cache.last_generation; }

bool node_cache_fetch(uint64_t generation, int32_t block, unsigned char *image) {
  if (node_cache.entries == nullptr) return false;
  const NodeEntry *e = find(generation, block);
  if (e == nullptr) return false;
  std::memcpy(image, e->image, ndx::kBlockSize);
  return true;
}

void node_cache_keep(uint64_t generation, int32_t block, const unsigned char *image) {
  if (node_cache.entries == nullptr) return;
  NodeEntry *e = find(generation, block);
  if (e == nullptr) {
    // The entry of the oldest generation in the set (an empty one has 0):
    // generations only grow, so an entry left behind by a rebuild or by
    // another process's change goes before the nodes of a current tree.
    // Among entries of one generation, one in turn.
    NodeEntry *set = set_for(generation, block);
    e = &set[node_cache.next_victim++ % node_cache.ways];
    for (uint32_t w = 0; w < node_cache.ways; ++w)
      if (set[w].generation < e->generation) e = &set[w];
    e->generation = generation;
    e->block = block;
  }
  std::memcpy(e->image, image, ndx::kBlockSize);
}

void node_cache_forget(uint64_t generation, int32_t block) {
  if (node_cache.entries == nullptr) return;
  NodeEntry *e = find(generation, block);
  if (e != nullptr) e->generation = 0;
}

}  // namespace tabula
