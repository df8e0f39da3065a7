// Files, byte-range locks, temporary work files and file names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tabula {

// Longest file name the engine keeps (without terminator).
constexpr int kNameLength = 260;
// Names of this many characters or more are refused.
constexpr int kNameRefused = 256;
// Buffer size for a completed name (name, extension, terminator).
constexpr int kNameBufferSize = 272;

// Lock layout: locks are tokens at and beyond this offset.
constexpr int64_t kLockBase = 1'000'000'000;
constexpr int64_t kWholeTableLockLength = 1'000'000'000;
namespace ndx {
// The lock byte of an index file (the whole index).
constexpr int64_t kIndexLockOffset = kLockBase;
constexpr int64_t kIndexLockLength = 1;
}  // namespace ndx

// file_open modes.
enum : int {
  kModeOpen = 0,       // existing file, read-write, read-only fallback; 120
  kModeCreateNew = 1,  // new file, must not exist; 100
  kModeReplace = 2,    // remove any file of that name, then create; 100
  kModeExclusive = 4,  // as kModeOpen; the caller locks the whole table next
  kModeSilent = 8,     // added to a mode: no error is reported
};

int file_open(const char *name, int mode);
// 1 when file_open could open the handle's file for reading only (the file or
// its file system does not let this process write): every write to it would
// fail, so the callers refuse writes before they change anything.
int file_read_only(int handle);
int file_close(int handle);
int file_remove(const char *name);
// Places the handle's file position at `offset`; 0, or -1 (nothing reported).
int file_seek(int handle, int64_t offset);
int64_t file_position(int handle);
// Reads at the file position and advances it: bytes read, or -1 after error 140.
int read_bytes(int handle, void *buffer, int count);
// Writes at the file position and advances it: 0, or -1 after error 160.
int write_bytes(int handle, const void *buffer, int count);
// As write_bytes, but a short write is left for the caller to report with its
// own context (so that one failure shows one message).
int write_bytes_unreported(int handle, const void *buffer, int count);
int64_t file_length(int handle);
int file_resize(int handle, int64_t length);
// 1 when the file (found as file_open finds it) exists and can be read.
int file_readable(const char *name);

// Locks `length` bytes from `first`: 0 locked (or the file system has no byte
// locking: the platform's lock call answers EINVAL),
// -2 refused. With `ask`, a refusal waits (ten attempts a second apart) and
// asks the user "Access denied. Retry?" until Yes turns into success or No.
int lock_range(int handle, int64_t first, int64_t length, int ask);
// Gives up `length` bytes from `first`: 0 (also where there is no byte
// locking), or -1 after error 450.
int unlock_range(int handle, int64_t first, int64_t length);
// As unlock_range, but a failure is left for the caller to report with its
// own context.
int unlock_range_unreported(int handle, int64_t first, int64_t length);
// The pause between waiting lock attempts (1000 ms); a negative value keeps it.
// Returns the previous pause.
int32_t set_lock_pause(int32_t milliseconds);

// Forgets the file positions and read-only flags of every handle and puts the
// lock pause back to 1000 ms (for a process with no file open).
void files_reset();

// Creates a new work file "PPnnnnnn" (prefix = name[0..1]); handle or -1.
int temp_file_create(char *name);

void name_with_default_extension(char *destination, const char *name, const char *extension);
void name_part(char *destination, const char *name, int keep_path, int keep_extension);
// Copies at most `max_chars` characters of `source` and a terminator into
// `destination` (which holds max_chars + 1 bytes).
void copy_text(char *destination, const char *source, std::size_t max_chars);
char *upper_case(char *text);
char *lower_case(char *text);
int upper_case_char(int c);
int is_name_char(int c);

}  // namespace tabula
