// Navigation: moving the selected table's record buffer to the first or last
// record, n records on or back, in record-number order or, with a controlling
// index, in key order.
//
// Two positions lie outside the records: the end-of-file position (eof 1,
// current_record = record count + 1, the buffer blank) and the
// beginning-of-file condition (bof 1 on the first record after running past
// it, or with eof on an empty table). Results: 0 on a record, 1 ran past the
// first record, 3 end of file, -1 error, -2 lock refused, -3 the current record
// has no entry in the controlling index.
#include <cstdint>

#include "index/index.h"
#include "table/table.h"

namespace tabula {

namespace {

// Reads the record named by the controlling index's current key.
int read_current_entry(int index) {
  const unsigned char *entry = current_key_entry(index);
  const int32_t recno = entry == nullptr ? 0 : ndx::entry_recno(entry);
  if (recno < 1) {
    return fail(ErrorCode::kIndexRecordMissing, {index_name(index)});
  }
  return record_read(recno);
}

// The empty-table position of go_top and go_bottom.
int at_empty_end() {
  record_blank();
  const int count = record_count();
  DatabaseArea *area = selected_area_record();
  area->eof = 1;
  area->current_record = count + 1;
  area->bof = 1;
  return 3;
}

int go_end(int direction) {
  DatabaseArea *area = require_selected_area();
  if (area == nullptr) return -1;
  area->eof = 0;
  area->bof = 0;
  const int index = area->controlling_index;
  if (index >= 0) {
    const int r = direction < 0 ? index_top(index) : index_bottom(index);
    if (r < 0) return r;
    if (r == 0) {
      const unsigned char *entry = current_key_entry(index);
      const int32_t recno = entry == nullptr ? 0 : ndx::entry_recno(entry);
      const int g = record_go(recno);
      if (g == 1) {
        return fail(ErrorCode::kIndexRecordMissing, {index_name(index)});
      }
      return g;
    }
  } else {
    const int count = record_count();
    if (count > 0) return record_go(direction < 0 ? 1 : count);
  }
  return at_empty_end();
}

int skip_natural(int n) {
  const int count = record_count();
  DatabaseArea *area = selected_area_record();
  if (count <= 0) {
    area->current_record = 1;
    area->bof = 1;
    area->eof = 1;
    record_blank();
    return n < 0 ? 1 : 3;
  }
  area->eof = 0;
  area->bof = 0;
  int64_t target = static_cast<int64_t>(area->current_record) + n;
  int result = 0;
  if (target < 1) {
    area->bof = 1;
    target = 1;
    result = 1;
  }
  if (target > count) {
    area->eof = 1;
    area->current_record = count + 1;
    record_blank();
    return 3;
  }
  const int r = record_read(static_cast<int>(target));
  if (r < 0) return r;
  return result;
}

int skip_indexed(int n) {
  DatabaseArea *area = selected_area_record();
  const int index = area->controlling_index;
  if (area->eof) {
    if (n >= 0) {
      record_blank();
      return 3;
    }
    area->eof = 0;
    const int r = go_bottom();
    if (r < 0) return r;
    if (r == 3) return 1;
    ++n;
  }
  if (n == 0) return 0;
  area = selected_area_record();
  area->bof = 0;
  const int placed = index_position(index, area->current_record);
  if (placed < 0) return placed;

  const int moved = i4skip(index, n);
  if (moved == n) return read_current_entry(index);
  if (moved == -n) return -1;  // n is not 0 here, so this is i4skip's failure
  if (n < 0) {
    const int r = go_top();
    selected_area_record()->bof = 1;
    return r < 0 ? r : 1;
  }
  const int count = record_count();
  area = selected_area_record();
  area->eof = 1;
  area->current_record = count + 1;
  record_blank();
  return 3;
}

}  // namespace

int record_number() {
  const DatabaseArea *area = selected_area_record();
  if (area == nullptr || area->current_record < 1) return 0;
  return area->current_record;
}

int go_top() { return go_end(-1); }

int go_bottom() { return go_end(1); }

int skip(int n) {
  const DatabaseArea *area = require_selected_area();
  if (area == nullptr) return -1;
  if (d4changed(workspace.selected_area) < 0) return -1;
  if (n == INT32_MIN) n = INT32_MIN + 1;  // so that -n exists
  if (selected_area_record()->controlling_index >= 0) return skip_indexed(n);
  return skip_natural(n);
}

int at_eof() {
  const DatabaseArea *area = selected_area_record();
  return area == nullptr ? 0 : area->eof;
}

int at_bof() {
  const DatabaseArea *area = selected_area_record();
  return area == nullptr ? 0 : area->bof;
}

}  // namespace tabula
