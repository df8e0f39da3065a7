// The platform layer on POSIX systems.
//
// Byte-range locks are open-file-description locks (F_OFD_SETLK), read locks
// for a file opened for reading only (posix_lock). Classic POSIX record locks
// (F_SETLK) belong to the process: a process never conflicts with itself, and
// closing any descriptor of a file drops all of the process's locks on it. The
// engine needs locks that belong to one open file, so that two handles of one
// process on one table exclude each other and closing one of them releases only
// its own locks. OFD locks give exactly that.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "tabula32.h"

namespace tabula {

namespace {

int set_error(int result) { return result; }

int posix_open(const char *name, int flags) {
  int f = O_CLOEXEC;
  f |= (flags & kOpenReadWrite) ? O_RDWR : O_RDONLY;
  if (flags & kOpenCreate) f |= O_CREAT;
  if (flags & kOpenExclusive) f |= O_EXCL;
  if (flags & kOpenTruncate) f |= O_TRUNC;
  return set_error(::open(name, f, 0666));
}

int posix_close(int fd) { return set_error(::close(fd)); }

int64_t posix_read_at(int fd, void *buffer, int64_t count, int64_t offset) {
  auto *p = static_cast<char *>(buffer);
  int64_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd, p + done, static_cast<size_t>(count - done), offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t posix_write_at(int fd, const void *buffer, int64_t count, int64_t offset) {
  const auto *p = static_cast<const char *>(buffer);
  int64_t done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(fd, p + done, static_cast<size_t>(count - done), offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? done : -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t posix_length(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    return -1;
  }
  return st.st_size;
}

int posix_resize(int fd, int64_t length) { return set_error(::ftruncate(fd, length)); }

int posix_remove(const char *name) { return set_error(::unlink(name)); }

int posix_readable(const char *name) { return ::access(name, R_OK) == 0 ? 1 : 0; }

int ofd_lock(int fd, short type, int64_t first, int64_t length) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = first;
  fl.l_len = length;
  fl.l_pid = 0;
  return set_error(::fcntl(fd, F_OFD_SETLK, &fl));
}

// A descriptor open for reading only cannot hold a write lock (EBADF): it takes
// a read lock on the same bytes instead. That excludes every writer's lock just
// as well, and only lets other read-only descriptors in, which cannot write.
int posix_lock(int fd, int64_t first, int64_t length) {
  if (ofd_lock(fd, F_WRLCK, first, length) == 0) return 0;
  if (errno != EBADF) return -1;
  return ofd_lock(fd, F_RDLCK, first, length);
}

int posix_unlock(int fd, int64_t first, int64_t length) {
  return ofd_lock(fd, F_UNLCK, first, length);
}

void posix_sleep_ms(int milliseconds) {
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

int64_t posix_now() { return static_cast<int64_t>(::time(nullptr)); }

void posix_local_time(int64_t seconds, LocalTime *out) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tmv;
  std::memset(&tmv, 0, sizeof tmv);
  localtime_r(&t, &tmv);
  out->year = tmv.tm_year + 1900;
  out->month = tmv.tm_mon + 1;
  out->day = tmv.tm_mday;
  out->hour = tmv.tm_hour;
  out->minute = tmv.tm_min;
  out->second = tmv.tm_sec;
}

constexpr PlatformOps kDefaultOps = {
    posix_open,     posix_close,  posix_read_at,    posix_write_at, posix_length,
    posix_resize,   posix_remove, posix_readable,   posix_lock,     posix_unlock,
    posix_sleep_ms, posix_now,    posix_local_time,
};

PlatformOps ops_in_force = kDefaultOps;

// The default message handler: every message goes to standard error; a
// question is asked on the controlling terminal when there is one, and answered
// No when there is none, so that a batch job never waits on a refused lock.
int TABULA_CALL default_handler(void *, int kind, const char *caption, const char *text) {
  std::fprintf(stderr, "%s: %s", caption ? caption : "", text ? text : "");
  size_t n = text ? std::strlen(text) : 0;
  if (n == 0 || text[n - 1] != '\n') std::fputc('\n', stderr);
  std::fflush(stderr);
  if (kind != TABULA_MESSAGE_QUESTION) return TABULA_ANSWER_OK;
  int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (tty < 0) return TABULA_ANSWER_NO;
  const char prompt[] = " [y/n] ";
  (void)!::write(tty, prompt, sizeof prompt - 1);
  char answer[16] = {0};
  ssize_t got = ::read(tty, answer, sizeof answer - 1);
  ::close(tty);
  if (got > 0 && (answer[0] == 'y' || answer[0] == 'Y')) return TABULA_ANSWER_YES;
  return TABULA_ANSWER_NO;
}

TabulaMessageHandler host_handler = nullptr;
void *host_handler_context = nullptr;

}  // namespace

PlatformOps &platform_ops() { return ops_in_force; }
const PlatformOps &platform_default_ops() { return kDefaultOps; }

// The platform calls (and the replacements tests install) leave their reason
// in errno.
int platform_last_error() { return errno; }
void platform_clear_error() { errno = 0; }

int platform_message(MessageKind kind, const char *caption, const char *text) {
  const int host_kind = host_message_kind(kind);
  if (host_handler) return host_handler(host_handler_context, host_kind, caption, text);
  return default_handler(nullptr, host_kind, caption, text);
}

void platform_set_message_handler(TabulaMessageHandler handler, void *context) {
  host_handler = handler;
  host_handler_context = handler ? context : nullptr;
}

[[noreturn]] void platform_fatal_exit(const char *text) {
  platform_message(MessageKind::kFatal, "Fatal Application Exit", text);
  std::fflush(nullptr);
  std::_Exit(3);
}

void *platform_alloc(std::size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }

int platform_free(void *block) {
  std::free(block);
  return 0;
}

int platform_find_existing(const char *name, char *out, std::size_t out_size) {
  size_t len = std::strlen(name);
  if (len + 1 > out_size) return 0;
  if (::access(name, F_OK) == 0) {
    std::memcpy(out, name, len + 1);
    return 1;
  }
  // Split into directory and file name; look for the file name without regard
  // to case among the directory's entries.
  const char *slash = std::strrchr(name, '/');
  const char *base = slash ? slash + 1 : name;
  size_t dir_length = slash ? static_cast<size_t>(base - name) : 0;
  if (*base == '\0') return 0;
  char directory[4096];
  if (dir_length >= sizeof directory) return 0;
  if (slash) {
    std::memcpy(directory, name, dir_length);
    directory[dir_length] = '\0';
  } else {
    std::strcpy(directory, ".");
  }
  DIR *d = ::opendir(directory);
  if (!d) return 0;
  int found = 0;
  while (struct dirent *e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, base) != 0) continue;
    size_t entry_length = std::strlen(e->d_name);
    if (dir_length + entry_length + 1 <= out_size) {
      std::memcpy(out, name, dir_length);
      std::memcpy(out + dir_length, e->d_name, entry_length + 1);
      found = 1;
    }
    break;
  }
  ::closedir(d);
  return found;
}

}  // namespace tabula
