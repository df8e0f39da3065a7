// Numeric keys are the values of their fields: the number a numeric field's
// text reads as (what gdFieldValueDouble gives), however the text is laid out:
// left-aligned, with fewer or more decimals than the field declares, with an
// exponent, or with the decimals the library's own double write stores in a
// field of more than 15 decimals. A built index and one kept up to date key
// by key hold the same keys, as IEEE doubles in the file.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/index_fixture.h"
#include "support/ndx_builder.h"
#include "table/table.h"
#include "tabula32.h"

namespace tabula {
namespace {

using testing::IndexTest;
using testing::ndx_get16;
using testing::ndx_get32;
using testing::read_file;

// One numeric field per layout of the cases below.
const testing::FieldDef kFields[] = {
    {"N92", 'N', 9, 2},
    {"N1911", 'N', 19, 11},
    {"N136", 'N', 13, 6},
    {"F2018", 'F', 20, 18},
};

struct Case {
  const char *field;
  const char *text;  // written with gdSetFieldValueStr; nullptr: `value` with the double write
  double value;      // what the field reads and the key must be
};

const Case kCases[] = {
    {"N92", "1234567", 1234567},
    {"N92", "12345.5", 12345.5},
    {"N92", "      1.0", 1.0},
    {"N92", "   -3.50", -3.5},  // laid out as the field declares
    {"N92", "-7", -7},
    {"N1911", "1.3945052E+02", 139.45052},
    {"N1911", " 3.85141393728e+008", 385141393.728},
    {"N1911", "2.5E-3", 0.0025},
    {"N136", "3196601.00000", 3196601},
    {"F2018", nullptr, 2.5},
    {"F2018", nullptr, -0.125},
};

// Every key of the leaves of a numeric index file (a tree of one leaf here).
std::vector<double> leaf_keys(const std::string &file) {
  const std::vector<uint8_t> bytes = read_file(file);
  const int32_t root = ndx_get32(bytes, 0);
  const size_t node = static_cast<size_t>(root) * 512;
  EXPECT_EQ(ndx_get32(bytes, node + 4), 0) << "the root of " << file << " is not a leaf";
  std::vector<double> keys;
  const int count = ndx_get16(bytes, node);
  for (int i = 0; i < count; ++i) {
    double key = 0;
    std::memcpy(&key, bytes.data() + node + 4 + static_cast<size_t>(i) * 16 + 8, sizeof key);
    keys.push_back(key);
  }
  return keys;
}

class NumericKeyTest : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    make_table("nums", {kFields[0], kFields[1], kFields[2], kFields[3]});
    ASSERT_EQ(table_close(), 0);
    h = gdOpenStd("nums", 0, 0);
    ASSERT_NE(h, nullptr);
  }
  void TearDown() override {
    if (h != nullptr) gdClose(h);
    IndexTest::TearDown();
  }

  // Slot 2k+1 is keyed on field k alone, slot 2k+2 on field k + 0 (a number
  // the expression computes from the field).
  void index_every_field() {
    for (const testing::FieldDef &f : kFields) {
      ASSERT_EQ(gdIndexOn(h, f.name, f.name), 0) << f.name;
      ASSERT_EQ(
          gdIndexOn(h, (std::string(f.name) + "+0").c_str(), (std::string(f.name) + "P").c_str()),
          0)
          << f.name;
    }
  }

  // Appends record i + 1 holding case i in its field.
  void append_cases() {
    for (const Case &c : kCases) {
      ASSERT_EQ(gdAddNew(h), 0);
      const int32_t field = gdFieldRef(h, c.field);
      ASSERT_GE(field, 0);
      if (c.text != nullptr)
        ASSERT_EQ(gdSetFieldValueStr(h, field, c.text), 0) << c.text;
      else
        ASSERT_EQ(gdSetFieldValueDouble(h, field, c.value), 0) << c.value;
    }
  }

  // Each case's record is found by its value through both indexes of its field.
  void expect_found_by_value() {
    int recno = 0;
    for (const Case &c : kCases) {
      ++recno;
      SCOPED_TRACE(std::string(c.field) + " " + (c.text ? c.text : "(double)"));
      ASSERT_EQ(gdGoRecno(h, recno), 0);
      EXPECT_EQ(gdFieldValueDouble(h, gdFieldRef(h, c.field)), c.value);
      int slot = 1;
      while (std::strcmp(kFields[(slot - 1) / 2].name, c.field) != 0) slot += 2;
      for (int s : {slot, slot + 1}) {
        ASSERT_EQ(gdSetOrder(h, s), 0);
        EXPECT_EQ(gdSeekDouble(h, c.value), 1) << "slot " << s;
        EXPECT_EQ(gdRecno(h), recno) << "slot " << s;
      }
    }
    EXPECT_TRUE(log.errors().empty()) << log.errors()[0];
  }

  // The key bytes of each field's index: the doubles of its cases' values and
  // 0 for the records that leave the field blank.
  void expect_key_bytes() {
    gdClose(h);
    h = nullptr;
    for (const testing::FieldDef &f : kFields) {
      std::vector<double> wanted;
      for (const Case &c : kCases)
        wanted.push_back(std::strcmp(c.field, f.name) == 0 ? c.value : 0);
      std::sort(wanted.begin(), wanted.end());
      EXPECT_EQ(leaf_keys(std::string(f.name) + ".NDX"), wanted) << f.name;
    }
  }

  TableHandle *h = nullptr;
};

TEST_F(NumericKeyTest, ABuiltIndexKeysEachRecordByItsFieldsValue) {
  append_cases();
  index_every_field();
  expect_found_by_value();
  expect_key_bytes();
}

TEST_F(NumericKeyTest, AnIndexKeptUpToDateKeysEachRecordByItsFieldsValue) {
  index_every_field();
  append_cases();
  expect_found_by_value();
  // A rewrite of the field moves the key to the new value.
  ASSERT_EQ(gdGoRecno(h, 1), 0);
  ASSERT_EQ(gdSetFieldValueStr(h, gdFieldRef(h, "N92"), "42"), 0);
  ASSERT_EQ(gdSetOrder(h, 1), 0);
  EXPECT_EQ(gdSeekDouble(h, 42), 1);
  EXPECT_EQ(gdRecno(h), 1);
  EXPECT_EQ(gdSeekDouble(h, 1234567), 0);
  ASSERT_EQ(gdGoRecno(h, 1), 0);
  ASSERT_EQ(gdSetFieldValueStr(h, gdFieldRef(h, "N92"), "1234567"), 0);
  expect_key_bytes();
}

}  // namespace
}  // namespace tabula
