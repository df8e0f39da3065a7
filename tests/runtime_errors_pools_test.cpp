// Error reports and memory pools, as the engine's callers meet them.
#include <string>

#include "runtime/runtime.h"
#include "support/test_support.h"
#include "table/table.h"

namespace tabula {
namespace {

using testing::EngineTest;

std::string message(int code, std::initializer_list<const char *> context) {
  char out[300];
  format_error_message(out, code, context);
  return out;
}

TEST(ErrorMessage, LayoutOfCodeMessageAndContext) {
  struct Case {
    int code;
    std::initializer_list<const char *> context;
    std::string expected;
  };
  const Case cases[] = {
      {200, {"C:\\DATA\\PARTS.DBF"}, "Error #:  200\nFile is not a Database:\nC:\\DATA\\PARTS.DBF\n"},
      {140,
       {"PARTS.DBF", "Record: ", "        17"},
       "Error #:  140\nReading from File\nPARTS.DBF\nRecord: \n        17\n"},
      {123, {"only context"}, "Error #:  123\nonly context\n"},
      {1010, {}, "Error #: 1010\nToo Many Records in Sort\n"},
      {-5, {}, "Error #:   -5\n"},
      {12345, {}, "Error #: ****\n"},
      {520, {}, "Error #:  520\nExpecting \",\" or \")\" while Evaluating Expression\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(message(c.code, c.context), c.expected) << c.code;
}

TEST(ErrorMessage, LongContextDropsWholeLinesFromTheEnd) {
  std::string long_line(250, 'x');
  std::string text = message(160, {"short", long_line.c_str(), "after"});
  EXPECT_EQ(text, "Error #:  160\nWriting to File\nshort\n");
  // A line that just fits is kept.
  std::string fits(256 - 30 - 3, 'y');  // 14 + 16 ("Writing to File\n") = 30 so far
  text = message(160, {fits.c_str()});
  EXPECT_EQ(text.size(), 30 + fits.size() + 1);
}

TEST_F(EngineTest, ReportErrorShowsOneBoxCaptionedError) {
  EXPECT_EQ(report_error(120, {"PLOTS.DBF"}), 0);
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0].kind, TABULA_MESSAGE_ERROR);
  EXPECT_EQ(log.messages[0].caption, "Error");
  EXPECT_EQ(log.messages[0].text, "Error #:  120\nOpening File\nPLOTS.DBF\n");
}

using FatalDeathTest = EngineTest;

TEST_F(FatalDeathTest, MemoryErrorsEndTheProcessAfterTheirMessage) {
  for (int code : {900, 920, 950}) {
    EXPECT_EXIT(
        {
          report_error(code, {"context"});
          std::exit(0);  // not reached
        },
        ::testing::ExitedWithCode(3), "")
        << code;
  }
}

// A handler (TABULA_CALL, which no lambda can carry) that writes each
// message, after its kind, to standard error.
int TABULA_CALL print_kind_and_text(void *, int kind, const char *, const char *text) {
  std::fprintf(stderr, "%d:%s|", kind, text);
  std::fflush(stderr);
  return TABULA_ANSWER_OK;
}

TEST_F(FatalDeathTest, FatalTextReachesTheHandlerBeforeTheExit) {
  // The child's standard error is what its handler saw. (On Windows the child
  // is a new process, not a fork, so it shares no directory with this one.)
  EXPECT_EXIT(
      {
        tabula_set_message_handler(print_kind_and_text, nullptr);
        report_error(950, {"d4changed()"});
      },
      ::testing::ExitedWithCode(3),
      "^1:Error #:  950\nOverwritten Memory\nd4changed\\(\\)\n\\|4:Was Fatal Error for "
      "Application\\|$");
}

struct Entry {
  int32_t previous, next;
  int32_t payload;
};

// Follows `next` from `head` and returns the positions met.
std::vector<int> walk(Pool pool, int head) {
  std::vector<int> out;
  for (int p = head; p >= 0 && out.size() < 1000; p = pool_links(pool, p)->next) out.push_back(p);
  return out;
}

TEST(MemoryPool, NewEntriesBecomeTheHeadAndFreeingRelinks) {
  Pool pool = nullptr;
  ASSERT_EQ(h4create(&pool, 2, sizeof(Entry), 0, 100), 0);
  int a = pool_get(&pool, -1);
  EXPECT_EQ(pool_links(pool, a)->previous, -1);
  EXPECT_EQ(pool_links(pool, a)->next, -1);
  int b = pool_get(&pool, a);
  int c = pool_get(&pool, b);  // the pool grows one entry at a time (grow_by 0)
  EXPECT_EQ(pool_capacity(pool), 3);
  EXPECT_EQ(walk(pool, c), (std::vector<int>{c, b, a}));
  pool_entry<Entry>(pool, a)->payload = 77;
  EXPECT_EQ(pool_free(pool, c), b);  // freeing the head returns the second
  EXPECT_EQ(walk(pool, b), (std::vector<int>{b, a}));
  EXPECT_EQ(pool_entry<Entry>(pool, a)->payload, 77);
  // The freed position is handed out again, zeroed beyond the links.
  pool_entry<Entry>(pool, c)->payload = 5;
  int d = pool_get(&pool, -1);
  EXPECT_EQ(d, c);
  EXPECT_EQ(pool_entry<Entry>(pool, d)->payload, 0);
  EXPECT_EQ(pool_free(pool, d), -1);  // the only entry of its list
  pool_destroy(&pool);
}

TEST(MemoryPool, ListInsertAfterAndMoveAndLast) {
  Pool pool = nullptr;
  ASSERT_EQ(h4create(&pool, 0, 0, 5, 100), 0);  // count 0 makes one entry
  EXPECT_EQ(pool_capacity(pool), 1);
  int a = pool_get(&pool, -1);
  int b = pool_get(&pool, a);  // b a
  int c = pool_get(&pool, -1);
  list_insert(pool, b, c, 1);  // b c a
  EXPECT_EQ(walk(pool, b), (std::vector<int>{b, c, a}));
  EXPECT_EQ(list_last(pool, b), a);
  EXPECT_EQ(list_last(pool, -1), -1);
  list_move(pool, b, a, 0);  // a in front of b: a b c
  EXPECT_EQ(walk(pool, a), (std::vector<int>{a, b, c}));
  EXPECT_EQ(list_remove(pool, b), c);
  EXPECT_EQ(walk(pool, a), (std::vector<int>{a, c}));
  int d = pool_get(&pool, -1);
  EXPECT_EQ(list_insert(pool, -1, d, 1), d);  // with a = -1 it stays unlinked
  EXPECT_EQ(pool_links(pool, d)->next, -1);
  pool_destroy(&pool);
}

TEST_F(FatalDeathTest, APoolPastItsEntryLimitIsFatal920) {
  EXPECT_EXIT(
      {
        Pool pool = nullptr;
        h4create(&pool, 10, sizeof(Entry), 5, 15);
        for (int i = 0; i < 16; ++i) pool_get(&pool, -1);
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "");
}

TEST_F(EngineTest, OpenTablePoolGrowsTo165AndTheNextOpenIsFatal) {
  FieldDesc row = {"ID", 'C', 4, 0, 0};
  ASSERT_GE(table_create("t", 1, &row, 0), 0);
  table_close();
  for (int i = 0; i < 165; ++i) ASSERT_GE(table_open("t"), 0) << i;
  EXPECT_EQ(pool_capacity(workspace.areas), 165);
  EXPECT_EXIT(
      {
        table_open("t");
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace tabula
