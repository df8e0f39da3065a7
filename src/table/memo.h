// Memo texts: the ".DBT" file beside a table with memo fields. The file is
// a sequence of 512-byte blocks; block 0 is the header, whose first four bytes
// are the number of the next free block. A text occupies consecutive blocks
// from the block its memo field names (right-aligned digits, blank for none)
// and ends with two 0x1A bytes. Texts are never changed in place: a new text
// is appended as new blocks.
#pragma once

#include <cstdint>

#include "table/table.h"

namespace tabula {

// Longest text memo_write stores (error 640 beyond it).
constexpr int32_t kMemoTextLimit = 32767;

// Reads the text of memo field `ref` (a field of the selected table) of the
// record in the record buffer: copies at most capacity - 1 of its bytes and a
// terminating zero into `buffer` (nothing when capacity is 0 or less) and
// returns the text's whole length (0 for a blank field). -1 after an error:
// 270 the reference is not a memo field of the selected table, 200 a table
// whose memo file has another layout, 140 the field holds no block number or
// one past the end of the memo file (or a read failed), the open's own (120).
// A text without its end marker ends at the end of the file.
int32_t memo_read(int32_t ref, char *buffer, int32_t capacity);

// Appends `length` bytes of `text` to the memo file as a new text and writes
// the current record with memo field `ref` naming its first block, as a field
// write does (on no record, nothing is written). The header's next free block
// is read and advanced under the table's count byte, so that processes never
// take the same blocks. 0; -1 after an error (those of memo_read, 640 a text
// over kMemoTextLimit bytes, 160 a text holding the end-marker byte 0x1A, a
// read-only file or a failed write; the record write's own); -2 a lock was
// refused; -3 a unique index refused the record.
int memo_write(int32_t ref, const char *text, int32_t length);

// Closes area a's memo file when it is open.
void memo_close(DatabaseArea *a);

}  // namespace tabula
