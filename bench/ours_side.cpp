// This library's side of the benchmark: the rows of work through the exported
// calls only, as a host makes them, with every result tested and the data read
// back and checked against the generator.
#include <string>
#include <vector>

#include "bench_sides.h"
#include "tabula32.h"

namespace bench {

namespace {

const char *const kTable = "ELEMENTS";
const char *const kTableFile = "ELEMENTS.DBF";

// Messages of the library: errors are counted and shown on standard error,
// questions (the lock question) are answered No, since nothing else works on
// these files.
int errors_seen = 0;
std::string first_error;  // the first error message of the row, on one line
int TABULA_CALL on_message(void *, int kind, const char *caption, const char *text) {
  if (kind == TABULA_MESSAGE_QUESTION) return TABULA_ANSWER_NO;
  if (kind == TABULA_MESSAGE_ERROR || kind == TABULA_MESSAGE_FATAL) {
    if (errors_seen++ == 0) {
      first_error = text ? text : "";
      for (char &c : first_error)
        if (c == '\n') c = ' ';
    }
    std::fprintf(stderr, "tabula32: %s: %s\n", caption ? caption : "", text ? text : "");
  }
  return TABULA_ANSWER_OK;
}

struct Fields {
  int32_t ref[kFieldCount];
  bool lookup(TableHandle *h) {
    for (int k = 0; k < kFieldCount; ++k)
      if ((ref[k] = gdFieldRef(h, kFields[k].name)) < 0) return false;
    return true;
  }
};

class Ours {
 public:
  Ours(const DataSet &data, const SideOptions &options, std::string &note)
      : data_(data), options_(options), note_(note) {}
  ~Ours() {
    if (h_) gdClose(h_);
  }

  // Puts what failed in the row's note, with the library's first error
  // message of the row when there was one.
  bool fail(const std::string &what, long result) {
    note_ = what + " returned " + std::to_string(result);
    if (!first_error.empty()) note_ += " after \"" + first_error + "\"";
    return false;
  }

  // gdCreate, gdOpen, gdStartPopulate, N x (gdAddNew and eleven field
  // writes), gdEndPopulate.
  bool load() {
    if (gdCreate(kTable, 0, 0, 0) != 1) return fail("gdCreate", 0);
    h_ = gdOpen(kTable, 0, 0);
    if (!h_) return fail("gdOpen", 0);
    if (!f_.lookup(h_)) return fail("gdFieldRef", -1);
    int rc = gdStartPopulate(h_);
    if (rc < 0) return fail("gdStartPopulate", rc);
    for (uint32_t i = 0; i < data_.size(); ++i) {
      const Element &e = data_.at(i);
      if ((rc = gdAddNew(h_)) != 0) return fail("gdAddNew", rc);
      rc = gdSetFieldValueStr(h_, f_.ref[kSection], e.section);
      rc |= gdSetFieldValueStr(h_, f_.ref[kId], e.id);
      rc |= gdSetFieldValueStr(h_, f_.ref[kDescr], e.descr);
      rc |= gdSetFieldValueLong(h_, f_.ref[kEcolor], e.ecolor);
      rc |= gdSetFieldValueStr(h_, f_.ref[kLayer], e.layer);
      rc |= gdSetFieldValueLong(h_, f_.ref[kEline], e.eline);
      for (int k = 0; k < 5; ++k) rc |= gdSetFieldValueDouble(h_, f_.ref[kVx1 + k], e.coord[k]);
      if (rc != 0) return fail("field write", rc);
    }
    if ((rc = gdEndPopulate(h_)) < 0) return fail("gdEndPopulate", rc);
    return true;
  }

  // Every field of every record as the file holds it: the texts the
  // generator made, blank padded; the numbers as printf lays them out.
  bool check_file() {
    std::vector<char> raw;
    if (!read_dbf_records(kTableFile, data_.size(), raw)) return fail("reading the file", -1);
    char want[kRecordLength + 32];
    for (uint32_t i = 0; i < data_.size(); ++i) {
      const Element &e = data_.at(i);
      int n = std::snprintf(want, sizeof want, " %-1s%-10s%-20s%4d%-10s%4d", e.section, e.id,
                            e.descr, e.ecolor, e.layer, e.eline);
      for (int k = 0; k < 5; ++k)
        n += std::snprintf(want + n, sizeof want - static_cast<size_t>(n), "%17.5f", e.coord[k]);
      if (n != kRecordLength ||
          std::memcmp(want, &raw[static_cast<size_t>(i) * kRecordLength], kRecordLength) != 0)
        return fail("record_" + std::to_string(i + 1) + "_in_the_file", 0);
    }
    return true;
  }

  bool count_is(uint32_t expected) {
    if (!f_.lookup(h_)) return fail("gdFieldRef", -1);
    return count_check("gdReccount", gdReccount(h_), expected, 0, 0, note_);
  }

  bool reindex() {
    int rc = gdReindex(h_);
    return rc >= 0 || fail("gdReindex", rc);
  }

  // Random seeks of existing keys in normal (shared) mode, reading VX1.
  bool seek() {
    char key[12];
    uint32_t found = 0, right = 0;
    for (uint32_t k = 0; k < options_.seeks; ++k) {
      uint32_t i = data_.seek_target(k);
      std::memcpy(key, data_.at(i).key, sizeof key);
      if (gdSeekStr(h_, key) == 1) {
        ++found;
        if (gdFieldValueDouble(h_, f_.ref[kVx1]) == data_.at(i).coord[0]) ++right;
      }
    }
    return seek_check(found, right, options_.seeks, note_);
  }

  // The walk in the order of the "SECTION+ID" index, reading ID and VX1.
  bool walk() {
    char prev[12] = "", key[12];
    uint32_t count = 0, disorder = 0, wrong = 0;
    int rc = gdGoTop(h_);
    while (rc == 0) {
      uint32_t i = data_.record_of_id(parse_id(gdFieldValueStr(h_, f_.ref[kId])));
      double vx1 = gdFieldValueDouble(h_, f_.ref[kVx1]);
      if (i >= data_.size() || vx1 != data_.at(i).coord[0]) {
        ++wrong;
      } else {
        std::memcpy(key, data_.at(i).key, sizeof key);
        if (std::strcmp(prev, key) >= 0) ++disorder;
        std::memcpy(prev, key, sizeof key);
      }
      ++count;
      rc = gdSkip(h_, 1);
    }
    if (rc != 3) return fail("gdSkip", rc);
    return count_check("walk", count, data_.size(), disorder, wrong, note_);
  }

  // gdStartScan: 0 with the scan buffers, 1 when they do not fit in the work
  // arena (the scan then goes on unbuffered under the exclusive lock).
  bool start_scan() {
    int rc = gdStartScan(h_);
    if (rc != 0 && rc != 1) return fail("gdStartScan", rc);
    if (rc == 1) note_ = "scan buffers did not fit in the work arena: scan ran unbuffered";
    return f_.lookup(h_) || fail("gdFieldRef", -1);
  }

  bool walk_scan() {
    if (!start_scan()) return false;
    bool ok = walk();
    int rc = gdEndScan(h_);
    return ok && (rc == 0 || fail("gdEndScan", rc));
  }

  // ECOLOR of every record rewritten, in record-number order.
  bool rewrite(int pass) {
    int rc = gdSetOrder(h_, 0);
    if (rc != 0) return fail("gdSetOrder", rc);
    uint32_t i = 0;
    for (rc = gdGoTop(h_); rc == 0; rc = gdSkip(h_, 1), ++i) {
      if (gdRecno(h_) != static_cast<int32_t>(i) + 1) return fail("gdRecno", gdRecno(h_));
      int w = gdSetFieldValueLong(h_, f_.ref[kEcolor], data_.rewritten_ecolor(i, pass));
      if (w != 0) return fail("gdSetFieldValueLong", w);
    }
    if (rc != 3) return fail("gdSkip", rc);
    if (i != data_.size()) return count_check("rewrite", i, data_.size(), 0, 0, note_);
    rc = gdSetOrder(h_, 1);
    return rc == 0 || fail("gdSetOrder", rc);
  }

  bool rewrite_scan(int pass) {
    if (!start_scan()) return false;
    bool ok = rewrite(pass);
    int rc = gdEndScan(h_);
    return ok && (rc == 0 || fail("gdEndScan", rc));
  }

  // The rewritten values, read from the table file itself.
  bool check_rewrite(int pass) {
    std::vector<char> raw;
    if (!read_dbf_records(kTableFile, data_.size(), raw)) return fail("reading the file", -1);
    for (uint32_t i = 0; i < data_.size(); ++i)
      if (raw_number(&raw[static_cast<size_t>(i) * kRecordLength], kEcolor) !=
          data_.rewritten_ecolor(i, pass))
        return fail("record_" + std::to_string(i + 1) + "_ECOLOR_in_the_file", 0);
    return true;
  }

  // Every tenth record deleted (10, 20, ...), then the table packed.
  bool pack() {
    for (uint32_t r = 10; r <= data_.size(); r += 10) {
      int rc = gdGoRecno(h_, static_cast<int32_t>(r));
      if (rc != 0) return fail("gdGoRecno", rc);
      if ((rc = gdDelete(h_)) != 0) return fail("gdDelete", rc);
    }
    int rc = gdPack(h_);
    return rc == 0 || fail("gdPack", rc);
  }

  // After the pack: the count, the records left in the file in their order,
  // and the index: kept keys found, deleted keys gone.
  bool check_pack() {
    const uint32_t n = data_.size(), kept = n - n / 10;
    if (!count_is(kept)) return false;
    std::vector<char> raw;
    if (!read_dbf_records(kTableFile, kept, raw)) return fail("reading the file", -1);
    for (uint32_t j = 0; j < kept; ++j) {
      uint32_t i = (j / 9) * 10 + j % 9;  // the j-th record that was kept
      char id[11];
      std::memcpy(id, &raw[static_cast<size_t>(j) * kRecordLength + kFields[kId].offset], 10);
      id[10] = 0;
      if (data_.record_of_id(parse_id(id)) != i ||
          raw[static_cast<size_t>(j) * kRecordLength] != ' ')
        return fail("record_" + std::to_string(j + 1) + "_after_pack", 0);
    }
    char key[12];
    for (uint32_t i = 0; i < n && i < 20000; ++i) {
      std::memcpy(key, data_.at(i).key, sizeof key);
      int want = (i + 1) % 10 == 0 ? 0 : 1;
      int got = gdSeekStr(h_, key);
      if (got != want) return fail(std::string("seek_after_pack_of_") + key, got);
    }
    return true;
  }

 private:
  const DataSet &data_;
  const SideOptions &options_;
  std::string &note_;
  TableHandle *h_ = nullptr;
  Fields f_{};
};

}  // namespace

void run_ours(const DataSet &data, const SideOptions &options, std::FILE *out) {
  tabula_set_message_handler(on_message, nullptr);
  long baseline = resident_kb();
  RowClock clock(baseline);
  std::string note;
  Ours ours(data, options, note);
  if (options.arena_bytes > 0) {
    int32_t got = tabula_set_work_arena(options.arena_bytes);
    if (got != options.arena_bytes) {
      std::fprintf(stderr, "tabula_set_work_arena(%d) returned %d\n", options.arena_bytes, got);
      return;
    }
  }
  if (options.node_cache_bytes > 0) {
    int32_t got = tabula_set_node_cache(options.node_cache_bytes);
    if (got <= 0) {
      std::fprintf(stderr, "tabula_set_node_cache(%d) returned %d\n", options.node_cache_bytes,
                   got);
      return;
    }
  }
  auto row = [&](Row r, long items, auto &&work, auto &&check) {
    errors_seen = 0;
    first_error.clear();
    return run_row(out, clock, r, items, note, work, [&] {
      if (!check()) return false;
      if (errors_seen == 0) return true;
      note = std::to_string(errors_seen) + " error messages, the first: " + first_error;
      return false;
    });
  };
  const uint32_t n = data.size();
  if (!row(
          kLoad, n, [&] { return ours.load(); },
          [&] { return ours.count_is(n) && ours.check_file(); }))
    return;
  if (options.wants(kReindex) &&
      !row(
          kReindex, n, [&] { return ours.reindex(); }, [&] { return ours.count_is(n); }))
    return;
  if (options.wants(kSeek))
    row(
        kSeek, options.seeks, [&] { return ours.seek(); }, no_check);
  if (options.wants(kWalk))
    row(
        kWalk, n, [&] { return ours.walk(); }, no_check);
  if (options.wants(kWalkScan))
    row(
        kWalkScan, n, [&] { return ours.walk_scan(); }, no_check);
  if (options.wants(kRewrite))
    row(
        kRewrite, n, [&] { return ours.rewrite(1); }, [&] { return ours.check_rewrite(1); });
  if (options.wants(kRewriteScan))
    row(
        kRewriteScan, n, [&] { return ours.rewrite_scan(2); },
        [&] { return ours.check_rewrite(2); });
  if (options.wants(kPack))
    row(
        kPack, n, [&] { return ours.pack(); }, [&] { return ours.check_pack(); });
}

}  // namespace bench
