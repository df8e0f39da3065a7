// The xBase peer of the benchmark: the same rows of work on the same data,
// through the Xbase64 library, printed as ROW lines on standard output.
//
// Built as a 32-bit program: the 64-bit build of the packaged library reads its
// own 4-byte integers into 8-byte longs (record counts and node numbers come
// back wrong, and even a 20-record index cannot be walked). Two further faults
// are worked around here and stated in the output: its table creation writes
// zero field widths, so the empty table is written by this program (a plain
// header, as any dBASE III writer makes it), and it has no scan or populate
// mode, so the scan rows repeat the normal rows. Its NDX index breaks after a
// few thousand keys (the process crashes in the append or the rebuild); the
// benchmark runs this helper in a child process and reports what it printed.
//
// Usage: tabula_bench_xbase32 N SEEKS SEED   (in the directory to work in)
#include <fcntl.h>
#include <malloc.h>
#include <xbase64/xbase64.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_data.h"

using namespace bench;

namespace {

const char *const kTable = "XBELEM.DBF";
const char *const kIndex = "XBELEM.NDX";

// Writes an empty table of the plane layout: header, field descriptors, end
// of descriptors, end of file.
bool write_empty_table(const char *path) {
  const int header_length = 32 + 32 * kFieldCount + 1;
  std::vector<unsigned char> h(static_cast<size_t>(header_length) + 1, 0);
  h[0] = 3;
  h[1] = 124;
  h[2] = 1;
  h[3] = 1;
  h[8] = header_length & 0xFF;
  h[9] = header_length >> 8;
  h[10] = kRecordLength & 0xFF;
  h[11] = kRecordLength >> 8;
  for (int k = 0; k < kFieldCount; ++k) {
    unsigned char *d = &h[32 + 32 * static_cast<size_t>(k)];
    std::memcpy(d, kFields[k].name, std::strlen(kFields[k].name));
    d[11] = static_cast<unsigned char>(kFields[k].type);
    d[16] = static_cast<unsigned char>(kFields[k].width);
    d[17] = static_cast<unsigned char>(kFields[k].decimals);
  }
  h[header_length - 1] = 0x0D;
  h[header_length] = 0x1A;
  std::FILE *f = std::fopen(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(h.data(), 1, h.size(), f) == h.size();
  return std::fclose(f) == 0 && ok;
}

struct Side {
  const DataSet &data;
  uint32_t seeks;
  long baseline_kb;
  xbXBase x;
  xbDbf dbf{&x};
  xbNdx ndx{&dbf};

  Side(const DataSet &d, uint32_t s, long b) : data(d), seeks(s), baseline_kb(b) {}

  void put(xbShort field, const char *text) { dbf.PutField(field, text); }

  bool load(std::string &note) {
    if (!write_empty_table(kTable)) return note = "cannot write the empty table", false;
    if (dbf.OpenDatabase(kTable) != XB_NO_ERROR) return note = "open failed", false;
    if (ndx.CreateIndex(kIndex, "SECTION+ID", XB_NOT_UNIQUE, XB_OVERLAY) != XB_NO_ERROR)
      return note = "index creation failed", false;
    char text[32];
    for (uint32_t i = 0; i < data.size(); ++i) {
      const Element &e = data.at(i);
      dbf.BlankRecord();
      put(kSection, e.section);
      put(kId, e.id);
      put(kDescr, e.descr);
      dbf.PutLongField(static_cast<xbShort>(kEcolor), e.ecolor);
      put(kLayer, e.layer);
      dbf.PutLongField(static_cast<xbShort>(kEline), e.eline);
      for (int k = 0; k < 5; ++k) {
        std::snprintf(text, sizeof text, "%.5f", e.coord[k]);
        put(static_cast<xbShort>(kVx1 + k), text);
      }
      if (dbf.AppendRecord() != XB_NO_ERROR) return note = "append failed", false;
    }
    if (static_cast<uint32_t>(dbf.NoOfRecords()) != data.size())
      return note = "record count wrong", false;
    return true;
  }

  bool reindex(std::string &note) {
    if (ndx.ReIndex() != XB_NO_ERROR) return note = "rebuild failed", false;
    return true;
  }

  bool seek(std::string &note) {
    char key[12];
    uint32_t found = 0, right = 0;
    for (uint32_t k = 0; k < seeks; ++k) {
      uint32_t i = data.seek_target(k);
      std::memcpy(key, data.at(i).key, sizeof key);
      if (ndx.FindKey(key) == XB_FOUND) {
        ++found;
        if (dbf.GetDoubleField(static_cast<xbShort>(kVx1)) == data.at(i).coord[0]) ++right;
      }
    }
    if (found != seeks || right != seeks) {
      note = "found " + std::to_string(found) + " of " + std::to_string(seeks) + ", right " +
             std::to_string(right);
      return false;
    }
    return true;
  }

  bool walk(std::string &note) {
    char id[16], prev[12] = "", key[12];
    uint32_t count = 0, disorder = 0, wrong = 0;
    int rc = ndx.GetFirstKey();
    while (rc == XB_NO_ERROR) {
      dbf.GetField(static_cast<xbShort>(kId), id);
      double vx1 = dbf.GetDoubleField(static_cast<xbShort>(kVx1));
      uint32_t i = data.record_of_id(parse_id(id));
      if (i >= data.size() || vx1 != data.at(i).coord[0]) {
        ++wrong;
      } else {
        std::memcpy(key, data.at(i).key, sizeof key);
        if (std::strcmp(prev, key) >= 0) ++disorder;
        std::memcpy(prev, key, sizeof key);
      }
      ++count;
      rc = ndx.GetNextKey();
    }
    if (rc != XB_EOF || count != data.size() || disorder || wrong) {
      note = "walk met " + std::to_string(count) + " records, " + std::to_string(disorder) +
             " out of order, " + std::to_string(wrong) + " wrong, end " + std::to_string(rc);
      return false;
    }
    return true;
  }

  bool rewrite(int pass, std::string &note) {
    int rc = dbf.GetFirstRecord();
    uint32_t i = 0;
    while (rc == XB_NO_ERROR) {
      dbf.PutLongField(static_cast<xbShort>(kEcolor), data.rewritten_ecolor(i, pass));
      if (dbf.PutRecord() != XB_NO_ERROR) return note = "record write failed", false;
      ++i;
      rc = dbf.GetNextRecord();
    }
    if (i != data.size()) return note = "rewrote " + std::to_string(i) + " records", false;
    return true;
  }

  bool check_rewrite(int pass, std::string &note) {
    std::vector<char> raw;
    if (!read_dbf_records(kTable, data.size(), raw)) return note = "file unreadable", false;
    for (uint32_t i = 0; i < data.size(); ++i)
      if (raw_number(&raw[static_cast<size_t>(i) * kRecordLength], kEcolor) !=
          data.rewritten_ecolor(i, pass))
        return note = "record " + std::to_string(i + 1) + " not rewritten in the file", false;
    return true;
  }

  bool pack(std::string &note) {
    for (uint32_t r = 10; r <= data.size(); r += 10) {
      if (dbf.GetRecord(r) != XB_NO_ERROR || dbf.DeleteRecord() != XB_NO_ERROR)
        return note = "delete failed", false;
    }
    if (dbf.PackDatabase(F_SETLKW) != XB_NO_ERROR) return note = "pack failed", false;
    if (static_cast<uint32_t>(dbf.NoOfRecords()) != data.size() - data.size() / 10)
      return note = "record count after pack wrong", false;
    return true;
  }
};

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s N SEEKS SEED\n", argv[0]);
    return 2;
  }
  uint32_t n = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  uint32_t seeks = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  uint64_t seed = std::strtoull(argv[3], nullptr, 10);
  if (n == 0 || n >= kMaxRecords) return 2;
  DataSet data(n, seed);
  data.materialize();
  long baseline = resident_kb();
  Side side(data, seeks, baseline);
  RowClock clock(baseline);
  std::string note;
  auto row = [&](Row r, long items, auto &&work, auto &&check) {
    return run_row(stdout, clock, r, items, note, work, check);
  };
  if (!row(
          kLoad, n, [&] { return side.load(note); }, no_check))
    return 1;
  if (!row(
          kReindex, n, [&] { return side.reindex(note); }, no_check))
    return 1;
  row(
      kSeek, seeks, [&] { return side.seek(note); }, no_check);
  row(
      kWalk, n, [&] { return side.walk(note); }, no_check);
  row(
      kWalkScan, n, [&] { return side.walk(note); }, no_check);
  row(
      kRewrite, n, [&] { return side.rewrite(1, note); },
      [&] { return side.check_rewrite(1, note); });
  row(
      kRewriteScan, n, [&] { return side.rewrite(2, note); },
      [&] { return side.check_rewrite(2, note); });
  row(
      kPack, n, [&] { return side.pack(note); }, no_check);
  side.dbf.CloseDatabase();
  return 0;
}
