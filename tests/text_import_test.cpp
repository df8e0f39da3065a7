// Text import: the value reader, gdCreateFrom (structure files) and
// gdAppendFile (tab-separated data files), and a round trip of element rows.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/api.h"
#include "api/import.h"
#include "platform/platform.h"
#include "runtime/runtime.h"
#include "support/test_support.h"
#include "table/table.h"
#include "tabula32.h"

namespace tabula {
namespace {

using testing::EngineTest;
using testing::file_exists;
using testing::write_text_file;

// ---- read_value ---------------------------------------------------------------

struct Read {
  std::string value;
  // What ended the read: the separator, the character that was dropped, or EOF. Characters count
  // as 0 to 255, so byte 255 stays distinct from EOF, which is negative.
  int result;
};

// One input and the results of successive reads from it. `size` is the whole buffer with its
// closing zero, so size 10 leaves room for nine characters.
struct ReaderCase {
  const char *label;
  std::string input;
  int size;
  std::vector<Read> reads;  // in order; the last read must return EOF
};

const int kEof = EOF;

// GoogleTest finds this by argument type and shows the label in place of a dump of the case's
// bytes.
void PrintTo(const ReaderCase &c, std::ostream *os) { *os << c.label; }

// The reader needs just a stream, so this suite does without the engine fixture and its temporary
// directory.
class ReadValue : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReadValue, FollowsItsResultTable) {
  const ReaderCase &c = GetParam();
  std::FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // tmpfile opens in binary mode, so "\r\n" and byte 255 reach the reader exactly as the case
  // spells them.
  ASSERT_EQ(std::fwrite(c.input.data(), 1, c.input.size(), f), c.input.size());
  // A stream open for both directions must be repositioned between writing and reading.
  std::rewind(f);
  // The reads share one stream, so each starts where the one before stopped; a read that takes a
  // character too many or too few shows up in the next one.
  for (size_t i = 0; i < c.reads.size(); ++i) {
    SCOPED_TRACE("read " + std::to_string(i));
    // A guard byte after the buffer catches a write past `size`.
    std::vector<char> buffer(static_cast<size_t>(c.size) + 1, '#');
    int got = read_value(buffer.data(), c.size, f);
    EXPECT_EQ(got, c.reads[i].result);
    // The string is built up to the first zero, so this also depends on read_value ending its text
    // inside the buffer.
    EXPECT_EQ(std::string(buffer.data()), c.reads[i].value);
    EXPECT_EQ(buffer[static_cast<size_t>(c.size)], '#');
  }
  std::fclose(f);
}

// The end of the file after at least one character counts as a line feed, so EOF as a result means
// that nothing was left to read. "AB" therefore gives AB with '\n' and then an empty read with
// EOF, while "AB\t" gives AB with the tab and then the same empty EOF read.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadValue,
    ::testing::Values(
        ReaderCase{"LineFeed", "AB\n", 10, {{"AB", '\n'}, {"", kEof}}},
        ReaderCase{"Tab", "AB\tCD\n", 10, {{"AB", '\t'}, {"CD", '\n'}, {"", kEof}}},
        ReaderCase{"EndAfterCharacters", "AB", 10, {{"AB", '\n'}, {"", kEof}}},
        ReaderCase{"EndAfterTab", "AB\t", 10, {{"AB", '\t'}, {"", kEof}}},
        ReaderCase{"EmptyFile", "", 10, {{"", kEof}, {"", kEof}}},
        ReaderCase{"EmptyValues", "\n\t\n", 10, {{"", '\n'}, {"", '\t'}, {"", '\n'}, {"", kEof}}},
        // size 4 holds three characters; the fourth is dropped and returned.
        ReaderCase{"FullBufferDropsOne", "ABCDEFG\n", 4, {{"ABC", 'D'}, {"EFG", '\n'}, {"", kEof}}},
        ReaderCase{"ExactlyFullThenLineFeed", "ABC\n", 4, {{"ABC", '\n'}, {"", kEof}}},
        ReaderCase{"ExactlyFullThenTab", "ABC\tD", 4, {{"ABC", '\t'}, {"D", '\n'}, {"", kEof}}},
        ReaderCase{"ExactlyFullThenEnd", "ABC", 4, {{"ABC", '\n'}, {"", kEof}}},
        ReaderCase{
            "SizeOneKeepsNothing", "AB\n", 1, {{"", 'A'}, {"", 'B'}, {"", '\n'}, {"", kEof}}},
        // Byte 255 is a character, never the end of the file.
        ReaderCase{"Byte255InValue",
                   "A\xFF"
                   "B\n",
                   10,
                   {{"A\xFF"
                     "B",
                     '\n'},
                    {"", kEof}}},
        ReaderCase{"Byte255Alone", "\xFF", 10, {{"\xFF", '\n'}, {"", kEof}}},
        ReaderCase{"Byte255Dropped",
                   "ABC\xFF"
                   "D\n",
                   4,
                   {{"ABC", 255}, {"D", '\n'}, {"", kEof}}},
        // "\r\n" is read as a line feed; every other "\r" is kept.
        ReaderCase{"WindowsLineEnds", "AB\r\nCD\r\n", 10, {{"AB", '\n'}, {"CD", '\n'}, {"", kEof}}},
        ReaderCase{"WindowsEmptyLine", "\r\n", 10, {{"", '\n'}, {"", kEof}}},
        ReaderCase{"CarriageReturnKeptElsewhere",
                   "A\rB\r\tC\r",
                   10,
                   {{"A\rB\r", '\t'}, {"C\r", '\n'}, {"", kEof}}},
        ReaderCase{"DoubleCarriageReturn", "A\r\r\n", 10, {{"A\r", '\n'}, {"", kEof}}},
        ReaderCase{
            "WindowsLineEndOnFullBuffer", "ABC\r\nD", 4, {{"ABC", '\n'}, {"D", '\n'}, {"", kEof}}},
        ReaderCase{
            "LoneCarriageReturnDropped", "ABC\rD\n", 4, {{"ABC", '\r'}, {"D", '\n'}, {"", kEof}}}),
    [](const ::testing::TestParamInfo<ReaderCase> &info) { return info.param.label; });

// ---- Helpers ----------------------------------------------------------------------

struct Column {
  // The name as the table stores it: the cases expect upper case and at most 10 characters.
  std::string name;
  char type;
  int width;
  int decimals;
};

// Opens `table` in the engine and returns its fields, then closes it.
std::vector<Column> columns_of(const char *table) {
  std::vector<Column> out;
  // An empty list stands for a table that did not open as well as for one without fields; the
  // caller has to tell them apart by other means, such as the file itself.
  if (table_open(table) < 0) return out;
  // Field positions count from 1, and so do the record numbers in records_of.
  for (int i = 1; i <= field_count(); ++i) {
    const FieldDesc *d = field_desc(field_ref_by_position(i));
    out.push_back({d->field_name, d->field_type, d->width, d->decimals});
  }
  table_close();
  return out;
}

// Every record of `table`, each field's whole width with trailing blanks cut.
std::vector<std::vector<std::string>> records_of(const char *table) {
  std::vector<std::vector<std::string>> out;
  if (table_open(table) < 0) return out;
  const int count = record_count();
  for (int r = 1; r <= count; ++r) {
    record_go(r);
    std::vector<std::string> row;
    for (int i = 1; i <= field_count(); ++i) {
      int32_t ref = field_ref_by_position(i);
      // The length comes from the field width, because a field's bytes are followed directly by
      // the next field and not by a zero.
      std::string v(field_pointer(ref), static_cast<size_t>(field_width(ref)));
      // For an all-blank field find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
      // text is erased. Leading blanks stay.
      v.erase(v.find_last_not_of(' ') + 1);
      row.push_back(v);
    }
    out.push_back(row);
  }
  table_close();
  return out;
}

// EXPECT_EQ on vectors of columns needs this comparison, and the PrintTo below makes a difference
// readable.
bool operator==(const Column &a, const Column &b) {
  return a.name == b.name && a.type == b.type && a.width == b.width && a.decimals == b.decimals;
}
void PrintTo(const Column &c, std::ostream *os) {
  *os << c.name << " " << c.type << " " << c.width << "." << c.decimals;
}

// The import's own messages seen, in order.
std::vector<std::string> notices(const testing::MessageLog &log) {
  std::vector<std::string> out;
  // Engine errors are left out here; a test checks those through errors() or only_error, so the
  // two sources of messages stay separate.
  for (const auto &m : log.messages)
    if (m.kind == TABULA_MESSAGE_NOTICE) out.push_back(m.caption + ": " + m.text);
  return out;
}

// ---- gdCreateFrom -------------------------------------------------------------------

struct StructureCase {
  const char *label;
  std::string structure;
  std::vector<Column> columns;
  // The sum of the widths plus one byte for the deletion mark: 1 + 30 + 8 = 39 for NAME and QTY,
  // and 1 for a table without fields.
  int record_length;
};

void PrintTo(const StructureCase &c, std::ostream *os) { *os << c.label; }

// EngineTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class CreateFrom : public EngineTest, public ::testing::WithParamInterface<StructureCase> {};

TEST_P(CreateFrom, CreatesTheDescribedTable) {
  const StructureCase &c = GetParam();
  write_text_file("items.str", c.structure);
  remembered_area = 3;
  gdCreateFrom("items", "items.str");
  EXPECT_EQ(remembered_area, -1);
  EXPECT_TRUE(log.messages.empty());
  EXPECT_EQ(workspace.first_area, -1) << "the new table is closed again";
  EXPECT_EQ(columns_of("items"), c.columns);
  // The engine was asked for "items" but the file on disk has an upper-case name and extension,
  // which matters where file names are case-sensitive.
  auto file = testing::read_file("ITEMS.DBF");
  // The record length is the 16-bit number in bytes 10 and 11 of the header, so 12 bytes must be
  // there before it is read.
  ASSERT_GE(file.size(), 12u);
  EXPECT_EQ(get_u16(&file[10]), c.record_length);
}

// Shared by the cases that describe the same table with different separators, which must not
// change the result.
const std::vector<Column> kNameQty = {{"NAME", 'C', 30, 0}, {"QTY", 'N', 8, 2}};

// The values form one flat sequence: the field count, then name, type, width and decimals for each
// field. Tabs and line ends separate them equally, and the last value needs no separator.
// EndsEarly promises three fields but stops inside the second, so its length is 1 + 30 + 1 + 1 =
// 33.
INSTANTIATE_TEST_SUITE_P(
    Files, CreateFrom,
    ::testing::Values(
        StructureCase{"LineFeeds", "2\nNAME\nC\n30\n0\nQTY\nN\n8\n2\n", kNameQty, 39},
        StructureCase{"Tabs", "2\tNAME\tC\t30\t0\tQTY\tN\t8\t2", kNameQty, 39},
        StructureCase{"WindowsLineEnds", "2\r\nNAME\r\nC\r\n30\r\n0\r\nQTY\r\nN\r\n8\r\n2\r\n",
                      kNameQty, 39},
        // Names keep their first 10 characters, types their first character.
        StructureCase{"LongNameAndTypeWord",
                      "2\nABCDEFGHIJKLMNOP\nCharacter\n5\n0\namount\nnumeric\n12\n3\n",
                      {{"ABCDEFGHIJ", 'C', 5, 0}, {"AMOUNT", 'N', 12, 3}},
                      18},
        // A file that ends early: the missing values read as empty, so the
        // missing fields have empty names and become "C" fields of width 1.
        StructureCase{"EndsEarly",
                      "3\nNAME\nC\n30\n0\nQTY",
                      {{"NAME", 'C', 30, 0}, {"QTY", 'C', 1, 0}, {"", 'C', 1, 0}},
                      33},
        StructureCase{"CountZero", "0\n", {}, 1}, StructureCase{"EmptyFile", "", {}, 1},
        // A width in 16 bits: 65,566 is 30.
        StructureCase{"WidthIn16Bits", "1\nNAME\nC\n65566\n0\n", {{"NAME", 'C', 30, 0}}, 31}),
    [](const ::testing::TestParamInfo<StructureCase> &info) { return info.param.label; });

using CreateFromFailures = EngineTest;

TEST_F(CreateFromFailures, AMissingStructureFileIsShownAndNothingIsCreated) {
  gdCreateFrom("items", "nothing.str");
  // The import reports this by itself as a notice; the engine's error log stays empty.
  EXPECT_EQ(notices(log), std::vector<std::string>{"Error: Error opening structure file"});
  EXPECT_TRUE(log.errors().empty());
  EXPECT_FALSE(file_exists("ITEMS.DBF"));
}

// The count is refused although a complete field description follows it, and the engine adds no
// error of its own.
TEST_F(CreateFromFailures, ANegativeCountIsRefusedWithoutATable) {
  write_text_file("items.str", "-2\nNAME\nC\n30\n0\n");
  gdCreateFrom("items", "items.str");
  EXPECT_EQ(notices(log), std::vector<std::string>{"Error: Error creating DBF file"});
  EXPECT_TRUE(log.errors().empty());
  EXPECT_FALSE(file_exists("ITEMS.DBF"));
}

TEST_F(CreateFromFailures, TooManyFieldsIsRefusedAsTheEngineRefusesIt) {
  // The count fits a signed 32-bit integer, so this is not the negative case: here the engine
  // reports error 100 and the import's notice comes as well.
  write_text_file("items.str", "2000000000\n");
  gdCreateFrom("items", "items.str");
  EXPECT_TRUE(log.only_error(100));
  EXPECT_NE(log.errors()[0].find("Too Many Fields"), std::string::npos);
  EXPECT_EQ(notices(log), std::vector<std::string>{"Error: Error creating DBF file"});
  EXPECT_FALSE(file_exists("ITEMS.DBF"));
}

TEST_F(CreateFromFailures, ATableThatCannotBeCreatedIsShownAfterTheEngineMessage) {
  write_text_file("items.str", "1\nNAME\nC\n30\n0\n");
  gdCreateFrom("no_such_dir/items", "items.str");
  // The exact count comes first because the checks below index into the list: the engine's error
  // is entry 0 and the import's notice entry 1.
  ASSERT_EQ(log.messages.size(), 2u);
  EXPECT_TRUE(log.only_error(100));
  EXPECT_EQ(log.messages[1].kind, TABULA_MESSAGE_NOTICE);
  EXPECT_EQ(log.messages[1].caption, "Error");
  EXPECT_EQ(log.messages[1].text, "Error creating DBF file");
  EXPECT_EQ(workspace.first_area, -1);
}

TEST_F(CreateFromFailures, ReplacesAnExistingTable) {
  write_text_file("items.str", "1\nNAME\nC\n30\n0\n");
  gdCreateFrom("items", "items.str");
  write_text_file("items.dat", "A\nB\n");
  // The old table gets two records first, so the end of the test shows that replacing it drops the
  // data as well as the fields.
  ASSERT_EQ(gdAppendFile("items", "items.dat"), 0);
  ASSERT_EQ(records_of("items").size(), 2u);
  write_text_file("items.str", "1\nCODE\nN\n6\n0\n");
  gdCreateFrom("items", "items.str");
  EXPECT_EQ(columns_of("items"), (std::vector<Column>{{"CODE", 'N', 6, 0}}));
  EXPECT_TRUE(records_of("items").empty());
}

// ---- gdAppendFile -------------------------------------------------------------------

// The table every data case appends to: ONE C 300, TWO C 60, NUM N 5.
class AppendFile : public EngineTest {
 protected:
  // The base set-up has to run first: it enters the temporary directory in which these relative
  // names are created and connects the log that is checked below.
  void SetUp() override {
    EngineTest::SetUp();
    write_text_file("items.str", "3\nONE\nC\n300\n0\nTWO\nC\n60\n0\nNUM\nN\n5\n0\n");
    gdCreateFrom("items", "items.str");
    // The tests of this fixture count messages, so creating the table must not have left one
    // behind.
    ASSERT_TRUE(log.messages.empty());
  }
};

struct DataCase {
  const char *label;
  std::string data;
  // One row per record with a text for each of the three fields; a field that got no value is
  // expected as an empty text.
  std::vector<std::vector<std::string>> records;
};

void PrintTo(const DataCase &c, std::ostream *os) { *os << c.label; }

// Each case runs AppendFile's set-up again, so it starts with an empty items table.
class AppendData : public AppendFile, public ::testing::WithParamInterface<DataCase> {};

TEST_P(AppendData, OneRecordPerLineOneValuePerField) {
  const DataCase &c = GetParam();
  write_text_file("items.dat", c.data);
  EXPECT_EQ(gdAppendFile("items", "items.dat"), 0);
  EXPECT_TRUE(log.messages.empty());
  // -1 means that no area is open: the import has closed its table, and records_of can open it
  // afresh.
  EXPECT_EQ(workspace.first_area, -1);
  EXPECT_EQ(records_of("items"), c.records);
}

// The letters run through the alphabet, so a shifted cut shows. Index 299 is an N (299 % 26 = 13),
// which is the dropped character, and the rest starts at index 300 with an O.
const std::string k350 = [] {
  std::string s;
  for (int i = 0; i < 350; ++i) s += static_cast<char>('A' + i % 26);
  return s;
}();

// A tab moves on to the next field and a line end to the next record. In "A\n\tB\n" the second
// line starts with a tab, so its first value is empty and B lands in TWO. Values beyond the third
// field are dropped up to the line end and do not spill into the next record.
INSTANTIATE_TEST_SUITE_P(
    Files, AppendData,
    ::testing::Values(
        DataCase{"TwoLines", "A\tB\nC\tD\n", {{"A", "B", ""}, {"C", "D", ""}}},
        DataCase{"LastLineWithoutLineFeed", "A\tB\nC\tD", {{"A", "B", ""}, {"C", "D", ""}}},
        DataCase{"MoreValuesThanFields", "A\tB\t7\tX\tY\n", {{"A", "B", "7"}}},
        DataCase{"FewerValuesThanFields", "A\n\tB\n", {{"A", "", ""}, {"", "B", ""}}},
        DataCase{"EmptyLineAppendsABlankRecord",
                 "A\n\nC\n",
                 {{"A", "", ""}, {"", "", ""}, {"C", "", ""}}},
        // Values are stored as text exactly as read: a number stays left-aligned.
        DataCase{"NumbersStayAsWritten",
                 "x\ty\t12\nx\ty\t   34\n",
                 {{"x", "y", "12"}, {"x", "y", "   34"}}},
        DataCase{"Byte255",
                 "A\xFF"
                 "Z\tB\nC\n",
                 {{"A\xFF"
                   "Z",
                   "B", ""},
                  {"C", "", ""}}},
        DataCase{"WindowsLineEnds",
                 "A\tB\r\nC\tD\r\n\r\n",
                 {{"A", "B", ""}, {"C", "D", ""}, {"", "", ""}}},
        DataCase{"CarriageReturnInsideKept", "A\r\tB\r\n", {{"A\r", "B", ""}}},
        // 299 characters fill the field, the 300th is dropped, the other 50
        // become the next field's value, and the value after the tab the third.
        DataCase{
            "ValueOf350Characters", k350 + "\t9\n", {{k350.substr(0, 299), k350.substr(300), "9"}}},
        DataCase{"EmptyFile", "", {}}),
    [](const ::testing::TestParamInfo<DataCase> &info) { return info.param.label; });

TEST_F(AppendFile, AppendsAfterTheRecordsAlreadyThere) {
  // Each import reads a new data file, so A can be in the final list just because the second call
  // kept the first call's record.
  write_text_file("items.dat", "A\n");
  ASSERT_EQ(gdAppendFile("items", "items.dat"), 0);
  write_text_file("items.dat", "B\nC\n");
  ASSERT_EQ(gdAppendFile("items", "items.dat"), 0);
  EXPECT_EQ(records_of("items"),
            (std::vector<std::vector<std::string>>{{"A", "", ""}, {"B", "", ""}, {"C", "", ""}}));
}

TEST_F(AppendFile, AMissingTableIsShownAfterTheEngineMessage) {
  write_text_file("items.dat", "A\n");
  // The result here is what the message handler returned for the notice; capture_messages answers
  // TABULA_ANSWER_OK to everything that is not a question.
  int r = gdAppendFile("nosuch", "items.dat");
  EXPECT_EQ(r, TABULA_ANSWER_OK) << "the box's answer";
  ASSERT_EQ(log.messages.size(), 2u);
  EXPECT_TRUE(log.only_error(120));
  EXPECT_NE(log.messages[0].text.find("Opening File"), std::string::npos);
  EXPECT_EQ(log.messages[1].kind, TABULA_MESSAGE_NOTICE);
  EXPECT_EQ(log.messages[1].caption, "Error");
  EXPECT_EQ(log.messages[1].text, "Error opening DBF file");
}

// A data file that cannot be opened is not an empty one: the host is told.
TEST_F(AppendFile, AMissingDataFileIsReportedAndFails) {
  // Unlike a missing table, this gives -1 and a single engine error without a notice. The checks
  // below also show that the table is closed again and has gained no record.
  EXPECT_EQ(gdAppendFile("items", "nothing.dat"), -1);
  ASSERT_TRUE(log.only_error(120));
  EXPECT_NE(log.errors()[0].find("Opening File\nnothing.dat"), std::string::npos)
      << log.errors()[0];
  EXPECT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(workspace.first_area, -1);
  EXPECT_TRUE(records_of("items").empty());
}

TEST_F(AppendFile, ImposesTheOpenSettings) {
  // Both settings get other values first, so the 2 and the 1 below must come from the import. They
  // stay in force after the call.
  set_read_lock_mode(1);
  set_lock_retry(0);
  write_text_file("items.dat", "A\n");
  ASSERT_EQ(gdAppendFile("items", "items.dat"), 0);
  EXPECT_EQ(workspace.read_lock_mode, 2);
  EXPECT_EQ(workspace.lock_retry, 1);
}

// When the record of a line cannot be appended (another process holds the
// record count lock and the user answers No), the values of that line are
// dropped: storing them would overwrite the record that is current instead.
TEST_F(AppendFile, ALineWhoseRecordCannotBeAppendedLeavesOtherRecordsAlone) {
  write_text_file("items.dat", "KEEP\n");
  ASSERT_EQ(gdAppendFile("items", "items.dat"), 0);
  const PlatformOps &ops = platform_ops();
  // A second handle from the platform layer plays the other process: it holds the byte at
  // kLockBase while the import tries to append.
  int other = ops.open("ITEMS.DBF", kOpenReadWrite);
  ASSERT_GE(other, 0);
  ASSERT_EQ(ops.lock(other, kLockBase, 1), 0);

  write_text_file("items.dat", "NEW\tLINE\n");
  log.question_answer = TABULA_ANSWER_NO;
  gdAppendFile("items", "items.dat");
  // At least one question shows that the append really met the lock; without this the record check
  // could pass for another reason.
  EXPECT_GE(log.questions_asked, 1);
  // The lock and the extra handle go before records_of opens the same file, so they cannot affect
  // what it reads.
  ops.unlock(other, kLockBase, 1);
  ops.close(other);
  EXPECT_EQ(records_of("items"), (std::vector<std::vector<std::string>>{{"KEEP", "", ""}}));
}

// The import calls open and close tables outside any handle: the next call on
// a handle must select its own table again.
TEST_F(AppendFile, TheNextHandleCallSelectsItsOwnTable) {
  TableHandle *a = gdCreateStd("alpha", 8, 0);
  TableHandle *b = gdCreateStd("beta", 8, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Two records in beta and one in alpha let the count itself tell which table answered: a call on
  // alpha that used beta's area would return 2.
  ASSERT_EQ(gdAddNew(b), 0);
  ASSERT_EQ(gdAddNew(b), 0);
  ASSERT_EQ(gdAddNew(a), 0);  // alpha is remembered as selected
  write_text_file("items.dat", "A\n");
  ASSERT_EQ(gdAppendFile("items", "items.dat"), 0);
  // Closing the import's table left beta (opened last) selected.
  EXPECT_EQ(gdReccount(a), 1);  // alpha is remembered again
  // The count just above made alpha the remembered table again, so this repeats the check for the
  // other import call from the same starting point.
  gdCreateFrom("items", "items.str");
  EXPECT_EQ(gdReccount(a), 1);
  EXPECT_EQ(gdReccount(b), 2);
  gdClose(a);
  gdClose(b);
}

// ---- Round trip ---------------------------------------------------------------------

// A structure file of the plane element layout with TEXT and EXTLINK, a data
// file of a few thousand rows (mixed line ends), imported and read back through
// the exports field by field.
TEST_F(EngineTest, ElementRowsSurviveARoundTrip) {
  // The layout drives the whole test: the structure file, the generated values and the comparison
  // all loop over this one table, so they cannot disagree about order or width.
  struct FieldRow {
    const char *name;
    char type;
    int width;
    int decimals;
  };
  const FieldRow fields[] = {
      {"SECTION", 'C', 1, 0},  {"ID", 'C', 10, 0},   {"DESCR", 'C', 20, 0}, {"ECOLOR", 'N', 4, 0},
      {"LAYER", 'C', 10, 0},   {"ELINE", 'N', 4, 0}, {"VX1", 'N', 17, 5},   {"VY1", 'N', 17, 5},
      {"VX2", 'N', 17, 5},     {"VY2", 'N', 17, 5},  {"RAD", 'N', 17, 5},   {"TEXT", 'C', 40, 0},
      {"EXTLINK", 'N', 10, 0},
  };
  const int n = static_cast<int>(std::size(fields));
  // The field count is the first value of a structure file; the loop then adds four lines for each
  // field.
  std::string structure = std::to_string(n) + "\n";
  for (const FieldRow &f : fields)
    structure += std::string(f.name) + "\n" + f.type + "\n" + std::to_string(f.width) + "\n" +
                 std::to_string(f.decimals) + "\n";
  write_text_file("elements.str", structure);

  const int rows = 3000;
  std::vector<std::vector<std::string>> input;
  std::string data;
  // A fixed seed gives the same rows in each run, so a reported record and field can be found
  // again.
  uint32_t seed = 12345;
  // Unsigned arithmetic wraps at 32 bits by definition, which this generator relies on. Its low
  // bits repeat after short periods, so the callers shift them away.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int r = 0; r < rows; ++r) {
    std::vector<std::string> row;
    for (const FieldRow &f : fields) {
      char text[64];
      uint32_t v = next() >> 8;
      if (f.type == 'N' && f.decimals > 0) {
        // Gives -15625 to just under 15625 in steps of 1/64. The longest text, "-15625.00000", has
        // 12 characters and fits the width of 17.
        double d = (static_cast<double>(v % 2000000) - 1000000.0) / 64.0;
        std::snprintf(text, sizeof text, "%*.*f", f.width, f.decimals, d);
      } else if (std::strcmp(f.name, "EXTLINK") == 0) {
        // Left-aligned, as a host may write it: stored as read, and the last
        // value of the line, so a "\r" of a Windows line end would show.
        std::snprintf(text, sizeof text, "%u", v % 100000);
      } else if (f.type == 'N') {
        // At most three digits in a width of four, so there is at least one leading blank, and
        // that blank has to survive the import.
        std::snprintf(text, sizeof text, "%*u", f.width, v % 1000);
      } else if (std::strcmp(f.name, "SECTION") == 0) {
        std::snprintf(text, sizeof text, "%c", 'A' + v % 5);
      } else if (std::strcmp(f.name, "ID") == 0) {
        std::snprintf(text, sizeof text, "%010d", r + 1);
      } else {
        // The length runs from 0 to the full width, so empty values and completely filled fields
        // both occur. The widest text field has 40 characters, which leaves room in `text` for the
        // closing zero.
        int len = static_cast<int>(v % static_cast<uint32_t>(f.width + 1));
        for (int k = 0; k < len; ++k) text[k] = static_cast<char>('a' + (next() >> 16) % 26);
        text[len] = '\0';
        // For three or more characters len / 2 is neither the first nor the last position (3 gives
        // index 1), so cutting trailing blanks cannot remove this one.
        if (len > 2) text[len / 2] = ' ';  // inner blanks are data too
      }
      row.push_back(text);
    }
    // A tab goes between values but not after the last, so EXTLINK is directly followed by the
    // line end.
    for (int i = 0; i < n; ++i) data += row[static_cast<size_t>(i)] + (i + 1 < n ? "\t" : "");
    // Odd rows end in "\r\n" and even rows in "\n", so both kinds meet in one file.
    data += r % 2 ? "\r\n" : "\n";
    input.push_back(row);
  }
  write_text_file("elements.txt", data);

  gdCreateFrom("elements", "elements.str");
  ASSERT_EQ(gdAppendFile("elements", "elements.txt"), 0);
  ASSERT_TRUE(log.messages.empty());

  // The structure file gave the very layout gdCreate makes.
  ASSERT_EQ(gdCreate("reference", 0, 40, 1), 1);
  auto made = testing::read_file("ELEMENTS.DBF");
  auto reference = testing::read_file("REFERENCE.DBF");
  // A 32-byte header, 32 bytes for each field and one closing byte: 32 * 13 + 33 = 449 bytes have
  // to exist before they are compared.
  ASSERT_GE(made.size(), static_cast<size_t>(32 * n + 33));
  // The first 8 bytes are skipped because they hold the date and the record count, and the
  // reference table has none of the 3000 rows.
  EXPECT_TRUE(std::equal(reference.begin() + 8, reference.begin() + 32 * n + 33, made.begin() + 8));

  TableHandle *h = gdOpenStd("elements", 0, 0);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(gdReccount(h), rows);
  std::vector<int32_t> refs;
  // The references are looked up once by name and then used for every record, so this also relies
  // on their staying valid as the current record moves.
  for (const FieldRow &f : fields) refs.push_back(gdFieldRef(h, f.name));
  int mismatches = 0;
  // The limit is tested between records, so the output stays short when everything is wrong,
  // though the record in progress is still finished.
  for (int r = 0; r < rows && mismatches < 5; ++r) {
    // Bookmarks are record numbers and count from 1, while `input` counts from 0.
    ASSERT_EQ(gdSetBookmark(h, r + 1), 0);
    for (int i = 0; i < n; ++i) {
      const std::string &want = input[static_cast<size_t>(r)][static_cast<size_t>(i)];
      // Only trailing blanks are cut, as the trimmed export does; an empty value gives npos + 1 =
      // 0 and stays empty.
      std::string trimmed = want.substr(0, want.find_last_not_of(' ') + 1);
      const char *got = gdFieldValueStrTrimmed(h, refs[static_cast<size_t>(i)]);
      ASSERT_NE(got, nullptr);
      if (trimmed != got) {
        ++mismatches;
        ADD_FAILURE() << "record " << r + 1 << " field " << fields[i].name << ": \"" << got
                      << "\" instead of \"" << trimmed << "\"";
      }
      if (fields[i].type == 'N') {
        // The expected number is read from the written text and not from the generated double,
        // because five decimals round a step of 1/64 (0.015625).
        EXPECT_DOUBLE_EQ(gdFieldValueDouble(h, refs[static_cast<size_t>(i)]),
                         std::strtod(want.c_str(), nullptr));
      }
    }
  }
  gdClose(h);
}

}  // namespace
}  // namespace tabula
