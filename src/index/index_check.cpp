// Verification of a whole index: walks every node from the root and reports
// each problem it finds through the caller's callback, without changing the
// block cache, the path or the file.
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "index/index.h"
#include "table/table.h"

namespace tabula {

namespace {

struct LeafEntry {
  std::string key;
  int32_t recno;
};

class Checker {
 public:
  Checker(int ref, IndexProblemReport report, void *context)
      : ref_(ref), report_(report), context_(context) {}

  int problems() const { return problems_; }
  const std::vector<LeafEntry> &entries() const { return entries_; }

  void problem(int32_t block, const char *format, long long a = 0, long long b = 0) {
    char text[200];
    std::snprintf(text, sizeof text, format, a, b);
    ++problems_;
    if (report_ != nullptr) report_(context_, block, text);
  }

  // Compares two keys of this index (key_length bytes each) through the
  // search's own compare, so that the check judges the order a seek relies on.
  int compare(const std::string &a, const std::string &b) const {
    return index_key_compare(ref_, a.data(), b.data());
  }

  // Walks the tree; returns -1 when a node could not be read for a reason
  // other than its place in the file (a read error).
  int run() {
    const IndexFile *ix = index_record(ref_);
    layout_ = ndx_layout(ix);
    next_block_ = ndx_next_block(ix);
    const int64_t length = file_length(ix->handle);
    file_blocks_ = length < 0 ? 0 : length / ndx::kBlockSize;
    const int32_t root = ndx_root_block(ix);
    if (next_block_ < 2) problem(0, "next_block %lld is below 2", next_block_);
    if (root < 1) {
      problem(0, "root block %lld is not a node", root);
      return 0;
    }
    std::string greatest;
    return visit(root, 1, nullptr, nullptr, true, &greatest);
  }

 private:
  // The node image of `block` from the cache or the file; false when it lies
  // outside the file (reported) or cannot be read (*failed set).
  bool load(int32_t block, unsigned char *image, bool *failed) {
    const IndexFile *ix = index_record(ref_);
    for (int list : {ix->path_head, ix->cache_head}) {
      for (int b = list; b >= 0; b = block_record(b)->next) {
        if (block_record(b)->block_number == block) {
          std::memcpy(image, block_record(b)->image, ndx::kBlockSize);
          return true;
        }
      }
    }
    if (block >= file_blocks_) {
      problem(block, "block %lld lies outside the file of %lld blocks", block, file_blocks_);
      return false;
    }
    if (ndx_read(ref_, ndx::block_offset(block), image, ndx::kBlockSize) != ndx::kBlockSize) {
      *failed = true;
      return false;
    }
    return true;
  }

  std::string key_at(const unsigned char *image, int i) const {
    const unsigned char *key =
        ndx::node_entry(image, i, layout_.group_length) + ndx::kEntryKeyOffset;
    return std::string(reinterpret_cast<const char *>(key),
                       static_cast<std::size_t>(layout_.key_length));
  }

  // Checks the subtree of `block`, whose keys must lie between *lower and
  // *upper (when given). Sets *greatest to its greatest key, or clears it when
  // the subtree holds none that could be read.
  int visit(int32_t block, int depth, const std::string *lower, const std::string *upper,
            bool is_root, std::string *greatest) {
    greatest->clear();
    if (depth > kMaxTreeDepth) {
      problem(block, "block %lld lies deeper than %lld levels", block, kMaxTreeDepth);
      return 0;
    }
    if (block < 1) {
      problem(block, "child block number %lld is not a node", block);
      return 0;
    }
    if (block >= next_block_) {
      problem(block, "block %lld is not below next_block %lld", block, next_block_);
    }
    if (!visited_.insert(block).second) {
      problem(block, "block %lld is reached twice", block);
      return 0;
    }
    unsigned char image[ndx::kBlockSize];
    bool failed = false;
    if (!load(block, image, &failed)) return failed ? -1 : 0;

    const int count = ndx::node_key_count(image);
    if (count < 0 || count > layout_.keys_per_block) {
      problem(block, "block %lld has key count %lld", block, count);
      return 0;
    }
    const bool leaf = ndx::node_is_leaf(image);
    if (leaf) {
      if (count == 0 && !is_root)
        problem(block, "block %lld is an empty leaf below the root", block);
      for (int i = 0; i < count; ++i) {
        const unsigned char *entry = ndx::node_entry(image, i, layout_.group_length);
        const std::string key = key_at(image, i);
        const int32_t recno = ndx::entry_recno(entry);
        if (i > 0 && ndx::entry_child(entry) != 0)
          problem(block, "leaf block %lld has a child in entry %lld", block, i);
        if (recno < 1) problem(block, "block %lld entry %lld has no record number", block, i);
        check_bounds(block, i, key, lower, upper);
        if (!entries_.empty()) {
          const LeafEntry &before = entries_.back();
          const int c = compare(before.key, key);
          if (c > 0 || (c == 0 && before.recno >= recno))
            problem(block, "block %lld entry %lld is out of (key, record) order", block, i);
        }
        entries_.push_back({key, recno});
        *greatest = key;
      }
      return 0;
    }

    // Inner node: keys in order, each child's keys between its neighbours.
    for (int i = 0; i <= count; ++i) {
      const unsigned char *entry = ndx::node_entry(image, i, layout_.group_length);
      const int32_t child = ndx::entry_child(entry);
      std::string below;
      std::string above;
      const std::string *child_lower = lower;
      const std::string *child_upper = upper;
      if (i > 0) {
        below = key_at(image, i - 1);
        child_lower = &below;
      }
      if (i < count) {
        above = key_at(image, i);
        check_bounds(block, i, above, lower, upper);
        if (i > 0 && compare(below, above) > 0)
          problem(block, "block %lld separators %lld and after are out of order", block, i - 1);
        child_upper = &above;
      }
      if (child == 0) {
        problem(block, "inner block %lld has no child in entry %lld", block, i);
        continue;
      }
      std::string child_greatest;
      const int r = visit(child, depth + 1, child_lower, child_upper, false, &child_greatest);
      if (r < 0) return r;
      // A separator greater than its subtree's greatest key would send a seek
      // for a key in between into this subtree, to find nothing there.
      if (i < count && !child_greatest.empty() && compare(child_greatest, above) != 0)
        problem(block, "block %lld separator %lld is not the greatest key of its child", block, i);
      if (!child_greatest.empty()) *greatest = child_greatest;
    }
    return 0;
  }

  void check_bounds(int32_t block, int i, const std::string &key, const std::string *lower,
                    const std::string *upper) {
    if (lower != nullptr && compare(key, *lower) < 0)
      problem(block, "block %lld entry %lld is below its separator on the left", block, i);
    if (upper != nullptr && compare(key, *upper) > 0)
      problem(block, "block %lld entry %lld is above its separator", block, i);
  }

  int ref_;
  IndexProblemReport report_;
  void *context_;
  int problems_ = 0;
  NodeLayout layout_{};
  int32_t next_block_ = 0;
  int64_t file_blocks_ = 0;
  std::set<int32_t> visited_;
  std::vector<LeafEntry> entries_;
};

// Compares the leaf entries with the keys the table's records now give.
int check_records(int ref, Checker &checker) {
  const int area_ref = index_record(ref)->area;
  const int previous = table_select(area_ref);
  DatabaseArea *area = selected_area_record();
  if (area == nullptr || workspace.selected_area != area_ref) {
    table_select(previous);
    return -1;
  }
  const int length = area->record_length;
  std::vector<char> saved(area->record, area->record + length);
  const int32_t saved_record = area->current_record;
  const int saved_changed = area->changed;

  const int count = record_count();
  std::map<int32_t, std::string> by_record;
  std::map<std::string, int> keys_present;
  for (const LeafEntry &e : checker.entries()) {
    if (e.recno < 1 || e.recno > count) {
      checker.problem(0, "entry names record %lld of a table of %lld records", e.recno, count);
      continue;
    }
    if (!by_record.insert({e.recno, e.key}).second)
      checker.problem(0, "record %lld is present twice", e.recno);
    ++keys_present[e.key];
  }

  const IndexFile *ix = index_record(ref);
  const bool filtered = ix->filter != nullptr;
  const bool all_present = !ndx_unique(ix) && !filtered;
  const int key_length = ndx_key_length(ix);
  int result = 0;
  for (int32_t r = 1; r <= count; ++r) {
    if (record_read_into(r, selected_area_record()->record) < 0) {
      result = -1;
      break;
    }
    const char *key = index_key_of_record(ref);
    if (key == nullptr) {
      result = -1;
      break;
    }
    const std::string wanted(key, static_cast<std::size_t>(key_length));
    auto found = by_record.find(r);
    if (found == by_record.end()) {
      // A unique index leaves out a record whose key another record holds.
      if (all_present || (!filtered && keys_present.count(wanted) == 0))
        checker.problem(0, "record %lld is missing", r);
      continue;
    }
    if (checker.compare(found->second, wanted) != 0)
      checker.problem(0, "the entry of record %lld holds a key the record no longer has", r);
  }

  area = selected_area_record();
  std::memcpy(area->record, saved.data(), static_cast<std::size_t>(length));
  area->current_record = saved_record;
  area->changed = saved_changed;
  table_select(previous);
  return result;
}

}  // namespace

int index_check(int ref, int flags, IndexProblemReport report, void *context) {
  if (!index_is_open(ref)) return -1;
  if (index_lock_refresh(ref, workspace.lock_retry) < 0) return -1;
  Checker checker(ref, report, context);
  if (checker.run() < 0) return -1;
  if ((flags & kCheckRecords) != 0 && check_records(ref, checker) < 0) return -1;
  return checker.problems();
}

}  // namespace tabula
