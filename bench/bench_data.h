// The benchmark's data and its result protocol, shared by every side of the
// comparison (this library, the SQL engine, and the 32-bit xBase helper).
//
// Data: N plane elements in the 11-field layout (record length 135). Record i
// (0-based, appended in that order, so record number i + 1) is a pure function
// of i and the seed: no side keeps a copy of the data set, every side checks
// what it reads back against the same function.
//
// The ID of record i is a bijection of i on [0, 2^30) (a balanced Feistel
// network), printed as ten digits: unique, in random order, and invertible, so
// a walk that reads only ID can tell which record it met and check the order
// of the keys and the other fields of that record.
#pragma once

#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

inline uint64_t mix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Feistel network on 30-bit values (two 15-bit halves, four rounds).
class IdPermutation {
 public:
  explicit IdPermutation(uint64_t seed) : seed_(seed) {}
  uint32_t forward(uint32_t v) const {
    uint32_t l = v >> 15, r = v & kMask;
    for (int k = 0; k < kRounds; ++k) {
      uint32_t t = l ^ round(k, r);
      l = r;
      r = t;
    }
    return (l << 15) | r;
  }
  uint32_t inverse(uint32_t v) const {
    uint32_t l = v >> 15, r = v & kMask;
    for (int k = kRounds - 1; k >= 0; --k) {
      uint32_t t = r ^ round(k, l);
      r = l;
      l = t;
    }
    return (l << 15) | r;
  }

 private:
  static constexpr uint32_t kMask = (1u << 15) - 1;
  static constexpr int kRounds = 4;
  uint32_t round(int k, uint32_t half) const {
    return static_cast<uint32_t>(mix64(seed_ * 31 + static_cast<uint64_t>(k) * 0x10000 + half)) &
           kMask;
  }
  uint64_t seed_;
};

constexpr uint32_t kMaxRecords = 1u << 30;
constexpr int kRecordLength = 135;
constexpr int kFieldCount = 11;

struct FieldDef {
  const char *name;
  char type;
  int width;
  int decimals;
  int offset;  // from the start of the record, after the deletion flag
};

// The plane layout without TEXT and EXTLINK.
inline const FieldDef kFields[kFieldCount] = {
    {"SECTION", 'C', 1, 0, 1}, {"ID", 'C', 10, 0, 2},     {"DESCR", 'C', 20, 0, 12},
    {"ECOLOR", 'N', 4, 0, 32}, {"LAYER", 'C', 10, 0, 36}, {"ELINE", 'N', 4, 0, 46},
    {"VX1", 'N', 17, 5, 50},   {"VY1", 'N', 17, 5, 67},   {"VX2", 'N', 17, 5, 84},
    {"VY2", 'N', 17, 5, 101},  {"RAD", 'N', 17, 5, 118},
};
enum FieldIndex { kSection, kId, kDescr, kEcolor, kLayer, kEline, kVx1, kVy1, kVx2, kVy2, kRad };

// One element's values.
struct Element {
  char section[2];
  char id[11];
  char descr[21];
  int32_t ecolor;
  char layer[11];
  int32_t eline;
  double coord[5];  // VX1, VY1, VX2, VY2, RAD: multiples of 0.00001
  char key[12];     // SECTION + ID, the index key
};

class DataSet {
 public:
  DataSet(uint32_t n, uint64_t seed) : n_(n), seed_(seed), perm_(seed) {}
  uint32_t size() const { return n_; }

  uint32_t id_number(uint32_t i) const { return perm_.forward(i); }
  // The record index whose ID is `id`, or n when no record has it.
  uint32_t record_of_id(uint32_t id) const {
    if (id >= kMaxRecords) return n_;
    uint32_t i = perm_.inverse(id);
    return i < n_ ? i : n_;
  }
  char section(uint32_t i) const { return static_cast<char>('A' + (hash(i) & 7)); }
  void key(uint32_t i, char out[12]) const {
    std::snprintf(out, 12, "%c%010u", section(i), id_number(i));
  }
  double coord(uint32_t i, int k) const {
    uint64_t h = mix64(hash(i) + static_cast<uint64_t>(k + 1));
    if (k == 4) return static_cast<double>(h % 10000000000ull) / 100000.0;  // RAD >= 0
    int64_t units = static_cast<int64_t>(h % 200000000001ull) - 100000000000ll;
    return static_cast<double>(units) / 100000.0;
  }
  int32_t ecolor(uint32_t i) const { return static_cast<int32_t>((hash(i) >> 3) % 256); }
  // ECOLOR after rewrite pass `pass` (1, 2, ...) over every record.
  int32_t rewritten_ecolor(uint32_t i, int pass) const {
    return static_cast<int32_t>((ecolor(i) + 1000 * pass + static_cast<int32_t>(i % 97)) % 10000);
  }

  void element(uint32_t i, Element &e) const {
    uint64_t h = hash(i);
    e.section[0] = section(i);
    e.section[1] = 0;
    std::snprintf(e.id, sizeof e.id, "%010u", id_number(i));
    std::snprintf(e.descr, sizeof e.descr, "Element %u", i);
    e.ecolor = ecolor(i);
    std::snprintf(e.layer, sizeof e.layer, "LAYER%02u", static_cast<unsigned>((h >> 11) % 32));
    e.eline = static_cast<int32_t>((h >> 16) % 16);
    for (int k = 0; k < 5; ++k) e.coord[k] = coord(i, k);
    std::snprintf(e.key, sizeof e.key, "%s%s", e.section, e.id);
  }

  // Generates every element once, before any side starts its clock, so that
  // no row times the generator (the sides then read them through at()).
  void materialize() {
    elements_.resize(n_);
    for (uint32_t i = 0; i < n_; ++i) element(i, elements_[i]);
  }
  const Element &at(uint32_t i) const { return elements_[i]; }

  // Record index of the k-th random seek (k = 0, 1, ...): a record chosen at
  // random, the same on every side.
  uint32_t seek_target(uint32_t k) const {
    return static_cast<uint32_t>(mix64(seed_ ^ 0x5EEC000000ull ^ k) % n_);
  }

 private:
  uint64_t hash(uint32_t i) const { return mix64(seed_ * 0x100000001ull + i); }
  uint32_t n_;
  uint64_t seed_;
  IdPermutation perm_;
  std::vector<Element> elements_;
};

// Parses an ID text (ten digits, possibly blank padded) into its number;
// kMaxRecords when it is not one.
inline uint32_t parse_id(const char *text) {
  uint32_t v = 0;
  int digits = 0;
  for (const char *p = text; *p && *p != ' ' && digits < 11; ++p, ++digits) {
    if (*p < '0' || *p > '9') return kMaxRecords;
    v = v * 10 + static_cast<uint32_t>(*p - '0');
  }
  return digits == 10 ? v : kMaxRecords;
}

// ---- Work rows and the result protocol --------------------------------------

enum Row { kLoad, kReindex, kSeek, kWalk, kWalkScan, kRewrite, kRewriteScan, kPack, kRowCount };
inline const char *const kRowTags[kRowCount] = {"load",      "reindex", "seek",         "walk",
                                                "walk-scan", "rewrite", "rewrite-scan", "pack"};

// Every side prints one line per row on its result stream:
//   ROW <tag> <seconds> <peak kB> <items> <ok 0|1> <note...>
// and nothing else on that stream. A side that stops early (a crash, a failed
// check that makes the rest meaningless) simply prints no line for the rest.
inline void emit_row(std::FILE *out, Row row, double seconds, long peak_kb, long items, bool ok,
                     const std::string &note) {
  std::fprintf(out, "ROW %s %.6f %ld %ld %d %s\n", kRowTags[row], seconds, peak_kb, items,
               ok ? 1 : 0, note.empty() ? "-" : note.c_str());
  std::fflush(out);
}

// ---- Process memory ---------------------------------------------------------

// Resident set and its high-water mark of this process in kB (Linux /proc).
inline long status_kb(const char *field) {
  std::FILE *f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long value = -1;
  size_t len = std::strlen(field);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, field, len) == 0 && line[len] == ':') {
      value = std::strtol(line + len + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return value;
}
inline long resident_kb() { return status_kb("VmRSS"); }
inline long peak_resident_kb() { return status_kb("VmHWM"); }
// Lowers the high-water mark to the current resident set, so that the next
// reading of it shows the peak of what ran in between.
inline bool reset_peak() {
  std::FILE *f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  bool ok = std::fputs("5", f) >= 0;
  return (std::fclose(f) == 0) && ok;
}

// Times one row and measures the peak of the resident set while it ran,
// above `baseline_kb` (the resident set before the side started its work).
class RowClock {
 public:
  explicit RowClock(long baseline_kb) : baseline_kb_(baseline_kb) {}
  void start() {
    reset_peak();
    start_ = std::chrono::steady_clock::now();
  }
  void stop() {
    seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    long peak = peak_resident_kb();
    peak_kb_ = peak < 0 ? -1 : (peak > baseline_kb_ ? peak - baseline_kb_ : 0);
  }
  double seconds() const { return seconds_; }
  long peak_kb() const { return peak_kb_; }

 private:
  long baseline_kb_;
  std::chrono::steady_clock::time_point start_{};
  double seconds_ = 0;
  long peak_kb_ = 0;
};

// Runs one row: times `work` alone, then runs `check` (untimed), and prints
// the row's line. Each returns false after putting the reason in `note`.
// Returns whether both succeeded.
template <class Work, class Check>
bool run_row(std::FILE *out, RowClock &clock, Row row, long items, std::string &note, Work &&work,
             Check &&check) {
  note.clear();
  malloc_trim(0);
  clock.start();
  bool ok = work();
  clock.stop();
  ok = ok && check();
  emit_row(out, row, clock.seconds(), clock.peak_kb(), items, ok, note);
  return ok;
}
inline bool no_check() { return true; }

// Checks of a walk or a count: `count` items met where `expected` were due,
// `disorder` of them out of key order, `wrong` with the wrong contents.
inline bool count_check(const char *what, int64_t count, int64_t expected, uint32_t disorder,
                        uint32_t wrong, std::string &note) {
  if (count == expected && disorder == 0 && wrong == 0) return true;
  note = std::string(what) + ":" + std::to_string(count) + "_of_" + std::to_string(expected) + "," +
         std::to_string(disorder) + "_out_of_order," + std::to_string(wrong) + "_wrong";
  return false;
}
// Checks of the seeks: every one found, every one read the right value.
inline bool seek_check(uint32_t found, uint32_t right, uint32_t seeks, std::string &note) {
  if (found == seeks && right == seeks) return true;
  note = "found_" + std::to_string(found) + "_of_" + std::to_string(seeks) + ",right_" +
         std::to_string(right);
  return false;
}

// Reads the raw records of a DBF file without any library: the header length
// and record length from the header, then `count` records from record 1 on.
// Returns false when the file is shorter or its header disagrees with `reclen`.
inline bool read_dbf_records(const char *path, uint32_t count, std::vector<char> &records) {
  std::FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  unsigned char head[12];
  bool ok = std::fread(head, 1, sizeof head, f) == sizeof head;
  unsigned header_length = head[8] | (head[9] << 8);
  unsigned record_length = head[10] | (head[11] << 8);
  ok = ok && record_length == kRecordLength;
  records.resize(static_cast<size_t>(count) * kRecordLength);
  ok = ok && std::fseek(f, static_cast<long>(header_length), SEEK_SET) == 0;
  ok = ok && (count == 0 || std::fread(records.data(), kRecordLength, count, f) == count);
  std::fclose(f);
  return ok;
}

// The integer in a numeric field of a raw record (blanks around digits).
inline long raw_number(const char *record, FieldIndex field) {
  char text[24];
  std::memcpy(text, record + kFields[field].offset, static_cast<size_t>(kFields[field].width));
  text[kFields[field].width] = 0;
  return std::strtol(text, nullptr, 10);
}

}  // namespace bench
