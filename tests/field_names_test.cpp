// Field names that other programs store in lower or mixed case ("name",
// "pop_est", "Mixed_Case": GDAL's shapefile tables, Natural Earth) are found:
// by gdFieldRef, in key expressions and in the "SECTION+ID" key of gdOpen. A
// field whose stored name is exactly the given one comes first; else the
// first whose name differs from it only in case.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "table/table.h"
#include "tabula32.h"

namespace tabula {
namespace {

using testing::EngineTest;
using testing::file_exists;
using testing::write_file;

struct Column {
  const char *name;  // as stored
  char type;
  int width;
  int decimals;
};

// The bytes of a dBASE III table with `columns` and `rows` (each row the
// fields' texts, blank-padded), written as another program would: the names
// exactly as given.
std::vector<uint8_t> dbf_bytes(const std::vector<Column> &columns,
                               const std::vector<std::vector<std::string>> &rows) {
  const int header = 32 + 32 * static_cast<int>(columns.size()) + 1;
  int record = 1;
  for (const Column &c : columns) record += c.width;
  std::vector<uint8_t> b(static_cast<size_t>(header), 0);
  b[0] = 0x03;
  b[1] = 124;
  b[2] = 5;
  b[3] = 1;
  const auto count = static_cast<uint32_t>(rows.size());
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(count >> (8 * i));
  b[8] = static_cast<uint8_t>(header & 0xFF);
  b[9] = static_cast<uint8_t>(header >> 8);
  b[10] = static_cast<uint8_t>(record & 0xFF);
  b[11] = static_cast<uint8_t>(record >> 8);
  for (size_t k = 0; k < columns.size(); ++k) {
    uint8_t *d = b.data() + 32 + 32 * k;
    std::memcpy(d, columns[k].name, std::strlen(columns[k].name));
    d[11] = static_cast<uint8_t>(columns[k].type);
    d[16] = static_cast<uint8_t>(columns[k].width);
    d[17] = static_cast<uint8_t>(columns[k].decimals);
  }
  b[static_cast<size_t>(header) - 1] = 0x0D;
  for (const auto &row : rows) {
    b.push_back(' ');
    for (size_t k = 0; k < columns.size(); ++k) {
      std::string v = k < row.size() ? row[k] : "";
      v.resize(static_cast<size_t>(columns[k].width), ' ');
      b.insert(b.end(), v.begin(), v.end());
    }
  }
  b.push_back(0x1A);
  return b;
}

class FieldNamesTest : public EngineTest {
 protected:
  std::string only_message() const { return log.errors().size() == 1 ? log.errors()[0] : ""; }

  // Every record's trimmed text of `field`, in the order of the controlling
  // index (or record order).
  static std::vector<std::string> column(TableHandle *h, const char *field) {
    std::vector<std::string> out;
    const int32_t ref = gdFieldRef(h, field);
    for (int r = gdGoTop(h); r == 0 && !gdEof(h); r = gdSkip(h, 1))
      out.push_back(gdFieldValueStrTrimmed(h, ref));
    return out;
  }
};

TEST_F(FieldNamesTest, NamesInAnyCaseAreFoundExactMatchFirst) {
  write_file("mixed.dbf", dbf_bytes({{"name", 'C', 8, 0},
                                     {"pop_est", 'N', 12, 0},
                                     {"Mixed_Case", 'C', 4, 0},
                                     {"code", 'C', 3, 0},
                                     {"CODE", 'C', 3, 0},
                                     {"Code", 'C', 3, 0}},
                                    {{"Alpha", "  1234567", "x", "a", "B", "c"}}));
  TableHandle *h = gdOpenStd("mixed", 0, 0);
  ASSERT_NE(h, nullptr);
  struct Case {
    const char *given;
    int position;  // -1: none
  };
  const Case cases[] = {
      {"name", 0},    {"NAME", 0},       {"Name", 0},       {"name  ", 0},     {"pop_est", 1},
      {"POP_EST", 1}, {"Mixed_Case", 2}, {"mixed_case", 2}, {"MIXED_CASE", 2}, {"code", 3},
      {"CODE", 4},    {"Code", 5},       {"cODE", 3},       {"nam", -1},       {"names", -1},
      {" name", -1},  {"", -1},
  };
  for (const Case &c : cases) {
    const int32_t ref = gdFieldRef(h, c.given);
    EXPECT_EQ(ref, c.position < 0 ? -1 : h->area * 65536 + c.position) << "'" << c.given << "'";
  }
  ASSERT_EQ(gdGoTop(h), 0);
  EXPECT_STREQ(gdFieldValueStrTrimmed(h, gdFieldRef(h, "NAME")), "Alpha");
  EXPECT_EQ(gdFieldValueDouble(h, gdFieldRef(h, "Pop_Est")), 1234567);
  EXPECT_TRUE(log.errors().empty()) << only_message();
  gdClose(h);
}

TEST_F(FieldNamesTest, KeyExpressionsFindNamesInAnyCase) {
  write_file("places.dbf",
             dbf_bytes({{"name", 'C', 8, 0}, {"pop_est", 'N', 10, 0}, {"Kind", 'C', 4, 0}},
                       {{"delta", "300", "town"},
                        {"Alpha", "100", "city"},
                        {"charlie", "200", "town"},
                        {"Bravo", "50", "city"}}));
  TableHandle *h = gdOpenStd("places", 0, 0);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(gdIndexOn(h, "UPPER(name)", "byname"), 0) << only_message();
  EXPECT_EQ(column(h, "name"), (std::vector<std::string>{"Alpha", "Bravo", "charlie", "delta"}));
  EXPECT_EQ(gdSeekStr(h, "CHARLIE "), 1);
  EXPECT_EQ(gdRecno(h), 3);
  ASSERT_EQ(gdIndexOn(h, "POP_EST", "bypop"), 0) << only_message();
  EXPECT_EQ(gdSeekDouble(h, 100), 1);
  EXPECT_EQ(gdRecno(h), 2);
  ASSERT_EQ(gdIndexOn(h, "KIND+UPPER(Name)", "bykind"), 0) << only_message();
  EXPECT_EQ(column(h, "name"), (std::vector<std::string>{"Alpha", "Bravo", "charlie", "delta"}));
  // A change through a name of another case keeps the indexes current.
  ASSERT_EQ(gdGoRecno(h, 1), 0);
  ASSERT_EQ(gdSetFieldValueStr(h, gdFieldRef(h, "NAME"), "aardvark"), 0);
  EXPECT_EQ(gdSetOrder(h, 1), 0);
  EXPECT_EQ(column(h, "Name"), (std::vector<std::string>{"aardvark", "Alpha", "Bravo", "charlie"}));
  for (int slot = 1; slot <= 3; ++slot) EXPECT_EQ(tabula_check_index(h, slot, nullptr, nullptr), 0);
  EXPECT_TRUE(log.errors().empty()) << only_message();
  gdClose(h);

  // The index files open again on the table (their keys name the fields in
  // another case than the table stores them).
  h = gdOpenStd("places", 0, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(gdSetIndex(h, "byname"), 0);
  EXPECT_EQ(gdSetIndex(h, "bykind"), 0);
  EXPECT_EQ(gdSeekStr(h, "cityBRAVO   "), 1);
  EXPECT_EQ(gdRecno(h), 4);
  gdClose(h);
}

TEST_F(FieldNamesTest, AnElementTableWithLowerCaseSectionAndIdOpensWithItsIndex) {
  write_file("walls.dbf", dbf_bytes({{"section", 'C', 4, 0}, {"id", 'C', 6, 0}},
                                    {{"S2", "000001"}, {"S1", "000002"}, {"S1", "000001"}}));
  TableHandle *h = gdOpen("walls", 0, 0);
  ASSERT_NE(h, nullptr) << only_message();
  EXPECT_TRUE(file_exists("WALLS.NDX"));
  EXPECT_EQ(gdSeekStr(h, "S1  000002"), 1);
  EXPECT_EQ(gdRecno(h), 2);
  EXPECT_EQ(column(h, "ID"), (std::vector<std::string>{"000001", "000002", "000001"}));
  EXPECT_TRUE(log.errors().empty()) << only_message();
  gdClose(h);
}

#if TABULA_TESTS_POSIX
// A table as GDAL's ogr2ogr writes it from a CSV file (with the column types
// of its .csvt file): lower-case and mixed-case names, a number as N(24,15).
TEST_F(FieldNamesTest, ATableWrittenByOgr2ogrIsReadAndIndexedByItsNames) {
  if (std::system("command -v ogr2ogr >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ogr2ogr (GDAL's gdal-bin) is not installed";
  testing::write_text_file("places.csv",
                           "name,pop_est,Mixed_Case,section,id\n"
                           "delta,300.5,x,S2,1\n"
                           "Alpha,1234567.25,y,S1,2\n"
                           "charlie,200,z,S1,1\n");
  testing::write_text_file("places.csvt", "String(10),Real(24.15),String(5),String(4),String(6)\n");
  ASSERT_EQ(std::system("ogr2ogr -f 'ESRI Shapefile' out places.csv >/dev/null 2>&1"), 0);
  ASSERT_TRUE(file_exists("out/places.dbf"));

  TableHandle *h = gdOpen("out/places", 0, 0);
  ASSERT_NE(h, nullptr) << only_message();
  EXPECT_EQ(column(h, "NAME"), (std::vector<std::string>{"charlie", "Alpha", "delta"}));
  EXPECT_EQ(gdSeekStr(h, "S1"), 2);
  ASSERT_EQ(gdIndexOn(h, "UPPER(name)", "out/byname"), 0) << only_message();
  EXPECT_EQ(column(h, "mixed_case"), (std::vector<std::string>{"y", "z", "x"}));
  ASSERT_EQ(gdIndexOn(h, "pop_est", "out/bypop"), 0) << only_message();
  EXPECT_EQ(gdSeekDouble(h, 1234567.25), 1);
  EXPECT_EQ(gdRecno(h), 2);
  EXPECT_EQ(gdFieldValueDouble(h, gdFieldRef(h, "POP_EST")), 1234567.25);
  ASSERT_EQ(gdSetFieldValueStr(h, gdFieldRef(h, "NAME"), "aardvark"), 0);
  EXPECT_TRUE(log.errors().empty()) << only_message();
  gdClose(h);

  // Another reader sees the names as GDAL wrote them and the value written.
  if (std::system("/usr/bin/python3 -c 'import dbfread' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-dbfread is not installed";
  ASSERT_EQ(std::system("/usr/bin/python3 -c \"import dbfread\n"
                        "t = dbfread.DBF('out/places.dbf')\n"
                        "print(','.join(t.field_names))\n"
                        "for r in t: print(r['name'], r['pop_est'])\" >peer.txt"),
            0);
  const std::vector<uint8_t> peer = testing::read_file("peer.txt");
  EXPECT_EQ(std::string(peer.begin(), peer.end()),
            "name,pop_est,Mixed_Case,section,id\n"
            "delta 300.5\n"
            "aardvark 1234567.25\n"
            "charlie 200.0\n");
}
#endif

}  // namespace
}  // namespace tabula
