// Sort engine: the external merge sort that orders index keys, and the
// sequential reader and writer through which an index build reads the table
// and writes the index file.
//
// Single-threaded; the sort, the reader and the writer each keep one
// process-wide state, so there is one sort, one reader and one writer at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tabula {

// ---- External merge sort ------------------------------------------------------
//
// An item is a key of `key_length` bytes followed by `data_length` bytes of
// data. Items leave in ascending order of their keys compared as unsigned bytes
// over the whole key length; items with equal keys leave in the order they were
// put. All memory comes from the free part of the work arena; when the items do
// not fit at once they are cut into at most 300 ordered runs on a spool file
// "T4nnnnnn" in the current directory and merged.
//
// Calling order: sort_init; sort_put per item; sort_get until it stores
// nullptr. The sort frees itself after the last item and after every failure;
// sort_free abandons it at any time and may be called again harmlessly.

// One run of the merge: the items of the run held in its merge buffer. The
// places in the buffer are 32-bit byte offsets from the start of the sort's
// item storage rather than pointers, so that a record takes 16 bytes of the
// work arena in every build and an arena holds as many runs in a 64-bit build
// as in a 32-bit one.
struct SortRun {
  uint32_t position;   // next item of the run in its merge buffer
  uint32_t end;        // end of the items held in the buffer
  int32_t consumed;    // bytes of the run read from the spool file so far
  int16_t run_number;  // place of the run on the spool file; selects its buffer
};
static_assert(sizeof(SortRun) == 16, "a run record takes 16 bytes of the work arena");

// Most runs a sort may plan.
constexpr int kMaxSortRuns = 300;

// Starts a sort of at most `count` items (saving the work arena's state first,
// to be restored by sort_free). Returns 0 when all items fit in memory, 2..300
// when the input will be cut into that many runs, -2 (nothing reported, arena
// as before) when even 300 runs do not fit, or when the only layouts that fit
// hold fewer items at once than they have runs (their merge buffers would hold
// no item). A key length of 0 or less or a negative data length also gives -2.
int sort_init(int32_t count, int32_t key_length, int32_t data_length);

// Copies one item (key_length bytes of `key`, then data_length bytes of
// `data`) into the sort, spilling a run to the spool file when memory is full.
// Returns 0, or -1 with the sort freed: error 1010 when more items arrive than
// the layout has room for, or a spool file failure. Also -1, without a report,
// when no sort is taking input.
int sort_put(const void *key, const void *data);

// Stores in *out a pointer to the next item in order, or nullptr when none is
// left (the sort is then freed). The first call ends the input. The item stays
// valid until the next sort_get. Returns 0, or -1 with the sort freed: error
// 1010 (the last batch would need one run more than planned), 140 for a spool
// read returning part of an item, or a spool file failure.
int sort_get(std::byte **out);

// Ends the sort: closes and removes the spool file and restores the work arena
// to its state at sort_init.
void sort_free();

// Read-only views of the sort state (for tests and diagnostics).
// The spool file's name, or "" when no spool file is open.
const char *sort_spool_name();
// Runs the layout planned (0: in memory); during the merge the runs still
// active; -1 when no sort is running.
int32_t sort_planned_runs();
// Items memory holds at once (the per-run capacity).
int32_t sort_capacity();
// Runs given to the spool file so far.
int32_t sort_runs_written();

// ---- Sequential reader and writer ----------------------------------------------
//
// Buffered transfer over a caller's buffer, in chunks that end on 1,024-byte
// boundaries of the file. The buffer size is taken down to a multiple of 1,024;
// 0 means no buffering.

// Starts reading `handle` at `start` through `buffer` of `size` bytes. With
// buffering the file is read from `start` rounded down to a multiple of 1,024
// and the bytes before `start` are skipped; a size below 1,024 is used as it is
// and reading begins at `start`. Returns 0, or -1 (error 150 when the file
// cannot be positioned, 140 when it ends before `start`).
int seq_reader_open(int handle, std::byte *buffer, int32_t size, int64_t start);

// Copies the next `count` bytes of the file to `destination`. Returns 0, or -1
// after error 140 when the file ends first or a read fails.
int seq_reader_get(void *destination, int32_t count);

// Starts writing `handle` at `start` through `buffer` of `size` bytes; the first
// chunk is shortened so that it ends on a 1,024-byte boundary of the file.
// Returns 0, or -1 after error 150 when the file cannot be positioned.
int seq_writer_open(int handle, std::byte *buffer, int32_t size, int64_t start);

// Appends `count` bytes; a full chunk is written to the file. Returns 0, or -1
// when a write fails (error 160, reported by the file layer).
int seq_writer_put(const void *data, int32_t count);

// Writes what the buffer holds. Returns 0, or -1 when the write fails.
int seq_writer_flush();

}  // namespace tabula
