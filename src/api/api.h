// The exported layer: the handle frame shared by every export.
#pragma once

#include <cstdint>

#include "tabula32.h"

namespace tabula {

// Database reference number the exported layer selected last (-1 initially and
// after every export that opens or closes tables outside a handle).
extern int32_t remembered_area;

// The handle frame: selects the handle's table when the remembered area
// differs from it. Returns 0 when the handle's table is the selected table
// afterwards, -1 when the handle names no open table (the selection is then
// left as it was and the export must not act).
int handle_frame(TableHandle *h);

// Allocates a handle for `area` with no index slot and the name as passed (at
// most 259 characters kept). The remembered area becomes `area`.
TableHandle *handle_new(const char *name, int32_t area);

// Points the handle at `area` (after a reopen) and makes it the remembered area.
void handle_bind(TableHandle *h, int32_t area);

// Fills the handle's next free slot (the caller has checked that there is one)
// with `index_file` (at most 259 characters kept) and the open index `ref`, and
// makes that slot the controlling one.
void slot_attach(TableHandle *h, const char *index_file, int ref);

// Frees a handle made by handle_new.
void handle_free(TableHandle *h);

}  // namespace tabula
