// The external merge sort.
//
// Memory layout (all from the free part of the work arena, given back at once
// by restoring the arena snapshot taken at sort_init):
//   items    capacity + 1 item places in storage, each a 32-bit byte offset
//            from its start; the last is the scratch slot used by the cycle
//            walk. Offsets rather than pointers keep a place at 4 bytes of the
//            arena in every build, so that a 64-bit build holds as many items
//            in the same arena as a 32-bit one.
//   runs     one SortRun (16 bytes) per planned run.
//   storage  capacity + 1 item slots. While input is put, slot k receives the
//            k-th item of the present batch. During the merge the same bytes
//            are cut into one merge buffer per run: run number r reads into
//            storage + r x buffer_bytes.
//
// A batch is ordered by moving the places (an iterative quicksort), then the
// items are moved into slot order by following the permutation's cycles and
// written to the spool file as one run. Run r starts at r x run_bytes on the
// spool file; every run but the last is exactly run_bytes long.
//
// Stability: slots are filled in put order, so ordering equal keys by slot
// address keeps them in put order inside a run; the merge takes the earliest
// run on equal keys, and runs are created in put order.
#include <cstdint>
#include <cstring>

#include "runtime/runtime.h"
#include "sort/sort.h"

namespace tabula {

namespace {

constexpr int32_t kNoSnapshot = -1;
constexpr int kQuicksortStackRanges = 32;

struct SortState {
  int32_t key_length = 0;
  int32_t data_length = 0;
  int32_t item_length = 0;
  // Runs the layout allows; during the merge the runs still active; 0 when
  // every item is delivered from memory; -1 when the sort has ended.
  int32_t planned_runs = -1;
  int32_t runs_written = 0;
  int32_t capacity = 0;
  int32_t run_bytes = 0;
  uint32_t *items = nullptr;  // byte offsets of the item slots from `storage`
  std::byte *storage = nullptr;
  // Items put since the last spill; while delivering from memory, the next
  // item to deliver.
  int32_t count = 0;
  bool first_get = false;
  SortRun *runs = nullptr;
  int32_t items_per_buffer = 0;
  int32_t buffer_bytes = 0;
  int32_t current_run = 0;
  int spool_handle = -1;
  char spool_name[16] = "";
  WorkArena snapshot{kNoSnapshot, 0, 0, nullptr};
};

SortState sort_state;

// Eight key bytes as one number whose order is that of the bytes compared
// as unsigned values from the first (a big-endian load).
inline uint64_t key_word(const std::byte *p) {
  unsigned char b[8];
  std::memcpy(b, p, sizeof b);
  uint64_t w = 0;
  for (unsigned char c : b) w = (w << 8) | c;
  return w;
}

// Compares two keys of `length` bytes as unsigned bytes from the first, as
// memcmp does (-1, 0, 1), eight bytes at a time.
inline int compare_keys(const std::byte *a, const std::byte *b, int32_t length) {
  int32_t i = 0;
  for (; i + 8 <= length; i += 8) {
    const uint64_t x = key_word(a + i), y = key_word(b + i);
    if (x != y) return x < y ? -1 : 1;
  }
  for (; i < length; ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// The item at byte offset `offset` of storage.
inline std::byte *item_at(uint32_t offset) { return sort_state.storage + offset; }

// 1 when the item at offset `a` comes after the item at offset `b`: a greater
// key (unsigned bytes), or an equal key in a slot further into storage.
bool item_after(uint32_t a, uint32_t b) {
  const int c = compare_keys(item_at(a), item_at(b), sort_state.key_length);
  return c > 0 || (c == 0 && a > b);
}

// Lays the sort out in the work arena for `runs` runs (0: everything in
// memory) of `count` items. Returns 0, or -1 when it does not fit (the pieces
// already taken stay taken; the caller restores the snapshot).
int sort_layout(int32_t runs, int32_t count) {
  SortState &s = sort_state;
  s.runs_written = 0;
  s.planned_runs = runs;
  const int64_t capacity = runs <= 1 ? count : (static_cast<int64_t>(count) + runs - 1) / runs;
  const int64_t storage_bytes = (capacity + 1) * s.item_length;
  if (storage_bytes > INT32_MAX) return -1;
  s.capacity = static_cast<int32_t>(capacity);
  s.run_bytes = static_cast<int32_t>(capacity * s.item_length);

  // Places of 4 bytes and run records of 16, in every build; both start on
  // the arena's 16-byte piece boundaries, so they are aligned for their types.
  s.items =
      static_cast<uint32_t *>(arena_alloc(s.capacity + 1, static_cast<int32_t>(sizeof(uint32_t))));
  if (s.items == nullptr) return -1;
  s.runs = static_cast<SortRun *>(arena_alloc(runs, static_cast<int32_t>(sizeof(SortRun))));
  if (s.runs == nullptr) return -1;
  s.storage = static_cast<std::byte *>(arena_alloc(static_cast<int32_t>(storage_bytes), 1));
  if (s.storage == nullptr) return -1;

  for (int32_t i = 0; i <= s.capacity; ++i)
    s.items[i] = static_cast<uint32_t>(i) * static_cast<uint32_t>(s.item_length);
  arena_set_mark();
  return 0;
}

void swap_items(int32_t i, int32_t j) {
  const uint32_t t = sort_state.items[i];
  sort_state.items[i] = sort_state.items[j];
  sort_state.items[j] = t;
}

// Orders items[0 .. n-1] by item_after with an iterative quicksort
// (median-of-three pivot). Only the places move. The smaller side of every
// partition is handled first and the larger one stacked, so the stack never
// holds more than log2(n) ranges.
void sort_order_items(int32_t n) {
  SortState &s = sort_state;
  uint32_t *items = s.items;
  std::memset(item_at(items[n]), 0xFF, static_cast<std::size_t>(s.key_length));
  auto after = [items](int32_t i, int32_t j) { return item_after(items[i], items[j]); };

  struct Range {
    int32_t low, high;
  };
  Range stack[kQuicksortStackRanges];
  int depth = 0;
  stack[depth++] = {0, n - 1};
  while (depth > 0) {
    --depth;
    int32_t low = stack[depth].low;
    int32_t high = stack[depth].high;
    while (low < high) {
      if (high - low == 1) {
        if (after(low, high)) swap_items(low, high);
        break;
      }
      const int32_t m = low + (high - low) / 2;
      if (after(m, high)) swap_items(m, high);
      if (after(m, low)) {
        swap_items(low, m);
      } else if (after(low, high)) {
        swap_items(low, high);
      }
      // The median of the three is at low now: it is the pivot; items[m] is
      // not after it and items[high] not before it, which bounds both scans.
      if (high - low == 2) {
        swap_items(low, m);
        break;
      }
      int32_t i = low + 1;
      while (after(low, i)) ++i;
      int32_t j = high;
      while (after(j, low)) --j;
      while (i < j) {
        swap_items(i, j);
        ++i;
        while (after(low, i)) ++i;
        --j;
        while (after(j, low)) --j;
      }
      swap_items(low, j);
      // Stack the larger side, go on with the smaller (left on a tie).
      if (j - low > high - j) {
        stack[depth++] = {low, j - 1};
        low = j + 1;
      } else {
        stack[depth++] = {j + 1, high};
        high = j - 1;
      }
    }
  }
}

// Moves the items of the present batch into slot order: afterwards slot k
// holds the k-th item in order and items[k] points at slot k again for every
// k, ready for the next batch. Each cycle of the permutation goes through the
// scratch slot once.
void move_items_into_order() {
  SortState &s = sort_state;
  uint32_t *items = s.items;
  const uint32_t scratch = items[s.capacity];
  const auto length = static_cast<uint32_t>(s.item_length);
  auto slot = [length](int32_t k) { return static_cast<uint32_t>(k) * length; };

  for (int32_t k = 0; k < s.count; ++k) {
    if (items[k] == slot(k)) continue;
    std::memcpy(item_at(scratch), item_at(items[k]), length);
    uint32_t empty = items[k];
    items[k] = scratch;
    while (empty != scratch) {
      const auto f = static_cast<int32_t>(empty / length);
      std::memcpy(item_at(empty), item_at(items[f]), length);
      empty = items[f];
      items[f] = slot(f);
    }
  }
}

// Reports error 140 for the spool file.
void report_spool_read_error() {
  report_error(ErrorCode::kReadingFile, {"Temporary Spool File:", sort_state.spool_name});
}

// Loads the next piece of the run at place r of the runs array into its merge
// buffer, or removes the run from the array when it is exhausted (the runs
// after it move down one place, keeping their order). Returns 0, or -1 with the
// sort freed.
int sort_refill(int32_t r) {
  SortState &s = sort_state;
  for (;;) {
    SortRun &run = s.runs[r];
    if (run.consumed >= s.run_bytes) {
      for (int32_t i = r; i + 1 < s.planned_runs; ++i) s.runs[i] = s.runs[i + 1];
      --s.planned_runs;
      return 0;
    }
    run.position = static_cast<uint32_t>(run.run_number) * static_cast<uint32_t>(s.buffer_bytes);
    const int32_t n =
        s.buffer_bytes < s.run_bytes - run.consumed ? s.buffer_bytes : s.run_bytes - run.consumed;
    const int64_t offset = static_cast<int64_t>(run.run_number) * s.run_bytes + run.consumed;
    if (file_seek(s.spool_handle, offset) < 0) {
      report_error(ErrorCode::kSeekingFile, {"Temporary Spool File:", s.spool_name});
      sort_free();
      return -1;
    }
    const int got = read_bytes(s.spool_handle, item_at(run.position), n);
    if (got < 0) {
      sort_free();
      return -1;
    }
    if (got % s.item_length != 0) {
      report_spool_read_error();
      sort_free();
      return -1;
    }
    if (got == s.buffer_bytes) {
      run.consumed += got;
      run.end = run.position + got;
      return 0;
    }
    // A short piece is the last piece of the run.
    run.consumed = s.run_bytes;
    if (got > 0) {
      run.end = run.position + got;
      return 0;
    }
  }
}

// Ends a batch of n items: orders it and writes it as the next run, or, when
// `final` and nothing was spilled before, keeps it in memory for delivery.
// The final spill of a spilled sort also cuts storage into the merge buffers
// and loads them. Returns 0, or -1 with the sort freed.
int sort_spill(int32_t n, bool final) {
  SortState &s = sort_state;
  s.runs_written += 1;
  sort_order_items(n);
  if (final && s.runs_written == 1) {
    s.planned_runs = 0;
    s.capacity = s.count;
    return 0;
  }
  if (final) s.current_run = 0;
  if (s.runs_written > s.planned_runs) {
    report_error(ErrorCode::kSortTooManyRecords);
    sort_free();
    return -1;
  }
  if (s.runs_written == 1) {
    std::strcpy(s.spool_name, "T4");
    s.spool_handle = temp_file_create(s.spool_name);
    if (s.spool_handle < 0) {
      sort_free();
      return -1;
    }
    if (file_seek(s.spool_handle, 0) < 0) {
      report_error(ErrorCode::kSeekingFile, {"Temporary Spool File:", s.spool_name});
      sort_free();
      return -1;
    }
  }
  move_items_into_order();
  if (write_bytes(s.spool_handle, s.storage, s.count * s.item_length) < 0) {
    sort_free();
    return -1;
  }
  if (!final) return 0;

  s.planned_runs = s.runs_written;
  s.items_per_buffer = (s.run_bytes / s.runs_written) / s.item_length;
  s.buffer_bytes = s.items_per_buffer * s.item_length;
  if (s.items_per_buffer == 0) {
    // Cannot happen: sort_init plans no more runs than the capacity has items
    // and more runs than planned fail with 1010 above. 900 ends the process:
    // free first so that the spool file does not outlive it.
    sort_free();
    report_error(ErrorCode::kOutOfMemory, {"Reindexing a File"});
    return -1;
  }
  for (int32_t r = 0; r < s.planned_runs; ++r) {
    s.runs[r].consumed = 0;
    s.runs[r].run_number = static_cast<int16_t>(r);
    s.runs[r].position = s.runs[r].end = 0;
  }
  // From the last place down, so that a run removed as empty moves only runs
  // that are loaded already.
  for (int32_t r = s.planned_runs - 1; r >= 0; --r)
    if (sort_refill(r) < 0) return -1;
  return 0;
}

}  // namespace

int sort_init(int32_t count, int32_t key_length, int32_t data_length) {
  SortState &s = sort_state;
  arena_snapshot(&s.snapshot);
  s.spool_handle = -1;
  s.spool_name[0] = '\0';
  s.first_get = true;
  s.count = 0;
  s.items = nullptr;
  s.runs = nullptr;
  s.storage = nullptr;
  if (key_length <= 0 || data_length < 0 || count < 0 ||
      static_cast<int64_t>(key_length) + data_length > INT32_MAX) {
    sort_free();
    return -2;
  }
  s.key_length = key_length;
  s.data_length = data_length;
  s.item_length = key_length + data_length;

  if (sort_layout(0, count) == 0) return 0;
  for (int32_t runs = 2; runs <= kMaxSortRuns; ++runs) {
    // The merge divides the capacity's item slots into one buffer per run
    // written, at most `runs`: with fewer slots than runs a buffer would hold
    // no item, and the sort could not end. Such a layout is refused here,
    // before any item is put, so that the caller can give up before it writes
    // anything. The capacity only shrinks as the runs grow, so no larger count
    // of runs can do better.
    const int64_t capacity = (static_cast<int64_t>(count) + runs - 1) / runs;
    if (capacity < runs) break;
    arena_restore(&s.snapshot);
    if (sort_layout(runs, count) == 0) return runs;
  }
  sort_free();
  return -2;
}

int sort_put(const void *key, const void *data) {
  SortState &s = sort_state;
  if (!s.first_get || s.items == nullptr) return -1;
  if (s.count >= s.capacity) {
    if (sort_spill(s.capacity, false) < 0) return -1;
    s.count = 0;
  }
  std::byte *slot = item_at(s.items[s.count]);
  std::memcpy(slot, key, static_cast<std::size_t>(s.key_length));
  if (s.data_length > 0)
    std::memcpy(slot + s.key_length, data, static_cast<std::size_t>(s.data_length));
  s.count += 1;
  return 0;
}

int sort_get(std::byte **out) {
  SortState &s = sort_state;
  if (s.first_get) {
    s.first_get = false;
    if (sort_spill(s.count, true) < 0) {
      *out = nullptr;
      return -1;
    }
    s.count = 0;
  }
  *out = nullptr;
  if (s.planned_runs < 0) return 0;

  if (s.planned_runs == 0) {
    if (s.count < s.capacity) {
      *out = item_at(s.items[s.count]);
      s.count += 1;
    } else {
      sort_free();
    }
    return 0;
  }

  if (s.runs[s.current_run].position >= s.runs[s.current_run].end) {
    if (sort_refill(s.current_run) < 0) return -1;
  }
  if (s.planned_runs == 0) {
    sort_free();
    return 0;
  }
  int32_t best = 0;
  for (int32_t r = 1; r < s.planned_runs; ++r) {
    if (compare_keys(item_at(s.runs[r].position), item_at(s.runs[best].position), s.key_length) < 0)
      best = r;
  }
  *out = item_at(s.runs[best].position);
  s.runs[best].position += s.item_length;
  s.current_run = best;
  return 0;
}

void sort_free() {
  SortState &s = sort_state;
  if (s.spool_handle >= 0) {
    file_close(s.spool_handle);
    s.spool_handle = -1;
    file_remove(s.spool_name);
  }
  s.spool_name[0] = '\0';
  if (s.snapshot.size != kNoSnapshot) {
    arena_restore(&s.snapshot);
    s.snapshot.size = kNoSnapshot;
  }
  s.planned_runs = -1;
  s.first_get = false;
  s.items = nullptr;
  s.runs = nullptr;
  s.storage = nullptr;
  s.count = 0;
}

const char *sort_spool_name() { return sort_state.spool_name; }
int32_t sort_planned_runs() { return sort_state.planned_runs; }
int32_t sort_capacity() { return sort_state.capacity; }
int32_t sort_runs_written() { return sort_state.runs_written; }

}  // namespace tabula
