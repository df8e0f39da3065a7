// Creating an index file: a new IndexFile of the selected table, the tree
// built from all records, the new index made the controlling one.
//
// An existing file of that name is rebuilt in place, never removed: the same
// file is opened, its index lock taken, and the tree written over the old one
// and the file cut to it, as a rebuild of an open index does. Every process
// that has the file open keeps a descriptor of the file that now holds the new
// tree, and the update count moves on from the count the file had, so each of
// them drops its cached nodes on its next lock. (Removing the file and
// creating another would leave them on the removed file, make their opens fail
// while no file of that name exists, and lose the index when the build fails.)
#include <strings.h>

#include <cstring>

#include "expr/expr.h"
#include "index/index.h"
#include "index/ndx_format.h"
#include "platform/platform.h"
#include "table/table.h"

namespace tabula {

namespace {

constexpr const char *kIndexExtension = ".NDX";

// 1 when `completed` (an index name completed with its extension) is the file
// name of an open table. A table name that carries an extension (".DBF") would
// otherwise let the index creation replace the table's own file. The compare
// ignores case, as the file layer finds files without regard to case.
bool names_open_table(const char *completed) {
  if (workspace.areas == nullptr) return false;
  for (int a = workspace.first_area; a >= 0; a = area_record(a)->next)
    if (strcasecmp(area_record(a)->name, completed) == 0) return true;
  return false;
}

// 1 when the open index `i` has the file name `completed` (as index_find_open
// matches names).
bool has_file_name(int i, const char *completed) {
  const char *candidate = index_record(i)->name;
  const std::size_t length = std::strlen(completed);
  return std::strncmp(candidate, completed, length) == 0 &&
         (candidate[length] == ' ' || candidate[length] == '\0');
}

// The first open index of file `completed` in area `area`, or -1.
int open_in_area(int area, const char *completed) {
  for (int i = area_record(area)->first_index; i >= 0; i = index_record(i)->next)
    if (has_file_name(i, completed)) return i;
  return -1;
}

// Deals with the indexes of file `completed` that this process has open
// before it is rebuilt for the selected table. One of the selected table (a
// slot of the same handle) is closed: the new index takes its place. One of
// another open area of the same table file (a second handle of that table)
// stays open and is only unlocked: the rebuild reaches it through the file it
// shares and the update count, as it reaches other processes. One of another
// table is refused with error 100: that table's index must not be rebuilt
// from this table's records. A table is selected. Returns 0, or -1.
int settle_open_copies(const char *completed) {
  const DatabaseArea *selected = selected_area_record();
  for (int a = workspace.first_area; a >= 0; a = area_record(a)->next) {
    if (a == workspace.selected_area || open_in_area(a, completed) < 0) continue;
    if (strcasecmp(area_record(a)->name, selected->name) != 0)
      return fail(ErrorCode::kCreatingFile, {completed});
  }
  const int area = workspace.selected_area;
  for (int i = open_in_area(area, completed); i >= 0; i = open_in_area(area, completed))
    if (index_close(i) < 0) return -1;
  for (int a = workspace.first_area; a >= 0; a = area_record(a)->next) {
    if (a == workspace.selected_area) continue;
    for (int i = area_record(a)->first_index; i >= 0; i = index_record(i)->next)
      if (has_file_name(i, completed) && index_unlock(i) < 0) return -1;
  }
  return 0;
}

// Opens the file of a new index: with keep_existing a new file that must not
// exist yet; otherwise an existing file of that name (found as every open
// finds files), else a new one. `existing` tells which. Returns the handle, or
// -1 after error 100.
int open_index_file(const char *name, int keep_existing, bool *existing) {
  *existing = false;
  if (keep_existing) return file_open(name, kModeCreateNew);
  int handle = file_open(name, kModeOpen | kModeSilent);
  if (handle < 0)
    handle = file_open(name, kModeCreateNew | kModeSilent);
  else
    *existing = true;
  if (handle < 0) {
    // Another process may have made the file since the first attempt.
    handle = file_open(name, kModeOpen | kModeSilent);
    *existing = handle >= 0;
  }
  if (handle < 0) report_error(ErrorCode::kCreatingFile, {name});
  return handle;
}

}  // namespace

int index_create(const char *name, const char *expression, int unique, int keep_existing) {
  return index_create_filtered(name, expression, unique, keep_existing, nullptr);
}

// Returns the new index's reference number; -1 after a reported failure; the
// negative result of a refused lock. Takes the whole-table lock and every index
// lock of the table (their cached nodes released); a whole-table lock that was
// not held before is given up again at the end. A key expression that does not
// parse on the table is reported (300, with what was not understood) before
// anything is touched. On failure no new index stays open; a file that the
// call created is removed again, and an existing file is left as a failed
// rebuild leaves it (see index_build_one).
int index_create_filtered(const char *name, const char *expression, int unique, int keep_existing,
                          IndexFilter filter) {
  if (name == nullptr || std::strlen(name) >= static_cast<std::size_t>(kNameRefused))
    return fail(ErrorCode::kCreatingFile, {"File Name Too Long"});
  char completed[kNameBufferSize];
  name_with_default_extension(completed, name, kIndexExtension);
  if (names_open_table(completed)) return fail(ErrorCode::kCreatingFile, {completed});
  if (selected_area_record() == nullptr) return fail(ErrorCode::kCreatingFile, {completed});
  // The expression field holds 256 bytes with its terminator; a longer text
  // would be cut into another expression.
  if (expression == nullptr ||
      std::strlen(expression) >= static_cast<std::size_t>(ndx::kKeyExpressionSize)) {
    return fail(ErrorCode::kCreatingFile, {completed, "Expression too long"});
  }
  // A key that cannot be read on this table is refused before anything is
  // closed or created, with what the parse did not understand.
  CompiledExpression *program = nullptr;
  if (expr_parse(expression, &program) < 0) {
    char why[kParseFailureText];
    if (expr_parse_failure(why, sizeof why))
      report_error(ErrorCode::kBuildingIndex, {completed, why, "Expression:", expression});
    return -1;
  }
  mem_free(program);

  if (keep_existing && index_find_open(completed) >= 0)
    return fail(ErrorCode::kCreatingFile, {completed});
  if (settle_open_copies(completed) < 0) return -1;
  const int area_ref = workspace.selected_area;
  const bool held = is_locked(kLockWholeTable) != 0;
  // From here on every exit gives up a whole-table lock taken here.
  auto finish = [&](int result) {
    table_select(area_ref);
    if (!held) table_unlock(kLockWholeTable);
    return result;
  };
  int r = area_lock_with_indexes(workspace.lock_retry, 1);
  if (r < 0) return finish(r);

  const int ref = pool_get(&workspace.indexes, area_record(area_ref)->first_index);
  if (ref < 0) return finish(-1);
  area_record(area_ref)->first_index = ref;
  IndexFile *ix = index_record(ref);
  ix->area = area_ref;
  ix->handle = -1;
  ix->locked = 0;
  ix->key_program = nullptr;
  ix->path_head = ix->cache_tail = ix->cache_head = -1;
  ix->cache_count = 0;
  ix->cache_limit = workspace.blocks_per_index;
  ix->key_type = kTypeText;
  ix->filter = nullptr;
  ix->known_update_count = 0;
  ix->node_generation = node_cache_generation();
  copy_text(ix->name, completed, kNameLength);
  std::memset(ix->header, 0, sizeof ix->header);
  put_u16(ix->header + ndx::kUniqueFlagOffset, unique ? ndx::kUniqueFlagValue : 0);
  std::memcpy(ix->header + ndx::kKeyExpressionOffset, expression, std::strlen(expression));

  bool existing = false;
  const int handle = open_index_file(ix->name, keep_existing, &existing);
  // A file that this call makes and cannot complete is removed again, so that
  // no empty or partial index is left for the next open; a file that existed
  // before is never removed.
  char file[kNameBufferSize];
  copy_text(file, ix->name, kNameLength);
  auto fail_made = [&](int result) {
    if (index_close(ref) < 0) index_abandon(ref);
    if (!existing) file_remove(file);
    return finish(result);
  };
  if (handle < 0) {
    index_close(ref);
    return finish(-1);
  }
  ix = index_record(ref);
  ix->handle = handle;
  // The file's lock byte is held while the tree is written, so no process
  // reads a half-written tree; the build gives it up (writing the header)
  // when it ends.
  r = lock_range(handle, ndx::kIndexLockOffset, ndx::kIndexLockLength, workspace.lock_retry);
  if (r < 0) return fail_made(r);
  ix->locked = -1;
  if (existing) {
    // The update count goes on from the file's, so that every process that
    // has this file open sees the change on its next lock.
    unsigned char old[ndx::kHeaderImageSize];
    const int got = ndx_read(ref, 0, old, ndx::kHeaderImageSize);
    if (got < 0) return fail_made(-1);
    if (got >= ndx::kUpdateCountOffset + 4)
      index_record(ref)->known_update_count = get_i32(old + ndx::kUpdateCountOffset);
  }
  ix = index_record(ref);
  ix->filter = filter;

  r = index_rebuild(ref);
  if (r < 0) return fail_made(r);
  index_select(ref);
  return finish(ref);
}

}  // namespace tabula
