// The workspace of open tables and the DBF file: engine start, create, open,
// select and close.
#include <cstring>

#include "index/index.h"
#include "platform/platform.h"
#include "table/dbf_format.h"
#include "table/memo.h"
#include "table/table.h"

namespace tabula {

Workspace workspace;

namespace {

constexpr int kAreaPoolStart = 10;
uint32_t last_open_serial = 0;
constexpr int kPoolGrowth = 5;

// Today's date in the three header bytes.
void today_bytes(uint8_t out[dbf::kDateSize]) {
  LocalTime t;
  platform_ops().local_time(platform_ops().now(), &t);
  dbf::encode_date(out, t.year, t.month, t.day);
}

bool is_field_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Which area numbers are in the list of open areas: every call that names a
// table asks, so the answer is kept rather than searched for. Set when an
// entry joins the list, cleared when it leaves.
bool area_in_list[kMaxAreas] = {};

// Releases an area that failed to open: its file, its memory and its entry.
void abandon_area(int ref) {
  DatabaseArea *a = area_record(ref);
  if (a->handle >= 0) file_close(a->handle);
  mem_free(a->fields);
  mem_free(a->saved_record);
  area_in_list[ref] = false;
  int next = pool_free(workspace.areas, ref);
  if (workspace.first_area == ref) workspace.first_area = next;
}

}  // namespace

DatabaseArea *selected_area_record() {
  if (workspace.selected_area < 0 || workspace.areas == nullptr) return nullptr;
  return area_record(workspace.selected_area);
}

DatabaseArea *require_selected_area() {
  DatabaseArea *a = selected_area_record();
  if (a == nullptr) report_error(ErrorCode::kNoOpenDatabase);
  return a;
}

int area_is_open(int ref) {
  if (ref < 0 || ref >= kMaxAreas || workspace.areas == nullptr) return 0;
  return area_in_list[ref] ? 1 : 0;
}

int engine_start() {
  if (!workspace.needs_start) return -1;
  workspace.needs_start = 0;
  if (h4create(&workspace.areas, kAreaPoolStart, sizeof(DatabaseArea), kPoolGrowth, kMaxAreas) < 0)
    return -1;
  workspace.first_area = workspace.selected_area = -1;
  if (index_engine_start() < 0) return -1;
  workspace.expression_buffer = static_cast<char *>(mem_alloc(kExpressionBufferSize));
  if (workspace.expression_buffer == nullptr) return -1;
  workspace.expression_buffer_size = kExpressionBufferSize;
  arena_set_tenant({buffer_flush_all, buffer_layout});
  arena_setup(kArenaSize, 0, 65536);
  return 0;
}

int set_read_lock_mode(int mode) {
  int previous = workspace.read_lock_mode;
  if (mode >= -1 && mode <= 2) workspace.read_lock_mode = mode;
  return previous;
}

int set_lock_retry(int flag) {
  int previous = workspace.lock_retry;
  if (flag == 0 || flag == 1) workspace.lock_retry = flag;
  return previous;
}

int table_create(const char *name, int n, const FieldDesc *rows, int must_be_new) {
  if (workspace.needs_start && engine_start() < 0) return -1;
  if (n < 0) n = 0;
  // The header and the end-of-file byte after it.
  const int64_t file_bytes = dbf::header_length(n) + 1;
  if (file_bytes > dbf::kMaxHeaderLength) {
    return fail(ErrorCode::kCreatingFile, {"Too Many Fields", name});
  }
  if (std::strlen(name) >= static_cast<size_t>(kNameRefused)) {
    return fail(ErrorCode::kCreatingFile, {"File Name Too Long"});
  }
  char completed[kNameBufferSize];
  name_with_default_extension(completed, name, ".DBF");
  int open_ref = find_area_by_name(completed);
  if (open_ref >= 0) {
    if (must_be_new) {
      return fail(ErrorCode::kCreatingFile, {completed});
    }
    table_select(open_ref);
    if (table_close() < 0) return -1;
  }

  const int header_bytes = static_cast<int>(file_bytes);
  auto *header = static_cast<uint8_t *>(mem_alloc(static_cast<size_t>(header_bytes)));
  bool has_memo = false;
  int record_length = 1;
  constexpr int kNameChars = dbf::kFieldNameSize - 1;
  for (int i = 0; i < n; ++i) {
    const FieldDesc &row = rows[i];
    dbf::Field field{};
    std::memcpy(field.name, row.field_name, dbf::kFieldNameSize);
    char type = static_cast<char>(upper_case_char(static_cast<unsigned char>(row.field_type)));
    if (std::strchr("CDLNMF", type) == nullptr || type == '\0') type = 'C';
    field.type = type;
    int width = row.width;
    int decimals = row.decimals;
    if (width < 1) width = 1;
    // Name: upper case, cut at the first character that is not a letter, digit
    // or underscore; at most 10 characters.
    char *field_name = field.name;
    field_name[kNameChars] = '\0';
    for (int k = 0; k < kNameChars; ++k)
      field_name[k] = static_cast<char>(upper_case_char(static_cast<unsigned char>(field_name[k])));
    for (int k = 0; k < kNameChars; ++k) {
      if (!is_field_name_char(field_name[k])) {
        std::memset(field_name + k, 0, static_cast<size_t>(kNameChars - k));
        break;
      }
    }
    // Logical, date and memo fields have a fixed width; their decimals byte
    // keeps the low byte of the row's decimals, as for every type but "C".
    switch (type) {
      case 'L':
        width = 1;
        break;
      case 'D':
        width = 8;
        break;
      case 'M':
        width = 10;
        has_memo = true;
        break;
      case 'N':
      case 'F':
        width &= 0xFF;
        if (width > 19) width = 19;
        if (width == 0) width = 1;
        decimals &= 0xFF;
        if (width <= 2)
          decimals = 0;
        else if (decimals >= width - 1)
          decimals = width - 2;
        break;
      default:
        break;
    }
    field.width = width;
    field.decimals = decimals;
    dbf::encode_field(header + dbf::descriptor_offset(i), field);
    record_length += width;
  }
  const int length = static_cast<int>(dbf::header_length(n));
  header[length - 1] = dbf::kEndOfDescriptors;
  header[length] = dbf::kEndOfFile;

  int fd = file_open(completed, must_be_new ? kModeCreateNew : kModeReplace);
  if (fd < 0) {
    mem_free(header);
    return -1;
  }
  header[dbf::kVersionOffset] = has_memo ? dbf::kVersionWithMemo : dbf::kVersionPlain;
  today_bytes(header + dbf::kDateOffset);
  put_u16(header + dbf::kHeaderLengthOffset, static_cast<uint16_t>(length));
  put_u16(header + dbf::kRecordLengthOffset, static_cast<uint16_t>(record_length));
  file_seek(fd, 0);
  int written = write_bytes_unreported(fd, header, header_bytes);
  mem_free(header);
  file_close(fd);
  if (written < 0) {
    return fail(ErrorCode::kWritingFile, {completed});
  }

  if (has_memo) {
    char base[kNameBufferSize];
    char memo_name[kNameBufferSize];
    name_part(base, completed, 1, 0);
    name_with_default_extension(memo_name, base, ".DBT");
    int mfd = file_open(memo_name, must_be_new ? kModeCreateNew : kModeReplace);
    if (mfd < 0) return -1;
    uint8_t memo[dbf::kMemoHeaderSize] = {0};
    put_u32(memo, 1);
    char short_name[kNameBufferSize];
    name_part(short_name, completed, 0, 0);
    size_t short_length = std::strlen(short_name);
    if (short_length > static_cast<size_t>(dbf::kMemoNameSize))
      short_length = static_cast<size_t>(dbf::kMemoNameSize);
    std::memcpy(memo + dbf::kMemoNameOffset, short_name, short_length);
    put_u16(memo + dbf::kMemoVersionOffset, dbf::kMemoVersion);
    put_u16(memo + dbf::kMemoBlockSizeOffset, dbf::kMemoBlockSize);
    file_seek(mfd, 0);
    int ok = write_bytes_unreported(mfd, memo, dbf::kMemoHeaderSize);
    file_close(mfd);
    if (ok < 0) {
      return fail(ErrorCode::kWritingFile, {memo_name});
    }
  }
  return table_open(completed);
}

int table_open_mode(const char *name, int mode) {
  if (workspace.needs_start && engine_start() < 0) return -1;
  char completed[kNameBufferSize];
  name_with_default_extension(completed, name, ".DBF");
  if (std::strlen(name) > static_cast<size_t>(kNameLength) ||
      std::strlen(completed) > static_cast<size_t>(kNameLength)) {
    return fail(ErrorCode::kOpeningFile, {"File Name Too Long"});
  }
  int ref = pool_get(&workspace.areas, workspace.first_area);
  if (ref < 0) return -1;
  area_in_list[ref] = true;
  workspace.first_area = ref;
  DatabaseArea *a = area_record(ref);
  copy_text(a->name, completed, kNameLength);
  a->handle = -1;
  a->handle = file_open(a->name, mode);
  if (a->handle < 0) {
    abandon_area(ref);
    return -1;
  }

  // The leading bytes: version, date, record count, header length.
  uint8_t lead[dbf::kLeadingBytes];
  file_seek(a->handle, 0);
  int got = read_bytes(a->handle, lead, dbf::kLeadingBytes);
  uint8_t *header = nullptr;
  bool bad = got != dbf::kLeadingBytes;
  if (!bad) {
    a->version = lead[dbf::kVersionOffset];
    std::memcpy(a->date, lead + dbf::kDateOffset, dbf::kDateSize);
    a->header_length = get_u16(lead + dbf::kHeaderLengthOffset);
    if (a->header_length > dbf::kMaxHeaderLength) bad = true;
  }
  if (!bad) {
    header = static_cast<uint8_t *>(mem_alloc(a->header_length + 1u));
    file_seek(a->handle, 0);
    if (read_bytes(a->handle, header, a->header_length) != a->header_length) bad = true;
  }
  if (bad) {
    mem_free(header);
    abandon_area(ref);
    return fail(ErrorCode::kNotADatabase, {completed});
  }
  // A header of another layout: its descriptors read as ours would give fields
  // and records that are not there, and its close would write a record count
  // of those records into the header.
  if ((a->version & dbf::kVersionLevelMask) == dbf::kVersionLevelWideDescriptors) {
    mem_free(header);
    abandon_area(ref);
    return fail(ErrorCode::kNotADatabase, {completed, "Table Layout not Supported"});
  }

  // Field count: descriptors run from offset 32 to the 0x0D terminator or to the
  // end of the header. A last descriptor that the header cuts short is dropped,
  // so no byte beyond the header is ever read.
  const int count = dbf::descriptor_count(header, a->header_length);
  a->field_count = count;
  a->fields = static_cast<FieldDesc *>(
      mem_alloc(sizeof(FieldDesc) * static_cast<size_t>(count > 0 ? count : 1)));
  int total = 1;
  bool too_long = false;
  for (int i = 0; i < count; ++i) {
    const dbf::Field field = dbf::decode_field(header + dbf::descriptor_offset(i));
    FieldDesc &f = a->fields[i];
    std::memcpy(f.field_name, field.name, dbf::kFieldNameSize);
    f.field_type = field.type;
    // A "C" width of 32,768 or more reads as negative, and is refused below.
    f.width = static_cast<int16_t>(field.width);
    f.decimals = static_cast<int16_t>(field.decimals);
    f.offset = static_cast<int16_t>(total);
    if (f.width < 0 || total + f.width > dbf::kMaxRecordLength) {
      too_long = true;
      break;
    }
    total += f.width;
  }
  // The record length the header states (0 when the header is too short to
  // hold it).
  const int stated = a->header_length >= dbf::kRecordLengthOffset + 2
                         ? get_u16(header + dbf::kRecordLengthOffset)
                         : 0;
  mem_free(header);
  if (too_long) {
    abandon_area(ref);
    return fail(ErrorCode::kRecordTooLong);
  }
  // Records are as long as the fields make them, unless the header states
  // another length. A longer one (records padded after the fields) is taken
  // when the file bears it out: it holds at least as many records of that
  // length as the header counts, and nothing after the last of them but an
  // end-of-file byte. The records are then read and written at that length,
  // the bytes after the fields kept as they are. A shorter length, or one the
  // file does not bear out, is refused: at either length every record after
  // the first would be read shifted. A stated length of 0 says nothing.
  if (stated != 0 && stated != total) {
    const int64_t data = file_length(a->handle) - a->header_length;
    const int64_t counted = get_u32(lead + dbf::kRecordCountOffset);
    if (stated < total || data < counted * stated || data % stated > 1) {
      abandon_area(ref);
      return fail(ErrorCode::kNotADatabase, {completed, "Record Length Disagrees with Fields"});
    }
    if (stated > dbf::kMaxRecordLength) {
      abandon_area(ref);
      return fail(ErrorCode::kRecordTooLong);
    }
    total = stated;
  }
  a->record_length = total;
  a->first_index = a->controlling_index = a->memo_handle = a->changed_slot = -1;
  a->lock_state = kNoTableLock;
  a->borrowable = 1;
  a->current_record = 1;
  a->eof = 1;
  a->cached_count = -1;
  a->stores = 0;
  a->open_serial = ++last_open_serial;
  auto *buffers = static_cast<char *>(mem_alloc(2 * static_cast<size_t>(total) + 1));
  std::memset(buffers, ' ', 2 * static_cast<size_t>(total));
  buffers[2 * total] = '\0';
  a->saved_record = buffers;
  a->record = buffers + total;
  workspace.selected_area = ref;
  return ref;
}

int table_open(const char *name) { return table_open_mode(name, kModeOpen); }

int table_open_exclusive(const char *name) {
  int ref = table_open_mode(name, kModeExclusive);
  if (ref < 0) return -1;
  if (table_lock(kLockWholeTable, 1) != 0) {
    table_close();
    return -1;
  }
  return ref;
}

int table_select(int ref) {
  int previous = workspace.selected_area;
  if (area_is_open(ref)) workspace.selected_area = ref;
  return previous;
}

int table_close() {
  DatabaseArea *a = require_selected_area();
  if (a == nullptr) return -1;
  const int ref = workspace.selected_area;
  bool failed = false;
  if (buffer_write_changed(ref) < 0) failed = true;
  a = area_record(ref);
  mem_free(a->saved_record);
  a->saved_record = a->record = nullptr;
  mem_free(a->fields);
  a->fields = nullptr;
  a->field_count = 0;
  if (buffer_configure(0, 0, 1) < 0) failed = true;

  // Every index of the table. A failing close still releases the index, so the
  // loop always ends.
  while (area_record(ref)->first_index >= 0) {
    int first = area_record(ref)->first_index;
    if (index_close(first) < 0) {
      failed = true;
      // An index whose close failed is still open: abandon it so the loop ends.
      if (area_record(ref)->first_index == first) index_abandon(first);
      if (area_record(ref)->first_index == first) break;
    }
  }

  // The header's date and record count, under the count byte. The record lock
  // goes first: waiting for the count byte while holding a record would never
  // end if the count byte's holder (an appending process) waits for that
  // record. Everything of the record has been written back above. A table
  // open for reading only has changed nothing and cannot be written: its
  // header stays as it is.
  if (!file_read_only(area_record(ref)->handle)) {
    if (area_record(ref)->lock_state != kWholeTableLock && area_record(ref)->locked_record > 0 &&
        table_unlock(kLockHeldRecord) < 0)
      failed = true;
    int lock = table_lock(kLockCountByte, 1);
    if (lock == -1) failed = true;
    int32_t count = record_count();
    a = area_record(ref);
    uint8_t today[dbf::kDateSize];
    today_bytes(today);
    uint8_t tail[dbf::kUpdateSize];
    dbf::encode_update(tail, today, static_cast<uint32_t>(count < 0 ? 0 : count));
    file_seek(a->handle, dbf::kDateOffset);
    platform_ops().write_at(a->handle, tail, sizeof tail, dbf::kDateOffset);
  }
  if (table_unlock(kLockWholeTable) < 0) failed = true;

  a = area_record(ref);
  memo_close(a);
  int handle = a->handle;
  area_in_list[ref] = false;
  int next = pool_free(workspace.areas, ref);
  if (workspace.first_area == ref) workspace.first_area = next;
  workspace.selected_area = workspace.first_area;
  file_close(handle);
  return failed ? -1 : 0;
}

int find_area_by_name(const char *name) {
  if (workspace.areas == nullptr) return -1;
  char completed[kNameBufferSize];
  name_with_default_extension(completed, name, ".DBF");
  size_t n = std::strlen(completed);
  for (int a = workspace.first_area; a >= 0; a = area_record(a)->next) {
    const char *stored = area_record(a)->name;
    if (std::strncmp(stored, completed, n) == 0 && (stored[n] == ' ' || stored[n] == '\0'))
      return a;
  }
  return -1;
}

const char *selected_table_name() {
  DatabaseArea *a = selected_area_record();
  return a ? a->name : "";
}

}  // namespace tabula
