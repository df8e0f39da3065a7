// fault_tool: writes on a full file system and writes that fail, through the
// exported calls.
//
//   fault_tool full-disk
//       Needs root: in a mount namespace of its own, mounts a tmpfs of 256 KiB
//       and fills it with an indexed table, appending and rewriting records
//       until the writes fail, then tries more writes on the full disk. Every
//       failing call must report error 160 ("Writing to File") exactly once
//       and return -1; every call that returned 0 must have reached the file;
//       after room is made again the table must open, read back exactly what
//       was acknowledged, and check clean. Exits 77 (skipped, with the reason)
//       when it is not root or the mount is refused.
//   fault_tool failing-writes
//       The same scenario on an ordinary directory, once for every write it
//       makes: the n-th write of the platform layer fails with EIO (short for
//       half of the cases: half of the bytes). Each run happens in a
//       child process; the parent then opens the files and checks them.
// Prints one JSON line of figures; the exit status is 0 when every check held.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/fault_plan.h"
#include "support/tool_support.h"
#include "table/table.h"
#include "tabula32.h"

namespace {

using namespace tabula;

int g_errors = 0;       // error reports since the last reset
int g_error_160 = 0;    // of which "Writing to File"
int g_other_kinds = 0;  // questions, notices, fatal texts
std::vector<std::string> g_failures;

int TABULA_CALL count_messages(void *, int kind, const char *, const char *text) {
  if (kind == TABULA_MESSAGE_ERROR) {
    ++g_errors;
    if (text != nullptr && std::strncmp(text, "Error #:  160", 13) == 0) ++g_error_160;
  } else {
    ++g_other_kinds;
  }
  return kind == TABULA_MESSAGE_QUESTION ? TABULA_ANSWER_NO : TABULA_ANSWER_OK;
}

std::string g_context;  // which run a failure belongs to

void fail(const std::string &what) {
  if (g_failures.size() < 40) g_failures.push_back(g_context + what);
}

void reset_counts() { g_errors = g_error_160 = g_other_kinds = 0; }

// What one call must show: 0 and no message, or -1 and exactly one 160.
bool judge(const char *call, int r) {
  if (r == 0 && g_errors == 0) return true;
  if (r == -1 && g_errors == 1 && g_error_160 == 1) return false;
  fail(std::string(call) + " returned " + std::to_string(r) + " with " + std::to_string(g_errors) +
       " error reports (" + std::to_string(g_error_160) + " of them 160)");
  return false;
}

// The value a record is meant to hold after `version` rewrites.
std::string record_id(int n) { return "ID" + std::to_string(100000 + n); }
std::string record_note(int n, int version) {
  std::string note = "note " + std::to_string(n) + " v" + std::to_string(version) + " ";
  while (note.size() < 150) note += static_cast<char>('a' + (n + version + note.size()) % 26);
  return note;
}

struct Acknowledged {
  std::vector<int> version;  // per record (index n-1): the note version that returned 0
};

bool create_table() {
  FieldDesc rows[3] = {};
  copy_text(rows[0].field_name, "ID", 10);
  rows[0].field_type = 'C';
  rows[0].width = 10;
  copy_text(rows[1].field_name, "NOTE", 10);
  rows[1].field_type = 'C';
  rows[1].width = 150;
  copy_text(rows[2].field_name, "N", 10);
  rows[2].field_type = 'N';
  rows[2].width = 8;
  if (table_create("FULL", 3, rows, 0) < 0 || table_close() != 0) return false;
  TableHandle *h = gdOpenStd("FULL", 0, 0);
  if (h == nullptr) return false;
  const bool ok = gdIndexOn(h, "ID", "FULLID") == 0 && gdIndexOn(h, "N", "FULLN") == 0;
  gdClose(h);
  return ok;
}

TableHandle *open_table() {
  TableHandle *h = gdOpenStd("FULL", 0, 0);
  if (h == nullptr) return nullptr;
  if (gdSetIndex(h, "FULLID") != 0 || gdSetIndex(h, "FULLN") != 0) {
    gdClose(h);
    return nullptr;
  }
  return h;
}

// Appends records (ID, NOTE, N) and rewrites earlier notes until `stop_after`
// calls have failed. Returns the number of failed calls seen.
int fill(TableHandle *h, Acknowledged *ack, int stop_after, int max_records) {
  int failed = 0;
  const int32_t id = gdFieldRef(h, "ID"), note = gdFieldRef(h, "NOTE"), num = gdFieldRef(h, "N");
  for (int n = static_cast<int>(ack->version.size()) + 1; n <= max_records && failed < stop_after;
       ++n) {
    reset_counts();
    int r = gdAddNew(h);
    if (!judge("gdAddNew", r)) {
      ++failed;
      continue;
    }
    const int recno = gdRecno(h);
    if (recno != static_cast<int>(ack->version.size()) + 1) {
      fail("gdAddNew made record " + std::to_string(recno) + " after " +
           std::to_string(ack->version.size()) + " acknowledged ones");
      return failed + 1;
    }
    ack->version.push_back(-1);  // blank until its fields are acknowledged
    reset_counts();
    r = gdSetFieldValueStr(h, id, record_id(recno).c_str());
    if (!judge("gdSetFieldValueStr(ID)", r)) {
      ++failed;
      continue;
    }
    reset_counts();
    r = gdSetFieldValueLong(h, num, recno);
    if (!judge("gdSetFieldValueLong(N)", r)) {
      ++failed;
      continue;
    }
    reset_counts();
    r = gdSetFieldValueStr(h, note, record_note(recno, 0).c_str());
    if (!judge("gdSetFieldValueStr(NOTE)", r)) {
      ++failed;
      continue;
    }
    ack->version.back() = 0;
    // Now and then an earlier record gets a new note.
    if (recno % 5 == 0) {
      const int m = 1 + (recno * 7 / 3) % recno;
      if (ack->version[m - 1] < 0) continue;
      reset_counts();
      r = gdGoRecno(h, m);
      if (r != 0) {
        fail("gdGoRecno failed on the full disk");
        continue;
      }
      const int v = ack->version[m - 1] + 1;
      reset_counts();
      r = gdSetFieldValueStr(h, note, record_note(m, v).c_str());
      if (judge("gdSetFieldValueStr(NOTE) rewrite", r))
        ack->version[m - 1] = v;
      else
        ++failed;
    }
  }
  return failed;
}

// Reads the table back in a fresh process state: every acknowledged value is
// there, the count is right and both indexes check clean against the records.
void verify(const Acknowledged &ack, bool expect_clean_indexes, int *problems_found) {
  reset_counts();
  TableHandle *h = open_table();
  if (h == nullptr) {
    fail("the table does not open after the faults");
    return;
  }
  const int32_t id = gdFieldRef(h, "ID"), note = gdFieldRef(h, "NOTE");
  const int count = gdReccount(h);
  // A record whose append returned 0 exists; one more may exist whose field
  // writes failed.
  size_t acknowledged = 0;
  for (size_t i = 0; i < ack.version.size(); ++i) acknowledged = i + 1;
  if (count < static_cast<int>(acknowledged) || count > static_cast<int>(acknowledged) + 1)
    fail("the table holds " + std::to_string(count) + " records, " + std::to_string(acknowledged) +
         " appends returned 0");
  for (size_t i = 0; i < ack.version.size(); ++i) {
    if (ack.version[i] < 0) continue;
    const int n = static_cast<int>(i) + 1;
    gdSetBookmark(h, n);
    if (std::string(gdFieldValueStrTrimmed(h, id)) != record_id(n))
      fail("record " + std::to_string(n) + " lost its ID");
    const std::string got = gdFieldValueStrTrimmed(h, note);
    if (got != record_note(n, ack.version[i]))
      fail("record " + std::to_string(n) + " does not hold its acknowledged note v" +
           std::to_string(ack.version[i]) + ": " + got.substr(0, 20));
  }
  table_select(h->area);
  int found = 0;
  for (int i = selected_area_record()->first_index; i >= 0; i = index_next_in_area(i)) {
    for (const std::string &p : interop::index_problems(i)) {
      ++found;
      if (expect_clean_indexes) fail(std::string(index_name(i)) + ": " + p);
    }
  }
  *problems_found += found;
  if (g_errors != 0) fail("reading back reported " + std::to_string(g_errors) + " errors");
  gdClose(h);
}

// ---- Full disk ----------------------------------------------------------------------

int full_disk() {
  if (geteuid() != 0) {
    std::printf("SKIPPED: the full-disk test mounts a small tmpfs and needs root\n");
    return 77;
  }
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    std::printf("SKIPPED: no mount namespace of its own here (%s)\n", std::strerror(errno));
    return 77;
  }
  char pattern[] = "/tmp/tabula-full-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  if (mount("tabula-full", dir.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0) {
    std::printf("SKIPPED: mounting a tmpfs was refused (%s)\n", std::strerror(errno));
    rmdir(dir.c_str());
    return 77;
  }
  if (chdir(dir.c_str()) != 0) return 1;
  // A ballast file, removed once the disk is full, makes room for the close
  // and the checks afterwards.
  {
    std::vector<char> block(32768, 'x');
    FILE *f = std::fopen("ballast", "wb");
    if (f == nullptr || std::fwrite(block.data(), 1, block.size(), f) != block.size()) return 1;
    std::fclose(f);
  }
  tabula_set_message_handler(count_messages, nullptr);
  int failed_calls = 0, problems = 0;
  Acknowledged ack;
  if (!create_table()) {
    fail("the table could not be created on the empty tmpfs");
  } else {
    TableHandle *h = open_table();
    if (h == nullptr) {
      fail("the table does not open");
    } else {
      failed_calls = fill(h, &ack, 12, 100000);
      if (failed_calls == 0) fail("the 256 KiB file system never filled up");
      // Room again: the close writes the header, and the checks read.
      std::remove("ballast");
      reset_counts();
      gdClose(h);
    }
    verify(ack, true, &problems);
  }
  struct stat st {};
  const long long table_bytes = stat("FULL.DBF", &st) == 0 ? st.st_size : -1;
  const long long index_bytes = stat("FULLID.NDX", &st) == 0 ? st.st_size : -1;
  if (chdir("/") != 0 || umount(dir.c_str()) != 0) fail("the tmpfs could not be unmounted");
  rmdir(dir.c_str());
  std::size_t records = 0;
  for (int v : ack.version) records += v >= 0 ? 1 : 0;
  std::string out = "{\"case\": \"full-disk\", \"failed_calls\": " + std::to_string(failed_calls) +
                    ", \"acknowledged_records\": " + std::to_string(records) +
                    ", \"table_bytes\": " + std::to_string(table_bytes) +
                    ", \"index_bytes\": " + std::to_string(index_bytes) + ", \"failures\": [";
  for (size_t i = 0; i < g_failures.size(); ++i)
    out += (i ? ", " : "") + interop::json_text(g_failures[i]);
  std::printf("%s]}\n", out.c_str());
  return g_failures.empty() ? 0 : 1;
}

// ---- Failing writes -------------------------------------------------------------------

int failing_writes() {
  char pattern[] = "/tmp/tabula-eio-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  if (chdir(dir.c_str()) != 0) return 1;
  tabula_set_message_handler(count_messages, nullptr);
  constexpr int kRecords = 60;
  // How many writes the scenario makes when nothing fails.
  if (!create_table()) return 1;
  int64_t total = 0;
  {
    testing::FaultPlan counting;
    Acknowledged ack;
    TableHandle *h = open_table();
    if (h == nullptr) return 1;
    fill(h, &ack, 1, kRecords);
    total = counting.calls(testing::PlatformCall::kWrite);
    gdClose(h);
  }
  int runs = 0, problems = 0, failed_calls = 0;
  for (int64_t at = 1; at <= total; ++at) {
    for (const bool short_write : {false, true}) {
      const std::string run_dir = dir + "/run";
      std::filesystem::remove_all(run_dir);
      std::filesystem::create_directory(run_dir);
      if (chdir(run_dir.c_str()) != 0) return 1;
      if (!create_table()) return 1;
      int pipe_fd[2];
      if (pipe(pipe_fd) != 0) return 1;
      std::fflush(nullptr);
      const pid_t pid = fork();
      if (pid == 0) {
        close(pipe_fd[0]);
        g_failures.clear();
        // The at-th write fails with EIO, or (short) moves half of its bytes.
        testing::FaultPlan plan(
            {{.call = testing::PlatformCall::kWrite,
              .nth = at,
              .times = 1,
              .effect = short_write ? testing::FaultEffect::kShort : testing::FaultEffect::kFail,
              .part = testing::FaultPart::kHalf}});
        Acknowledged ack;
        TableHandle *h = open_table();
        int failed = 0;
        if (h != nullptr) {
          failed = fill(h, &ack, 1, kRecords);
          // One more round of writes after the failure must work again.
          failed += fill(h, &ack, 1, kRecords + 3);
          gdClose(h);
        }
        // The acknowledged versions go to the parent, then the failures.
        std::string report = std::to_string(failed) + "\n";
        for (int v : ack.version) report += std::to_string(v) + " ";
        report += "\n";
        for (const std::string &f : g_failures) report += f + "\n";
        (void)!write(pipe_fd[1], report.data(), report.size());
        _exit(0);
      }
      close(pipe_fd[1]);
      std::string report;
      char buffer[4096];
      ssize_t got;
      while ((got = read(pipe_fd[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, static_cast<size_t>(got));
      close(pipe_fd[0]);
      int status = 0;
      waitpid(pid, &status, 0);
      ++runs;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail("write " + std::to_string(at) + " failing: the child ended with " +
             std::to_string(status));
        continue;
      }
      // Parse: failed calls, acknowledged versions, the child's failures.
      size_t line_end = report.find('\n');
      failed_calls += std::atoi(report.substr(0, line_end).c_str());
      size_t versions_end = report.find('\n', line_end + 1);
      Acknowledged ack;
      for (const char *p = report.c_str() + line_end + 1; p < report.c_str() + versions_end;) {
        char *end = nullptr;
        const long v = std::strtol(p, &end, 10);
        if (end == p) break;
        ack.version.push_back(static_cast<int>(v));
        p = end;
      }
      for (size_t s = versions_end + 1; s < report.size();) {
        const size_t e = report.find('\n', s);
        fail("write " + std::to_string(at) + (short_write ? " short" : "") + ": " +
             report.substr(s, e - s));
        s = e + 1;
      }
      g_context = "write " + std::to_string(at) + (short_write ? " short" : "") + ", afterwards: ";
      verify(ack, true, &problems);
      g_context.clear();
      if (chdir(dir.c_str()) != 0) return 1;
    }
  }
  std::filesystem::remove_all(dir);
  std::string out = "{\"case\": \"failing-writes\", \"writes\": " + std::to_string(total) +
                    ", \"runs\": " + std::to_string(runs) +
                    ", \"failed_calls\": " + std::to_string(failed_calls) + ", \"failures\": [";
  for (size_t i = 0; i < g_failures.size(); ++i)
    out += (i ? ", " : "") + interop::json_text(g_failures[i]);
  std::printf("%s]}\n", out.c_str());
  return g_failures.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "full-disk") return full_disk();
  if (command == "failing-writes") return failing_writes();
  std::fprintf(stderr, "usage: fault_tool full-disk|failing-writes\n");
  return 2;
}
