// Files, names and byte-range locks of the runtime.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "runtime/runtime.h"
#include "support/fault_plan.h"
#include "support/test_support.h"

namespace tabula {
namespace {

using testing::EngineTest;
using testing::FaultPlan;
using testing::file_exists;
using testing::PlatformCall;
using testing::read_file;
using testing::write_text_file;

// Returning a std::string copies the text out of the local buffer, so the result outlives the call
// and EXPECT_EQ compares contents instead of pointers.
std::string completed(const char *name, const char *ext) {
  char out[kNameBufferSize];
  name_with_default_extension(out, name, ext);
  return out;
}

// The two flags are independent: with both 0 only the bare name is left, and each 1 keeps its own
// piece.
std::string part(const char *name, int keep_path, int keep_extension) {
  char out[kNameBufferSize];
  name_part(out, name, keep_path, keep_extension);
  return out;
}

TEST(FileNames, DefaultExtensionKeepsTheDirectoryAsWritten) {
  struct Case {
    const char *name, *ext, *expected;
  };
  // A dot counts as an extension only in the last path component, so /home/my.dir/plots still gets
  // one, while the bare trailing dot of "walls." counts and nothing is added. An extension given
  // without a dot gets one. Directories before a forward slash keep their case, but data.d\city is
  // capitalized as a whole.
  const Case cases[] = {
      {"city  ", ".DBF", "CITY.DBF"},
      {"city.dat", ".DBF", "CITY.DAT"},
      {"data.d\\city", ".DBF", "DATA.D\\CITY.DBF"},
      {"C:\\DATA.1\\CITY", ".DBF", "C:\\DATA.1\\CITY.DBF"},
      {"/home/ana/plots", ".DBF", "/home/ana/PLOTS.DBF"},
      {"/home/my.dir/plots", "NDX", "/home/my.dir/PLOTS.NDX"},
      {"walls.", ".NDX", "WALLS."},
  };
  for (const auto &c : cases) EXPECT_EQ(completed(c.name, c.ext), c.expected) << c.name;
}

// Without its extension, LONGFILENAME is also cut to eight characters. The case of the input is
// kept, as parts.dbf shows.
TEST(FileNames, NamePartDropsPathAndExtension) {
  EXPECT_EQ(part("C:\\DATA\\CITYPLAN.DBF", 0, 0), "CITYPLAN");
  EXPECT_EQ(part("C:\\DATA\\CITYPLAN.DBF", 1, 0), "C:\\DATA\\CITYPLAN");
  EXPECT_EQ(part("LONGFILENAME.DBF", 0, 0), "LONGFILE");
  EXPECT_EQ(part("/tmp/x/parts.dbf", 0, 1), "parts.dbf");
}

TEST(FileNames, CharacterClasses) {
  for (int c : {'a', 'Z', '0', '9', '\\', '.', '_', ':'}) EXPECT_TRUE(is_name_char(c)) << c;
  // The int{...} wrappers give the braced list a single element type, without which the range-for
  // would not compile. The last two values lie above ASCII and must be refused.
  for (int c : {int{' '}, int{'-'}, int{'('}, int{'>'}, 0xE9, 200})
    EXPECT_FALSE(is_name_char(c)) << c;
  EXPECT_EQ(upper_case_char('q'), 'Q');
  // A value outside the byte range comes back unchanged.
  EXPECT_EQ(upper_case_char(300), 300);
}

TEST_F(EngineTest, OpenModesCreateReplaceAndReport) {
  write_text_file("EXIST.DAT", "old contents");
  // kModeCreateNew must refuse an existing file without truncating it; the 12 bytes of "old
  // contents" are counted below.
  EXPECT_EQ(file_open("EXIST.DAT", kModeCreateNew), -1);
  EXPECT_TRUE(log.only_error(100));
  EXPECT_EQ(log.errors()[0], "Error #:  100\nCreating File\nEXIST.DAT\n");
  EXPECT_EQ(read_file("EXIST.DAT").size(), 12u);  // untouched
  log.clear();

  int fd = file_open("EXIST.DAT", kModeReplace);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(file_length(fd), 0);
  file_close(fd);

  EXPECT_EQ(file_open("MISSING.DAT", kModeOpen), -1);
  EXPECT_EQ(log.errors().at(0), "Error #:  120\nOpening File\nMISSING.DAT\n");
  log.clear();
  // kModeSilent is added to the open mode. The call still returns -1, but no message is shown.
  EXPECT_EQ(file_open("MISSING.DAT", kModeOpen + kModeSilent), -1);
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(EngineTest, ReadOnlyFileOpensForReadingAndWritesFail160) {
  write_text_file("RO.DAT", "abc");
  // The file system refuses read-write opens (a read-only file; root would
  // not be refused by the permission bits themselves).
  FaultPlan plan({{.call = PlatformCall::kOpen, .open_flags = kOpenReadWrite, .error = EACCES}});
  // Only read-write opens are refused, so file_open can still succeed by opening the file for
  // reading alone. The lost write access shows up later, as error 160 from write_bytes.
  int fd = file_open("RO.DAT", kModeOpen);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(log.messages.empty());
  char buf[4] = {0};
  EXPECT_EQ(read_bytes(fd, buf, 3), 3);
  EXPECT_STREQ(buf, "abc");
  file_seek(fd, 0);
  EXPECT_EQ(write_bytes(fd, "x", 1), -1);
  EXPECT_TRUE(log.only_error(160));
  file_close(fd);
}

TEST_F(EngineTest, ExistingFileIsFoundWhateverItsCase) {
  write_text_file("parts.dbf", "x");
  // The name on disk is lower case, so on a case-sensitive file system an exact lookup would miss
  // it. PARTZ.DBF below shows that only case is forgiven.
  int fd = file_open("PARTS.DBF", kModeOpen);
  EXPECT_GE(fd, 0);
  file_close(fd);
  EXPECT_EQ(file_readable("PARTS.DBF"), 1);
  EXPECT_EQ(file_readable("PARTZ.DBF"), 0);
}

TEST_F(EngineTest, ShortReadAtTheEndReturnsWhatThereIs) {
  write_text_file("DATA.BIN", std::string(100, 'a'));
  int fd = file_open("DATA.BIN", kModeOpen);
  char buf[100];
  file_seek(fd, 60);
  // The file holds 100 bytes and reading starts at 60, so 40 come back, with no failure code.
  EXPECT_EQ(read_bytes(fd, buf, 100), 40);
  // Counts above 65,520 give the same result as one transfer.
  std::string big(200000, 'z');
  file_seek(fd, 0);
  // Unlike read_bytes, which returns a count, write_bytes returns 0 on success.
  EXPECT_EQ(write_bytes(fd, big.data(), static_cast<int>(big.size())), 0);
  EXPECT_EQ(file_length(fd), 200000);
  file_close(fd);
}

TEST_F(EngineTest, TemporaryNamesCountUpFromTheClock) {
  // The clock is pinned so the name is predictable: the last six digits of 1000123456 give
  // T4123456. That file already exists, so the next number, T4123457, is used.
  platform_ops().now = [] { return int64_t{1000123456}; };
  write_text_file("T4123456", "taken");
  // The array is both input and output: it brings the prefix and has room for eight characters and
  // the terminator.
  char name[9] = "T4";
  int fd = temp_file_create(name);
  ASSERT_GE(fd, 0);
  EXPECT_STREQ(name, "T4123457");
  file_close(fd);
  EXPECT_TRUE(file_exists("T4123457"));
}

TEST_F(EngineTest, TemporaryFileGivesUpAfterAHundredNames) {
  // Every open fails here, so no candidate name can succeed and the search has to end by itself.
  // The report carries a fixed text where a file name would stand.
  FaultPlan plan({{.call = PlatformCall::kOpen}});
  char name[9] = "T4";
  EXPECT_EQ(temp_file_create(name), -1);
  EXPECT_EQ(log.errors().at(0), "Error #:  100\nCreating File\nTemporary Working File Create\n");
}

// Locks belong to the open file: two handles of one process exclude each
// other, and closing one releases only its own locks.
TEST_F(EngineTest, LocksBelongToTheOpenFile) {
  write_text_file("L.DBF", "x");
  int a = file_open("L.DBF", kModeOpen);
  int b = file_open("L.DBF", kModeOpen);
  int c = file_open("L.DBF", kModeOpen);
  EXPECT_EQ(lock_range(a, kLockBase + 7, 1, 0), 0);
  // With a last argument of 0 the call does not wait: a range held through another handle is
  // answered with -2 at once.
  EXPECT_EQ(lock_range(b, kLockBase + 7, 1, 0), -2);
  EXPECT_EQ(lock_range(b, kLockBase + 8, 1, 0), 0);   // only byte 7 is taken
  // Classic POSIX record locks belong to the process, and closing any descriptor of the file would
  // drop them all. The next check would then get 0 instead of -2.
  file_close(c);                                      // another handle closes
  EXPECT_EQ(lock_range(b, kLockBase + 7, 1, 0), -2);  // a still holds it
  EXPECT_EQ(unlock_range(a, kLockBase + 7, 1), 0);
  EXPECT_EQ(lock_range(b, kLockBase + 7, 1, 0), 0);
  EXPECT_TRUE(log.messages.empty());  // refusals are not errors
  file_close(a);
  file_close(b);
}

TEST_F(EngineTest, RefusedLockWaitsTenAttemptsThenAsksUntilNo) {
  write_text_file("L.DBF", "x");
  int a = file_open("L.DBF", kModeOpen);
  int b = file_open("L.DBF", kModeOpen);
  // The whole-table range covers kLockBase + 3, so the single-byte request through b collides with
  // it.
  ASSERT_EQ(lock_range(a, kLockBase, kWholeTableLockLength, 0), 0);
  // Answering No ends the waiting, and the caller gets the same -2 as for a refusal without
  // waiting.
  log.question_answer = TABULA_ANSWER_NO;
  EXPECT_EQ(lock_range(b, kLockBase + 3, 1, 1), -2);
  EXPECT_EQ(log.questions_asked, 1);
  EXPECT_EQ(sleeps, 9);  // a pause after each failed attempt but the last
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0].caption, "WARNING");
  EXPECT_EQ(log.messages[0].text, "Access denied. Retry?");
  file_close(a);
  file_close(b);
}

TEST_F(EngineTest, NoByteLockingOnTheFileSystemCountsAsSuccess) {
  // EINVAL stands for a file system without byte locks. Both calls must then return 0 and stay
  // silent, so that work on such a file can go on.
  FaultPlan plan({{.call = PlatformCall::kLock, .error = EINVAL},
                  {.call = PlatformCall::kUnlock, .error = EINVAL}});
  write_text_file("L.DBF", "x");
  int a = file_open("L.DBF", kModeOpen);
  EXPECT_EQ(lock_range(a, kLockBase, 1, 0), 0);
  EXPECT_EQ(unlock_range(a, kLockBase, 1), 0);
  EXPECT_TRUE(log.messages.empty());
  file_close(a);
}

#if TABULA_TESTS_POSIX  // fork(), pipe(): the Windows build has its own process tests
TEST_F(EngineTest, AnsweringYesWaitsUntilTheOtherProcessLetsGo) {
  write_text_file("L.DBF", "x");
  // The ready pipe carries the child's lock result to the parent; the release pipe carries one
  // byte back that lets the child end.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  // The fork comes before either side opens the file, so each process has its own open file and
  // the two locks can conflict.
  pid_t child = fork();
  if (child == 0) {
    int fd = file_open("L.DBF", kModeOpen);
    int ok = lock_range(fd, kLockBase + 4, 1, 0);
    (void)!write(ready[1], &ok, sizeof ok);
    // This read blocks, keeping the lock held until the message handler writes its byte.
    char c;
    (void)!read(release[0], &c, 1);
    // _exit skips the test framework's cleanup, which belongs to the parent; ending the process
    // also drops the lock.
    _exit(0);
  }
  int child_lock = -1;
  ASSERT_EQ(read(ready[0], &child_lock, sizeof child_lock), (ssize_t)sizeof child_lock);
  ASSERT_EQ(child_lock, 0);
  int fd = file_open("L.DBF", kModeOpen);
  // The first question is answered Yes after releasing the other process and
  // waiting for it to end (its lock ends with it), so the next waiting attempt
  // succeeds.
  static int release_fd;
  // The handler is passed as a plain function pointer, so its lambda cannot capture; it reaches
  // these values through statics and the counter through the context pointer.
  static pid_t holder;
  release_fd = release[1];
  holder = child;
  tabula_set_message_handler(
      [](void *context, int kind, const char *, const char *) -> int {
        if (kind != TABULA_MESSAGE_QUESTION) return TABULA_ANSWER_OK;
        ++*static_cast<int *>(context);
        (void)!write(release_fd, "x", 1);
        int status = 0;
        // Without waiting for the child to end, Yes could be returned while the lock is still
        // held, and the counts checked below would vary.
        waitpid(holder, &status, 0);
        return TABULA_ANSWER_YES;
      },
      &log.questions_asked);
  EXPECT_EQ(lock_range(fd, kLockBase + 4, 1, 1), 0);
  EXPECT_EQ(log.questions_asked, 1);
  // Ten refused attempts make nine pauses; after the Yes, the first new attempt succeeds and adds
  // none.
  EXPECT_EQ(sleeps, 9);
  file_close(fd);
}
#endif  // TABULA_TESTS_POSIX

}  // namespace
}  // namespace tabula
