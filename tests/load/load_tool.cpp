// load_tool: many processes on one indexed table, through the exported calls.
//
//   load_tool setup DIR INITIAL
//       LOAD.DBF (SECTION C 1, ID C 10, KEYF C 11, NUM N 10) with INITIAL
//       records and three indexes kept up to date key by key: LOAD.NDX
//       ("SECTION+ID", the index gdOpen attaches), KEYF.NDX ("KEYF", an odd key
//       length) and NUM.NDX ("NUM", numeric keys, negative ones too).
//   load_tool run DIR PROCS OPS SEED [self-kill W K] [parent-kill W K]
//       Forks PROCS workers; each performs OPS operations in sessions of a few
//       operations (gdOpen, gdSetIndex twice, the operations, gdClose):
//       appends, rewrites of the key fields KEYF and NUM, reads by record
//       number and seeks of its own records. Lock waits are not slept: the
//       pause between lock attempts yields the processor, and the lock question
//       is answered Yes (a wait longer than kGiveUpSeconds is answered No and
//       counted as a give-up, so a deadlock ends the run instead of hanging it).
//       Every operation that returned 0 is logged in ops.log (one write to a
//       file opened for appending, made while the record's lock is still held,
//       so the log's order of the rewrites of one record is the order in which
//       they reached the file). "self-kill W K": worker W kills itself with
//       SIGKILL inside its K-th operation (a rewrite of one of its own records),
//       right after the record reached the table and before its index changes
//       were written. "parent-kill W K": the parent kills worker W with SIGKILL
//       once W has finished K operations, wherever it then is.
//   load_tool check DIR
//       JSON: every record, and for each index the engine's check (index_check
//       with the records), its entries in order, and the record numbers in the
//       order that gdGoTop and gdSkip give through the exports.
//   load_tool reindex DIR
//       gdOpen, gdSetIndex of KEYF and NUM, gdReindex.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/tool_support.h"
#include "table/table.h"
#include "tabula32.h"

namespace {

using namespace tabula;
using interop::json_text;

constexpr int kGiveUpSeconds = 30;
constexpr int kInitialWorker = 99;  // the "worker" number of the initial records
constexpr int kRecordLength = 1 + 1 + 10 + 11 + 10;

struct Stats {
  long appends = 0, rewrites = 0, reads = 0, seeks = 0;
  long questions = 0, giveups = 0, errors = 0, failed = 0, bad_reads = 0, missed_seeks = 0;
};

Stats g_stats;
int g_log = -1;
int g_worker = 0;
std::chrono::steady_clock::time_point g_wait_start;
bool g_waiting = false;
bool g_kill_armed = false;

void log_line(const std::string &line) {
  const std::string text = line + "\n";
  if (write(g_log, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(90);
}

// The lock byte whose attempt failed last (for the report of a given-up wait).
int g_refused_fd = -1;
int64_t g_refused_first = 0;

int noting_lock(int fd, int64_t first, int64_t length) {
  const int r = platform_default_ops().lock(fd, first, length);
  if (r != 0) {
    g_refused_fd = fd;
    g_refused_first = first;
  }
  return r;
}

// "G" line: the file and byte waited for, and what this process holds then.
void log_given_up_wait() {
  char link[64];
  char file[256] = {};
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", g_refused_fd);
  if (readlink(link, file, sizeof file - 1) < 0) file[0] = '\0';
  std::string line =
      "G " + std::to_string(g_worker) + " " + file + " " + std::to_string(g_refused_first);
  if (const DatabaseArea *a = selected_area_record()) {
    line += " table_lock " + std::to_string(a->lock_state) + " record " +
            std::to_string(a->locked_record);
    for (int i = a->first_index; i >= 0; i = index_next_in_area(i))
      line += std::string(" ") + index_record(i)->name + (index_record(i)->locked ? "=held" : "");
  }
  log_line(line);
}

// The lock question is answered Yes, except after a wait of kGiveUpSeconds.
int TABULA_CALL worker_messages(void *, int kind, const char *, const char *text) {
  if (kind == TABULA_MESSAGE_QUESTION) {
    ++g_stats.questions;
    const auto now = std::chrono::steady_clock::now();
    if (!g_waiting) {
      g_waiting = true;
      g_wait_start = now;
    }
    if (now - g_wait_start > std::chrono::seconds(kGiveUpSeconds)) {
      ++g_stats.giveups;
      g_waiting = false;
      log_given_up_wait();
      return TABULA_ANSWER_NO;
    }
    return TABULA_ANSWER_YES;
  }
  ++g_stats.errors;
  std::string flat = text ? text : "";
  for (char &c : flat)
    if (c == '\n') c = '|';
  log_line("E " + std::to_string(g_worker) + " " + flat);
  return TABULA_ANSWER_OK;
}

// The pause between lock attempts: give the processor to the holder instead.
void yield_instead_of_sleeping(int) { sched_yield(); }

// Writes through the normal path; once armed, the first write of a whole
// record ends the process right after it reached the file.
int64_t killing_write(int fd, const void *buffer, int64_t count, int64_t offset) {
  const int64_t r = platform_default_ops().write_at(fd, buffer, count, offset);
  if (g_kill_armed && count == kRecordLength) raise(SIGKILL);
  return r;
}

// KEYF: the worker (2 digits), the operation's sequence number (8 digits) and
// a check letter over both. NUM follows from the same two numbers, negative for
// odd sequence numbers, so a record whose KEYF and NUM come from different
// rewrites is seen at once.
std::string key_text(int worker, long seq) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d%08ld", worker, seq % 100000000);
  int sum = 0;
  for (int i = 0; i < 10; ++i) sum += (text[i] - '0') * (i + 3);
  text[10] = static_cast<char>('A' + sum % 26);
  text[11] = '\0';
  return text;
}
int32_t key_number(int worker, long seq) {
  const int32_t v = worker * 10000000 + static_cast<int32_t>(seq % 10000000);
  return seq % 2 ? -v : v;
}
std::string id_text(int worker, long seq) {
  char text[32];
  std::snprintf(text, sizeof text, "W%02d-%06ld", worker, seq % 1000000);
  return text;
}
char section_of(long seq) { return static_cast<char>('A' + seq % 3); }

TableHandle *open_session() {
  TableHandle *h = gdOpen("LOAD", 0, 0);
  if (h == nullptr) return nullptr;
  if (gdSetIndex(h, "KEYF") != 0 || gdSetIndex(h, "NUM") != 0 || gdSetOrder(h, 1) != 0) {
    gdClose(h);
    return nullptr;
  }
  return h;
}

// Fills the fields of the current (new) record; 0 when every write returned 0.
int fill(TableHandle *h, int worker, long seq) {
  const char section[2] = {section_of(seq), '\0'};
  int r = gdSetFieldValueStr(h, gdFieldRef(h, "SECTION"), section);
  if (r == 0) r = gdSetFieldValueStr(h, gdFieldRef(h, "ID"), id_text(worker, seq).c_str());
  if (r == 0) r = gdSetFieldValueStr(h, gdFieldRef(h, "KEYF"), key_text(worker, seq).c_str());
  if (r == 0) r = gdSetFieldValueLong(h, gdFieldRef(h, "NUM"), key_number(worker, seq));
  return r;
}

bool plausible_record(TableHandle *h) {
  const std::string id = gdFieldValueStr(h, gdFieldRef(h, "ID"));
  const std::string key = gdFieldValueStr(h, gdFieldRef(h, "KEYF"));
  if (id != std::string(10, ' ') && !(id[0] == 'W' && id[3] == '-')) return false;
  if (key == std::string(11, ' ')) return true;
  int sum = 0;
  for (int i = 0; i < 10; ++i) sum += (key[i] - '0') * (i + 3);
  return key[10] == 'A' + sum % 26;
}

struct Own {
  int32_t recno;
  std::string seek_key;  // SECTION+ID
};

int worker_main(int worker, int initial, int ops, unsigned seed, int kill_at, int progress_fd,
                int progress_from) {
  g_worker = worker;
  platform_ops().sleep_ms = yield_instead_of_sleeping;
  platform_ops().lock = noting_lock;
  if (kill_at > 0) platform_ops().write_at = killing_write;
  tabula_set_message_handler(worker_messages, nullptr);
  // TABULA_TEST_NODE_CACHE=BYTES: every worker keeps index nodes in a node
  // cache of that size, so the run also shows that no worker ever uses a node
  // that another one changed.
  if (const char *bytes = std::getenv("TABULA_TEST_NODE_CACHE"))
    tabula_set_node_cache(static_cast<int32_t>(std::atol(bytes)));
  std::mt19937 rng(seed * 1000u + static_cast<unsigned>(worker));
  std::vector<Own> own;
  long seq = 0;
  int done = 0;
  const std::string w = std::to_string(worker);
  while (done < ops) {
    TableHandle *h = open_session();
    if (h == nullptr) {
      ++g_stats.failed;
      log_line("O " + w);
      if (g_stats.failed > 50) break;
      continue;
    }
    const int session = 4 + static_cast<int>(rng() % 20);
    for (int i = 0; i < session && done < ops; ++i) {
      ++done;
      g_waiting = false;
      const unsigned pick = rng() % 100;
      const bool forced_rewrite = kill_at > 0 && done == kill_at && !own.empty();
      if (forced_rewrite || (pick >= 35 && pick < 75)) {
        // Rewrite the key fields of an initial record or of one of our own.
        int32_t target;
        if (forced_rewrite || (kill_at > 0 || progress_fd >= 0)) {
          if (own.empty()) continue;
          target = own[rng() % own.size()].recno;
        } else {
          const size_t choice = rng() % (initial + own.size());
          target = choice < static_cast<size_t>(initial) ? static_cast<int32_t>(choice + 1)
                                                         : own[choice - initial].recno;
        }
        if (gdGoRecno(h, target) != 0) {
          ++g_stats.failed;
          continue;
        }
        ++seq;
        const std::string key = key_text(worker, seq);
        log_line("I " + w + " " + std::to_string(target) + " " + key);
        const int rk = gdSetFieldValueStr(h, gdFieldRef(h, "KEYF"), key.c_str());
        if (forced_rewrite) g_kill_armed = true;
        const int rn =
            rk == 0 ? gdSetFieldValueLong(h, gdFieldRef(h, "NUM"), key_number(worker, seq)) : rk;
        if (rk == 0 && rn == 0) {
          ++g_stats.rewrites;
          log_line("R " + w + " " + std::to_string(target) + " " + key);
        } else {
          ++g_stats.failed;
          log_line("F " + w + " " + std::to_string(target) + " " + std::to_string(rk) + " " +
                   std::to_string(rn));
        }
      } else if (pick < 35) {
        if (gdAddNew(h) != 0) {
          ++g_stats.failed;
          log_line("F " + w + " append");
          continue;
        }
        const int32_t recno = gdRecno(h);
        ++seq;
        log_line("N " + w + " " + std::to_string(recno) + " " + id_text(worker, seq));
        if (fill(h, worker, seq) == 0) {
          ++g_stats.appends;
          own.push_back({recno, std::string(1, section_of(seq)) + id_text(worker, seq)});
          log_line("A " + w + " " + std::to_string(recno) + " " + id_text(worker, seq) + " " +
                   key_text(worker, seq));
        } else {
          ++g_stats.failed;
          log_line("P " + w + " " + std::to_string(recno));
        }
      } else if (pick < 90 || own.empty()) {
        const int32_t count = gdReccount(h);
        if (count > 0 && gdGoRecno(h, 1 + static_cast<int32_t>(rng() % count)) == 0) {
          ++g_stats.reads;
          if (!plausible_record(h)) ++g_stats.bad_reads;
        }
      } else {
        const Own &o = own[rng() % own.size()];
        const int found = gdSeekStr(h, o.seek_key.c_str());
        ++g_stats.seeks;
        if (found != 1 || gdRecno(h) != o.recno) {
          ++g_stats.missed_seeks;
          log_line("M " + w + " " + o.seek_key + " " + std::to_string(found) + " " +
                   std::to_string(gdRecno(h)));
        }
      }
      if (progress_fd >= 0 && done >= progress_from) {
        const char byte = 'x';
        if (write(progress_fd, &byte, 1) != 1) _exit(91);
      }
    }
    gdClose(h);
  }
  char summary[300];
  std::snprintf(summary, sizeof summary,
                "S %d appends %ld rewrites %ld reads %ld seeks %ld questions %ld giveups %ld "
                "errors %ld failed %ld bad_reads %ld missed_seeks %ld",
                worker, g_stats.appends, g_stats.rewrites, g_stats.reads, g_stats.seeks,
                g_stats.questions, g_stats.giveups, g_stats.errors, g_stats.failed,
                g_stats.bad_reads, g_stats.missed_seeks);
  log_line(summary);
  return 0;
}

int setup(int initial) {
  FieldDesc rows[4] = {};
  const struct {
    const char *name;
    char type;
    int width;
  } fields[4] = {{"SECTION", 'C', 1}, {"ID", 'C', 10}, {"KEYF", 'C', 11}, {"NUM", 'N', 10}};
  for (int i = 0; i < 4; ++i) {
    copy_text(rows[i].field_name, fields[i].name, 10);
    rows[i].field_type = fields[i].type;
    rows[i].width = static_cast<int16_t>(fields[i].width);
  }
  if (table_create("LOAD", 4, rows, 0) < 0 || table_close() != 0) return 1;
  if (!interop::write_empty_ndx("LOAD.NDX", "SECTION+ID", 11, false, 'C') ||
      !interop::write_empty_ndx("KEYF.NDX", "KEYF", 11, false, 'C') ||
      !interop::write_empty_ndx("NUM.NDX", "NUM", 8, true, 'F'))
    return 1;
  TableHandle *h = open_session();
  if (h == nullptr) return 1;
  int failures = 0;
  for (int i = 1; i <= initial; ++i) {
    if (gdAddNew(h) != 0 || fill(h, kInitialWorker, i) != 0) ++failures;
  }
  gdClose(h);
  return failures == 0 ? 0 : 1;
}

int run(int procs, int ops, unsigned seed, int self_kill_worker, int self_kill_at,
        int parent_kill_worker, int parent_kill_at) {
  int initial = 0;
  {
    TableHandle *h = gdOpenStd("LOAD", 0, 0);
    if (h == nullptr) return 1;
    initial = gdReccount(h);
    gdClose(h);
  }
  g_log = open("ops.log", O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (g_log < 0) return 1;
  int progress[2] = {-1, -1};
  if (parent_kill_worker >= 0 && pipe(progress) != 0) return 1;
  std::vector<pid_t> pids;
  for (int w = 0; w < procs; ++w) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
      const bool reports = w == parent_kill_worker;
      if (progress[0] >= 0) close(progress[0]);
      if (!reports && progress[1] >= 0) close(progress[1]);
      _exit(worker_main(w, initial, ops, seed, w == self_kill_worker ? self_kill_at : 0,
                        reports ? progress[1] : -1, reports ? parent_kill_at : 0));
    }
    pids.push_back(pid);
  }
  if (parent_kill_worker >= 0) {
    close(progress[1]);
    char byte;
    // The worker writes one byte per operation once it has done parent_kill_at.
    if (read(progress[0], &byte, 1) == 1) kill(pids[parent_kill_worker], SIGKILL);
    close(progress[0]);
  }
  std::string out = "{\"initial\": " + std::to_string(initial) + ", \"workers\": [";
  for (size_t w = 0; w < pids.size(); ++w) {
    int status = 0;
    waitpid(pids[w], &status, 0);
    out += (w ? ", " : "") + std::string("{\"exit\": ") +
           std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
           ", \"signal\": " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0) + "}";
  }
  std::printf("%s]}\n", out.c_str());
  return 0;
}

int check() {
  set_read_lock_mode(2);
  if (table_open("LOAD") < 0) return 1;
  const char *names[3] = {"LOAD", "KEYF", "NUM"};
  int refs[3];
  for (int i = 0; i < 3; ++i) {
    refs[i] = index_open(names[i]);
    if (refs[i] < 0) return 1;
  }
  std::string out = "{\"count\": " + std::to_string(record_count()) + ", \"records\": [";
  const int count = record_count();
  for (int r = 1; r <= count; ++r) {
    if (record_go(r) != 0) return 1;
    const DatabaseArea *a = selected_area_record();
    out += (r > 1 ? ", " : "") + json_text(std::string(a->record, a->record_length));
  }
  out += "], \"indexes\": {";
  for (int i = 0; i < 3; ++i) {
    out += std::string(i ? ", " : "") + json_text(names[i]) + ": {\"problems\": [";
    const auto problems = interop::index_problems(refs[i]);
    for (size_t k = 0; k < problems.size(); ++k) out += (k ? ", " : "") + json_text(problems[k]);
    out += "], \"entries\": [";
    const auto entries = interop::index_entries(refs[i]);
    for (size_t k = 0; k < entries.size(); ++k)
      out += (k ? ", " : "") + std::string("[") + json_text(entries[k].first) + ", " +
             std::to_string(entries[k].second) + "]";
    out += "]}";
  }
  table_close();
  // The same orders through the exports.
  TableHandle *h = open_session();
  if (h == nullptr) return 1;
  out += "}, \"export_orders\": [";
  for (int slot = 1; slot <= 3; ++slot) {
    gdSetOrder(h, slot);
    out += (slot > 1 ? ", [" : "[");
    int r = gdGoTop(h);
    bool first = true;
    for (long steps = 0; r == 0 && !gdEof(h) && steps <= count; ++steps) {
      out += (first ? "" : ", ") + std::to_string(gdRecno(h));
      first = false;
      r = gdSkip(h, 1);
    }
    out += "]";
  }
  gdClose(h);
  std::printf("%s]}\n", out.c_str());
  return 0;
}

int reindex() {
  TableHandle *h = open_session();
  if (h == nullptr) return 1;
  const int r = gdReindex(h);
  gdClose(h);
  std::printf("{\"reindex\": %d}\n", r);
  return r < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3 || chdir(argv[2]) != 0) {
    std::fprintf(stderr, "usage: load_tool setup|run|check|reindex DIR ...\n");
    return 2;
  }
  const std::string command = argv[1];
  if (command == "setup" && argc == 4) return setup(std::atoi(argv[3]));
  if (command == "run" && argc >= 6) {
    int self_w = -1, self_k = 0, parent_w = -1, parent_k = 0;
    for (int i = 6; i + 2 < argc; i += 3) {
      if (std::string(argv[i]) == "self-kill") {
        self_w = std::atoi(argv[i + 1]);
        self_k = std::atoi(argv[i + 2]);
      } else if (std::string(argv[i]) == "parent-kill") {
        parent_w = std::atoi(argv[i + 1]);
        parent_k = std::atoi(argv[i + 2]);
      }
    }
    return run(std::atoi(argv[3]), std::atoi(argv[4]), static_cast<unsigned>(std::atoi(argv[5])),
               self_w, self_k, parent_w, parent_k);
  }
  if (command == "check") return check();
  if (command == "reindex") return reindex();
  std::fprintf(stderr, "load_tool: unknown command\n");
  return 2;
}
