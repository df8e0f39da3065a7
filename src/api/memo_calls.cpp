// The memo text extensions: a memo field's text read from and written to the
// memo file beside the handle's table.
#include <cstring>

#include "api/api.h"
#include "table/memo.h"
#include "tabula32.h"

using namespace tabula;

extern "C" TABULA_API int32_t TABULA_CALL tabula_memo_read(TableHandle *h, int32_t field,
                                                           char *buffer, int32_t capacity) {
  if (buffer != nullptr && capacity > 0) buffer[0] = '\0';
  if (handle_frame(h) != 0) return -1;
  return memo_read(field, buffer, capacity);
}

extern "C" TABULA_API int TABULA_CALL tabula_memo_write(TableHandle *h, int32_t field,
                                                        const char *text, int32_t length) {
  if (handle_frame(h) != 0) return -1;
  if (text == nullptr) {
    text = "";
    length = 0;
  }
  if (length < 0) {
    const size_t n = std::strlen(text);
    length = n > static_cast<size_t>(kMemoTextLimit) ? kMemoTextLimit + 1 : static_cast<int32_t>(n);
  }
  return memo_write(field, text, length);
}
