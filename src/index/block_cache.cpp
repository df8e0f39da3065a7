// The block cache shared by all open indexes.
//
// Every node an index has read sits in a BlockBuffer of the Workspace block
// pool, in one of two lists of that index: its path (from path_head, the
// deepest node, up to the root) or its cache list (from cache_head, the most
// recently left node, to cache_tail, the least recently left). Reading a node
// looks in the cache list first. When the pool has no free entry, b4get takes
// the least recently left buffer of the index named by
// workspace.block_reuse_cursor, moving the cursor on in turn over all indexes
// once an index is down to its cache_limit; buffers on a path are never taken.
//
// Nodes are trusted only while this process holds the index lock (see
// index_file.cpp). A node read from the file is checked before it is used: it
// must not already be on the path (a cycle of child numbers), the path must
// stay within kMaxTreeDepth and its key count within 0..keys_per_block. A
// failed check reports error 320 ("File is not an Index File") with the
// index's name; a read of fewer than its 512 bytes (a block past the end of the
// file) reports error 140 ("Reading from File") with the name. Nothing is read
// or written outside the node's 512 bytes.
#include <cstring>

#include "index/index.h"

namespace tabula {

namespace {

// Unlinks buffer `b` from the cache list of `ix`.
void cache_unlink(IndexFile *ix, int b) {
  BlockBuffer *buffer = block_record(b);
  if (ix->cache_head == b) ix->cache_head = buffer->next;
  if (ix->cache_tail == b) ix->cache_tail = buffer->previous;
  list_remove(workspace.blocks, b);
  --ix->cache_count;
}

// Gives one buffer of the pool back for reuse, taken from the cache list of the
// index the reuse cursor names (or the next index in turn that has one).
// Returns 1 when a buffer was freed, 0 when none could be.
int reuse_one_buffer(int ref) {
  const int start = workspace.block_reuse_cursor < 0 ? ref : workspace.block_reuse_cursor;
  int candidate = start;
  for (int guard = 0; index_record(candidate)->cache_count == 0 && guard <= kMaxIndexes; ++guard) {
    candidate = next_index_in_cycle(candidate);
    if (candidate == start) break;
  }
  workspace.block_reuse_cursor = candidate;
  IndexFile *owner = index_record(candidate);
  if (owner->cache_count == 0) return 0;
  const int tail = owner->cache_tail;
  if (tail < 0) {
    report_error(ErrorCode::kOverwrittenMemory, {"b4get"});
    return 0;
  }
  // A change that cannot be written back is not thrown away: the buffer stays
  // cached (its write is tried again at unlock) and the pool grows instead.
  if (block_record(tail)->changed && block_write(candidate, tail) < 0) return 0;
  owner = index_record(candidate);
  cache_unlink(owner, tail);
  pool_free(workspace.blocks, tail);
  if (owner->cache_count < owner->cache_limit)
    workspace.block_reuse_cursor = next_index_in_cycle(candidate);
  return 1;
}

// Puts buffer `b` (in no list) in front of the path of `ix`.
void path_push(IndexFile *ix, int b) {
  list_insert(workspace.blocks, ix->path_head, b, 0);
  ix->path_head = b;
}

// Takes the deepest node off the path and frees it (it never held a valid node).
void path_drop_head(int ref) {
  IndexFile *ix = index_record(ref);
  const int b = ix->path_head;
  ix->path_head = block_record(b)->next;
  pool_free(workspace.blocks, b);
}

}  // namespace

BlockBuffer *path_buffer(int ref) {
  const int b = index_record(ref)->path_head;
  return b < 0 ? nullptr : block_record(b);
}

int b4get(int ref) {
  const PoolHeader *pool = pool_header(workspace.blocks);
  if (pool->free_head >= pool->capacity) reuse_one_buffer(ref);
  const int b = pool_get(&workspace.blocks, index_record(ref)->path_head);
  if (b < 0) return -1;
  index_record(ref)->path_head = b;
  return b;
}

int block_write(int ref, int buffer) {
  BlockBuffer *b = block_record(buffer);
  // The kept copy goes first: after a failed (perhaps half-done) write the
  // file's content of the block is not known.
  const uint64_t generation = index_record(ref)->node_generation;
  node_cache_forget(generation, b->block_number);
  if (ndx_write(ref, ndx::block_offset(b->block_number), b->image, ndx::kBlockSize) < 0) return -1;
  // Cleared only once the node reached the file, so that a failed write is
  // tried again by the next unlock or release.
  b = block_record(buffer);
  b->changed = 0;
  node_cache_keep(generation, b->block_number, b->image);
  return 0;
}

int index_release_blocks(int ref) {
  IndexFile *ix = index_record(ref);
  // The nodes kept so far are not trusted after this (another process may
  // change the file before this one locks it again).
  ix->node_generation = node_cache_generation();
  while (ix->path_head >= 0) {
    const int b = ix->path_head;
    if (block_record(b)->changed && block_write(ref, b) < 0) return -1;
    ix = index_record(ref);
    ix->path_head = block_record(b)->next;
    pool_free(workspace.blocks, b);
  }
  while (ix->cache_head >= 0) {
    const int b = ix->cache_head;
    if (block_record(b)->changed && block_write(ref, b) < 0) return -1;
    ix = index_record(ref);
    cache_unlink(ix, b);
    pool_free(workspace.blocks, b);
  }
  ix->path_head = ix->cache_head = ix->cache_tail = -1;
  ix->cache_count = 0;
  return 0;
}

int next_index_in_cycle(int ref) {
  const IndexFile *ix = index_record(ref);
  if (ix->next >= 0) return ix->next;
  int area = ix->area;
  for (int guard = 0; guard <= kMaxAreas; ++guard) {
    area = area_record(area)->next;
    if (area < 0) area = workspace.first_area;
    if (area < 0) return ref;
    const int first = area_record(area)->first_index;
    if (first >= 0) return first;
  }
  return ref;
}

int path_pop(int ref) {
  IndexFile *ix = index_record(ref);
  const int b = ix->path_head;
  if (b < 0) return -2;
  const int up = block_record(b)->next;
  if (up < 0) return -1;
  list_remove(workspace.blocks, b);
  ix->path_head = up;
  list_insert(workspace.blocks, ix->cache_head, b, 0);
  ix->cache_head = b;
  if (ix->cache_tail < 0) ix->cache_tail = b;
  ++ix->cache_count;
  return up;
}

int block_descend(int ref, int direction) {
  IndexFile *ix = index_record(ref);
  int32_t block = 0;
  if (ix->path_head < 0) {
    block = ndx_root_block(ix);
    if (block <= 0) {
      index_corrupt(ref);
      return -2;
    }
  } else {
    const unsigned char *entry = current_entry(ref);
    if (entry == nullptr) return -1;
    block = ndx::entry_child(entry);
    if (block <= 0) {
      // An inner node whose entry has no child: the file is inconsistent.
      if (!ndx::node_is_leaf(path_buffer(ref)->image)) {
        index_corrupt(ref);
        return -2;
      }
      return -1;
    }
  }

  // A block already on the path means the child numbers form a cycle.
  int depth = 0;
  for (int b = ix->path_head; b >= 0; b = block_record(b)->next) {
    if (block_record(b)->block_number == block || ++depth >= kMaxTreeDepth) {
      index_corrupt(ref);
      return -2;
    }
  }

  int found = -1;
  for (int b = ix->cache_head; b >= 0; b = block_record(b)->next) {
    if (block_record(b)->block_number == block) {
      found = b;
      break;
    }
  }

  BlockBuffer *buffer = nullptr;
  if (found >= 0) {
    cache_unlink(ix, found);
    path_push(ix, found);
    buffer = block_record(found);
  } else {
    // A read of fewer than 512 bytes, a block that lies (partly) past the end
    // of the file included, is a failed read (error 140).
    const int b = b4get(ref);
    if (b < 0) return -3;
    const uint64_t generation = index_record(ref)->node_generation;
    const bool kept = node_cache_fetch(generation, block, block_record(b)->image);
    const int got =
        kept ? ndx::kBlockSize
             : ndx_read(ref, ndx::block_offset(block), block_record(b)->image, ndx::kBlockSize);
    if (got != ndx::kBlockSize) {
      path_drop_head(ref);
      if (got >= 0) report_error(ErrorCode::kReadingFile, {index_record(ref)->name});
      return -2;
    }
    buffer = block_record(b);
    buffer->block_number = block;
    buffer->changed = 0;
    const int count = ndx::node_key_count(buffer->image);
    if (count < 0 || count > ndx_keys_per_block(index_record(ref))) {
      path_drop_head(ref);
      index_corrupt(ref);
      return -2;
    }
    if (!kept) node_cache_keep(generation, block, buffer->image);
  }

  const int count = ndx::node_key_count(buffer->image);
  if (direction < 0) {
    buffer->position = 0;
  } else {
    buffer->position = count - (ndx::node_is_leaf(buffer->image) ? 1 : 0);
    if (buffer->position < 0) buffer->position = 0;
  }
  return index_record(ref)->path_head;
}

}  // namespace tabula
