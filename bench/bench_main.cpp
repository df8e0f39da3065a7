// tabula_bench: the same rows of work on the same seeded data, on this library
// (through its exported calls), on the SQL engine (defaults, and with
// synchronous=OFF, journal_mode=OFF) and on the xBase library (a 32-bit
// helper, where its index holds), printed as one table: seconds, records per
// second, peak memory of each row, and how many times faster this library is.
//
// Every side runs in a child process of its own, in a fresh directory, so a
// crash of one peer cannot stop the others and the memory figures of one side
// do not include another's. Peak memory of a row is the high-water mark of the
// child's resident set while the row ran, above the resident set before the
// side began.
//
// Exit status: 0 when every row of this library and of the SQL engine passed
// its checks (the xBase peer's failures are reported, not counted), 1
// otherwise, 2 for bad arguments.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_sides.h"

namespace fs = std::filesystem;
using namespace bench;

namespace {

enum class PeerKind { kOurs, kOursArena, kSqlite, kSqliteFast, kXbase };

struct Peer {
  PeerKind kind;
  const char *tag;
  const char *label;
};
const Peer kPeers[] = {
    {PeerKind::kOurs, "ours", "tabula32"},
    {PeerKind::kOursArena, "ours-arena", "tabula32, arena+cache"},
    {PeerKind::kSqlite, "sqlite", "sqlite, defaults"},
    {PeerKind::kSqliteFast, "sqlite-fast", "sqlite, sync+journal off"},
    {PeerKind::kXbase, "xbase", "xbase64 (32-bit)"},
};

const char *const kRowLabels[kRowCount] = {
    "1  bulk load + index", "2  index build alone", "3  random seeks",       "4a walk, normal mode",
    "4b walk, scan mode",   "5a rewrite, normal",   "5b rewrite, scan mode", "6  delete 1/10, pack",
};

struct Options {
  std::vector<uint32_t> sizes{100000, 1000000};
  uint32_t seeks = 100000;
  int runs = 1;
  uint64_t seed = 20240601;
  std::vector<const Peer *> peers;
  uint32_t xbase_max = 10000;
  int32_t arena_bytes = 4 << 20;
  int32_t node_cache_bytes = 64 << 20;
  std::string dir = ".";
  std::string csv;
  unsigned rows = ~0u;
};

struct Sample {
  double seconds = 0;
  long peak_kb = 0;
  long items = 0;
  bool ok = false;
  std::string note;
};

// Results of one peer at one size: per row, one sample per run; plus what
// ended the side early, if anything.
struct PeerResult {
  std::vector<Sample> rows[kRowCount];
  std::string failure;  // "crashed (signal 11)", "left out ...", ...
};

std::string helper_path() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return (self.parent_path() / "tabula_bench_xbase32").string();
}

// Runs one side once in a child process in `workdir`; parses its ROW lines.
std::string run_side_once(const Peer &peer, const DataSet &data, const Options &o,
                          const fs::path &workdir, std::vector<Sample> (&rows)[kRowCount]) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(fds[0]);
    if (chdir(workdir.c_str()) != 0) _exit(3);
    if (peer.kind == PeerKind::kXbase) {
      dup2(fds[1], 1);
      std::string n = std::to_string(data.size()), s = std::to_string(o.seeks),
                  seed = std::to_string(o.seed), path = helper_path();
      execl(path.c_str(), path.c_str(), n.c_str(), s.c_str(), seed.c_str(),
            static_cast<char *>(nullptr));
      _exit(4);
    }
    std::FILE *out = fdopen(fds[1], "w");
    SideOptions side;
    side.seeks = o.seeks;
    side.rows = o.rows;
    switch (peer.kind) {
      case PeerKind::kOurs:
        run_ours(data, side, out);
        break;
      case PeerKind::kOursArena:
        side.arena_bytes = o.arena_bytes;
        side.node_cache_bytes = o.node_cache_bytes;
        run_ours(data, side, out);
        break;
      case PeerKind::kSqlite:
        run_sqlite(data, side, false, out);
        break;
      case PeerKind::kSqliteFast:
        run_sqlite(data, side, true, out);
        break;
      case PeerKind::kXbase:
        break;
    }
    std::fclose(out);
    _exit(0);
  }
  close(fds[1]);
  std::FILE *in = fdopen(fds[0], "r");
  char line[1024];
  while (in && std::fgets(line, sizeof line, in)) {
    char tag[32];
    Sample s;
    int ok = 0, used = 0;
    if (std::sscanf(line, "ROW %31s %lf %ld %ld %d %n", tag, &s.seconds, &s.peak_kb, &s.items, &ok,
                    &used) < 5)
      continue;
    s.ok = ok != 0;
    s.note = line + used;
    while (!s.note.empty() && (s.note.back() == '\n' || s.note.back() == ' ')) s.note.pop_back();
    if (s.note == "-") s.note.clear();
    for (int r = 0; r < kRowCount; ++r)
      if (std::strcmp(tag, kRowTags[r]) == 0) rows[r].push_back(s);
  }
  if (in) std::fclose(in);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return "crashed (signal " + std::to_string(WTERMSIG(status)) + ")";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 4) return "helper not runnable";
  return {};
}

// Whether the peer can run at this size; otherwise says why in `result`.
bool peer_runs(const Peer &peer, const DataSet &data, const Options &o, PeerResult &result) {
  if (peer.kind != PeerKind::kXbase) return true;
  if (data.size() > o.xbase_max) {
    result.failure = "left out above " + std::to_string(o.xbase_max) +
                     " records: its NDX index breaks (crash in append and rebuild)";
    return false;
  }
  if (access(helper_path().c_str(), X_OK) != 0) {
    result.failure = "not built (needs the 32-bit library and compiler)";
    return false;
  }
  return true;
}

// One run of a peer in a fresh directory; a crash ends the peer's runs.
void run_peer_once(const Peer &peer, const DataSet &data, const Options &o, int run,
                   PeerResult &result) {
  fs::path dir = fs::path(o.dir) / ("tabula-bench-" + std::to_string(getpid()) + "-" + peer.tag +
                                    "-" + std::to_string(run));
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  if (ec) {
    result.failure = "cannot make " + dir.string();
    return;
  }
  result.failure = run_side_once(peer, data, o, dir, result.rows);
  fs::remove_all(dir, ec);
}

// Median seconds (over the runs that passed), the largest peak, and whether
// every run passed.
struct Summary {
  bool present = false;
  bool ok = false;
  double seconds = 0;
  long peak_kb = 0;
  long items = 0;
  std::string note;
};
Summary summarize(const std::vector<Sample> &samples) {
  Summary s;
  if (samples.empty()) return s;
  s.present = true;
  s.ok = std::all_of(samples.begin(), samples.end(), [](const Sample &x) { return x.ok; });
  std::vector<double> secs;
  for (const Sample &x : samples) {
    secs.push_back(x.seconds);
    s.peak_kb = std::max(s.peak_kb, x.peak_kb);
    s.items = x.items;
    if (!x.note.empty() && (s.note.empty() || !x.ok)) s.note = x.note;
  }
  std::sort(secs.begin(), secs.end());
  size_t m = secs.size();
  s.seconds = m % 2 ? secs[m / 2] : (secs[m / 2 - 1] + secs[m / 2]) / 2;
  return s;
}

std::string grouped(double v) {
  long long n = std::llround(v);
  std::string digits = std::to_string(n < 0 ? -n : n), out;
  for (size_t k = 0; k < digits.size(); ++k) {
    if (k > 0 && (digits.size() - k) % 3 == 0) out += ',';
    out += digits[k];
  }
  return (n < 0 ? "-" : "") + out;
}

bool parse_sizes(const char *text, std::vector<uint32_t> &out) {
  out.clear();
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    char *end = nullptr;
    unsigned long v = std::strtoul(item.c_str(), &end, 10);
    if (!end || *end || v == 0 || v >= kMaxRecords) return false;
    out.push_back(static_cast<uint32_t>(v));
  }
  return !out.empty();
}

bool parse_rows(const char *text, unsigned &rows) {
  rows = 0;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    int found = -1;
    for (int r = 0; r < kRowCount; ++r)
      if (item == kRowTags[r]) found = r;
    if (found < 0) return false;
    rows |= 1u << found;
  }
  return rows != 0;
}

bool parse_peers(const char *text, std::vector<const Peer *> &out) {
  out.clear();
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    const Peer *found = nullptr;
    for (const Peer &p : kPeers)
      if (item == p.tag) found = &p;
    if (!found) return false;
    out.push_back(found);
  }
  return !out.empty();
}

void usage(const char *argv0) {
  std::fprintf(stderr,
               "usage: %s [--n N[,N...]] [--seeks S] [--runs R] [--seed X]\n"
               "          [--peers ours,ours-arena,sqlite,sqlite-fast,xbase] [--xbase-max N]\n"
               "          [--arena BYTES] [--node-cache BYTES]\n"
               "          [--rows load,reindex,seek,walk,walk-scan,rewrite,rewrite-scan,pack]\n"
               "          [--dir DIR] [--csv FILE]\n"
               "defaults: --n 100000,1000000 --seeks 100000 --runs 1 --peers "
               "ours,sqlite,sqlite-fast,xbase\n"
               "          --xbase-max 10000 --arena 4194304 --node-cache 67108864 (both for\n"
               "          ours-arena) --dir .\n",
               argv0);
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  parse_peers("ours,sqlite,sqlite-fast,xbase", o.peers);
  for (int k = 1; k < argc; ++k) {
    std::string a = argv[k];
    const char *v = k + 1 < argc ? argv[k + 1] : nullptr;
    bool ok = v != nullptr;
    if (a == "--n" && v)
      ok = parse_sizes(v, o.sizes);
    else if (a == "--seeks" && v)
      o.seeks = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    else if (a == "--runs" && v)
      ok = (o.runs = std::atoi(v)) > 0;
    else if (a == "--seed" && v)
      o.seed = std::strtoull(v, nullptr, 10);
    else if (a == "--peers" && v)
      ok = parse_peers(v, o.peers);
    else if (a == "--xbase-max" && v)
      o.xbase_max = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    else if (a == "--arena" && v)
      ok = (o.arena_bytes = std::atoi(v)) > 0;
    else if (a == "--node-cache" && v)
      ok = (o.node_cache_bytes = std::atoi(v)) >= 0;
    else if (a == "--rows" && v)
      ok = parse_rows(v, o.rows);
    else if (a == "--dir" && v)
      o.dir = v;
    else if (a == "--csv" && v)
      o.csv = v;
    else
      ok = false;
    if (!ok) {
      usage(argv[0]);
      return 2;
    }
    ++k;
  }

  std::FILE *csv = nullptr;
  if (!o.csv.empty()) {
    bool fresh = !fs::exists(o.csv);
    csv = std::fopen(o.csv.c_str(), "a");
    if (!csv) {
      std::perror(o.csv.c_str());
      return 2;
    }
    if (fresh) std::fprintf(csv, "n,peer,row,seconds,items,peak_kb,ok\n");
  }

  bool all_ok = true;
  for (uint32_t n : o.sizes) {
    DataSet data(n, o.seed);
    data.materialize();
    std::map<const Peer *, PeerResult> results;
    // The runs of the peers take turns, so that a slow spell of the machine
    // falls on all of them alike.
    std::map<const Peer *, bool> active;
    for (const Peer *p : o.peers) active[p] = peer_runs(*p, data, o, results[p]);
    for (int run = 0; run < o.runs; ++run)
      for (const Peer *p : o.peers)
        if (active[p]) {
          run_peer_once(*p, data, o, run, results[p]);
          if (!results[p].failure.empty()) active[p] = false;
        }

    std::printf(
        "\nN = %s plane elements (11 fields, record length 135), %s seeks, seed %llu, "
        "%d run%s (median seconds, largest peak)\n",
        grouped(n).c_str(), grouped(o.seeks).c_str(), static_cast<unsigned long long>(o.seed),
        o.runs, o.runs > 1 ? "s" : "");
    std::vector<const Peer *> ours;
    for (const Peer *p : o.peers)
      if (p->kind == PeerKind::kOurs || p->kind == PeerKind::kOursArena) ours.push_back(p);
    std::printf("%-22s %-26s %10s %12s %9s", "work", "engine", "seconds", "records/s", "peak MB");
    for (const Peer *p : ours)
      std::printf("  %s faster", p->kind == PeerKind::kOurs ? "ours" : "arena");
    std::printf("\n");
    std::vector<std::string> notes;
    std::map<const Peer *, bool> reason_shown;
    for (int r = 0; r < kRowCount; ++r) {
      if (r != kLoad && !((o.rows >> r) & 1u)) continue;
      Summary mine[2];
      for (size_t k = 0; k < ours.size() && k < 2; ++k)
        mine[k] = summarize(results[ours[k]].rows[r]);
      bool first = true;
      for (const Peer *p : o.peers) {
        const PeerResult &res = results[p];
        Summary s = summarize(res.rows[r]);
        std::printf("%-22s %-26s", first ? kRowLabels[r] : "", p->label);
        first = false;
        bool counts = p->kind != PeerKind::kXbase;
        if (!s.present) {
          // A side that did not run or stopped: its reason once, in the
          // first row it missed; a side of this library after a failed row
          // just has no result.
          if (!res.failure.empty() && !reason_shown[p]) {
            std::printf(" %s\n", res.failure.c_str());
            reason_shown[p] = true;
          } else {
            std::printf(" -\n");
          }
          if (counts) all_ok = false;
          continue;
        }
        if (!s.ok) {
          std::printf(" FAILED CHECK: %s\n", s.note.c_str());
          if (counts) all_ok = false;
          continue;
        }
        double rate = s.seconds > 0 ? s.items / s.seconds : 0;
        std::printf(" %10.3f %12s %9.1f", s.seconds, grouped(rate).c_str(), s.peak_kb / 1024.0);
        bool is_ours = p->kind == PeerKind::kOurs || p->kind == PeerKind::kOursArena;
        for (size_t k = 0; k < ours.size() && k < 2; ++k) {
          if (!is_ours && mine[k].present && mine[k].ok && mine[k].seconds > 0)
            std::printf(" %10.2fx", s.seconds / mine[k].seconds);
          else
            std::printf(" %11s", "");
        }
        std::printf("\n");
        if (!s.note.empty()) {
          std::string nt = std::string(p->label) + ": " + s.note;
          if (std::find(notes.begin(), notes.end(), nt) == notes.end()) notes.push_back(nt);
        }
      }
      if (csv) {
        for (const Peer *p : o.peers)
          for (const Sample &x : results[p].rows[r])
            std::fprintf(csv, "%u,%s,%s,%.6f,%ld,%ld,%d\n", n, p->tag, kRowTags[r], x.seconds,
                         x.items, x.peak_kb, x.ok ? 1 : 0);
      }
    }
    for (const std::string &nt : notes) std::printf("  note: %s\n", nt.c_str());
    std::fflush(stdout);
  }
  std::printf(
      "\nsqlite: one transaction per bulk job, prepared statements; index on (section, id);\n"
      "  'defaults' keeps the rollback journal and full sync, 'sync+journal off' sets\n"
      "  PRAGMA synchronous=OFF, journal_mode=OFF. Rows 4b and 5b repeat 4a and 5a (no scan\n"
      "  mode). Pack = prepared deletes, then VACUUM.\n"
      "xbase64: 32-bit build (the 64-bit one misreads its own files); its empty table is\n"
      "  written by the benchmark (its own creation writes zero field widths); appends with\n"
      "  the index open; rows 4b and 5b repeat 4a and 5a (no scan mode).\n"
      "tabula32: through the exported calls; default work arena 64,512 bytes%s.\n"
      "'faster' = peer seconds / our seconds. Peak MB = growth of the resident set during the "
      "row.\n",
      std::find_if(o.peers.begin(), o.peers.end(),
                   [](const Peer *p) { return p->kind == PeerKind::kOursArena; }) != o.peers.end()
          ? (",\n  arena+cache: work arena " + grouped(o.arena_bytes) +
             " bytes (tabula_set_work_arena) and node cache of " + grouped(o.node_cache_bytes) +
             " bytes asked (tabula_set_node_cache)")
                .c_str()
          : "");
  if (csv) std::fclose(csv);
  return all_ok ? 0 : 1;
}
