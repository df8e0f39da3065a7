// The host's element tables: two fixed layouts (plane and spatial), each kept
// in the order of the index "SECTION+ID". gdCreate and gdCreate3D create such a
// table with its empty index and close it again; the host opens it afterwards
// with gdOpen, which finds the index file.
#include <vector>

#include "api/api.h"
#include "index/index.h"
#include "runtime/runtime.h"
#include "table/table.h"

namespace tabula {

namespace {

struct LayoutRow {
  const char *name;
  char type;
  int16_t width;
  int16_t decimals;
};

// Rows shared by both layouts, then the coordinates of each.
constexpr LayoutRow kHeadRows[] = {
    {"SECTION", 'C', 1, 0}, {"ID", 'C', 10, 0},    {"DESCR", 'C', 20, 0},
    {"ECOLOR", 'N', 4, 0},  {"LAYER", 'C', 10, 0}, {"ELINE", 'N', 4, 0},
};
constexpr LayoutRow kPlaneRows[] = {
    {"VX1", 'N', 17, 5}, {"VY1", 'N', 17, 5}, {"VX2", 'N', 17, 5},
    {"VY2", 'N', 17, 5}, {"RAD", 'N', 17, 5},
};
constexpr LayoutRow kSpatialRows[] = {
    {"VX1", 'N', 17, 5}, {"VY1", 'N', 17, 5},  {"VZ1", 'N', 17, 5},
    {"VX2", 'N', 17, 5}, {"VY2", 'N', 17, 5},  {"VZ2", 'N', 17, 5},
    {"RAD", 'N', 17, 5}, {"RADX", 'N', 17, 5}, {"RADY", 'N', 17, 5},
};

void add_row(std::vector<FieldDesc> &rows, const LayoutRow &r) {
  FieldDesc d = {};
  copy_text(d.field_name, r.name, sizeof d.field_name - 1);
  d.field_type = r.type;
  d.width = r.width;
  d.decimals = r.decimals;
  rows.push_back(d);
}

// Creates an element table of the given coordinate rows: the head rows, the
// coordinates, "TEXT" C text_width when text_width is not 0 (taken as a 16-bit
// width; table_create turns a width below 1 into 1) and "EXTLINK" N 10 when
// link is not 0. Any existing table and index of the name are replaced. Then
// index_create builds the empty "SECTION+ID" index, and the table is closed.
//
// Returns 1 when the table was created, 0 when not (the engine has shown its
// message). A failure of the index step is shown by the engine but not passed
// on: the table stays without its index file, and gdOpen creates it later.
// (A name that carries an extension gives the index the table's own file name;
// index_create refuses that, so the table is kept without an index.)
// Sets the remembered area to -1; on return no table of this call is open and
// the selection is that of the workspace after the close.
template <size_t N>
int create_element_table(const char *name, const LayoutRow (&coordinates)[N], int text_width,
                         int link) {
  remembered_area = -1;
  if (name == nullptr) return 0;
  std::vector<FieldDesc> rows;
  for (const auto &r : kHeadRows) add_row(rows, r);
  for (const auto &r : coordinates) add_row(rows, r);
  if (text_width != 0) add_row(rows, {"TEXT", 'C', static_cast<int16_t>(text_width), 0});
  if (link != 0) add_row(rows, {"EXTLINK", 'N', 10, 0});

  if (table_create(name, static_cast<int>(rows.size()), rows.data(), 0) < 0) return 0;
  (void)index_create(name, TABULA_ELEMENT_KEY, 0, 0);  // shown by the engine if it fails
  (void)table_close();                                 // also closes the index
  return 1;
}

}  // namespace

}  // namespace tabula

using namespace tabula;

extern "C" {

TABULA_API int TABULA_CALL gdCreate(const char *name, int, int text_width, int link) {
  return create_element_table(name, kPlaneRows, text_width, link);
}

TABULA_API int TABULA_CALL gdCreate3D(const char *name, int, int text_width, int link) {
  return create_element_table(name, kSpatialRows, text_width, link);
}

}  // extern "C"
