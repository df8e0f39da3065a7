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

// The place of a kept node: which node it is. The tags of a set lie together
// (four in 64 bytes), apart from the images, so that a lookup touches the
// image only of the node it finds.
struct NodeTag {
  uint64_t generation;  // 0: empty
  int32_t block;
  int32_t unused;
};

// The public header states the entry size (528 bytes: a tag and an image)
// hosts plan with.
constexpr std::size_t kEntryBytes = sizeof(NodeTag) + ndx::kBlockSize;
static_assert(kEntryBytes == 528);

struct NodeCache {
  NodeTag *tags = nullptr;  // entry count tags, then the images
  unsigned char *images = nullptr;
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
uint32_t set_for(uint64_t generation, int32_t block) {
  // Spreads neighbouring blocks of one index and equal blocks of different
  // indexes over the table.
  uint64_t h = generation * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(block);
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return static_cast<uint32_t>(h & node_cache.set_mask) * node_cache.ways;
}

unsigned char *image_of(uint32_t entry) {
  return node_cache.images + static_cast<std::size_t>(entry) * ndx::kBlockSize;
}

// The entry holding `block` of that generation, or -1.
int64_t find(uint64_t generation, int32_t block) {
  const uint32_t first = set_for(generation, block);
  for (uint32_t e = first; e < first + node_cache.ways; ++e) {
    const NodeTag &t = node_cache.tags[e];
    if (t.generation == generation && t.block == block) return e;
  }
  return -1;
}

}  // namespace

int32_t node_cache_setup(int32_t bytes) {
  if (bytes < 0) return -2;
  mem_free(node_cache.tags);
  node_cache.tags = nullptr;
  node_cache.images = nullptr;
  node_cache.set_mask = 0;
  const auto wanted = static_cast<uint32_t>(bytes) / kEntryBytes;
  if (wanted == 0) return 0;
  uint32_t count = 1;
  while (count * 2 <= wanted) count *= 2;
  // No memory for the cache is not an error of the engine: it runs without.
  const std::size_t size = static_cast<std::size_t>(count) * kEntryBytes;
  void *block = mem_alloc_raw(size);
  if (block == nullptr) return -2;
  node_cache.tags = static_cast<NodeTag *>(block);
  std::memset(node_cache.tags, 0, count * sizeof(NodeTag));  // every entry empty
  node_cache.images = static_cast<unsigned char *>(block) + count * sizeof(NodeTag);
  // Fewer entries than a set: one set of them all.
  node_cache.ways = count >= kWays ? kWays : count;
  node_cache.set_mask = count / node_cache.ways - 1;
  return static_cast<int32_t>(size);
}

uint64_t node_cache_generation() { return ++node_cache.last_generation; }

bool node_cache_fetch(uint64_t generation, int32_t block, unsigned char *image) {
  if (node_cache.tags == nullptr) return false;
  const int64_t e = find(generation, block);
  if (e < 0) return false;
  std::memcpy(image, image_of(static_cast<uint32_t>(e)), ndx::kBlockSize);
  return true;
}

void node_cache_keep(uint64_t generation, int32_t block, const unsigned char *image) {
  if (node_cache.tags == nullptr) return;
  int64_t e = find(generation, block);
  if (e < 0) {
    // The entry of the oldest generation in the set (an empty one has 0):
    // generations only grow, so an entry left behind by a rebuild or by
    // another process's change goes before the nodes of a current tree.
    // Among entries of one generation, one in turn.
    const uint32_t first = set_for(generation, block);
    uint32_t victim = first + node_cache.next_victim++ % node_cache.ways;
    for (uint32_t w = first; w < first + node_cache.ways; ++w)
      if (node_cache.tags[w].generation < node_cache.tags[victim].generation) victim = w;
    node_cache.tags[victim].generation = generation;
    node_cache.tags[victim].block = block;
    e = victim;
  }
  std::memcpy(image_of(static_cast<uint32_t>(e)), image, ndx::kBlockSize);
}

void node_cache_forget(uint64_t generation, int32_t block) {
  if (node_cache.tags == nullptr) return;
  const int64_t e = find(generation, block);
  if (e >= 0) node_cache.tags[e].generation = 0;
}

}  // namespace tabula
