// Memo texts through tabula_memo_read and tabula_memo_write: texts appended to
// the ".DBT" file in 512-byte blocks behind two 0x1A bytes, the field naming the
// first block; memo files of other writers and hostile ones read within the
// file; the next-block number taken under the count byte, so that processes
// writing at once never share blocks.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"
#include "table/table.h"
#include "tabula32.h"

#if TABULA_TESTS_POSIX
#include "support/peer_process.h"
#endif

namespace tabula {
namespace {

using testing::EngineTest;
using testing::field_row;
using testing::read_file;
using testing::write_file;

constexpr size_t kBlock = 512;

class MemoTextsTest : public EngineTest {
 protected:
  // NOTES.DBF (NAME C 8, BODY M 10) with `records` blank records, and its
  // 24-byte memo file; opened through the exports.
  void SetUp() override {
    EngineTest::SetUp();
    const FieldDesc rows[] = {field_row("NAME", 'C', 8), field_row("BODY", 'M', 10)};
    ASSERT_GE(table_create("notes", 2, rows, 0), 0);
    ASSERT_EQ(table_close(), 0);
    open();
  }
  void TearDown() override {
    if (h != nullptr) gdClose(h);
    EngineTest::TearDown();
  }
  void open() {
    h = gdOpenStd("notes", 0, 0);
    ASSERT_NE(h, nullptr);
    body = gdFieldRef(h, "BODY");
    name = gdFieldRef(h, "NAME");
  }
  void reopen() {
    gdClose(h);
    h = nullptr;
    open();
  }
  // The current record's memo text, read after asking for its length; its
  // length when that and the copy disagree.
  std::string text() {
    const int32_t n = tabula_memo_read(h, body, nullptr, 0);
    if (n < 0) return "<error " + std::to_string(n) + ">";
    std::string out(static_cast<size_t>(n) + 1, '?');
    const int32_t again = tabula_memo_read(h, body, out.data(), n + 1);
    if (again != n || out[static_cast<size_t>(n)] != '\0') return "<disagrees>";
    out.resize(static_cast<size_t>(n));
    return out;
  }
  std::string field_text() { return gdFieldValueStr(h, body); }
  static uint32_t next_block() {
    const std::vector<uint8_t> m = read_file("NOTES.DBT");
    return m.size() < 4 ? 0 : m[0] | m[1] << 8 | m[2] << 16 | static_cast<uint32_t>(m[3]) << 24;
  }
  // A memo file of the given bytes beside the table (closed meanwhile), and
  // the first record's field set to `field`.
  void with_memo_file(const std::vector<uint8_t> &bytes, const char *field) {
    gdClose(h);
    h = nullptr;
    write_file("NOTES.DBT", bytes);
    open();
    ASSERT_EQ(gdAddNew(h), 0);
    ASSERT_EQ(gdSetFieldValueStr(h, body, field), 0);
  }

  TableHandle *h = nullptr;
  int32_t body = -1, name = -1;
};

// A header block with next block `next`, then `blocks` blocks of the byte 'x'.
std::vector<uint8_t> memo_file(uint32_t next, size_t blocks) {
  std::vector<uint8_t> m(kBlock * (1 + blocks), 'x');
  std::fill(m.begin(), m.begin() + static_cast<long>(kBlock), 0);
  m[0] = static_cast<uint8_t>(next);
  return m;
}

TEST_F(MemoTextsTest, TextsAreAppendedAsBlocksAndReadBackWhole) {
  // Lengths around the block boundaries: 510 bytes and its marker fill one
  // block exactly; at 511 the marker's two bytes lie in two blocks.
  struct Case {
    size_t length;
    uint32_t first_block;
  };
  const Case cases[] = {{5, 1}, {510, 2}, {511, 3}, {512, 5}, {1200, 7}, {32767, 10}, {0, 75}};
  for (const Case &c : cases) {
    std::string t(c.length, ' ');
    for (size_t i = 0; i < c.length; ++i) t[i] = static_cast<char>("ab\r\n\0\xe9z"[i % 7]);
    ASSERT_EQ(gdAddNew(h), 0);
    ASSERT_EQ(tabula_memo_write(h, body, t.data(), static_cast<int32_t>(t.size())), 0) << c.length;
    std::string digits = std::to_string(c.first_block);
    EXPECT_EQ(field_text(), std::string(10 - digits.size(), ' ') + digits) << c.length;
    EXPECT_EQ(text(), t) << c.length;
    // On disk: the text at its block, then the two end-marker bytes.
    const std::vector<uint8_t> m = read_file("NOTES.DBT");
    const size_t at = c.first_block * kBlock;
    ASSERT_GE(m.size(), at + c.length + 2);
    EXPECT_EQ(std::string(m.begin() + static_cast<long>(at),
                          m.begin() + static_cast<long>(at + c.length)),
              t);
    EXPECT_EQ(m[at + c.length], 0x1A);
    EXPECT_EQ(m[at + c.length + 1], 0x1A);
    EXPECT_EQ(next_block(), c.first_block + (c.length + 2 + kBlock - 1) / kBlock) << c.length;
  }
  EXPECT_TRUE(log.errors().empty());

  // After a reopen every record still reads its own text; a zero-terminated
  // text (length -1) and a cut copy with the whole length returned.
  reopen();
  ASSERT_EQ(gdGoRecno(h, 2), 0);
  EXPECT_EQ(text().size(), 510u);
  ASSERT_EQ(gdGoRecno(h, 1), 0);
  EXPECT_EQ(text(), std::string("ab\r\n\0", 5));  // a zero byte is text too
  ASSERT_EQ(tabula_memo_write(h, body, "replaced", -1), 0);
  EXPECT_EQ(text(), "replaced");
  char small[4] = {'?', '?', '?', '?'};
  EXPECT_EQ(tabula_memo_read(h, body, small, 4), 8);
  EXPECT_EQ(std::string(small), "rep");
  EXPECT_EQ(gdFieldValueStrTrimmed(h, name), std::string(""));
  reopen();
  ASSERT_EQ(gdGoRecno(h, 1), 0);
  EXPECT_EQ(text(), "replaced");
  ASSERT_EQ(gdGoRecno(h, 3), 0);
  EXPECT_EQ(text().size(), 511u);
  EXPECT_TRUE(log.errors().empty());
}

TEST_F(MemoTextsTest, MemoFilesOfOtherWritersAndDamagedOnesAreReadWithinTheFile) {
  struct Case {
    const char *what;
    std::vector<uint8_t> file;
    const char *field;
    int32_t length;    // the result
    std::string text;  // when length >= 0
    int error;         // the one error reported, 0 none
  };
  std::vector<Case> cases;
  {
    // A text without its end marker runs to the end of the file.
    cases.push_back({"no marker", memo_file(2, 1), "1", 512, std::string(512, 'x'), 0});
    // One marker byte at the end of the file is not text.
    std::vector<uint8_t> m = memo_file(2, 1);
    m[kBlock + 3] = 0x1A;
    m.resize(kBlock + 4);
    cases.push_back({"single marker at the end", m, "1", 3, "xxx", 0});
    // A single marker byte inside is text; two end it, across a block boundary.
    m = memo_file(3, 2);
    m[kBlock + 10] = 0x1A;
    m[2 * kBlock - 1] = 0x1A;
    m[2 * kBlock] = 0x1A;
    std::string t(511, 'x');
    t[10] = 0x1A;
    cases.push_back({"marker across blocks", m, "1", 511, t, 0});
    // Block numbers as other writers store them.
    m = memo_file(3, 2);
    m[2 * kBlock + 2] = 0x1A;
    m[2 * kBlock + 3] = 0x1A;
    cases.push_back({"zero-padded", m, "0000000002", 2, "xx", 0});
    cases.push_back({"left-aligned", m, "2", 2, "xx", 0});
    cases.push_back({"zero is none", m, "0", 0, "", 0});
    cases.push_back({"blank is none", m, "", 0, "", 0});
    // Numbers that name no text of the file: one error, nothing read.
    cases.push_back({"past the end", m, "3", -1, "", 140});
    cases.push_back({"far past the end", m, "9999999999", -1, "", 140});
    cases.push_back({"not a number", m, "12x", -1, "", 140});
    cases.push_back({"empty file", {}, "1", -1, "", 140});
  }
  for (const Case &c : cases) {
    with_memo_file(c.file, c.field);
    log.clear();
    std::string got(600, '?');
    EXPECT_EQ(tabula_memo_read(h, body, got.data(), static_cast<int32_t>(got.size())), c.length)
        << c.what;
    if (c.error != 0) {
      EXPECT_TRUE(log.only_error(c.error)) << c.what;
      EXPECT_EQ(got[0], '\0') << c.what;
    } else {
      EXPECT_TRUE(log.errors().empty()) << c.what;
      const size_t n = static_cast<size_t>(c.length);
      EXPECT_EQ(got.substr(0, n), c.text) << c.what;
      EXPECT_EQ(got[n], '\0') << c.what;
    }
  }
}

TEST_F(MemoTextsTest, RefusedWritesAndReadsChangeNothing) {
  ASSERT_EQ(gdAddNew(h), 0);
  ASSERT_EQ(tabula_memo_write(h, body, "first", -1), 0);
  const std::vector<uint8_t> memo = read_file("NOTES.DBT");
  const std::vector<uint8_t> table = read_file("NOTES.DBF");
  struct Case {
    const char *what;
    int32_t field;
    std::string text;
    int error;
  };
  const Case cases[] = {
      {"not a memo field", name, "x", 270},
      {"no field", -5, "x", 270},
      {"another table's field", body + 65536, "x", 270},
      {"the end-marker byte", body,
       std::string("a\x1a"
                   "b",
                   3),
       160},
      {"too long", body, std::string(32768, 'y'), 640},
  };
  for (const Case &c : cases) {
    log.clear();
    EXPECT_EQ(tabula_memo_write(h, c.field, c.text.data(), static_cast<int32_t>(c.text.size())), -1)
        << c.what;
    EXPECT_TRUE(log.only_error(c.error)) << c.what;
    if (c.field != body) {
      log.clear();
      char buffer[8] = "?";
      EXPECT_EQ(tabula_memo_read(h, c.field, buffer, sizeof buffer), -1) << c.what;
      EXPECT_TRUE(log.only_error(c.error)) << c.what;
      EXPECT_EQ(buffer[0], '\0');
    }
    EXPECT_EQ(read_file("NOTES.DBT"), memo) << c.what;
    EXPECT_EQ(read_file("NOTES.DBF"), table) << c.what;
  }
  EXPECT_EQ(text(), "first");

  // On the end-of-file position there is no record: nothing is written, as
  // with a field write there.
  log.clear();
  ASSERT_EQ(gdSkip(h, 1), 3);
  EXPECT_EQ(tabula_memo_write(h, body, "lost", -1), 0);
  EXPECT_EQ(tabula_memo_read(h, body, nullptr, 0), 0);
  EXPECT_EQ(read_file("NOTES.DBT"), memo);
  EXPECT_TRUE(log.errors().empty());
}

TEST_F(MemoTextsTest, ANextBlockBehindTheFilesEndDoesNotOverwriteTexts) {
  // Another writer left the header's next block at 1 with texts in blocks 1-2.
  std::vector<uint8_t> m = memo_file(1, 2);
  m[kBlock + 1] = m[kBlock + 2] = 0x1A;
  with_memo_file(m, "1");
  ASSERT_EQ(gdAddNew(h), 0);
  ASSERT_EQ(tabula_memo_write(h, body, "new", -1), 0);
  EXPECT_EQ(field_text(), "         3");
  EXPECT_EQ(next_block(), 4u);
  ASSERT_EQ(gdGoRecno(h, 1), 0);
  EXPECT_EQ(text(), "x");
  EXPECT_TRUE(log.errors().empty());
}

TEST_F(MemoTextsTest, AWriteWaitsForTheCountByteAnotherProcessHolds) {
  // The append keeps the count byte: the table is opened again to give it up.
  ASSERT_EQ(gdAddNew(h), 0);
  reopen();
  ASSERT_EQ(gdGoRecno(h, 1), 0);
  const std::vector<uint8_t> memo = read_file("NOTES.DBT");
  {
    testing::LockHolder holder("notes", kLockCountByte);
    ASSERT_TRUE(holder.locked());
    EXPECT_EQ(tabula_memo_write(h, body, "held", -1), -2);
    EXPECT_EQ(log.questions_asked, 1);
    EXPECT_EQ(read_file("NOTES.DBT"), memo);
    EXPECT_EQ(field_text(), std::string(10, ' '));
  }
  EXPECT_EQ(tabula_memo_write(h, body, "free", -1), 0);
  EXPECT_EQ(text(), "free");
}

#if TABULA_TESTS_POSIX
TEST_F(MemoTextsTest, TwoProcessesWritingAtOnceNeverShareBlocks) {
  constexpr int kEach = 60;
  for (int i = 0; i < 2 * kEach; ++i) ASSERT_EQ(gdAddNew(h), 0);
  gdClose(h);
  h = nullptr;
  // Texts of one to three blocks, told apart by writer and record.
  auto text_of = [](int writer, int record) {
    return std::string(static_cast<size_t>(100 + 300 * (record % 5)),
                       static_cast<char>('a' + writer)) +
           std::to_string(record);
  };
  auto writer = [&](int w) {
    return [&, w](testing::PeerProcess &parent) {
      log.question_answer = TABULA_ANSWER_YES;  // a refused lock is waited for
      TableHandle *mine = gdOpenStd("notes", 0, 0);
      if (mine == nullptr) return 1;
      const int32_t f = gdFieldRef(mine, "BODY");
      parent.wait();
      for (int r = 1 + w * kEach; r <= (w + 1) * kEach; ++r) {
        const std::string t = text_of(w, r);
        if (gdGoRecno(mine, r) != 0) return 2;
        if (tabula_memo_write(mine, f, t.data(), static_cast<int32_t>(t.size())) != 0) return 3;
      }
      gdClose(mine);
      return log.errors().empty() ? 0 : 4;
    };
  };
  testing::PeerProcess first(writer(0));
  testing::PeerProcess second(writer(1));
  ASSERT_TRUE(first.started() && second.started());
  first.signal();
  second.signal();
  EXPECT_EQ(first.finish(), 0);
  EXPECT_EQ(second.finish(), 0);

  open();
  std::vector<std::pair<long, long>> taken;  // [first, last] block of each text
  for (int r = 1; r <= 2 * kEach; ++r) {
    ASSERT_EQ(gdGoRecno(h, r), 0);
    const std::string want = text_of(r <= kEach ? 0 : 1, r);
    EXPECT_EQ(text(), want) << r;
    const long block = std::stol(field_text());
    taken.emplace_back(block, block + static_cast<long>((want.size() + 1) / kBlock));
  }
  std::sort(taken.begin(), taken.end());
  for (size_t i = 1; i < taken.size(); ++i)
    EXPECT_GT(taken[i].first, taken[i - 1].second) << "blocks shared at " << taken[i].first;
  EXPECT_EQ(static_cast<long>(next_block()), taken.back().second + 1);
}
#endif

}  // namespace
}  // namespace tabula
