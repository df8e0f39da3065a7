// Transitional: the subsystems that are still being built (indexes, record
// buffering, navigation, the work arena). Until each lands, a table has no
// index and no record buffers, so these paths are never taken. Each function
// here is deleted when its subsystem's own file defines it.
#include "index/index.h"
#include "table/table.h"

namespace tabula {

int index_create(const char *, const char *, int, int) { return -1; }

char *buffered_record(int, int) { return nullptr; }
char *buffered_slot_for_write(int, int) { return nullptr; }
int buffered_append(int, int) { return -1; }
int buffer_flush_area(int area) { return d4changed(area); }
int buffer_write_changed(int area) { return area < 0 ? 0 : d4changed(area); }
int buffer_configure(int, int, int) { return 0; }
int buffer_flush_all() { return 0; }
int buffer_layout() { return 0; }

}  // namespace tabula
