// Engine runtime: error reporting, memory and pools, files, locks and names,
// number and date conversions, and the work arena.
//
// Every routine reports its own failures through report_error at the point of
// detection and returns a code; callers only test the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "runtime/endian.h"

namespace tabula {

// ---- Error reporting -------------------------------------------------------

// The error codes and, beside each, the message the error table gives it.
enum class ErrorCode : int {
  kCreatingFile = 100,            // "Creating File"
  kOpeningFile = 120,             // "Opening File"
  kReadingFile = 140,             // "Reading from File"
  kSeekingFile = 150,             // "Seeking to File Position"
  kWritingFile = 160,             // "Writing to File"
  kClosingFile = 180,             // "Closing File"
  kRemovingFile = 190,            // "Removing File"
  kNotADatabase = 200,            // "File is not a Database:"
  kNoOpenDatabase = 240,          // "No Open Database"
  kRecordTooLong = 260,           // "Record Length is Too Large"
  kUnrecognizedField = 270,       // "Unrecognized Field"
  kBuildingIndex = 300,           // "Building Index File"
  kClosingIndex = 310,            // "Closing Index File"
  kNotAnIndex = 320,              // "File is not an Index File"
  kIndexOutOfDate = 330,          // "Index File is out of Date"
  kIndexRecordMissing = 335,      // "Index File Record does not Exist"
  kKeyNotUnique = 340,            // "Key is not Unique"
  kLogicalKey = 350,              // "Key Evaluates to Logical Result"
  kKeyChanged = 360,              // "Key Length or Type has Changed"
  kKeyTooLong = 370,              // "Key Length over 100 Characters"
  kSeekWithoutIndex = 380,        // "Seek on Database with no Index File"
  kLocking = 400,                 // "Locking a File"
  kUnlocking = 450,               // "Unlocking a File"
  kNoDatabaseInExpression = 500,  // "Database not Located while Evaluating Expression"
  kNullExpression = 510,          // "Executing Null Expression"
  kIllegalDate = 515,             // "Illegal Date"
  kExpectingComma = 520,          // "Expecting \",\" or \")\" while Evaluating Expression"
  kIncompleteExpression = 530,    // "Expression is not Complete"
  kExpressionOverflow = 540,      // "Overflow while Evaluating Expression"
  kWrongType = 550,               // "Parameter or Operator has the Wrong Type"
  kRightBracketMissing = 560,     // "Right Bracket Missing in Expression"
  kUnknownFunction = 570,         // "Unrecognized Function in Expression"
  kUnknownOperator = 575,         // "Unrecognized Operator in Expression"
  kUnknownValue = 580,            // "Unrecognized Value in Expression"
  kUnterminatedString = 590,      // "Unterminated String in Expression"
  kWrongParameterCount = 595,     // "Wrong Number of Parameters in Expression"
  kMemoEditor = 600,              // "Editing Memo File with Editor"
  kMemoNameMismatch = 620,        // "Memo File Name Inconsistency"
  kMemoTooLong = 640,             // "Memo File Entry is over 32767 Bytes"
  kWindowReference = 700,         // "Illegal Window Reference Number"
  kIllegalRelated = 800,          // "Illegal Related Database"
  kNoControllingDatabase = 820,   // "No Controlling Database"
  kRelating = 840,                // "Relating Databases"
  kOutOfMemory = 900,             // "Out of Memory" (fatal)
  kAllocation = 920,              // "Memory Allocation Error" (fatal)
  kOverwrittenMemory = 950,       // "Overwritten Memory" (fatal)
  kSortMemory = 1000,             // "Not Enough Memory to Sort"
  kSortTooManyRecords = 1010,     // "Too Many Records in Sort"
};

constexpr int error_number(ErrorCode code) { return static_cast<int>(code); }

// Shows one message box: "Error #: " and the code in four characters, the
// code's message from the error table, then each context string on a line of
// its own (context lines that would pass 256 characters are dropped whole).
// The codes 900, 920 and 950 end the process after the box. Returns 0.
int report_error(int code, std::initializer_list<const char *> context = {});
inline int report_error(ErrorCode code, std::initializer_list<const char *> context = {}) {
  return report_error(error_number(code), context);
}
// Reports `code` with its context and returns -1: a failure in one line,
// `return fail(ErrorCode::kReadingFile, {name});`.
inline int fail(ErrorCode code, std::initializer_list<const char *> context = {}) {
  report_error(error_number(code), context);
  return -1;
}

// Builds the text report_error shows into `out` (at least 257 bytes) and
// returns its length. Exposed for the tests.
int format_error_message(char *out, int code, std::initializer_list<const char *> context);

// The message of a code from the error table, or nullptr.
const char *error_message_text(int code);

// ---- Memory ----------------------------------------------------------------

// Zeroed block of `bytes`; out of memory reports the fatal error 900.
void *mem_alloc(std::size_t bytes);
// Block of `bytes`, not cleared, or nullptr; nothing is reported.
void *mem_alloc_raw(std::size_t bytes);
// Gives a block of mem_alloc/mem_alloc_raw back; nullptr is ignored.
void mem_free(void *block);

// A memory pool: one block holding a header and `capacity` entries of a fixed
// size, addressed by position. Every entry begins with two int32 link words,
// `previous` and `next` (-1 for none), which chain the entries into lists. The
// pool is known by the address of entry 0; it moves when it grows, so callers
// keep positions, not addresses.
using Pool = std::byte *;

struct ListLinks {
  int32_t previous;
  int32_t next;
};

// Creates a pool of `count` entries of `size` bytes growing by `grow_by`, that
// may hold at most `max_entries` entries (one more is the fatal error 920).
// Stores the pool in *where; returns 0 or -1.
int h4create(Pool *where, int count, int size, int grow_by, int max_entries);
// A new zeroed entry inserted in front of `a` (or unlinked for a = -1); the pool
// may be replaced. Returns its position or -1.
int pool_get(Pool *pool, int a);
// Unlinks and frees entry `a`; returns its former next neighbour, else its
// former previous neighbour, else -1; -2 (after the fatal 950) outside the pool.
int pool_free(Pool pool, int a);
int list_insert(Pool pool, int a, int b, int after);
int list_remove(Pool pool, int a);
int list_move(Pool pool, int a, int b, int after);
int list_last(Pool pool, int a);
int pool_capacity(Pool pool);
void pool_destroy(Pool *pool);

inline ListLinks *pool_links(Pool pool, int position);
template <class T>
inline T *pool_entry(Pool pool, int position);

// ---- Files, locks and names -----------------------------------------------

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

// Locks `length` bytes from `first`: 0 locked (or locking not supported),
// -2 refused. With `ask`, a refusal waits (ten attempts a second apart) and
// asks the user "Access denied. Retry?" until Yes turns into success or No.
int lock_range(int handle, int64_t first, int64_t length, int ask);
int unlock_range(int handle, int64_t first, int64_t length);
// The pause between waiting lock attempts (1000 ms); a negative value keeps it.
// Returns the previous pause.
int32_t set_lock_pause(int32_t milliseconds);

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

// ---- Number and date conversions ---------------------------------------------

// Shared result buffer of double_to_text, date_format and date_parse.
extern char conversion_buffer[130];

double text_to_double(const char *text, int count);
int32_t text_to_int(const char *text, int count);
int32_t text_to_long(const char *text, int count);
char *int_to_text(int32_t value, char *buffer, int width);
char *double_to_text(double value, int width, int decimals);
// The digit string of abs(value) rounded to `decimals` places (exact halves
// away from zero), the decimal point's position in it and the sign, as fcvt.
void fcvt_digits(double value, int decimals, char *digits, int digits_size, int *point,
                 int *negative);
int day_of_year(int year, int month, int day);
int32_t days_before_year(int year);
int month_and_day(int year, int day_of_year, int *month, int *day);
int date_to_julian(const char *text, double *out);
void C3DT_DBF(char *output, const double *julian);
// Writes the eight characters "CCYYMMDD" of a date into output (no terminator).
void date_text(int year, int month, int day, char *output);
char *date_format(const char *date, const char *picture);
char *date_parse(const char *text, const char *picture);
void picture_fill(char *result, const char *source, const char *picture, const char *tmpl);

constexpr double kBlankDate = 1.0e100;

// ---- Work arena ----------------------------------------------------------------

struct WorkArena {
  int32_t size;     // bytes of the block (0: no arena)
  int32_t free;     // bytes not handed out; next piece at base + (size - free)
  int32_t mark;     // value of free when the mark was set
  std::byte *base;  // the block
};

extern WorkArena work_arena;

int arena_setup(int32_t wanted, int32_t minimum, int32_t step);
void *arena_alloc(int32_t count, int32_t unit);
void arena_set_mark();
void arena_release();
void arena_reset();
int32_t arena_free_bytes();
void arena_snapshot(WorkArena *where);
void arena_restore(const WorkArena *snapshot);

// ---- Pool entry access (inline) ----------------------------------------------------

struct PoolHeader {
  int32_t free_head;
  int32_t capacity;
  int32_t entry_size;
  int32_t grow_by;
  int32_t max_entries;
  int32_t reserved[3];
};

inline PoolHeader *pool_header(Pool pool) { return reinterpret_cast<PoolHeader *>(pool) - 1; }
inline ListLinks *pool_links(Pool pool, int position) {
  return reinterpret_cast<ListLinks *>(pool + static_cast<std::ptrdiff_t>(position) *
                                                  pool_header(pool)->entry_size);
}
template <class T>
inline T *pool_entry(Pool pool, int position) {
  return reinterpret_cast<T *>(pool_links(pool, position));
}

}  // namespace tabula
