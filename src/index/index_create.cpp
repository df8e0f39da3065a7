// Creating an index file: a new IndexFile of the selected table, the file made
// (replacing any file of that name unless keep_existing), the tree built from
// all records, the new index made the controlling one.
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

}  // namespace

int index_create(const char *name, const char *expression, int unique, int keep_existing) {
  return index_create_filtered(name, expression, unique, keep_existing, nullptr);
}

// Returns the new index's reference number; -1 after a reported failure; the
// negative result of a refused lock. Takes the whole-table lock and every index
// lock of the table (their cached nodes released); a whole-table lock that was
// not held before is given up again at the end. A key expression that does not
// parse on the table is reported (300, with what was not understood) before
// anything is touched. On failure no new index stays open, and a file that the
// call created is removed again (one that existed before stays).
int index_create_filtered(const char *name, const char *expression, int unique, int keep_existing,
                          IndexFilter filter) {
  if (name == nullptr || std::strlen(name) >= static_cast<std::size_t>(kNameRefused)) {
    report_error(100, {"File Name Too Long"});
    return -1;
  }
  char completed[kNameBufferSize];
  name_with_default_extension(completed, name, kIndexExtension);
  if (names_open_table(completed)) {
    report_error(100, {completed});
    return -1;
  }
  if (selected_area_record() == nullptr) {
    report_error(100, {completed});
    return -1;
  }
  // The expression field holds 256 bytes with its terminator; a longer text
  // would be cut into another expression.
  if (expression == nullptr ||
      std::strlen(expression) >= static_cast<std::size_t>(ndx::kKeyExpressionSize)) {
    report_error(100, {completed, "Expression too long"});
    return -1;
  }
  // A key that cannot be read on this table is refused before anything is
  // closed or created, with what the parse did not understand.
  CompiledExpression *program = nullptr;
  if (expr_parse(expression, &program) < 0) {
    char why[kParseFailureText];
    if (expr_parse_failure(why, sizeof why))
      report_error(300, {completed, why, "Expression:", expression});
    return -1;
  }
  mem_free(program);

  const int open = index_find_open(completed);
  if (open >= 0) {
    if (keep_existing) {
      report_error(100, {completed});
      return -1;
    }
    if (index_close(open) < 0) return -1;
  }
  const int area_ref = workspace.selected_area;
  const bool held = is_locked(-1) != 0;
  // From here on every exit gives up a whole-table lock taken here.
  auto finish = [&](int result) {
    table_select(area_ref);
    if (!held) table_unlock(-1);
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
  ix->key_type = 'C';
  ix->filter = nullptr;
  ix->known_update_count = 0;
  ix->node_generation = node_cache_generation();
  copy_text(ix->name, completed, kNameLength);
  std::memset(ix->header, 0, sizeof ix->header);
  put_u16(ix->header + ndx::kUniqueFlagOffset, unique ? ndx::kUniqueFlagValue : 0);
  std::memcpy(ix->header + ndx::kKeyExpressionOffset, expression, std::strlen(expression));

  // A file that this call makes and cannot complete is removed again, so that
  // no empty or partial index is left for the next open; a file that existed
  // before is never removed.
  const bool existed = platform_ops().readable(ix->name) != 0;
  char file[kNameBufferSize];
  copy_text(file, ix->name, kNameLength);
  auto fail_made = [&](int result) {
    if (index_close(ref) < 0) index_abandon(ref);
    if (!existed) file_remove(file);
    return finish(result);
  };
  const int handle = file_open(ix->name, keep_existing ? kModeCreateNew : kModeReplace);
  if (handle < 0) {
    index_close(ref);
    return finish(-1);
  }
  ix = index_record(ref);
  ix->handle = handle;
  // The new file's lock byte is held while the tree is written; the build
  // gives it up (writing the header) when it ends.
  r = lock_range(handle, ndx::kIndexLockOffset, ndx::kIndexLockLength, workspace.lock_retry);
  if (r < 0) return fail_made(r);
  ix->locked = -1;
  ix->filter = filter;

  r = index_rebuild(ref);
  if (r < 0) return fail_made(r);
  index_select(ref);
  return finish(ref);
}

}  // namespace tabula
