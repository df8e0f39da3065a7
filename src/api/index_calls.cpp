// Exported index slot calls: attaching an index file to a handle and choosing
// the controlling index by slot.
#include <cstring>

#include "api/api.h"
#include "index/index.h"
#include "table/table.h"
#include "tabula32.h"

using namespace tabula;

extern "C" {

// Returns 0 attached (it becomes the controlling index), 1 all slots in use,
// 2 the index could not be opened (the engine has shown why).
TABULA_API int TABULA_CALL gdSetIndex(TableHandle *h, const char *index_file) {
  if (handle_frame(h) < 0) return 2;
  if (h->slot_count >= TABULA_SLOT_COUNT) return 1;
  if (index_file == nullptr) return 2;
  const int ref = index_open(index_file);
  if (ref < 0) return 2;
  slot_attach(h, index_file, ref);
  return 0;
}

// Slot k (from 1) controls the order, 0 gives record-number order. Returns 0,
// or 1 for a slot number outside 0..slot_count. The current record stays.
TABULA_API int TABULA_CALL gdSetOrder(TableHandle *h, int slot) {
  if (handle_frame(h) < 0) return 1;
  if (slot < 0 || slot > h->slot_count) return 1;
  h->order = slot;
  index_select(slot == 0 ? -1 : h->slots[slot - 1].ref);
  return 0;
}

}  // extern "C"
