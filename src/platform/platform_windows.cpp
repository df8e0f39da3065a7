// The platform layer on 32-bit Windows (TABULA32.DLL).
//
// Files are the C runtime's low-level handles: _sopen with the sharing mode
// deny-none (_SH_DENYNO), so that other processes can open the same table or
// index for reading and writing at once, always in binary mode. Transfers seek
// with _lseeki64 and then move the bytes with _read and _write.
//
// Byte-range locks are _locking locks. They lock from the file's current
// position, so every lock and unlock seeks first. They belong to the open
// handle: a second handle, even of the same process, conflicts with them, and
// closing another handle does not release them. Windows locks do not merge or
// split: every unlock names exactly a range that was locked, which the engine
// does (it records what it holds). Only the non-waiting form is used here; the
// engine builds the waiting form from ten of these attempts one second apart
// (through sleep_ms, so that tests can count the pauses instead of waiting).
//
// Memory is fixed global memory (GlobalAlloc with GMEM_FIXED): the handle of
// such a block is its address, so freeing needs nothing stored in front of it.
//
// Messages go to the host's message handler when one is installed
// (tabula_set_message_handler); otherwise they are modal message boxes owned by
// the active window, and the fatal exit is the system's FatalAppExit.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/locking.h>
#include <sys/stat.h>
#include <time.h>
#include <windows.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "tabula32.h"

namespace tabula {

namespace {

// One _read or _write moves at most this many bytes (their count is unsigned).
constexpr int64_t kMaxTransfer = 1 << 30;

int windows_open(const char *name, int flags) {
  int f = _O_BINARY | _O_NOINHERIT;
  f |= (flags & kOpenReadWrite) ? _O_RDWR : _O_RDONLY;
  if (flags & kOpenCreate) f |= _O_CREAT;
  if (flags & kOpenExclusive) f |= _O_EXCL;
  if (flags & kOpenTruncate) f |= _O_TRUNC;
  return ::_sopen(name, f, _SH_DENYNO, _S_IREAD | _S_IWRITE);
}

int windows_close(int fd) { return ::_close(fd); }

int64_t windows_read_at(int fd, void *buffer, int64_t count, int64_t offset) {
  if (::_lseeki64(fd, offset, SEEK_SET) != offset) return -1;
  auto *p = static_cast<char *>(buffer);
  int64_t done = 0;
  while (done < count) {
    int64_t piece = count - done < kMaxTransfer ? count - done : kMaxTransfer;
    int n = ::_read(fd, p + done, static_cast<unsigned>(piece));
    if (n < 0) return -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t windows_write_at(int fd, const void *buffer, int64_t count, int64_t offset) {
  if (::_lseeki64(fd, offset, SEEK_SET) != offset) return -1;
  const auto *p = static_cast<const char *>(buffer);
  int64_t done = 0;
  while (done < count) {
    int64_t piece = count - done < kMaxTransfer ? count - done : kMaxTransfer;
    int n = ::_write(fd, p + done, static_cast<unsigned>(piece));
    if (n < 0) return done > 0 ? done : -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t windows_length(int fd) { return ::_filelengthi64(fd); }

int windows_resize(int fd, int64_t length) {
  errno_t e = ::_chsize_s(fd, length);
  if (e == 0) return 0;
  errno = e;
  return -1;
}

int windows_remove(const char *name) { return ::_unlink(name); }

int windows_readable(const char *name) { return ::_access(name, 4) == 0 ? 1 : 0; }

// One _locking call on `length` bytes from `first`. A refusal leaves EACCES in
// errno (some C runtimes leave errno alone when LockFile fails, so it is set
// here); a file system without byte locking answers EINVAL.
int windows_locking(int fd, int mode, int64_t first, int64_t length) {
  if (first < 0 || length <= 0 || length > LONG_MAX) {
    errno = EINVAL;
    return -1;
  }
  if (::_lseeki64(fd, first, SEEK_SET) != first) return -1;
  errno = 0;
  if (::_locking(fd, mode, static_cast<long>(length)) == 0) return 0;
  if (errno == 0) errno = EACCES;
  return -1;
}

int windows_lock(int fd, int64_t first, int64_t length) {
  return windows_locking(fd, _LK_NBLCK, first, length);
}

int windows_unlock(int fd, int64_t first, int64_t length) {
  return windows_locking(fd, _LK_UNLCK, first, length);
}

void windows_sleep_ms(int milliseconds) { ::Sleep(milliseconds < 0 ? 0 : milliseconds); }

int64_t windows_now() { return static_cast<int64_t>(::_time64(nullptr)); }

void windows_local_time(int64_t seconds, LocalTime *out) {
  __time64_t t = static_cast<__time64_t>(seconds);
  struct tm tmv;
  std::memset(&tmv, 0, sizeof tmv);
  if (::_localtime64_s(&tmv, &t) != 0) {
    // Before 1970 or past the runtime's range: the calendar's first day.
    tmv.tm_year = 70;
    tmv.tm_mday = 1;
  }
  out->year = tmv.tm_year + 1900;
  out->month = tmv.tm_mon + 1;
  out->day = tmv.tm_mday;
  out->hour = tmv.tm_hour;
  out->minute = tmv.tm_min;
  out->second = tmv.tm_sec;
}

constexpr PlatformOps kDefaultOps = {
    windows_open,     windows_close,  windows_read_at,    windows_write_at, windows_length,
    windows_resize,   windows_remove, windows_readable,   windows_lock,     windows_unlock,
    windows_sleep_ms, windows_now,    windows_local_time,
};

PlatformOps ops_in_force = kDefaultOps;

TabulaMessageHandler host_handler = nullptr;
void *host_handler_context = nullptr;

// The message box style of each message kind. A severe error report (out of
// memory) is system-modal, so that the user sees it even when the host's
// windows can no longer be drawn.
UINT box_style(MessageKind kind) {
  switch (kind) {
    case MessageKind::kQuestion:
      return MB_YESNO | MB_ICONQUESTION;
    case MessageKind::kNotice:
      return MB_OK;
    case MessageKind::kFatal:
    case MessageKind::kSevereError:
      return MB_OK | MB_ICONSTOP | MB_SYSTEMMODAL;
    case MessageKind::kError:
      break;
  }
  return MB_OK | MB_ICONSTOP;
}

}  // namespace

PlatformOps &platform_ops() { return ops_in_force; }
const PlatformOps &platform_default_ops() { return kDefaultOps; }

// The C runtime's file calls (and the replacements tests install) leave their
// reason in errno.
int platform_last_error() { return errno; }
void platform_clear_error() { errno = 0; }

// Without a host handler: a modal box owned by the active window (modal to
// the whole task when there is none). The box's answer (IDOK, IDYES, IDNO) is
// the TABULA_ANSWER_* value. When the box cannot be shown the result is 0, but
// a question is answered No then, so that a refused lock never retries
// without anybody having been asked.
int platform_message(MessageKind kind, const char *caption, const char *text) {
  if (host_handler)
    return host_handler(host_handler_context, host_message_kind(kind), caption, text);
  HWND owner = ::GetActiveWindow();
  UINT style = box_style(kind);
  if (owner == nullptr && !(style & MB_SYSTEMMODAL)) style |= MB_TASKMODAL;
  int answer = ::MessageBoxA(owner, text ? text : "", caption, style);
  if (answer > 0) return answer;
  return kind == MessageKind::kQuestion ? TABULA_ANSWER_NO : 0;
}

void platform_set_message_handler(TabulaMessageHandler handler, void *context) {
  host_handler = handler;
  host_handler_context = handler ? context : nullptr;
}

// With a host handler the handler sees the text and the process ends with
// status 3; otherwise FatalAppExit shows the text and ends the process.
[[noreturn]] void platform_fatal_exit(const char *text) {
  if (host_handler) {
    host_handler(host_handler_context, TABULA_MESSAGE_FATAL, "Fatal Application Exit", text);
  } else {
    ::FatalAppExitA(0, text);
  }
  std::fflush(nullptr);
  ::ExitProcess(3);
}

void *platform_alloc(std::size_t bytes) {
  return reinterpret_cast<void *>(::GlobalAlloc(GMEM_FIXED, bytes == 0 ? 1 : bytes));
}

// GlobalFree gives NULL back on success and the block on failure.
int platform_free(void *block) {
  return ::GlobalFree(reinterpret_cast<HGLOBAL>(block)) == nullptr ? 0 : -1;
}

// File names do not depend on case here: the name itself is the file.
int platform_find_existing(const char *name, char *out, std::size_t out_size) {
  std::size_t len = std::strlen(name);
  if (len + 1 > out_size) return 0;
  if (::_access(name, 0) != 0) return 0;
  std::memcpy(out, name, len + 1);
  return 1;
}

}  // namespace tabula
