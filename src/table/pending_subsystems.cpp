// Transitional: the subsystems that are still being built (indexes, record
// buffering, navigation, the work arena). Until each lands, a table has no
// index and no record buffers, so these paths are never taken. Each function
// here is deleted when its subsystem's own file defines it.
#include "index/index.h"
#include "table/table.h"

namespace tabula {

int index_create(const char *, const char *, int, int) { return -1; }

// Transitional until index building lands: with no index there is nothing to
// rebuild.
int index_rebuild(int) { return 0; }

}  // namespace tabula
