// Memo texts in the ".DBT" file beside a table: reading a text from the
// blocks its memo field names, and appending a new text.
#include "table/memo.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "table/dbf_format.h"

namespace tabula {

namespace {

constexpr int64_t kBlockSize = dbf::kMemoBlockSize;
constexpr unsigned char kEndMarker = dbf::kEndOfFile;
// The end marker: two kEndMarker bytes after the text.
constexpr int kEndMarkerSize = 2;

// The memo file's name: the table's name without its extension, and ".DBT".
void memo_name(char *out, const DatabaseArea *a) {
  char base[kNameBufferSize];
  name_part(base, a->name, 1, 0);
  name_with_default_extension(out, base, ".DBT");
}

// The selected table's memo field of reference `ref`, or nullptr after the
// error: 270 for a reference that names no field of the selected table or a
// field of another type, 200 for a table whose version byte gives its memo
// file another layout than the one read here.
const FieldDesc *memo_field(int32_t ref) {
  DatabaseArea *a = require_selected_area();
  if (a == nullptr) return nullptr;
  const FieldDesc *f =
      ref >= 0 && field_ref_area(ref) == workspace.selected_area ? field_desc(ref) : nullptr;
  if (f == nullptr) {
    report_error(ErrorCode::kUnrecognizedField, {"Illegal Field Reference Number"});
    return nullptr;
  }
  if (f->field_type != 'M') {
    report_error(ErrorCode::kUnrecognizedField, {f->field_name, "Not a Memo Field"});
    return nullptr;
  }
  if (a->version != dbf::kVersionWithMemo && a->version != dbf::kVersionPlain) {
    char name[kNameBufferSize];
    memo_name(name, a);
    report_error(ErrorCode::kNotADatabase, {name, "Memo Layout not Supported"});
    return nullptr;
  }
  return f;
}

// The block number field f of the record buffer holds: 0 for none (blank or
// 0), or -1 after error 140 when it holds anything but digits between blanks.
// Numbers too large for any file read as kTooFar.
constexpr int64_t kTooFar = int64_t{1} << 40;
int64_t block_number(const DatabaseArea *a, const FieldDesc *f) {
  const char *p = a->record + f->offset;
  int i = 0;
  const int w = f->width;
  while (i < w && p[i] == ' ') ++i;
  int64_t n = 0;
  int digits = 0;
  while (i < w && p[i] >= '0' && p[i] <= '9') {
    if (n < kTooFar) n = n * 10 + (p[i] - '0');
    ++i;
    ++digits;
  }
  while (i < w && p[i] == ' ') ++i;
  if (i < w) {
    char name[kNameBufferSize];
    memo_name(name, a);
    report_error(ErrorCode::kReadingFile, {name, f->field_name, "Memo Block Number not Valid"});
    return -1;
  }
  if (digits == 0) return 0;
  return n < kTooFar ? n : kTooFar;
}

// The open memo file of area a (opened at its first use and kept until the
// table closes), or -1 after the open's error.
int memo_handle(DatabaseArea *a) {
  if (a->memo_handle >= 0) return a->memo_handle;
  char name[kNameBufferSize];
  memo_name(name, a);
  a->memo_handle = file_open(name, kModeOpen);
  return a->memo_handle;
}

}  // namespace

int32_t memo_read(int32_t ref, char *buffer, int32_t capacity) {
  if (buffer != nullptr && capacity > 0) buffer[0] = '\0';
  const FieldDesc *f = memo_field(ref);
  if (f == nullptr) return -1;
  DatabaseArea *a = selected_area_record();
  const int64_t block = block_number(a, f);
  if (block <= 0) return block < 0 ? -1 : 0;
  char name[kNameBufferSize];
  memo_name(name, a);
  const int fd = memo_handle(a);
  if (fd < 0) return -1;
  const int64_t length = file_length(fd);
  if (length < 0) return fail(ErrorCode::kReadingFile, {name});
  if (block >= kTooFar || block * kBlockSize >= length) {
    return fail(ErrorCode::kReadingFile, {name, "Memo Block past the End of the File"});
  }
  // The text runs to the first two end-marker bytes in a row (which may lie
  // on either side of a block boundary) or to the end of the file; the bytes
  // read are bounded by the file's length, whatever the file holds.
  if (buffer == nullptr) capacity = 0;
  int64_t count = 0;  // bytes taken, a pending end-marker byte included
  bool pending = false;
  bool ended = false;
  unsigned char chunk[8 * kBlockSize];
  for (int64_t at = block * kBlockSize; at < length && !ended;) {
    const int want = static_cast<int>(length - at < static_cast<int64_t>(sizeof chunk)
                                          ? length - at
                                          : static_cast<int64_t>(sizeof chunk));
    file_seek(fd, at);
    const int got = read_bytes(fd, chunk, want);
    if (got < 0) return -1;
    if (got == 0) break;
    at += got;
    for (int i = 0; i < got; ++i) {
      const bool marker = chunk[i] == kEndMarker;
      if (marker && pending) {
        ended = true;
        break;
      }
      pending = marker;
      if (count < static_cast<int64_t>(capacity) - 1) buffer[count] = static_cast<char>(chunk[i]);
      ++count;
    }
  }
  // The pending marker byte is not text: the first of the pair, or a single
  // marker that ends a file.
  if (pending) --count;
  if (count > INT32_MAX - 1) return fail(ErrorCode::kMemoTooLong, {name});
  if (capacity > 0) buffer[count < capacity - 1 ? count : capacity - 1] = '\0';
  return static_cast<int32_t>(count);
}

int memo_write(int32_t ref, const char *text, int32_t length) {
  const FieldDesc *f = memo_field(ref);
  if (f == nullptr) return -1;
  const int area = workspace.selected_area;
  DatabaseArea *a = area_record(area);
  char name[kNameBufferSize];
  memo_name(name, a);
  if (length > kMemoTextLimit) return fail(ErrorCode::kMemoTooLong, {name, f->field_name});
  if (length > 0 && std::memchr(text, kEndMarker, static_cast<size_t>(length)) != nullptr) {
    return fail(ErrorCode::kWritingFile, {name, "Memo Text holds the End Marker"});
  }
  // As a field write: off a record nothing is stored.
  if (!buffer_holds_current_record(a)) return 0;
  if (refuse_read_only(a) < 0) return -1;
  const int fd = memo_handle(a);
  if (fd < 0) return -1;
  if (file_read_only(fd)) return fail(ErrorCode::kWritingFile, {name, "File is Read-Only"});

  // The count byte, unless this process holds it (or the whole table). The
  // record lock goes first, as when a table closes: waiting for the count
  // byte while holding a record could wait on a process that holds the count
  // byte and waits for that record. The record write below takes it again.
  const bool took = !is_locked(kLockCountByte);
  if (took) {
    if (a->locked_record > 0 && table_unlock(kLockHeldRecord) < 0) return -1;
    const int r = table_lock(kLockCountByte, workspace.lock_retry);
    if (r < 0) return r;
  }
  // The text goes after the header's next free block and after the end of the
  // file, whichever is later: a header that another program left behind the
  // file's end must not make this text overwrite another.
  unsigned char head[4] = {0, 0, 0, 0};
  file_seek(fd, 0);
  int64_t first =
      read_bytes(fd, head, sizeof head) == static_cast<int>(sizeof head) ? get_u32(head) : 0;
  const int64_t file_bytes = file_length(fd);
  const int64_t end_block = file_bytes < 0 ? 0 : (file_bytes + kBlockSize - 1) / kBlockSize;
  if (first < end_block) first = end_block;
  if (first < 1) first = 1;
  const int64_t blocks =
      (static_cast<int64_t>(length) + kEndMarkerSize + kBlockSize - 1) / kBlockSize;
  int result = 0;
  char digits[24];
  const int width = f->width;
  int n = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(first));
  if (file_bytes < 0 || first + blocks > UINT32_MAX || n > width) {
    result = fail(ErrorCode::kWritingFile, {name, "Memo File is Full"});
  } else {
    const unsigned char marker[kEndMarkerSize] = {kEndMarker, kEndMarker};
    put_u32(head, static_cast<uint32_t>(first + blocks));
    file_seek(fd, first * kBlockSize);
    if (write_bytes_unreported(fd, text, length) < 0 ||
        write_bytes_unreported(fd, marker, kEndMarkerSize) < 0) {
      result = fail(ErrorCode::kWritingFile, {name});
    } else {
      file_seek(fd, 0);
      if (write_bytes_unreported(fd, head, sizeof head) < 0)
        result = fail(ErrorCode::kWritingFile, {name});
    }
  }
  if (took && table_unlock(kLockCountByte) < 0 && result == 0) result = -1;
  if (result < 0) return result;

  // The field names the first block, right-aligned, and the record is written
  // as after any field write.
  char *p = field_pointer_for_write(ref);
  if (p == nullptr) return -1;
  std::memset(p, ' ', static_cast<size_t>(width));
  std::memcpy(p + (width - n), digits, static_cast<size_t>(n));
  return d4changed(area);
}

void memo_close(DatabaseArea *a) {
  if (a->memo_handle >= 0) file_close(a->memo_handle);
  a->memo_handle = -1;
}

}  // namespace tabula
