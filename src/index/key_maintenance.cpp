// Key maintenance: adding and removing one (key, record number) entry while the
// tree stays valid: node splits with a promoted separator, a new root when the
// root splits, separator updates when a node's greatest key goes, and emptied
// nodes leaving their parents up to an empty root leaf.
//
// All changes are made in the buffers of the index's path and mark them
// changed; they reach the file when the buffers are written back (unlock,
// release, or reuse of the buffer). Every change sets the header's
// update_count to known_update_count + 1. New nodes take the header's
// next_block; emptied nodes stay in the file unused (there is no free list).
//
// REQUIRES: the caller holds the table lock; the index lock is taken here.
#include <cstring>

#include "index/index.h"

namespace tabula {

namespace {

// Inserts `entry` at the position of buffer `b`, which has room for it.
void insert_into(BlockBuffer *b, const unsigned char *entry, int group_length) {
  const int count = ndx::node_key_count(b->image);
  const int position = b->position;
  unsigned char *at = ndx::node_entry(b->image, position, group_length);
  std::memmove(at + group_length, at,
               static_cast<std::size_t>(ndx::kEntryAreaSize - (position + 1) * group_length));
  std::memcpy(at, entry, static_cast<std::size_t>(group_length));
  ndx::set_node_key_count(b->image, count + 1);
  b->changed = 1;
}

void mark_changed(IndexFile *ix) {
  set_ndx_update_count(ix, next_update_count(ix->known_update_count));
}

// Takes the next unused block number, or reports a header that has none.
int32_t take_new_block(int ref) {
  IndexFile *ix = index_record(ref);
  const int32_t block = ndx_next_block(ix);
  if (block < 1 || block >= INT32_MAX / ndx::kBlockSize) {
    index_corrupt(ref);
    return -1;
  }
  set_ndx_next_block(ix, block + 1);
  return block;
}

}  // namespace

int index_add_key(int ref, const char *key_in, int32_t recno) {
  IndexFile *ix = index_record(ref);
  // The key may lie in the expression buffer, which a filter overwrites.
  char key[kKeyBufferSize];
  std::memcpy(key, key_in, static_cast<std::size_t>(ndx_key_length(ix)));
  if (ix->filter != nullptr) {
    const int r = ix->filter(ref);
    if (r != 0) return r;
  }
  const int s = index_seek_record_length(ref, key, recno, ndx_key_length(index_record(ref)));
  if (s < 0) return s;
  if (s == kSeekFound) return kAddKeyPresent;
  ix = index_record(ref);
  if ((s == kSeekOtherRecord || s == kSeekOtherRecordAtEnd) && ndx_unique(ix))
    return kAddKeyDuplicate;
  if (s == kSeekEnd || s == kSeekOtherRecordAtEnd) {
    if (!block_is_leaf(ref) && index_bottom(ref) < 0) return -1;
    BlockBuffer *leaf = path_buffer(ref);
    if (leaf == nullptr || !ndx::node_is_leaf(leaf->image)) return index_corrupt(ref);
    leaf->position = ndx::node_key_count(leaf->image);
  }
  ix = index_record(ref);
  mark_changed(ix);
  unsigned char entry[ndx::kMaxGroupLength] = {};
  ndx::set_entry_child(entry, 0);
  ndx::set_entry_recno(entry, recno);
  std::memcpy(entry + ndx::kEntryKeyOffset, key, static_cast<std::size_t>(ndx_key_length(ix)));
  return block_insert_entry(ref, entry) < 0 ? -1 : kAddKeyAdded;
}

int add_key_outcome(int ref, int added) {
  if (added < 0) return added;
  if (added == kAddKeyAdded || added == kAddKeyFilteredOut) return kAddKeyGoOn;
  if (added == kAddKeyPresent) return fail(ErrorCode::kIndexOutOfDate, {index_name(ref)});
  if (!workspace.unique_error) return kAddKeyGoOn;
  report_error(ErrorCode::kKeyNotUnique, {index_name(ref)});
  return kAddKeyRefused;
}

int block_insert_entry(int ref, const unsigned char *entry_in) {
  IndexFile *ix = index_record(ref);
  const int group_length = ndx_group_length(ix);
  const int keys_per_block = ndx_keys_per_block(ix);
  if (ix->path_head < 0) return -1;
  // The caller's entry may lie in a pool buffer that b4get moves.
  unsigned char entry[ndx::kMaxGroupLength];
  std::memcpy(entry, entry_in, static_cast<std::size_t>(group_length));

  const int f_buffer = ix->path_head;
  BlockBuffer *f = block_record(f_buffer);
  const int count = ndx::node_key_count(f->image);
  const int position = f->position;
  if (position < 0 || position > count) return index_corrupt(ref);
  if (count < keys_per_block) {
    insert_into(f, entry, group_length);
    return 0;
  }

  // Split the full node F: a new node N in front of it on the path takes the
  // lower half, F keeps the upper half and its block number (so its parent's
  // entry stays right), and the separator P (N's greatest key) goes up.
  const int32_t n_block = take_new_block(ref);
  if (n_block < 0) return -1;
  const int n_buffer = b4get(ref);
  if (n_buffer < 0) return -1;
  f = block_record(f_buffer);
  BlockBuffer *n = block_record(n_buffer);
  std::memcpy(n->image, f->image, sizeof n->image);
  n->position = f->position;
  n->block_number = n_block;
  n->changed = 1;
  f->changed = 1;
  const int32_t f_block = f->block_number;
  const bool inner = !ndx::node_is_leaf(f->image);

  const int h = count / 2;
  std::memmove(ndx::node_entry(f->image, 0, group_length),
               ndx::node_entry(f->image, h, group_length),
               static_cast<std::size_t>(ndx::kEntryAreaSize - h * group_length));
  ndx::set_node_key_count(f->image, count - h);
  f->position = position - h;
  ndx::set_node_key_count(n->image, h);

  unsigned char separator[ndx::kMaxGroupLength];
  std::memcpy(separator, ndx::node_entry(n->image, h - 1, group_length),
              static_cast<std::size_t>(group_length));
  ndx::set_entry_child(separator, n_block);
  ndx::set_entry_recno(separator, 0);
  // An inner N keeps its entry h - 1 as its key-less last child.
  if (inner) ndx::set_node_key_count(n->image, h - 1);

  if (position < h) {
    if (block_insert_entry(ref, entry) < 0) return -1;  // into N, which has room
    path_pop(ref);                                      // F is deepest again
  } else {
    path_pop(ref);  // F is deepest, its position already lowered by h
    if (block_insert_entry(ref, entry) < 0) return -1;
  }

  const int up = path_pop(ref);
  if (up >= 0) return block_insert_entry(ref, separator);  // P before F's entry
  if (up == -2) return -1;

  // F was the root: a new root R above it holds P and F as its last child.
  const int32_t r_block = take_new_block(ref);
  if (r_block < 0) return -1;
  const int r_buffer = b4get(ref);
  if (r_buffer < 0) return -1;
  list_move(workspace.blocks, f_buffer, r_buffer, 1);
  ix = index_record(ref);
  ix->path_head = f_buffer;
  BlockBuffer *r = block_record(r_buffer);
  std::memset(r->image, 0, sizeof r->image);
  r->block_number = r_block;
  r->changed = 1;
  r->position = 0;
  ndx::set_node_key_count(r->image, 1);
  std::memcpy(ndx::node_entry(r->image, 0, group_length), separator,
              static_cast<std::size_t>(group_length));
  unsigned char *last = ndx::node_entry(r->image, 1, group_length);
  ndx::set_entry_child(last, f_block);
  ndx::set_entry_recno(last, 0);
  block_record(f_buffer)->changed = 1;
  set_ndx_root_block(ix, r_block);
  path_pop(ref);
  return 0;
}

int block_remove_entry(int ref) {
  IndexFile *ix = index_record(ref);
  BlockBuffer *b = path_buffer(ref);
  if (b == nullptr) return -1;
  const int group_length = ndx_group_length(ix);
  b->changed = 1;
  const int position = b->position;
  if (position >= 0 && position < ndx_keys_per_block(ix)) {
    unsigned char *at = ndx::node_entry(b->image, position, group_length);
    std::memmove(at, at + group_length,
                 static_cast<std::size_t>(ndx::kEntryAreaSize - (position + 1) * group_length));
  }
  const int count = ndx::node_key_count(b->image) - 1;
  // An emptied node leaves the tree; its count is kept at 0 rather than -1 so
  // that the unused block never holds a negative count.
  ndx::set_node_key_count(b->image, count < 0 ? 0 : count);
  if (count < 0) return 0;
  return count + (ndx::node_is_leaf(b->image) ? 0 : 1);
}

int I3REMOVE(int ref, const char *key, int32_t recno) {
  const int r = index_seek_full(ref, key);
  if (r < 0) return r;
  if (r == kSeekAfter || r == kSeekEnd) return 1;
  for (;;) {
    const unsigned char *entry = current_key_entry(ref);
    if (entry == nullptr) return -1;
    if (ndx::entry_recno(entry) == recno) break;
    const int s = i4skip(ref, 1);
    if (s == -1) return -1;
    if (s == 0) return 1;
    entry = current_key_entry(ref);
    if (entry == nullptr) return -1;
    if (index_key_compare(ref, key, reinterpret_cast<const char *>(entry) + ndx::kEntryKeyOffset) !=
        0)
      return 1;
  }

  IndexFile *ix = index_record(ref);
  mark_changed(ix);
  const int group_length = ndx_group_length(ix);
  const int key_length = ndx_key_length(ix);
  for (;;) {
    BlockBuffer *b = path_buffer(ref);
    const int count = ndx::node_key_count(b->image);
    const int last = ndx::node_is_leaf(b->image) ? count - 1 : count;
    if (b->position == last && last > 0) {
      // The node's last entry goes: the key before it becomes the node's greatest
      // key, and the separator of the nearest ancestor that has one follows.
      const unsigned char *greatest =
          ndx::node_entry(b->image, b->position - 1, group_length) + ndx::kEntryKeyOffset;
      for (int a = b->next; a >= 0; a = block_record(a)->next) {
        BlockBuffer *ancestor = block_record(a);
        if (ancestor->position < ndx::node_key_count(ancestor->image)) {
          std::memcpy(ndx::node_entry(ancestor->image, ancestor->position, group_length) +
                          ndx::kEntryKeyOffset,
                      greatest, static_cast<std::size_t>(key_length));
          ancestor->changed = 1;
          break;
        }
      }
    }
    const int left = block_remove_entry(ref);
    if (left > 0) return 0;
    if (left < 0) return -1;
    const int up = path_pop(ref);
    if (up == -2) return fail(ErrorCode::kOverwrittenMemory, {"I3REMOVE"});
    if (up == -1) {
      // The emptied node is the root: it becomes an empty leaf.
      BlockBuffer *root = path_buffer(ref);
      root->changed = 1;
      ndx::set_node_key_count(root->image, 0);
      unsigned char *first = ndx::node_entry(root->image, 0, group_length);
      ndx::set_entry_child(first, 0);
      ndx::set_entry_recno(first, 0);
      root->position = 0;
      return 0;
    }
  }
}

}  // namespace tabula
