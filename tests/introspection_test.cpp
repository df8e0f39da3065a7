// The introspection calls and the last error, through the exports: tables and
// indexes written by other programs with headers this library would not
// write, slots whose index is closed, the last error's context lines against
// the message shown, and what leaves the last error alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/process_state.h"
#include "runtime/errors.h"
#include "support/ndx_builder.h"
#include "support/test_support.h"
#include "tabula32.h"

namespace tabula {
namespace {

using testing::NdxLayout;

class IntrospectionTest : public testing::EngineTest {};

struct RawField {
  std::string name_bytes;  // up to 11 bytes as stored, zeros included
  char type;
  int width, decimals;
};

// A table as another program writes it: the date bytes, the fields and the
// records given, a header of header_length bytes (the descriptors, the
// terminator, then zeros) and records of record_length bytes (the fields,
// then blanks), followed by the end-of-file byte.
std::vector<uint8_t> foreign_table(const uint8_t date[3], const std::vector<RawField> &fields,
                                   int header_length, int record_length,
                                   const std::vector<std::string> &records) {
  std::vector<uint8_t> b(static_cast<size_t>(header_length), 0);
  b[0] = 0x03;
  std::memcpy(&b[1], date, 3);
  testing::ndx_put32(b, 4, static_cast<int32_t>(records.size()));
  testing::ndx_put16(b, 8, header_length);
  testing::ndx_put16(b, 10, record_length);
  size_t at = 32;
  for (const RawField &f : fields) {
    std::memcpy(&b[at], f.name_bytes.data(), f.name_bytes.size());
    b[at + 11] = static_cast<uint8_t>(f.type);
    b[at + 16] = static_cast<uint8_t>(f.width);
    b[at + 17] = static_cast<uint8_t>(f.decimals);
    at += 32;
  }
  b[at] = 0x0D;
  for (const std::string &r : records) {
    std::string padded = r;
    padded.resize(static_cast<size_t>(record_length), ' ');
    b.insert(b.end(), padded.begin(), padded.end());
  }
  b.push_back(0x1A);
  return b;
}

TEST_F(IntrospectionTest, ForeignHeadersAreDescribedAsTheyAreStored) {
  // Lower-case names, one with bytes after its terminator; a date with month
  // 0; room after the field terminator; records padded past the fields.
  const uint8_t date[3] = {124, 0, 31};
  const std::vector<RawField> fields = {{"id", 'C', 6, 0},
                                        {std::string("val\0junk", 8), 'N', 8, 2},
                                        {"flag", 'L', 1, 0},
                                        {"when", 'D', 8, 0}};
  const int header_length = 32 + 4 * 32 + 1 + 263;
  const int record_length = 1 + 6 + 8 + 1 + 8 + 4;
  testing::write_file("odd.dbf",
                      foreign_table(date, fields, header_length, record_length,
                                    {" A1        1.50T20240131", " B2       -2.25F        "}));
  NdxLayout by_id;
  by_id.expression = "id" + std::string(254, ' ');  // all 256 bytes, no terminator
  by_id.key_length = 6;
  testing::write_empty_ndx("ODD_ID.NDX", by_id);
  std::vector<uint8_t> ndx = testing::read_file("ODD_ID.NDX");
  testing::ndx_put16(ndx, 22, 0x0001);  // another writer's unique flag
  testing::write_file("ODD_ID.NDX", ndx);
  NdxLayout by_val;
  by_val.expression = "val";
  by_val.key_length = 8;
  by_val.numeric = true;
  by_val.key_letter = 'F';
  testing::write_empty_ndx("ODD_VAL.NDX", by_val);

  TableHandle *h = gdOpenStd("odd.dbf", 0, 0);
  ASSERT_NE(h, nullptr) << (log.errors().empty() ? "" : log.errors()[0]);
  ASSERT_EQ(tabula_field_count(h), 4);
  const struct {
    const char *name;
    char type;
    int width, decimals;
  } expected[] = {{"id", 'C', 6, 0}, {"val", 'N', 8, 2}, {"flag", 'L', 1, 0}, {"when", 'D', 8, 0}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    TabulaFieldInfo f{};
    f.size = sizeof f;
    ASSERT_EQ(tabula_field_info(h, i, &f), 0);
    EXPECT_STREQ(f.name, expected[i].name);
    EXPECT_EQ(f.type, expected[i].type);
    EXPECT_EQ(f.width, expected[i].width);
    EXPECT_EQ(f.decimals, expected[i].decimals);
    // The reference reads the field's value.
    ASSERT_EQ(gdGoRecno(h, 1), 0);
    EXPECT_EQ(gdFieldWidth(h, f.ref), expected[i].width);
  }
  TabulaFieldInfo f{};
  f.size = sizeof f;
  ASSERT_EQ(tabula_field_info(h, 1, &f), 0);
  EXPECT_DOUBLE_EQ(gdFieldValueDouble(h, f.ref), 1.5);

  TabulaTableInfo t{};
  t.size = sizeof t;
  ASSERT_EQ(tabula_table_info(h, &t), 0);
  EXPECT_EQ(t.field_count, 4);
  EXPECT_EQ(t.record_count, 2);
  EXPECT_EQ(t.record_length, record_length);
  EXPECT_EQ(t.header_length, header_length);
  EXPECT_EQ(t.year, 2024);
  EXPECT_EQ(t.month, 0);
  EXPECT_EQ(t.day, 31);
  EXPECT_STREQ(t.file_name, "ODD.DBF");

  ASSERT_EQ(gdSetIndex(h, "odd_id"), 0);
  ASSERT_EQ(gdSetIndex(h, "odd_val"), 0);
  TabulaIndexInfo x{};
  x.size = sizeof x;
  ASSERT_EQ(tabula_index_info(h, 1, &x), 0);
  EXPECT_EQ(std::string(x.key_expression), by_id.expression);
  EXPECT_EQ(x.key_type, 'C');
  EXPECT_EQ(x.key_length, 6);
  EXPECT_EQ(x.unique, 1);
  EXPECT_STREQ(x.file_name, "ODD_ID.NDX");
  ASSERT_EQ(tabula_index_info(h, 2, &x), 0);
  EXPECT_STREQ(x.key_expression, "val");
  EXPECT_EQ(x.key_type, 'N');
  EXPECT_EQ(x.key_length, 8);
  EXPECT_EQ(x.unique, 0);
  EXPECT_TRUE(log.errors().empty());
  gdClose(h);
}

TEST_F(IntrospectionTest, ScanSlotsWhoseIndexIsClosedAreRefused) {
  // During a scan the slots after the first keep the numbers of closed
  // indexes, which another index may have been given.
  TableHandle *h = gdCreateStd("plots", 8, 10);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(gdAddNew(h), 0);
  ASSERT_EQ(gdIndexOn(h, "ID", "first"), 0);
  ASSERT_EQ(gdIndexOn(h, "TEXT", "second"), 0);
  ASSERT_EQ(gdStartScan(h), 0);
  TabulaIndexInfo x{};
  x.size = sizeof x;
  EXPECT_EQ(tabula_index_info(h, 1, &x), 0);
  EXPECT_STREQ(x.file_name, "FIRST.NDX");
  EXPECT_EQ(tabula_index_info(h, 2, &x), -1);
  ASSERT_EQ(gdEndScan(h), 0);
  ASSERT_EQ(tabula_index_info(h, 2, &x), 0);
  EXPECT_STREQ(x.file_name, "SECOND.NDX");
  EXPECT_STREQ(x.key_expression, "TEXT");
  gdClose(h);
}

// The context lines of the message text: the lines after the code's line and
// its message line.
std::vector<std::string> shown_context(const std::string &text, bool has_message) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  lines.erase(lines.begin(), lines.begin() + (has_message ? 2 : 1));
  return lines;
}

std::vector<std::string> recorded_context() {
  std::vector<std::string> lines;
  for (int i = 0; const char *line = tabula_last_error_context(i); ++i) lines.push_back(line);
  return lines;
}

TEST_F(IntrospectionTest, LastErrorHoldsTheLinesTheMessageShowed) {
  const std::string long_line(200, 'x');
  const std::string fits(256 - 14 - 13 - 3, 'y');  // "Opening File\n" is 13
  const struct {
    const char *what;
    int code;
    std::vector<const char *> context;
    std::vector<std::string> kept;
    const char *message;
  } cases[] = {
      {"no context", 240, {}, {}, "No Open Database"},
      {"two lines",
       120,
       {"A.DBF", "File Name Too Long"},
       {"A.DBF", "File Name Too Long"},
       "Opening File"},
      {"a line at the limit", 120, {fits.c_str()}, {fits}, "Opening File"},
      {"a line past the limit ends them",
       120,
       {"A.DBF", long_line.c_str(), long_line.c_str(), "B"},
       {"A.DBF", long_line},
       "Opening File"},
      {"a null ends them", 120, {"A", nullptr, "B"}, {"A"}, "Opening File"},
      {"a code with no message", 999, {"ctx"}, {"ctx"}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    switch (c.context.size()) {
      case 0:
        report_error(c.code);
        break;
      case 1:
        report_error(c.code, {c.context[0]});
        break;
      case 2:
        report_error(c.code, {c.context[0], c.context[1]});
        break;
      case 3:
        report_error(c.code, {c.context[0], c.context[1], c.context[2]});
        break;
      default:
        report_error(c.code, {c.context[0], c.context[1], c.context[2], c.context[3]});
    }
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_EQ(tabula_last_error(), c.code);
    EXPECT_STREQ(tabula_last_error_message(), c.message);
    EXPECT_EQ(recorded_context(), c.kept);
    EXPECT_EQ(recorded_context(), shown_context(log.errors()[0], c.message[0] != '\0'));
  }
}

TEST_F(IntrospectionTest, AFailedCallLeavesItsReportUntilTheNext) {
  TableHandle *h = gdCreateStd("plots", 8, 10);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(gdAddNew(h), 0);
  // A key expression that names no field: reported, the call fails.
  EXPECT_NE(gdIndexOn(h, "ID+NOSUCH", "bad"), 0);
  ASSERT_EQ(log.errors().size(), 1u);
  const int code = tabula_last_error();
  EXPECT_EQ(code, 300);  // "Building Index File"
  EXPECT_TRUE(log.only_error(code));
  const std::vector<std::string> context = recorded_context();
  EXPECT_FALSE(context.empty());
  EXPECT_EQ(context, shown_context(log.errors()[0], true));

  // Successes, including ones that move and write, leave it.
  EXPECT_EQ(gdGoTop(h), 0);
  EXPECT_EQ(gdSetFieldValueStr(h, gdFieldRef(h, "ID"), "P1"), 0);
  EXPECT_EQ(gdIndexOn(h, "ID", "good"), 0);
  EXPECT_EQ(tabula_last_error(), code);
  EXPECT_EQ(recorded_context(), context);
  gdClose(h);

  // The state reset forgets it, as engine start leaves it.
  process_state_reset();
  EXPECT_EQ(tabula_last_error(), 0);
  EXPECT_EQ(tabula_last_error_context(0), nullptr);
}

TEST_F(IntrospectionTest, ARefusedLockLeavesTheLastError) {
  TableHandle *h = gdCreateStd("plots", 8, 10);
  ASSERT_NE(h, nullptr);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(gdAddNew(h), 0);
  EXPECT_EQ(gdOpenStd("missing", 0, 0), nullptr);
  ASSERT_EQ(tabula_last_error(), 120);

  const testing::LockHolder holder("plots", 3);  // another process holds record 3
  ASSERT_TRUE(holder.locked());
  log.clear();
  log.question_answer = TABULA_ANSWER_NO;
  ASSERT_EQ(gdGoRecno(h, 3), 0);
  EXPECT_EQ(gdSetFieldValueStr(h, gdFieldRef(h, "ID"), "X"), -2);
  EXPECT_GE(log.questions_asked, 1);
  EXPECT_TRUE(log.errors().empty());
  EXPECT_EQ(tabula_last_error(), 120);
  EXPECT_STREQ(tabula_last_error_context(0), "MISSING.DBF");
  gdClose(h);
}

}  // namespace
}  // namespace tabula
