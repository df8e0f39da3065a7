// Table engine: the workspace of open tables (database areas), DBF files,
// records and their locks, record buffering, navigation, fields and maintenance.
//
// Unless an area is passed, every operation works on the selected area
// (workspace.selected_area); the exported calls select the handle's area first.
#pragma once

#include <cstdint>

#include "runtime/runtime.h"

namespace tabula {

// A field descriptor in memory; also the row format callers pass to table_create.
struct FieldDesc {
  char field_name[11];  // upper case, zero-filled
  char field_type;      // C N F D L M
  int16_t width;
  int16_t decimals;
  int16_t offset;  // first byte in the record (1 for the first field); set at open
};

// The table locks this process holds on an area (its lock_state): none, the
// record count byte (no other process can append), or the whole table.
enum : int32_t { kNoTableLock = -1, kCountByteLock = 0, kWholeTableLock = 1 };

// An area's record buffering (its buffer_mode): off, suspended while a bulk
// operation uses the arena above the mark, or active (reads and writes go
// through the slots).
enum : int32_t { kBufferingOff = 0, kBufferingSuspended = 1, kBufferingActive = 2 };

// The targets of is_locked, table_lock and table_unlock (their n): -1 the whole
// table (table_unlock: every lock of the table and of its indexes), 0 the
// record count byte, n > 0 record n (table_unlock: the record lock held, of
// whatever record). A table lock is the byte at kLockBase + target; the whole
// table is kWholeTableLockLength bytes from kLockBase.
enum : int { kLockWholeTable = -1, kLockCountByte = 0, kLockHeldRecord = 1 };

// One open table: an entry of the area pool; its position is the database
// reference number.
struct DatabaseArea {
  int32_t previous, next;  // links of the list of open areas
  char name[kNameLength + 1];
  int32_t handle;
  int32_t locked_record;  // record whose lock byte is held, 0 for none
  int32_t lock_state;     // kNoTableLock, kCountByteLock or kWholeTableLock
  int32_t current_record;
  int32_t bof, eof;
  int32_t memo_handle;  // the memo file, opened at its first use (memo.h); -1 none
  int32_t record_length;
  char *saved_record;  // start of the record buffers (stored image for record_write)
  char *record;        // the current record buffer
  int32_t changed;
  // The record whose stored image the record buffer holds (read, written or
  // appended), 0 for none: after open, a failed read or append, and a move to
  // a record number of 0 or less. Field writes are stored only while it is
  // current_record (see has_current_record).
  int32_t record_in_buffer;
  int32_t field_count;
  FieldDesc *fields;
  int32_t first_index;        // first IndexFile of the table's index list, -1 none
  int32_t controlling_index;  // -1: record-number order
  // Record buffering state.
  int32_t changed_slot;
  int32_t borrowable;
  int32_t buffer_mode;  // kBufferingOff, kBufferingSuspended or kBufferingActive
  int32_t buffer_records;
  int32_t records_per_block;
  int32_t block_bytes;
  int32_t slot_limit;
  int32_t slot_count;
  Pool slots;
  std::byte *buffer_memory;
  // Record of the last buffered read from the file (0 for none yet); see
  // load_slot.
  int32_t last_loaded;
  // Records stored (writes and appends, through the buffers or not) and
  // compactions (pack and zap) since the open or the start of a scan: tells
  // the end of a scan whether the keys of the indexes it kept closed may have
  // changed.
  uint32_t stores;
  uint8_t version;
  uint8_t date[3];
  int32_t cached_count;  // record count held in memory, -1 for none
  // A file length whose record count is known without looking at the file's
  // last record (0 for none), and that count; see record_count.
  int64_t counted_length;
  int32_t counted_records;
  uint16_t header_length;
  // Serial number of the open that made this area; tells a handle whose table
  // was closed from one whose area number was later reused by another open.
  uint32_t open_serial;
};

// The process-wide engine state.
struct Workspace {
  int needs_start = 1;
  Pool areas = nullptr;
  int32_t first_area = -1;
  int32_t selected_area = -1;
  Pool indexes = nullptr;
  Pool blocks = nullptr;
  char *expression_buffer = nullptr;
  int32_t expression_buffer_size = -1;
  int read_lock_mode = 1;
  int lock_retry = 1;
  int blocks_per_index = 20;
  int unique_error = 0;
  int32_t block_reuse_cursor = -1;
};

extern Workspace workspace;

// Pool limits: the entry counts that the original 65,504-byte pools allowed.
constexpr int kMaxAreas = 165;
constexpr int kMaxIndexes = 105;
constexpr int kMaxBlocks = 122;
constexpr int kExpressionBufferSize = 3000;
constexpr int32_t kArenaSize = 64512;

// The area of a reference number (no check), or the selected one (nullptr when
// none is selected).
inline DatabaseArea *area_record(int ref) { return pool_entry<DatabaseArea>(workspace.areas, ref); }
DatabaseArea *selected_area_record();
// The selected area for an operation that needs one: nullptr after error 240
// when no table is selected.
DatabaseArea *require_selected_area();
// The byte offset of record n in the file of table a: header length + (n - 1)
// x record length, in 64 bits (record count + 1 gives the end of the records).
inline int64_t record_position(const DatabaseArea *a, int64_t n) {
  return static_cast<int64_t>(a->header_length) + (n - 1) * static_cast<int64_t>(a->record_length);
}
// 1 when `ref` names an open area.
int area_is_open(int ref);
// Whether area a's record buffer holds its current record as stored, off the
// end-of-file position (see has_current_record).
inline bool buffer_holds_current_record(const DatabaseArea *a) {
  return a->eof == 0 && a->current_record >= 1 && a->record_in_buffer == a->current_record;
}

// ---- Workspace and DBF files ----------------------------------------------------
// Starts the engine once: the area pool, the index engine, the expression
// buffer and the work arena. 0; -1 when it has started already or something
// could not be had.
int engine_start();
// Writes a new table of `count` fields (a table of that name open here is
// closed first, or with must_be_new refused) and opens it. Returns its area
// (selected), or -1 after the error (100 too many fields, a name too long or
// a table of that name open; 160 a short write; the file open's own).
int table_create(const char *name, int count, const FieldDesc *rows, int must_be_new);
// Opens a table (".DBF" unless the name has an extension) and selects it.
// Returns its area, or -1 after the error (120 name too long, the file open's
// own, 200 not a table of this layout, 260 records too long).
int table_open(const char *name);
// table_open, then the whole-table lock. The area, or -1 (a refused lock
// closes the table again).
int table_open_exclusive(const char *name);
// table_open with a file_open mode. The area, or -1.
int table_open_mode(const char *name, int mode);
// Selects area ref when it is open. Returns the area selected before.
int table_select(int ref);
// Closes the selected table: writes its buffers back, closes its indexes,
// updates the header's date and count (unless it is read-only) and gives up
// its locks; the first open area is selected next. 0; -1 after error 240
// with no table, or when a step failed (the table is closed all the same).
int table_close();
// Set the lock a read takes (-1 the whole table, 1 the record, 0 and 2 none)
// and whether a refused lock waits and asks (0 or 1); other values keep the
// setting. Each returns the previous setting.
int set_read_lock_mode(int mode);
int set_lock_retry(int flag);
// The area of the open table of that name (".DBF" unless it has an
// extension), or -1.
int find_area_by_name(const char *name);
// The name of the selected table, "" with none.
const char *selected_table_name();

// ---- Record I/O and table locks ---------------------------------------------------
// Every change to table `a` asks this first: when the table's file or the file
// of one of its indexes could be opened for reading only, the change cannot be
// made, and it is refused before any lock is asked or anything is changed
// (error 160 with that file's name; -1). 0 when every file can be written.
int refuse_read_only(const DatabaseArea *a);
// Places the selected table's file at record n (record_position); 0, or -1
// after error 150 (-1 without a report when no table is selected).
int seek_record(int n);
// 1 when this process holds lock target n of the selected table (the whole
// table holds every target), else 0 (also with no table).
int is_locked(int n);
// Takes lock target n (below -1 counts as -1), first giving up a record lock
// for another record, or every lock for the whole table; `ask` lets a refusal
// wait and ask. 0 locked or already held, -2 refused, -1 after an error (240,
// or giving up a lock first failed).
int table_lock(int n, int ask);
// Gives up lock target n, writing the table's buffers back first (-1: every
// lock of the table and of its indexes). 0; -1 after error 240, a failed
// write-back or index unlock, or error 450 from the byte-range unlock.
int table_unlock(int n);
// The selected table's record count (held in memory under the count byte or
// the whole table); -1 with no table, or after error 950 when the file length
// cannot be had.
int record_count();
// Reads record n into the record buffer under the lock read_lock_mode asks
// for. 0; -1 after an error (140, 150; the buffer is then blank and holds no
// record); -2 lock refused.
int record_read(int n);
// Writes a pending change back, then reads record n. record_read's result; 1
// for n <= 0 (no record: the buffer is blank); -1 after error 240 or a failed
// write-back.
int record_go(int n);
// Fills the selected table's record buffer with blanks.
void record_blank();
// Writes area's changed record buffer back. 0 (also when nothing changed),
// or record_write's negative result.
int d4changed(int area);
// Stores the record buffer as record n (n <= 0 appends) under its record lock
// and keeps every index in step. 0; -1 error; -2 lock refused; -3 a duplicate
// key refused (unique_error set; every index is left as before).
int record_write(int n);
// Stores the record buffer as a new last record under the count byte. 0, -1,
// -2 or -3 as record_write.
int record_append();
// Writes a pending change back and appends a blank record. record_append's
// result; -1 after error 240 or a failed write-back.
int record_add_blank();
// 1 when the selected table's record buffer holds current_record as stored,
// off the end-of-file position: the only state in which a write of the buffer
// is stored. 0 otherwise (after a failed read or append, a move to a record
// number of 0 or less, on the end-of-file position), and with no table.
int has_current_record();
// Reads record n into `into` instead of the record buffer (record_write uses it
// to read the stored image into saved_record). 0, -1 or -2 as record_read.
int record_read_into(int n, char *into);

// ---- Record buffering ----------------------------------------------------------------
// One slot descriptor (an entry of the area's `slots` pool, one per slot, in
// slot order). A slot holds records first_record..last_record of one block
// (-1, -1 when empty); changed slots are chained through prev/next.
struct BufferSlot {
  int32_t prev, next;
  int32_t first_record;
  int32_t last_record;
  int32_t slot_changed;  // 1 while the slot holds data not yet in the file
};

// The routines are described where they are defined (buffering.cpp). Results:
// buffer_configure 0, 1 (no descriptors or no buffer memory: unbuffered), -1
// (240, or writing back failed); buffer_start 0 active, 1 not possible, -1;
// buffered_record and buffered_slot_for_write the record's address in its
// slot, or nullptr after an error; buffer_suspend the last table walked, -2
// none borrowable, -1; buffer_layout 0, or 1 when some table got no memory;
// the others 0, or -1 after an error.
int buffer_configure(int records, int slots, int borrowable);
int buffer_start(int records_per_block);
char *buffered_record(int area, int r);
char *buffered_slot_for_write(int area, int r);
int buffered_append(int area, int r);
int buffer_write_slot(int area, int slot);
int buffer_drop_slot(int area, int slot);
int buffer_flush_area(int area);
int buffer_flush_all();
int buffer_write_changed(int area);
int buffer_suspend(int set_mode);
void buffer_resume();
int buffer_layout();

// ---- Navigation ------------------------------------------------------------------------
// The selected table's current record number; 0 with none or no table.
int record_number();
// Results of go_top, go_bottom and skip: 0 on a record, 1 skip ran past the
// first record, 3 end of file (also an empty table), -1 error (240 with no
// table), -2 lock refused, -3 the current record has no entry in the
// controlling index.
int go_top();
int go_bottom();
int skip(int n);
// The end-of-file and beginning-of-file flags; 0 with no table.
int at_eof();
int at_bof();

// ---- Fields ------------------------------------------------------------------------------
// A field reference number packs the area's reference number (x 65,536) and
// the field's position in its table (from 0, below 65,536).
constexpr int32_t field_ref(int area, int position) { return area * 65536 + position; }
// The area and the field position a reference number packs.
constexpr int field_ref_area(int32_t ref) { return ref >> 16; }
constexpr int field_ref_position(int32_t ref) { return ref & 0xFFFF; }
// The reference of the selected table's field of that name (see fields.cpp),
// or -1: after error 240 with no table, without a report for no such field.
int32_t f4ref(const char *name);
// The reference of field n (from 1) of the selected table, or -1.
int32_t field_ref_by_position(int n);
// The selected table's field count, or -1 after error 240.
int field_count();
// The descriptor of a valid reference, else nullptr.
const FieldDesc *field_desc(int32_t ref);
// A field's width, type letter and decimals: -1, '\0' and -1 for an invalid
// reference.
int field_width(int32_t ref);
char field_type(int32_t ref);
int field_decimals(int32_t ref);
// The field's place in its table's record buffer, or nullptr for an invalid
// reference; for_write also marks the record changed when it is stored (see
// has_current_record) and reports error 950 for an invalid reference.
char *field_pointer(int32_t ref);
char *field_pointer_for_write(int32_t ref);
// The field's text, zero-terminated in one static buffer (at most 256
// characters), or nullptr for an invalid reference.
char *field_text(int32_t ref);
// The field read as a number (a date field: its julian day number), as an
// integer, and its first character (signed); 0 for an invalid reference and
// an invalid date, kBlankDate for a blank one.
double field_double(int32_t ref);
int32_t field_long(int32_t ref);
int field_char(int32_t ref);
// Writes a value into the field (text cut or blank-padded to the width,
// numbers right-aligned, dates as CCYYMMDD) and the record back at once.
// d4changed's result (0 or negative), or -1 after error 950 for an invalid
// reference.
int field_set_text(int32_t ref, const char *text);
int field_set_double(int32_t ref, double value);
int field_set_long(int32_t ref, int32_t value);
int field_set_char(int32_t ref, int c);

// ---- Maintenance ---------------------------------------------------------------------------
// Mark record n deleted or live and write it; the table is left on record
// n. 0; 1 for n <= 0 (nothing done); record_delete -1 on every failure,
// record_recall the negative result of the read or write.
int record_delete(int n);
int record_recall(int n);
// 1 when the record buffer's deletion flag is "*", else 0; -1 after error 240.
int record_is_deleted();
// Removes the records marked deleted (pack) or records first..last (zap) and
// rebuilds the indexes, under the whole table and every index. 0; -2 a lock
// refused; -1 a failure; kIndexesStale when records moved but the indexes
// were not rebuilt (a failed pack transfer, or the cut or the rebuild at the
// end). No lock is held afterwards. See maintenance.cpp.
int table_pack();
int table_zap(int first, int last);
// Result of a pack or zap that changed the table but could not rebuild its
// indexes: they no longer match the table until they are rebuilt.
constexpr int kIndexesStale = -4;

}  // namespace tabula
