// Shared by the file fuzz targets: a scratch directory that is removed at exit,
// and a quiet message handler (every error is only counted; a lock question is
// answered No, so nothing waits).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tabula32.h"

namespace tabula::fuzz {

inline std::string &scratch_directory() {
  static std::string dir;
  return dir;
}

inline int TABULA_CALL quiet(void *, int, const char *, const char *) { return TABULA_ANSWER_NO; }

inline void remove_scratch() {
  std::error_code ec;
  std::filesystem::remove_all(scratch_directory(), ec);
}

// Makes the scratch directory and installs the quiet handler. Paths of the
// scratch files are absolute, so the fuzzer's own relative paths keep working.
inline void setup_scratch(const char *prefix) {
  tabula_set_message_handler(quiet, nullptr);
  std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  scratch_directory() = pattern;
  std::atexit(remove_scratch);
}

inline std::string scratch(const char *name) { return scratch_directory() + "/" + name; }

inline void write_bytes(const std::string &path, const uint8_t *data, size_t size) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  if (std::fclose(f) != 0) std::abort();
}

}  // namespace tabula::fuzz
