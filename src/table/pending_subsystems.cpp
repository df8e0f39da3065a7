// Transitional: the subsystems that are still being built (indexes, record
// buffering, navigation, the work arena). Until each lands, a table has no
// index and no record buffers, so these paths are never taken. Each function
// here is deleted when its subsystem's own file defines it.
#include "index/index.h"
#include "table/table.h"

namespace tabula {

int index_engine_start() { return 0; }
int index_unlock(int) { return 0; }
char *index_key_of_record(int) { return nullptr; }
int index_key_length(int) { return 0; }
int index_has_filter(int) { return 0; }
int index_next_in_area(int) { return -1; }
const char *index_name(int) { return ""; }
int I3REMOVE(int, const char *, int32_t) { return -1; }
int index_add_key(int, const char *, int32_t) { return -1; }
int index_close(int) { return -1; }
int index_open(const char *) { return -1; }

// Transitional until the index engine lands: with no index, taking the table
// with its indexes is giving up the area's locks and locking the whole table.
int area_lock_with_indexes(int retry, int) {
  if (selected_area_record() == nullptr) {
    report_error(240);
    return -1;
  }
  if (table_unlock(-1) < 0) return -1;
  return table_lock(-1, retry);
}

int record_number() {
  DatabaseArea *a = selected_area_record();
  if (a == nullptr || a->current_record < 1) return 0;
  return a->current_record;
}
int at_eof() {
  DatabaseArea *a = selected_area_record();
  return a ? a->eof : 0;
}

}  // namespace tabula
