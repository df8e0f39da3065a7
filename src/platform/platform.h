// The one contract between the engine and the operating system.
//
// Everything the engine needs from the system goes through this header: the
// message box and fatal exit (routed to the host's message handler), memory,
// low-level files with byte-range locks, sleeping and the clock. Exactly one
// implementation file is built per system (platform_posix.cpp here).
//
// The file, lock, sleep and clock calls go through a table of function pointers
// (`PlatformOps`) so that tests can replace one of them: make the Nth write come
// up short, refuse a lock, fix the date, or skip the one-second lock pause.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tabula32.h"

namespace tabula {

// Open flags of `PlatformOps::open`.
enum : int {
  kOpenReadWrite = 1,  // read and write (otherwise read only)
  kOpenCreate = 2,     // create the file when it does not exist
  kOpenExclusive = 4,  // with kOpenCreate: fail when the file exists
  kOpenTruncate = 8,   // cut an existing file to length 0
};

// Local calendar time, as the clock of the host's machine shows it.
struct LocalTime {
  int year;    // e.g. 2026
  int month;   // 1..12
  int day;     // 1..31
  int hour;    // 0..23
  int minute;  // 0..59
  int second;  // 0..60
};

// Replaceable system calls. All file calls return -1 on failure and leave the
// reason in errno. A lock call on a file system without byte locking fails
// with EINVAL (the files layer then takes the lock as held).
struct PlatformOps {
  // Opens `name` with kOpen* flags; new files get read and write permission for
  // everyone the umask allows. Other processes may open the same file at once.
  int (*open)(const char *name, int flags);
  int (*close)(int fd);
  // Positioned transfers; they return the bytes moved (short only at the end of
  // the file for reads) or -1.
  int64_t (*read_at)(int fd, void *buffer, int64_t count, int64_t offset);
  int64_t (*write_at)(int fd, const void *buffer, int64_t count, int64_t offset);
  int64_t (*length)(int fd);
  int (*resize)(int fd, int64_t length);
  int (*remove)(const char *name);
  // 1 when the file exists and can be read, else 0.
  int (*readable)(const char *name);
  // One attempt, without waiting, to lock `length` bytes from `first`. The lock
  // belongs to this open file: another descriptor, even of the same process,
  // conflicts with it, and closing another descriptor does not release it.
  // A file opened for reading only takes the lock too (where the system knows
  // only shared locks on such a file, a shared one, which excludes every
  // writer); its refusal means another holder, never the file's mode.
  int (*lock)(int fd, int64_t first, int64_t length);
  int (*unlock)(int fd, int64_t first, int64_t length);
  void (*sleep_ms)(int milliseconds);
  int64_t (*now)();  // calendar time in seconds
  void (*local_time)(int64_t seconds, LocalTime *out);
};

// The operations in force. Tests may overwrite members and must restore them.
PlatformOps &platform_ops();
// The built-in operations of this system.
const PlatformOps &platform_default_ops();

// errno of the last failing platform call (0 after platform_clear_error).
int platform_last_error();
void platform_clear_error();

// What a message is; the platform chooses the box for it. The host's handler
// receives the TABULA_MESSAGE_* kind of tabula32.h given beside each.
enum class MessageKind : int {
  kError,        // an error report (TABULA_MESSAGE_ERROR)
  kSevereError,  // an error report that must be seen even when the host's
                 // windows can no longer be drawn: out of memory
                 // (TABULA_MESSAGE_ERROR; a system-modal box on Windows)
  kQuestion,     // a Yes/No question (TABULA_MESSAGE_QUESTION)
  kNotice,       // a plain notice (TABULA_MESSAGE_NOTICE)
  kFatal,        // the text of a fatal exit (TABULA_MESSAGE_FATAL)
};

// The TABULA_MESSAGE_* kind a host's handler receives for `kind`.
constexpr int host_message_kind(MessageKind kind) {
  switch (kind) {
    case MessageKind::kQuestion:
      return TABULA_MESSAGE_QUESTION;
    case MessageKind::kNotice:
      return TABULA_MESSAGE_NOTICE;
    case MessageKind::kFatal:
      return TABULA_MESSAGE_FATAL;
    case MessageKind::kError:
    case MessageKind::kSevereError:
      break;
  }
  return TABULA_MESSAGE_ERROR;
}

// Message box: shows `text` under `caption` through the host's handler (or the
// default one) and returns the answer (TABULA_ANSWER_*). Returns 0 when
// nothing could be shown.
int platform_message(MessageKind kind, const char *caption, const char *text);

// The host's message handler and its context (nullptr: the platform's own
// boxes); tabula_set_message_handler sets them.
void platform_set_message_handler(TabulaMessageHandler handler, void *context);

// Shows `text` as a fatal message and ends the process with a non-zero status.
[[noreturn]] void platform_fatal_exit(const char *text);

// Memory blocks from the system; platform_free returns 0 on success.
void *platform_alloc(std::size_t bytes);
int platform_free(void *block);

// Finds an existing file for `name` on a case-sensitive file system: `name`
// itself, else a file in the same directory whose name matches it without
// regard to case (so "PARTS.DBF" finds "parts.dbf" made by another tool). The
// directory part must match exactly. Writes the path found into `out`
// (capacity `out_size`) and returns 1, or returns 0.
int platform_find_existing(const char *name, char *out, std::size_t out_size);

}  // namespace tabula
