/*
 * Gives each engine test a directory of its own and puts the engine's messages and lock pauses
 * where the test can examine them. SetUp enters a new directory, sends messages to the fixture's
 * log and lock pauses to a counter; TearDown resets the process state before it leaves and deletes
 * that directory. These hooks hold plain pointers into the running fixture and share file-level
 * variables, so one fixture can be active at a time. The free functions read and write whole files
 * and turn engine results into values that tests can compare.
 */
#include "support/test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "api/process_state.h"
#include "table/table.h"

namespace tabula::testing {

namespace {
// Points at the running fixture's `sleeps`, and is null between tests, when a requested pause
// counts nothing.
int *g_sleep_counter = nullptr;
void counting_sleep(int) {
  if (g_sleep_counter) ++*g_sleep_counter;
}
std::string g_previous_dir;

// TABULA_TEST_NODE_CACHE=BYTES runs the whole suite with a node cache of that
// size (the test command runs it once without and once with a small one), so
// that every index test also shows that the cache never serves a stale node.
const int32_t g_node_cache_bytes = [] { return tabula_set_node_cache(suite_node_cache_bytes()); }();
}  // namespace

int32_t suite_node_cache_bytes() {
  const char *bytes = std::getenv("TABULA_TEST_NODE_CACHE");
  // atol gives 0 for text without a leading number, the same as an unset variable.
  return bytes ? static_cast<int32_t>(std::atol(bytes)) : 0;
}

std::vector<std::string> MessageLog::errors() const {
  std::vector<std::string> out;
  for (const auto &m : messages)
    if (m.kind == TABULA_MESSAGE_ERROR) out.push_back(m.text);
  return out;
}

bool MessageLog::only_error(int code) const {
  auto e = errors();
  // A second error fails the check even when the first one has the wanted code.
  if (e.size() != 1) return false;
  char head[32];
  // The code is padded to four places, so 100 gives two blanks after the colon; the line feed
  // keeps a longer number from matching.
  std::snprintf(head, sizeof head, "Error #: %4d\n", code);
  return e[0].rfind(head, 0) == 0;
}

int TABULA_CALL capture_messages(void *context, int kind, const char *caption, const char *text) {
  auto *log = static_cast<MessageLog *>(context);
  // A std::string cannot be built from a null pointer, so null is stored as empty text.
  log->messages.push_back({kind, caption ? caption : "", text ? text : ""});
  if (kind == TABULA_MESSAGE_QUESTION) {
    ++log->questions_asked;
    return log->question_answer;
  }
  return TABULA_ANSWER_OK;
}

namespace {

// A new directory under the system's temporary directory.
std::string make_temporary_directory() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  std::error_code ec;
  const auto base = std::filesystem::temp_directory_path(ec);
  if (ec) return "";
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "tabula-test-%08llx",
                  static_cast<unsigned long long>(random() & 0xffffffffu));
    const auto path = base / name;
    // An existing directory gives false, so a name already taken leads to another draw instead of
    // a shared directory.
    if (std::filesystem::create_directory(path, ec)) return path.string();
  }
  return "";
}

}  // namespace

void EngineTest::SetUp() {
  std::error_code ec;
  g_previous_dir = std::filesystem::current_path(ec).string();
  ASSERT_FALSE(ec);
  dir = make_temporary_directory();
  ASSERT_FALSE(dir.empty());
  std::filesystem::current_path(dir, ec);
  ASSERT_FALSE(ec);
  tabula_set_message_handler(capture_messages, &log);
  g_sleep_counter = &sleeps;
  platform_ops().sleep_ms = counting_sleep;
}

void EngineTest::TearDown() {
  process_state_reset();
  tabula_set_node_cache(suite_node_cache_bytes());
  g_sleep_counter = nullptr;
  std::error_code ec;
  // The directory is left before it is removed, since some systems refuse to delete the current
  // one.
  if (!g_previous_dir.empty()) std::filesystem::current_path(g_previous_dir, ec);
  std::filesystem::remove_all(dir, ec);
}

std::vector<uint8_t> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void write_text_file(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool file_exists(const std::string &path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

FieldDesc field_row(const char *name, char type, int width, int decimals) {
  FieldDesc f{};
  // At most 11 bytes are copied into the zeroed row, so a shorter name ends in a zero.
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

namespace {
void TABULA_CALL collect_problem(void *context, int32_t, const char *problem) {
  static_cast<std::vector<std::string> *>(context)->push_back(problem);
}
}  // namespace

std::vector<std::string> index_problems(TableHandle *h, int slot) {
  std::vector<std::string> found;
  const int r = tabula_check_index(h, slot, collect_problem, &found);
  if (r != static_cast<int>(found.size())) found.push_back("check result " + std::to_string(r));
  return found;
}

}  // namespace tabula::testing
