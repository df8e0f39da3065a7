// The host's element tables: gdCreate (plane layout) and gdCreate3D (spatial
// layout), checked on the bytes of the DBF file they write and through the
// exports a host opens them with.
#include <string>
#include <vector>

#include "api/api.h"
#include "runtime/runtime.h"
#include "support/test_support.h"
#include "table/table.h"
#include "tabula32.h"

namespace tabula {
namespace {

using testing::EngineTest;
using testing::file_exists;
using testing::read_file;

struct Column {
  std::string name;
  char type;
  int width;
  int decimals;
};

// The descriptors of a DBF file as stored, and its header and record lengths.
struct DbfLayout {
  int header_length = 0;
  int record_length = 0;
  std::vector<Column> columns;
};

DbfLayout layout_of(const std::vector<uint8_t> &file) {
  DbfLayout out;
  if (file.size() < 32) return out;
  out.header_length = get_u16(&file[8]);
  out.record_length = get_u16(&file[10]);
  for (size_t at = 32; at + 32 <= file.size() && file[at] != 0x0D; at += 32) {
    const uint8_t *d = &file[at];
    Column c;
    c.name.assign(reinterpret_cast<const char *>(d),
                  strnlen(reinterpret_cast<const char *>(d), 11));
    c.type = static_cast<char>(d[11]);
    if (c.type == 'C') {
      c.width = get_u16(d + 16);
      c.decimals = 0;
    } else {
      c.width = d[16];
      c.decimals = d[17];
    }
    out.columns.push_back(c);
  }
  return out;
}

const std::vector<Column> kPlane = {
    {"SECTION", 'C', 1, 0}, {"ID", 'C', 10, 0},   {"DESCR", 'C', 20, 0}, {"ECOLOR", 'N', 4, 0},
    {"LAYER", 'C', 10, 0},  {"ELINE", 'N', 4, 0}, {"VX1", 'N', 17, 5},   {"VY1", 'N', 17, 5},
    {"VX2", 'N', 17, 5},    {"VY2", 'N', 17, 5},  {"RAD", 'N', 17, 5},
};
const std::vector<Column> kSpatial = {
    {"SECTION", 'C', 1, 0}, {"ID", 'C', 10, 0},   {"DESCR", 'C', 20, 0}, {"ECOLOR", 'N', 4, 0},
    {"LAYER", 'C', 10, 0},  {"ELINE", 'N', 4, 0}, {"VX1", 'N', 17, 5},   {"VY1", 'N', 17, 5},
    {"VZ1", 'N', 17, 5},    {"VX2", 'N', 17, 5},  {"VY2", 'N', 17, 5},   {"VZ2", 'N', 17, 5},
    {"RAD", 'N', 17, 5},    {"RADX", 'N', 17, 5}, {"RADY", 'N', 17, 5},
};

std::vector<Column> with(std::vector<Column> base, std::vector<Column> extra) {
  base.insert(base.end(), extra.begin(), extra.end());
  return base;
}

using CreateCall = int(TABULA_CALL *)(const char *, int, int, int);

struct LayoutCase {
  const char *label;
  CreateCall create;
  const char *name;
  const char *file;
  int text_width;
  int link;
  std::vector<Column> columns;
  int record_length;
};

void PrintTo(const LayoutCase &c, std::ostream *os) { *os << c.label; }

class ElementLayouts : public EngineTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(ElementLayouts, WritesTheExactLayoutWithNoRecord) {
  const LayoutCase &c = GetParam();
  remembered_area = 7;
  // The second argument is not used.
  EXPECT_EQ(c.create(c.name, 12345, c.text_width, c.link), 1);
  EXPECT_EQ(remembered_area, -1);
  EXPECT_EQ(workspace.first_area, -1) << "the call closes what it creates";

  auto file = read_file(c.file);
  DbfLayout got = layout_of(file);
  ASSERT_EQ(got.columns.size(), c.columns.size());
  for (size_t i = 0; i < c.columns.size(); ++i) {
    SCOPED_TRACE(c.columns[i].name);
    EXPECT_EQ(got.columns[i].name, c.columns[i].name);
    EXPECT_EQ(got.columns[i].type, c.columns[i].type);
    EXPECT_EQ(got.columns[i].width, c.columns[i].width);
    EXPECT_EQ(got.columns[i].decimals, c.columns[i].decimals);
  }
  const int n = static_cast<int>(c.columns.size());
  EXPECT_EQ(got.header_length, 32 * n + 33);
  EXPECT_EQ(got.record_length, c.record_length);
  // Header, terminator and end-of-file marker: no record.
  ASSERT_EQ(file.size(), static_cast<size_t>(32 * n + 34));
  EXPECT_EQ(file[32 * n + 32], 0x0D);
  EXPECT_EQ(file[32 * n + 33], 0x1A);

  // A host opens it and finds the fields by name and width.
  TableHandle *h = gdOpenStd(c.name, 0, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(gdReccount(h), 0);
  for (const Column &col : c.columns)
    EXPECT_EQ(gdFieldWidth(h, gdFieldRef(h, col.name.c_str())), col.width) << col.name;
  gdClose(h);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ElementLayouts,
    ::testing::Values(
        LayoutCase{"Plane", gdCreate, "walls", "WALLS.DBF", 0, 0, kPlane, 135},
        LayoutCase{"PlaneTextLink", gdCreate, "walls", "WALLS.DBF", 40, 1,
                   with(kPlane, {{"TEXT", 'C', 40, 0}, {"EXTLINK", 'N', 10, 0}}), 185},
        LayoutCase{"PlaneLinkOnly", gdCreate, "walls", "WALLS.DBF", 0, -3,
                   with(kPlane, {{"EXTLINK", 'N', 10, 0}}), 145},
        LayoutCase{"PlaneNegativeText", gdCreate, "walls", "WALLS.DBF", -5, 0,
                   with(kPlane, {{"TEXT", 'C', 1, 0}}), 136},
        LayoutCase{"PlaneWideText", gdCreate, "walls", "WALLS.DBF", 300, 0,
                   with(kPlane, {{"TEXT", 'C', 300, 0}}), 435},
        LayoutCase{"Spatial", gdCreate3D, "solids", "SOLIDS.DBF", 0, 0, kSpatial, 203},
        LayoutCase{"SpatialLink", gdCreate3D, "solids", "SOLIDS.DBF", 0, 1,
                   with(kSpatial, {{"EXTLINK", 'N', 10, 0}}), 213},
        LayoutCase{"SpatialTextLink", gdCreate3D, "solids", "SOLIDS.DBF", 30, 1,
                   with(kSpatial, {{"TEXT", 'C', 30, 0}, {"EXTLINK", 'N', 10, 0}}), 243}),
    [](const ::testing::TestParamInfo<LayoutCase> &info) { return info.param.label; });

using ElementTables = EngineTest;

TEST_F(ElementTables, ReplacesAnExistingTableWithAnEmptyOne) {
  TableHandle *h = gdCreateStd("walls", 8, 0);
  ASSERT_NE(h, nullptr);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(gdAddNew(h), 0);
  gdClose(h);

  ASSERT_EQ(gdCreate("walls", 0, 0, 0), 1);
  DbfLayout got = layout_of(read_file("WALLS.DBF"));
  EXPECT_EQ(got.columns.size(), kPlane.size());
  EXPECT_EQ(got.record_length, 135);
  h = gdOpenStd("walls", 0, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(gdReccount(h), 0);
  gdClose(h);

  // Replacing the table of an open handle (with its index open) closes both
  // under the handle, which then refuses to act instead of acting on another
  // table.
  TableHandle *open = gdOpen("walls", 0, 0);
  ASSERT_NE(open, nullptr);
  ASSERT_EQ(gdAddNew(open), 0);
  ASSERT_EQ(gdCreate3D("walls", 0, 0, 0), 1);
  EXPECT_EQ(gdFieldRef(open, "ID"), -1);
  EXPECT_EQ(layout_of(read_file("WALLS.DBF")).record_length, 203);
  gdClose(open);
  h = gdOpen("walls", 0, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(gdReccount(h), 0);
  EXPECT_EQ(gdGoTop(h), 3) << "the index is empty too";
  gdClose(h);
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(ElementTables, ANameWithAnExtensionKeepsTheTableWithoutAnIndex) {
  // The index of "walls.dbf" would be the table's own file: the index step is
  // refused (and shown), the table stays intact, and the call still returns 1.
  EXPECT_EQ(gdCreate("walls.dbf", 0, 0, 0), 1);
  EXPECT_TRUE(log.only_error(100));
  auto file = read_file("WALLS.DBF");
  EXPECT_EQ(file.size(), 32u * 11 + 34);
  EXPECT_EQ(layout_of(file).record_length, 135);
  EXPECT_FALSE(file_exists("WALLS.NDX"));
  EXPECT_EQ(workspace.first_area, -1);
}

TEST_F(ElementTables, ATableThatCannotBeCreatedReturnsZero) {
  EXPECT_EQ(gdCreate("no_such_dir/walls", 0, 0, 0), 0);
  EXPECT_TRUE(log.only_error(100));
  EXPECT_EQ(gdCreate3D("no_such_dir/solids", 0, 0, 0), 0);
  EXPECT_EQ(workspace.first_area, -1);
}

// The "SECTION+ID" index: created empty with the table, replaced with it, and
// opened (not rebuilt) by gdOpen.
TEST_F(ElementTables, CreatesTheSectionIdIndexThatGdOpenOpens) {
  ASSERT_EQ(gdCreate("walls", 0, 0, 0), 1);
  ASSERT_TRUE(file_exists("WALLS.NDX"));
  auto ndx = read_file("WALLS.NDX");
  std::string bytes(ndx.begin(), ndx.end());
  EXPECT_NE(bytes.find("SECTION+ID"), std::string::npos);
  const size_t empty_size = ndx.size();

  TableHandle *h = gdOpen("walls", 0, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->slot_count, 1);
  EXPECT_EQ(h->order, 1);
  EXPECT_GE(h->slots[0].ref, 0);
  int32_t section = gdFieldRef(h, "SECTION");
  int32_t id = gdFieldRef(h, "ID");
  const char *rows[][2] = {{"B", "0000000002"}, {"A", "0000000009"}, {"B", "0000000001"}};
  for (auto &r : rows) {
    ASSERT_EQ(gdAddNew(h), 0);
    ASSERT_EQ(gdSetFieldValueStr(h, section, r[0]), 0);
    ASSERT_EQ(gdSetFieldValueStr(h, id, r[1]), 0);
  }
  // Kept in "SECTION+ID" order: A9, B1, B2.
  ASSERT_EQ(gdGoTop(h), 0);
  EXPECT_EQ(gdRecno(h), 2);
  EXPECT_EQ(gdSkip(h, 1), 0);
  EXPECT_EQ(gdRecno(h), 3);
  EXPECT_EQ(gdSeekStr(h, "B0000000002"), 1);
  EXPECT_EQ(gdRecno(h), 1);
  gdClose(h);

  // A second gdOpen opens the file that now holds three keys.
  h = gdOpen("walls", 0, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(gdSeekStr(h, "A0000000009"), 1);
  EXPECT_EQ(gdRecno(h), 2);
  gdClose(h);

  // gdCreate again: table and index both empty.
  ASSERT_EQ(gdCreate("walls", 0, 0, 0), 1);
  EXPECT_EQ(read_file("WALLS.NDX").size(), empty_size);
  h = gdOpen("walls", 0, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(gdReccount(h), 0);
  EXPECT_EQ(gdSeekStr(h, "A0000000009"), 0);
  gdClose(h);
  EXPECT_TRUE(log.messages.empty());
}

}  // namespace
}  // namespace tabula
