// Tables whose files this process cannot write (mode 0444, a read-only mount):
// they are read, searched and walked in every index order without a question,
// every change is refused at once with error 160, and closing them leaves
// their files as they were.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tabula32.h"

#if TABULA_TESTS_POSIX
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#else
#include <fcntl.h>
#include <io.h>
#endif

namespace tabula {
namespace {

using testing::EngineTest;
using testing::read_file;

#if TABULA_TESTS_POSIX
// Runs `body` where file modes apply: in a child process, as the unprivileged
// user 65534 when this process runs as root, which ignores them. Returns what
// the child reports: "" when every check of `body` held.
std::string where_modes_apply(const std::function<std::string()> &body) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string report;
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      report = "cannot give up root";
    else
      report = body();
    (void)!write(fds[1], report.data(), report.size());
    _exit(0);
  }
  close(fds[1]);
  std::string report;
  char buffer[512];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
    report.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    report += " (the child did not end normally)";
  return report;
}

// The child never runs as root: the modes bind there.
bool read_only_binds(const std::string &) { return true; }
#else
// Windows: the read-only attribute binds every user, so `body` runs here.
std::string where_modes_apply(const std::function<std::string()> &body) { return body(); }

// Whether the read-only file `name` really cannot be opened for writing here
// (under Wine run by root it can).
bool read_only_binds(const std::string &name) {
  const int fd = _open(name.c_str(), _O_RDWR | _O_BINARY);
  if (fd < 0) return true;
  _close(fd);
  return false;
}
#endif

// Counts the writes tried through the platform layer (each is passed on).
int g_writes_tried = 0;
int64_t counting_write_at(int fd, const void *buffer, int64_t count, int64_t offset) {
  ++g_writes_tried;
  return platform_default_ops().write_at(fd, buffer, count, offset);
}

// Collects the failed checks.
struct Report {
  std::string failures;
  void check(bool ok, const std::string &what) {
    if (!ok) failures += what + "; ";
  }
};

class ReadOnlyTableTest : public EngineTest {
 protected:
  // The element table NAME with its "SECTION+ID" index NAME.NDX and the index
  // NAMED.NDX on DESCR, holding three records, the files given the modes
  // `modes` (in that order: table, NAME.NDX, NAMED.NDX).
  void make_table(const std::string &name, const std::vector<mode_t> &modes) {
    ASSERT_EQ(gdCreate(name.c_str(), 0, 20, 0), 1);
    TableHandle *h = gdOpen(name.c_str(), 0, 0);
    ASSERT_NE(h, nullptr);
    const struct {
      const char *section, *id, *descr;
    } rows[] = {{"A", "K3", "third"}, {"A", "K1", "first"}, {"B", "K2", "second"}};
    for (const auto &r : rows) {
      ASSERT_EQ(gdAddNew(h), 0);
      ASSERT_EQ(gdSetFieldValueStr(h, gdFieldRef(h, "SECTION"), r.section), 0);
      ASSERT_EQ(gdSetFieldValueStr(h, gdFieldRef(h, "ID"), r.id), 0);
      ASSERT_EQ(gdSetFieldValueStr(h, gdFieldRef(h, "DESCR"), r.descr), 0);
    }
    ASSERT_EQ(gdIndexOn(h, "DESCR", (name + "D").c_str()), 0);
    gdClose(h);
    files = {name + ".DBF", name + ".NDX", name + "D.NDX"};
    for (size_t i = 0; i < files.size(); ++i) ASSERT_EQ(chmod(files[i].c_str(), modes[i]), 0);
    for (const auto &f : files) before.push_back(read_file(f));
    ASSERT_TRUE(log.messages.empty());
  }

  // Every file writable again, so that the directory can be removed.
  void TearDown() override {
    testing::close_all_tables();
    for (const auto &f : files) chmod(f.c_str(), 0666);
    EngineTest::TearDown();
  }

  std::vector<std::string> files;
  std::vector<std::vector<uint8_t>> before;
};

// The IDs in the handle's current order, from the top.
std::string walk_ids(TableHandle *h) {
  std::string ids;
  int r = gdGoTop(h);
  for (int steps = 0; r == 0 && !gdEof(h) && steps < 10; ++steps) {
    ids += std::string(gdFieldValueStrTrimmed(h, gdFieldRef(h, "ID"))) + " ";
    r = gdSkip(h, 1);
  }
  return ids + "end " + std::to_string(r);
}

TEST_F(ReadOnlyTableTest, ReadsWithoutAQuestionAndRefusesEveryChangeAtOnce) {
  // The table's own file read-only, with its indexes read-only or writable.
  for (bool indexes_read_only : {true, false}) {
    SCOPED_TRACE(indexes_read_only ? "read-only indexes" : "writable indexes");
    const std::string name = indexes_read_only ? "RO" : "ROT";
    for (const auto &f : files) chmod(f.c_str(), 0666);
    files.clear();
    before.clear();
    const mode_t index_mode = indexes_read_only ? 0444 : 0666;
    make_table(name, {0444, index_mode, index_mode});
    if (!read_only_binds(files[0])) GTEST_SKIP() << "read-only files can be written here";
    const std::string report = where_modes_apply([&] {
      Report t;
      log.clear();
      sleeps = 0;
      g_writes_tried = 0;
      platform_ops().write_at = counting_write_at;
      TableHandle *h = gdOpen(name.c_str(), 0, 0);
      if (h == nullptr) return std::string("gdOpen failed");
      t.check(gdReccount(h) == 3, "record count");
      t.check(walk_ids(h) == "K1 K3 K2 end 3", "SECTION+ID walk: " + walk_ids(h));
      t.check(gdSeekStr(h, "AK3") > 0, "seek AK3");
      t.check(std::string(gdFieldValueStrTrimmed(h, gdFieldRef(h, "DESCR"))) == "third",
              "record found by the seek");
      t.check(gdSetIndex(h, (name + "D").c_str()) == 0, "gdSetIndex");
      t.check(walk_ids(h) == "K1 K2 K3 end 3", "DESCR walk: " + walk_ids(h));
      t.check(gdSeekStr(h, "second") > 0, "seek second");
      // (1: the records of this layout do not fit the work arena's buffers.)
      const int scan = gdStartScan(h);
      t.check(scan == 0 || scan == 1, "scan start " + std::to_string(scan));
      t.check(walk_ids(h) == "K1 K3 K2 end 3", "walk in a scan: " + walk_ids(h));
      t.check(gdEndScan(h) == 0, "scan end");
      t.check(log.messages.empty() && sleeps == 0, "messages or pauses while reading");

      gdGoTop(h);
      const int32_t descr = gdFieldRef(h, "DESCR");
      const struct {
        const char *what;
        std::function<int()> call;
      } changes[] = {
          {"gdSetFieldValueStr", [&] { return gdSetFieldValueStr(h, descr, "changed"); }},
          {"gdSetFieldValueDouble",
           [&] { return gdSetFieldValueDouble(h, gdFieldRef(h, "VX1"), 2.5); }},
          {"gdAddNew", [&] { return gdAddNew(h); }},
          {"gdClone", [&] { return gdClone(h); }},
          {"gdDelete", [&] { return gdDelete(h); }},
          {"gdRecall", [&] { return gdRecall(h); }},
          {"gdPack", [&] { return gdPack(h); }},
          {"gdEmpty", [&] { return gdEmpty(h); }},
      };
      for (const auto &c : changes) {
        log.clear();
        sleeps = 0;
        const int r = c.call();
        t.check(r == -1, std::string(c.what) + " returned " + std::to_string(r));
        t.check(log.only_error(160) && log.questions_asked == 0 && sleeps == 0,
                std::string(c.what) + ": not one error 160 at once");
        t.check(log.errors().empty() || log.errors()[0].find(name + ".DBF") != std::string::npos,
                std::string(c.what) + ": the error does not name the table");
      }
      log.clear();
      t.check(gdReccount(h) == 3, "record count after the refused changes");
      t.check(walk_ids(h) == "K1 K3 K2 end 3", "walk after the refused changes");
      gdClose(h);
      t.check(log.messages.empty() && sleeps == 0, "messages or pauses in the close");
      // Not even the close's header write is tried on the read-only table.
      t.check(g_writes_tried == 0, std::to_string(g_writes_tried) + " writes tried");
      return t.failures;
    });
    EXPECT_EQ(report, "");
    for (size_t i = 0; i < files.size(); ++i)
      EXPECT_EQ(read_file(files[i]), before[i]) << files[i] << " changed";
  }
}

TEST_F(ReadOnlyTableTest, AReadOnlyIndexRefusesChangesToAWritableTable) {
  // The index could not follow a change of its table's records: the change is
  // refused before the table is written, naming the index.
  make_table("RI", {0666, 0666, 0444});
  if (!read_only_binds(files[2])) GTEST_SKIP() << "read-only files can be written here";
  const std::string report = where_modes_apply([&] {
    Report t;
    log.clear();
    TableHandle *h = gdOpen("RI", 0, 0);
    if (h == nullptr) return std::string("gdOpen failed");
    t.check(gdSetIndex(h, "RID") == 0, "gdSetIndex");
    t.check(gdGoTop(h) == 0, "top");
    t.check(gdSetFieldValueStr(h, gdFieldRef(h, "DESCR"), "changed") == -1, "write");
    t.check(log.only_error(160) && log.errors()[0].find("RID.NDX") != std::string::npos,
            "one error 160 naming the index");
    log.clear();
    t.check(gdAddNew(h) == -1 && log.only_error(160), "append");
    log.clear();
    gdClose(h);
    t.check(log.messages.empty(), "messages in the close");
    return t.failures;
  });
  EXPECT_EQ(report, "");
  // The close wrote the table's header date; its records and both indexes
  // are as they were.
  const std::vector<uint8_t> table = read_file("RI.DBF");
  ASSERT_EQ(table.size(), before[0].size());
  EXPECT_TRUE(std::equal(table.begin() + 4, table.end(), before[0].begin() + 4));
  EXPECT_EQ(read_file("RI.NDX"), before[1]);
  EXPECT_EQ(read_file("RID.NDX"), before[2]);
}

}  // namespace
}  // namespace tabula
