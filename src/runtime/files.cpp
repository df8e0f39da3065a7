// Files, byte-range locks, temporary work files and file names.
//
// Every byte the engine moves goes through these routines. Each handle keeps
// its own file position here, and transfers are positioned calls at that
// position, so a seek costs no system call.
//
// Lock layout shared with other processes: locks are tokens at and beyond
// offset 1,000,000,000 and cover no data byte.
//   table: byte 1,000,000,000         the record count (locked as record 0)
//          byte 1,000,000,000 + n     record n
//          1,000,000,000 bytes from 1,000,000,000: the whole table
//   index: byte 1,000,000,000         the whole index
#include "runtime/files.h"

#include <errno.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "runtime/convert.h"
#include "runtime/errors.h"
#include "tabula32.h"

namespace tabula {

namespace {

std::vector<int64_t> file_positions;
// 1 for a handle that file_open could open for reading only.
std::vector<uint8_t> read_only_handles;

int64_t &position_of(int handle) {
  if (handle >= static_cast<int>(file_positions.size()))
    file_positions.resize(static_cast<size_t>(handle) + 16, 0);
  return file_positions[static_cast<size_t>(handle)];
}

uint8_t &read_only_of(int handle) {
  if (handle >= static_cast<int>(read_only_handles.size()))
    read_only_handles.resize(static_cast<size_t>(handle) + 16, 0);
  return read_only_handles[static_cast<size_t>(handle)];
}

bool is_path_separator(char c) { return c == '/'; }

constexpr int kLockAttempts = 10;
constexpr int32_t kLockPauseMs = 1000;
int32_t lock_pause_ms = kLockPauseMs;

// A lock or unlock call that fails with EINVAL met a file system without byte
// locking: there is nobody to exclude there, so the call counts as done.
// 0 done (or no byte locking), -1 refused or failed.
int lock_call_result(int result) { return result == 0 || platform_last_error() == EINVAL ? 0 : -1; }

int attempt_lock(int handle, int64_t first, int64_t length) {
  platform_clear_error();
  return lock_call_result(platform_ops().lock(handle, first, length));
}

}  // namespace

int file_open(const char *name, int mode) {
  bool silent = (mode & kModeSilent) != 0;
  mode &= ~kModeSilent;
  bool creates = mode == kModeCreateNew || mode == kModeReplace;
  const ErrorCode error_code = creates ? ErrorCode::kCreatingFile : ErrorCode::kOpeningFile;
  if (std::strlen(name) > static_cast<size_t>(kNameLength)) {
    if (!silent) report_error(error_code, {"File Name Too Long"});
    return -1;
  }
  const PlatformOps &ops = platform_ops();
  int fd = -1;
  bool read_only = false;
  if (creates) {
    if (mode == kModeReplace) ops.remove(name);
    int flags = kOpenReadWrite | kOpenCreate | kOpenTruncate;
    if (mode == kModeCreateNew) flags |= kOpenExclusive;
    fd = ops.open(name, flags);
  } else {
    // A file made by another tool may carry another case than the completed name.
    char found[kNameBufferSize + 64];
    const char *path = platform_find_existing(name, found, sizeof found) ? found : name;
    fd = ops.open(path, kOpenReadWrite);
    if (fd < 0) {
      fd = ops.open(path, 0);
      read_only = true;
    }
  }
  if (fd < 0) {
    if (!silent) report_error(error_code, {name});
    return -1;
  }
  position_of(fd) = 0;
  read_only_of(fd) = read_only ? 1 : 0;
  return fd;
}

int file_read_only(int handle) { return handle >= 0 && read_only_of(handle) ? 1 : 0; }

int file_close(int handle) {
  if (handle < 0) return -1;
  return platform_ops().close(handle) == 0 ? 0 : -1;
}

int file_remove(const char *name) { return platform_ops().remove(name) == 0 ? 0 : -1; }

int file_readable(const char *name) {
  char found[kNameBufferSize + 64];
  if (!platform_find_existing(name, found, sizeof found)) return 0;
  return platform_ops().readable(found);
}

int file_seek(int handle, int64_t offset) {
  if (handle < 0 || offset < 0) return -1;
  position_of(handle) = offset;
  return 0;
}

int64_t file_position(int handle) { return handle < 0 ? -1 : position_of(handle); }

int read_bytes(int handle, void *buffer, int count) {
  if (count <= 0) return 0;
  int64_t &pos = position_of(handle);
  int64_t n = platform_ops().read_at(handle, buffer, count, pos);
  if (n < 0) return fail(ErrorCode::kReadingFile);
  pos += n;
  return static_cast<int>(n);
}

int write_bytes(int handle, const void *buffer, int count) {
  if (count <= 0) return 0;
  int64_t &pos = position_of(handle);
  int64_t n = platform_ops().write_at(handle, buffer, count, pos);
  if (n > 0) pos += n;
  if (n != count) return fail(ErrorCode::kWritingFile);
  return 0;
}

int write_bytes_unreported(int handle, const void *buffer, int count) {
  if (count <= 0) return 0;
  int64_t &pos = position_of(handle);
  int64_t n = platform_ops().write_at(handle, buffer, count, pos);
  if (n > 0) pos += n;
  return n == count ? 0 : -1;
}

int64_t file_length(int handle) { return platform_ops().length(handle); }

int file_resize(int handle, int64_t length) {
  return platform_ops().resize(handle, length) == 0 ? 0 : -1;
}

int lock_range(int handle, int64_t first, int64_t length, int ask) {
  if (attempt_lock(handle, first, length) == 0) return 0;
  if (!ask) return -2;
  for (;;) {
    // The waiting form: ten attempts, a pause after each failed one but the last.
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
      if (attempt_lock(handle, first, length) == 0) return 0;
      if (attempt + 1 < kLockAttempts) platform_ops().sleep_ms(lock_pause_ms);
    }
    // No, or a question that could not be shown at all, refuses the lock.
    int answer = platform_message(MessageKind::kQuestion, "WARNING", "Access denied. Retry?");
    if (answer == TABULA_ANSWER_NO || answer == 0) return -2;
  }
}

int32_t set_lock_pause(int32_t milliseconds) {
  int32_t previous = lock_pause_ms;
  if (milliseconds >= 0) lock_pause_ms = milliseconds;
  return previous;
}

int unlock_range(int handle, int64_t first, int64_t length) {
  if (unlock_range_unreported(handle, first, length) < 0) return fail(ErrorCode::kUnlocking);
  return 0;
}

int unlock_range_unreported(int handle, int64_t first, int64_t length) {
  platform_clear_error();
  return lock_call_result(platform_ops().unlock(handle, first, length));
}

void files_reset() {
  file_positions.clear();
  read_only_handles.clear();
  lock_pause_ms = kLockPauseMs;
}

int temp_file_create(char *name) {
  int64_t n = platform_ops().now() % 1000000;
  if (n < 0) n += 1000000;
  for (int attempt = 0; attempt < 100; ++attempt) {
    int_to_text(static_cast<int32_t>(n % 1000000), name + 2, -6);
    name[8] = '\0';
    int fd = file_open(name, kModeCreateNew + kModeSilent);
    if (fd >= 0) return fd;
    ++n;
  }
  return fail(ErrorCode::kCreatingFile, {"Temporary Working File Create"});
}

// Completes a name with a default extension. The directory part is kept as the
// host wrote it (this is a case-sensitive file system); the file's own name is
// upper-cased. The destination holds at least kNameBufferSize bytes.
void name_with_default_extension(char *destination, const char *name, const char *extension) {
  size_t max = static_cast<size_t>(kNameBufferSize) - 1 - std::strlen(extension) - 1;
  size_t n = std::strlen(name);
  if (n > max) n = max;
  std::memcpy(destination, name, n);
  while (n > 0 && destination[n - 1] == ' ') --n;
  destination[n] = '\0';
  size_t file_start = 0;
  for (size_t i = 0; i < n; ++i)
    if (is_path_separator(destination[i])) file_start = i + 1;
  upper_case(destination + file_start);
  for (size_t i = n; i > 0; --i) {
    char c = destination[i - 1];
    if (c == '.') return;
    if (c == '\\' || c == '/') break;
  }
  if (extension[0] != '.') destination[n++] = '.';
  std::strcpy(destination + n, extension);
}

void name_part(char *destination, const char *name, int keep_path, int keep_extension) {
  const char *start = name;
  if (!keep_path) {
    for (const char *p = name; *p; ++p)
      if (*p == ':' || *p == '\\' || *p == '/') start = p + 1;
  }
  size_t n = std::strlen(start);
  if (!keep_extension) {
    if (!keep_path && n > 8) n = 8;
    for (size_t i = n + 1; i > 0; --i) {
      if (i - 1 < std::strlen(start) && start[i - 1] == '.') {
        n = i - 1;
        break;
      }
    }
  }
  while (n > 0 && start[n - 1] == ' ') --n;
  std::memmove(destination, start, n);
  destination[n] = '\0';
}

void copy_text(char *destination, const char *source, std::size_t max_chars) {
  std::size_t n = 0;
  while (n < max_chars && source[n] != '\0') ++n;
  std::memcpy(destination, source, n);
  destination[n] = '\0';
}

char *upper_case(char *text) {
  for (char *p = text; *p; ++p)
    *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return text;
}

char *lower_case(char *text) {
  for (char *p = text; *p; ++p)
    *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return text;
}

int upper_case_char(int c) {
  if (c >= 256 || c < -128) return c;
  return static_cast<signed char>(std::toupper(static_cast<unsigned char>(c)));
}

int is_name_char(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\\' ||
         c == '.' || c == '_' || c == ':';
}

}  // namespace tabula
