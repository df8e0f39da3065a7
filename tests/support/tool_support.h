// Small pieces shared by the helper programs of the interoperability, load and
// fault tests: JSON text output, an empty NDX file written from the file format
// (independently of the engine's writer), and walks of an open index.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "index/index.h"
#include "table/table.h"

namespace tabula::interop {

// A JSON string; bytes outside printable ASCII become \u00XX (Latin-1).
inline std::string json_text(const std::string &s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

inline std::string json_text(const char *s) { return s ? json_text(std::string(s)) : "null"; }

inline std::string hex(const unsigned char *p, int n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// An empty index: block 0 the header (root 1, next 2), block 1 an empty leaf.
// Written byte by byte from the format, as any other program could.
inline bool write_empty_ndx(const char *path, const char *expression, int key_length, bool numeric,
                            char key_letter) {
  unsigned char bytes[1024] = {};
  const int group = key_length + key_length % 2 + 8;
  put_i32(bytes + 0, 1);
  put_i32(bytes + 4, 2);
  bytes[9] = static_cast<unsigned char>(key_letter);
  put_i16(bytes + 12, static_cast<int16_t>(key_length));
  put_i16(bytes + 14, static_cast<int16_t>(504 / group));
  put_i16(bytes + 16, numeric ? 1 : 0);
  put_i16(bytes + 18, static_cast<int16_t>(group));
  std::memcpy(bytes + 24, expression, std::strlen(expression));
  std::FILE *f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes, 1, sizeof bytes, f) == sizeof bytes;
  return std::fclose(f) == 0 && ok;
}

// Every (key, record number) of an open index in key order, through the
// engine's own traversal (index_top, i4skip). Keys as hexadecimal text for a
// character index, as the double's %.17g text otherwise.
inline std::vector<std::pair<std::string, int32_t>> index_entries(int ref) {
  std::vector<std::pair<std::string, int32_t>> out;
  if (index_top(ref) != 0) return out;
  const int key_length = index_key_length(ref);
  const bool numeric = index_record(ref)->key_type != 'C';
  do {
    const unsigned char *e = current_key_entry(ref);
    if (e == nullptr) break;
    std::string key;
    if (numeric) {
      char number[40];
      std::snprintf(number, sizeof number, "%.17g", get_f64(e + 8));
      key = number;
    } else {
      key = hex(e + 8, key_length);
    }
    out.emplace_back(key, ndx::entry_recno(e));
  } while (i4skip(ref, 1) == 1);
  return out;
}

// The problems index_check reports for an open index (with the records).
inline std::vector<std::string> index_problems(int ref) {
  std::vector<std::string> found;
  const int r = index_check(
      ref, kCheckRecords,
      [](void *context, int32_t block, const char *problem) {
        static_cast<std::vector<std::string> *>(context)->push_back(
            "block " + std::to_string(block) + ": " + problem);
      },
      &found);
  if (r < 0) found.push_back("the check could not run");
  return found;
}

}  // namespace tabula::interop
