// Sequential reader and writer: buffered transfer over one caller's buffer,
// used by the index build to read the table and to write the index file.
//
// Both move data in chunks that end on 1,024-byte boundaries of the file: the
// reader starts at the boundary at or before its start offset and skips up to
// it; the writer shortens its first chunk so that it ends on a boundary.
#include <cstring>

#include "runtime/runtime.h"
#include "sort/sort.h"

namespace tabula {

namespace {

constexpr int32_t kChunkBoundary = 1024;

int32_t round_down_to_chunk(int32_t size) { return size - size % kChunkBoundary; }

struct Reader {
  int handle = -1;
  std::byte *buffer = nullptr;
  int32_t size = 0;       // 0: unbuffered
  int32_t available = 0;  // bytes of the buffer not yet delivered
  int32_t position = 0;   // next byte to deliver in the buffer
};

struct Writer {
  int handle = -1;
  std::byte *buffer = nullptr;
  int32_t full_size = 0;  // chunk size after the first chunk
  int32_t chunk = 0;      // size of the present chunk; 0: unbuffered
  int32_t room = 0;       // bytes of the present chunk not yet filled
};

Reader reader;
Writer writer;

}  // namespace

int seq_reader_open(int handle, std::byte *buffer, int32_t size, int64_t start) {
  reader.handle = handle;
  reader.buffer = buffer;
  reader.available = 0;
  reader.position = 0;
  if (size < 0) size = 0;
  reader.size = round_down_to_chunk(size);
  int64_t first = start;
  if (reader.size > 0) {
    first = start - start % kChunkBoundary;
  } else {
    reader.size = size;
  }
  if (start < 0 || file_seek(handle, first) < 0) return fail(ErrorCode::kSeekingFile);
  if (reader.size == 0) return 0;
  return seq_reader_get(reader.buffer, static_cast<int32_t>(start - first));
}

int seq_reader_get(void *destination, int32_t count) {
  auto *out = static_cast<std::byte *>(destination);
  if (reader.size == 0) {
    const int got = read_bytes(reader.handle, out, count);
    if (got < 0) return -1;
    if (got < count) return fail(ErrorCode::kReadingFile);
    return 0;
  }
  for (;;) {
    if (reader.available > 0 && reader.available >= count) {
      // The skip at open copies the buffer onto itself: memmove.
      std::memmove(out, reader.buffer + reader.position, static_cast<std::size_t>(count));
      reader.position += count;
      reader.available -= count;
      return 0;
    }
    if (reader.available > 0) {
      std::memmove(out, reader.buffer + reader.position,
                   static_cast<std::size_t>(reader.available));
      out += reader.available;
      count -= reader.available;
      reader.position += reader.available;
      reader.available = 0;
      continue;
    }
    reader.position = 0;
    const int got = read_bytes(reader.handle, reader.buffer, reader.size);
    if (got < 0) return -1;
    if (got == 0) {
      if (count == 0) return 0;
      return fail(ErrorCode::kReadingFile);
    }
    reader.available = got;
  }
}

int seq_writer_open(int handle, std::byte *buffer, int32_t size, int64_t start) {
  writer.handle = handle;
  writer.buffer = buffer;
  writer.full_size = round_down_to_chunk(size < 0 ? 0 : size);
  if (start < 0 || file_seek(handle, start) < 0) return fail(ErrorCode::kSeekingFile);
  if (writer.full_size == 0) {
    writer.chunk = writer.room = 0;
  } else {
    writer.chunk = writer.room =
        writer.full_size - kChunkBoundary + static_cast<int32_t>(start % kChunkBoundary);
  }
  return 0;
}

int seq_writer_put(const void *data, int32_t count) {
  const auto *in = static_cast<const std::byte *>(data);
  if (writer.chunk == 0) return write_bytes(writer.handle, in, count);
  for (;;) {
    if (writer.room > 0) {
      const int32_t offset = writer.chunk - writer.room;
      if (writer.room >= count) {
        std::memcpy(writer.buffer + offset, in, static_cast<std::size_t>(count));
        writer.room -= count;
        return 0;
      }
      std::memcpy(writer.buffer + offset, in, static_cast<std::size_t>(writer.room));
      in += writer.room;
      count -= writer.room;
      writer.room = 0;
    }
    if (write_bytes(writer.handle, writer.buffer, writer.chunk) < 0) return -1;
    writer.chunk = writer.room = writer.full_size;
  }
}

int seq_writer_flush() {
  if (writer.chunk != 0 && writer.chunk != writer.room) {
    if (write_bytes(writer.handle, writer.buffer, writer.chunk - writer.room) < 0) return -1;
    writer.chunk = writer.room = writer.full_size;
  }
  return 0;
}

}  // namespace tabula
