// The exported maintenance calls: delete, recall and the deletion test of the
// current record, pack and empty. Each selects the handle's table through the
// handle frame and calls one engine operation.
#include <cstdint>

#include "api/api.h"
#include "table/table.h"

using namespace tabula;

static_assert(kIndexesStale == TABULA_INDEXES_STALE);

extern "C" {

// 0; 1 with no current record; -1 on any failure, a refused lock included.
TABULA_API int TABULA_CALL gdDelete(TableHandle *h) {
  if (handle_frame(h) != 0) return -1;
  const int r = record_delete(record_number());
  return r < 0 ? -1 : r;
}

// 1 deleted, 0 live, -1 with no table.
TABULA_API int TABULA_CALL gdDeleted(TableHandle *h) {
  if (handle_frame(h) != 0) return -1;
  return record_is_deleted();
}

// 0; 1 with no current record; -1 error, -2 lock refused, -3 duplicate key.
TABULA_API int TABULA_CALL gdRecall(TableHandle *h) {
  if (handle_frame(h) != 0) return -1;
  return record_recall(record_number());
}

// 0; -2 when the table or an index lock was refused; -1 on failure;
// TABULA_INDEXES_STALE when records were moved but the indexes not rebuilt.
TABULA_API int TABULA_CALL gdPack(TableHandle *h) {
  if (handle_frame(h) != 0) return -1;
  const int r = table_pack();
  if (r == -2 || r == kIndexesStale) return r;
  return r < 0 ? -1 : 0;
}

// Removes every record: 0; -2 when a lock was refused; -1 on failure;
// TABULA_INDEXES_STALE when the records were removed but the indexes not
// rebuilt. The range runs to the end of the table as it is once its lock is
// held, so a record that another process appends before then is removed too.
TABULA_API int TABULA_CALL gdEmpty(TableHandle *h) {
  if (handle_frame(h) != 0) return -1;
  const int r = table_zap(1, INT32_MAX);
  if (r == -2 || r == kIndexesStale) return r;
  return r < 0 ? -1 : 0;
}

}  // extern "C"
