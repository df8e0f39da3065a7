// Index engine: NDX files, the shared block cache and B-tree, key maintenance
// and index building.
#pragma once

#include <cstdint>

#include "runtime/runtime.h"

namespace tabula {

struct CompiledExpression;

// Optional record filter of an index: 0 index the current record, positive
// leave it out, negative error.
using IndexFilter = int (*)(int index_ref);

// Creates the pools of index files and block buffers (engine start).
int index_engine_start();

int index_open(const char *name);
int index_create(const char *name, const char *expression, int unique, int keep_existing);
int index_create_filtered(const char *name, const char *expression, int unique,
                          int keep_existing, IndexFilter filter);
int index_close(int ref);
int index_select(int ref);
void index_deselect();
int index_find_open(const char *name);
int area_lock_with_indexes(int retry, int release);
int index_lock_refresh(int ref, int retry);
// Gives up the index lock (all indexes of the selected area for a negative ref).
int index_unlock(int ref);
char *index_key_of_record(int ref);
int index_key_length(int ref);
int index_has_filter(int ref);
// Next index in the owning area's list, -1 after the last.
int index_next_in_area(int ref);
const char *index_name(int ref);

int index_add_key(int ref, const char *key, int32_t recno);
int I3REMOVE(int ref, const char *key, int32_t recno);

int index_rebuild(int ref);

}  // namespace tabula
