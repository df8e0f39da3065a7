// The SQL peer of the benchmark: the same rows of work on the same data,
// through the SQL engine's C interface, one transaction per bulk job, with
// prepared statements. `fast` sets synchronous=OFF and journal_mode=OFF;
// otherwise the engine's defaults stand (a rollback journal and a sync at every
// commit).
#include <sqlite3.h>

#include <string>
#include <vector>

#include "bench_sides.h"

namespace bench {

namespace {

// Loads the data set into one table, then runs index build, seeks, walks, rewrites and a pack on
// it, checking results against the same data. run_sqlite drives the sequence; Sql owns the
// connection and its statements and writes failure texts into the note that run_sqlite also hands
// to run_row. Order matters: loading gives record i the rowid i + 1, which the rewrites, their
// check and the deletes rely on, and the pack comes last because it removes rows.
class Sql {
 public:
  explicit Sql(std::string &note) : note_(note) {}
  // Statements go first: sqlite3_close refuses a connection that still has unfinalized ones.
  ~Sql() {
    for (sqlite3_stmt *s : statements_) sqlite3_finalize(s);
    if (db_) sqlite3_close(db_);
  }
  bool open(const char *path) {
    if (sqlite3_open(path, &db_) == SQLITE_OK) return true;
    // A failed sqlite3_open normally still leaves a handle in db_, so fail can read its message
    // and the destructor closes it.
    return fail("open");
  }
  bool exec(const char *sql) {
    char *message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    note_ = std::string(sql) + ": " + (message ? message : "?");
    sqlite3_free(message);
    return false;
  }
  // The statement belongs to this object until destruction, so callers reset it but must not
  // finalize it. Each call adds another one, even for the same SQL.
  sqlite3_stmt *prepare(const char *sql) {
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) {
      fail(sql);
      return nullptr;
    }
    statements_.push_back(s);
    return s;
  }
  // Call it before anything else on the connection replaces the error text; the constant false
  // lets callers return it directly.
  bool fail(const std::string &what) {
    note_ = what + ": " + (db_ ? sqlite3_errmsg(db_) : "no database");
    return false;
  }

 private:
  std::string &note_;
  sqlite3 *db_ = nullptr;
  std::vector<sqlite3_stmt *> statements_;
};

// The walk in key order: reads ID and VX1 of every row in (SECTION, ID) order
// and checks the count, the order and the values.
bool walk(Sql &db, const DataSet &data, std::string &note) {
  sqlite3_stmt *s = db.prepare("SELECT id, vx1 FROM elements ORDER BY section, id");
  if (!s) return false;
  char prev[12] = "", key[12];
  uint32_t count = 0, disorder = 0, wrong = 0;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    const char *id = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
    double vx1 = sqlite3_column_double(s, 1);
    uint32_t i = data.record_of_id(parse_id(id ? id : ""));
    // The comparison can be exact: a REAL column gives back the same 8-byte double that was bound.
    if (i >= data.size() || vx1 != data.at(i).coord[0]) {
      ++wrong;
    } else {
      std::memcpy(key, data.at(i).key, sizeof key);
      // Equal keys count as disorder too. A wrong row leaves prev alone, so the next good row is
      // compared with the last good one.
      if (std::strcmp(prev, key) >= 0) ++disorder;
      std::memcpy(prev, key, sizeof key);
    }
    ++count;
  }
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) return db.fail("walk");
  return count_check("walk", count, data.size(), disorder, wrong, note);
}

bool rewrite(Sql &db, const DataSet &data, int pass, std::string &note) {
  sqlite3_stmt *s = db.prepare("UPDATE elements SET ecolor = ?1 WHERE rowid = ?2");
  if (!s || !db.exec("BEGIN")) return false;
  for (uint32_t i = 0; i < data.size(); ++i) {
    sqlite3_bind_int(s, 1, data.rewritten_ecolor(i, pass));
    // Record 0 is rowid 1. An UPDATE that matches no row also ends in SQLITE_DONE, so a missing
    // row is left for check_rewrite to find.
    sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(i) + 1);
    if (sqlite3_step(s) != SQLITE_DONE) return db.fail("update");
    sqlite3_reset(s);
  }
  (void)note;
  return db.exec("COMMIT");
}

bool check_rewrite(Sql &db, const DataSet &data, int pass, std::string &note) {
  sqlite3_stmt *s = db.prepare("SELECT rowid, ecolor FROM elements ORDER BY rowid");
  if (!s) return false;
  uint32_t count = 0;
  while (sqlite3_step(s) == SQLITE_ROW) {
    sqlite3_int64 row = sqlite3_column_int64(s, 0);
    // A gap shows here: with rowid 5 gone, count is 4 and expects 5 but meets 6.
    if (row != static_cast<sqlite3_int64>(count) + 1 ||
        sqlite3_column_int(s, 1) != data.rewritten_ecolor(count, pass)) {
      note = "row " + std::to_string(row) + " not rewritten";
      return false;
    }
    ++count;
  }
  sqlite3_reset(s);
  // A step error ends the loop just as the last row does, so a read cut short shows as a low
  // count.
  if (count != data.size()) return note = "rows after rewrite: " + std::to_string(count), false;
  return true;
}

int64_t count_rows(Sql &db) {
  sqlite3_stmt *s = db.prepare("SELECT count(*) FROM elements");
  if (!s || sqlite3_step(s) != SQLITE_ROW) return -1;
  int64_t n = sqlite3_column_int64(s, 0);
  // Left unreset, the SELECT would stay active and block the later DROP INDEX and VACUUM.
  sqlite3_reset(s);
  return n;
}

}  // namespace

void run_sqlite(const DataSet &data, const SideOptions &options, bool fast, std::FILE *out) {
  long baseline = resident_kb();
  RowClock clock(baseline);
  std::string note;
  Sql db(note);
  auto row = [&](Row r, long items, auto &&work, auto &&check) {
    return run_row(out, clock, r, items, note, work, check);
  };
  const uint32_t n = data.size();

  bool ok = row(
      kLoad, n,
      [&] {
        if (!db.open("elements.db")) return false;
        if (fast && !db.exec("PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF")) return false;
        if (!db.exec("CREATE TABLE elements (section TEXT, id TEXT, descr TEXT, ecolor INTEGER,"
                     " layer TEXT, eline INTEGER, vx1 REAL, vy1 REAL, vx2 REAL, vy2 REAL,"
                     " rad REAL)"))
          return false;
        sqlite3_stmt *ins = db.prepare("INSERT INTO elements VALUES (?,?,?,?,?,?,?,?,?,?,?)");
        if (!ins || !db.exec("BEGIN")) return false;
        for (uint32_t i = 0; i < n; ++i) {
          const Element &e = data.at(i);
          // SQLITE_STATIC makes no copy; the bytes stay in data, which outlives each step. The
          // lengths 1 and 10 match what the seek binds from key.
          sqlite3_bind_text(ins, 1, e.section, 1, SQLITE_STATIC);
          sqlite3_bind_text(ins, 2, e.id, 10, SQLITE_STATIC);
          sqlite3_bind_text(ins, 3, e.descr, -1, SQLITE_STATIC);
          sqlite3_bind_int(ins, 4, e.ecolor);
          sqlite3_bind_text(ins, 5, e.layer, -1, SQLITE_STATIC);
          sqlite3_bind_int(ins, 6, e.eline);
          for (int k = 0; k < 5; ++k) sqlite3_bind_double(ins, 7 + k, e.coord[k]);
          if (sqlite3_step(ins) != SQLITE_DONE) return db.fail("insert");
          sqlite3_reset(ins);
        }
        // The index is built after the commit, from the finished table instead of key by key
        // during the inserts, and still counts as load work.
        return db.exec("COMMIT") && db.exec("CREATE INDEX elements_key ON elements (section, id)");
      },
      [&] { return count_check("load", count_rows(db), n, 0, 0, note); });
  if (!ok) return;

  // Index build alone: the index is dropped untimed, CREATE INDEX is timed.
  ok = !options.wants(kReindex) ||
       (db.exec("DROP INDEX elements_key") &&
        row(
            kReindex, n,
            [&] { return db.exec("CREATE INDEX elements_key ON elements (section, id)"); },
            no_check));
  // A failed DROP skips the reindex row and also ends the run here; going on after a failed
  // rebuild would leave the seeks without elements_key.
  if (!ok) return;

  if (options.wants(kSeek))

    row(
        kSeek, options.seeks,
        [&] {
          sqlite3_stmt *s = db.prepare("SELECT vx1 FROM elements WHERE section = ?1 AND id = ?2");
          // BEGIN lets the lookups share one read transaction instead of locking and unlocking the
          // file for each.
          if (!s || !db.exec("BEGIN")) return false;

          uint32_t found = 0, right = 0;
          for (uint32_t k = 0; k < options.seeks; ++k) {
            uint32_t i = data.seek_target(k);
            const char *key = data.at(i).key;
            sqlite3_bind_text(s, 1, key, 1, SQLITE_STATIC);
            sqlite3_bind_text(s, 2, key + 1, 10, SQLITE_STATIC);
            if (sqlite3_step(s) == SQLITE_ROW) {
              ++found;
              if (sqlite3_column_double(s, 0) == data.at(i).coord[0]) ++right;
            }
            sqlite3_reset(s);
          }
          if (!db.exec("COMMIT")) return false;
          return seek_check(found, right, options.seeks, note);
        },
        no_check);

  if (options.wants(kWalk))

    row(
        kWalk, n, [&] { return walk(db, data, note); }, no_check);
  if (options.wants(kWalkScan))
    row(
        kWalkScan, n, [&] { return walk(db, data, note); }, no_check);
  if (options.wants(kRewrite))
    row(
        kRewrite, n, [&] { return rewrite(db, data, 1, note); },
        [&] { return check_rewrite(db, data, 1, note); });
  if (options.wants(kRewriteScan))
    row(
        kRewriteScan, n, [&] { return rewrite(db, data, 2, note); },
        [&] { return check_rewrite(db, data, 2, note); });
  if (options.wants(kPack))
    row(
        kPack, n,
        [&] {
          sqlite3_stmt *s = db.prepare("DELETE FROM elements WHERE rowid = ?1");
          if (!s || !db.exec("BEGIN")) return false;
          // With n = 25 this deletes rowids 10 and 20, and the check expects 25 - 25 / 10 = 23
          // rows.
          for (uint32_t r = 10; r <= n; r += 10) {
            sqlite3_bind_int64(s, 1, r);
            if (sqlite3_step(s) != SQLITE_DONE) return db.fail("delete");
            sqlite3_reset(s);
          }
          // VACUUM cannot run inside a transaction, so COMMIT comes first.
          return db.exec("COMMIT") && db.exec("VACUUM");
        },
        [&] { return count_check("pack", count_rows(db), n - n / 10, 0, 0, note); });
}

}  // namespace bench
