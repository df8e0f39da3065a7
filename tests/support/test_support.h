// Shared test fixture: every test runs in a fresh temporary directory, with the
// messages of the library captured instead of shown and the one-second lock
// pause replaced, so no test sleeps.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "table/table.h"
#include "tabula32.h"

namespace tabula::testing {

struct CapturedMessage {
  int kind;
  std::string caption;
  std::string text;
};

// Messages captured since the last clear; questions are answered with
// `question_answer` (TABULA_ANSWER_NO unless a test changes it).
struct MessageLog {
  std::vector<CapturedMessage> messages;
  int question_answer = TABULA_ANSWER_NO;
  int questions_asked = 0;
  void clear() {
    messages.clear();
    questions_asked = 0;
  }
  // Error reports (kind TABULA_MESSAGE_ERROR) only.
  std::vector<std::string> errors() const;
  // 1 when exactly one error was reported and its text begins with
  // "Error #: " and the four-character code.
  bool only_error(int code) const;
};

// The node cache size the suite runs with: TABULA_TEST_NODE_CACHE, or 0 (no
// cache). Tests that change the cache set it back to this.
int32_t suite_node_cache_bytes();

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  MessageLog log;
  std::string dir;  // the temporary working directory (current directory)
  int sleeps = 0;   // lock pauses requested through the platform layer
};

// A real second process that opens `table` (through the engine) and takes the
// lock `lock` (as table_lock: -1 whole table, 0 count byte, n record n) and
// holds it until release() or destruction. `locked()` says whether it got it.
class LockHolder {
 public:
  LockHolder(const char *table, int lock);
  ~LockHolder();
  LockHolder(const LockHolder &) = delete;
  LockHolder &operator=(const LockHolder &) = delete;
  bool locked() const { return result_ == 0; }
  // Lets the process end; its locks end with it. Returns once it has ended.
  void release();

 private:
  // The child (a pid, or a process handle on Windows) and the writing end of
  // the channel that lets it go; -1 for none. (lock_holder_posix.cpp,
  // windows/lock_holder_windows.cpp)
  std::intptr_t process_ = -1;
  std::intptr_t release_ = -1;
  int result_ = -1;
};

// A FieldDesc row for table_create.
FieldDesc field_row(const char *name, char type, int width, int decimals = 0);

// The handler that fills a MessageLog (context = MessageLog*).
int TABULA_CALL capture_messages(void *context, int kind, const char *caption, const char *text);

std::vector<uint8_t> read_file(const std::string &path);
void write_file(const std::string &path, const std::vector<uint8_t> &bytes);
void write_text_file(const std::string &path, const std::string &text);
bool file_exists(const std::string &path);
// Closes every table the engine holds open (tests that end with open tables).
void close_all_tables();

// The problems tabula_check_index finds in the index of `slot`, in the order it
// reports them; a result that disagrees with their number is one more entry.
std::vector<std::string> index_problems(TableHandle *h, int slot);

}  // namespace tabula::testing
