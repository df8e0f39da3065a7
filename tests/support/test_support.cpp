#include "support/test_support.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "table/table.h"

namespace tabula::testing {

namespace {
int *g_sleep_counter = nullptr;
void counting_sleep(int) {
  if (g_sleep_counter) ++*g_sleep_counter;
}
std::string g_previous_dir;
}  // namespace

std::vector<std::string> MessageLog::errors() const {
  std::vector<std::string> out;
  for (const auto &m : messages)
    if (m.kind == TABULA_MESSAGE_ERROR) out.push_back(m.text);
  return out;
}

bool MessageLog::only_error(int code) const {
  auto e = errors();
  if (e.size() != 1) return false;
  char head[32];
  std::snprintf(head, sizeof head, "Error #: %4d\n", code);
  return e[0].rfind(head, 0) == 0;
}

int TABULA_CALL capture_messages(void *context, int kind, const char *caption, const char *text) {
  auto *log = static_cast<MessageLog *>(context);
  log->messages.push_back({kind, caption ? caption : "", text ? text : ""});
  if (kind == TABULA_MESSAGE_QUESTION) {
    ++log->questions_asked;
    return log->question_answer;
  }
  return TABULA_ANSWER_OK;
}

void EngineTest::SetUp() {
  char pattern[] = "/tmp/tabula-test-XXXXXX";
  char *made = mkdtemp(pattern);
  ASSERT_NE(made, nullptr);
  dir = made;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  g_previous_dir = cwd;
  ASSERT_EQ(chdir(dir.c_str()), 0);
  tabula_set_message_handler(capture_messages, &log);
  g_sleep_counter = &sleeps;
  platform_ops().sleep_ms = counting_sleep;
}

void EngineTest::TearDown() {
  close_all_tables();
  set_read_lock_mode(1);
  set_lock_retry(1);
  platform_ops() = platform_default_ops();
  g_sleep_counter = nullptr;
  tabula_set_message_handler(nullptr, nullptr);
  if (!g_previous_dir.empty()) (void)chdir(g_previous_dir.c_str());
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

std::vector<uint8_t> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text_file(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool file_exists(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

LockHolder::LockHolder(const char *table, int lock) {
  int ready[2], release[2];
  if (pipe(ready) != 0 || pipe(release) != 0) return;
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    close(release[1]);
    int ref = table_open(table);
    int r = ref >= 0 ? table_lock(lock, 0) : -1;
    (void)!write(ready[1], &r, sizeof r);
    char c;
    (void)!read(release[0], &c, 1);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  pid_ = child;
  release_fd_ = release[1];
  if (read(ready[0], &result_, sizeof result_) != static_cast<ssize_t>(sizeof result_))
    result_ = -1;
  close(ready[0]);
}

void LockHolder::release() {
  if (pid_ <= 0) return;
  (void)!write(release_fd_, "x", 1);
  close(release_fd_);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

LockHolder::~LockHolder() { release(); }

FieldDesc field_row(const char *name, char type, int width, int decimals) {
  FieldDesc f{};
  std::memcpy(f.field_name, name, std::min<size_t>(std::strlen(name), 11));
  f.field_type = type;
  f.width = static_cast<int16_t>(width);
  f.decimals = static_cast<int16_t>(decimals);
  return f;
}

void close_all_tables() {
  while (workspace.first_area >= 0) {
    table_select(workspace.first_area);
    if (table_close() < 0 && workspace.first_area >= 0) {
      // A close that fails still frees its area; stop if it did not.
      break;
    }
  }
}

}  // namespace tabula::testing
