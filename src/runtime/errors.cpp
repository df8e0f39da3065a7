// The error reporter: one message box per failure, naming the error code, its
// message and the context of the failing operation.
#include <cstring>

#include "platform/platform.h"
#include "runtime/runtime.h"
#include "tabula32.h"

namespace tabula {

namespace {

struct ErrorRow {
  int code;
  const char *message;
};

// Looked up in this order; the first row with the code wins.
constexpr ErrorRow kErrorTable[] = {
    {100, "Creating File"},
    {120, "Opening File"},
    {140, "Reading from File"},
    {150, "Seeking to File Position"},
    {160, "Writing to File"},
    {180, "Closing File"},
    {190, "Removing File"},
    {200, "File is not a Database:"},
    {240, "No Open Database"},
    {260, "Record Length is Too Large"},
    {270, "Unrecognized Field"},
    {300, "Building Index File"},
    {310, "Closing Index File"},
    {320, "File is not an Index File"},
    {330, "Index File is out of Date"},
    {335, "Index File Record does not Exist"},
    {340, "Key is not Unique"},
    {350, "Key Evaluates to Logical Result"},
    {360, "Key Length or Type has Changed"},
    {370, "Key Length over 100 Characters"},
    {380, "Seek on Database with no Index File"},
    {595, "Wrong Number of Parameters in Expression"},
    {400, "Locking a File"},
    {450, "Unlocking a File"},
    {500, "Database not Located while Evaluating Expression"},
    {510, "Executing Null Expression"},
    {520, "Expecting \",\" or \")\" while Evaluating Expression"},
    {530, "Expression is not Complete"},
    {515, "Illegal Date"},
    {540, "Overflow while Evaluating Expression"},
    {550, "Parameter or Operator has the Wrong Type"},
    {560, "Right Bracket Missing in Expression"},
    {570, "Unrecognized Function in Expression"},
    {575, "Unrecognized Operator in Expression"},
    {580, "Unrecognized Value in Expression"},
    {590, "Unterminated String in Expression"},
    {600, "Editing Memo File with Editor"},
    {620, "Memo File Name Inconsistency"},
    {640, "Memo File Entry is over 32767 Bytes"},
    {700, "Illegal Window Reference Number"},
    {840, "Relating Databases"},
    {820, "No Controlling Database"},
    {800, "Illegal Related Database"},
    {900, "Out of Memory"},
    {920, "Memory Allocation Error"},
    {950, "Overwritten Memory"},
    {1000, "Not Enough Memory to Sort"},
    {1010, "Too Many Records in Sort"},
};
static_assert(sizeof kErrorTable / sizeof kErrorTable[0] == 48);

constexpr int kMessageLimit = 256;

bool is_fatal(int code) { return code == 900 || code == 920 || code == 950; }

}  // namespace

const char *error_message_text(int code) {
  for (const auto &row : kErrorTable)
    if (row.code == code) return row.message;
  return nullptr;
}

int format_error_message(char *out, int code, std::initializer_list<const char *> context) {
  std::memcpy(out, "Error #: ", 9);
  // The code in four characters, right-aligned with blanks; "****" when it does
  // not fit.
  int_to_text(code, out + 9, 4);
  int length = 13;
  out[length++] = '\n';
  if (const char *message = error_message_text(code)) {
    int n = static_cast<int>(std::strlen(message));
    std::memcpy(out + length, message, static_cast<size_t>(n));
    length += n;
    out[length++] = '\n';
  }
  for (const char *line : context) {
    if (line == nullptr) break;
    int n = static_cast<int>(std::strlen(line));
    if (length + n + 3 > kMessageLimit) break;
    std::memcpy(out + length, line, static_cast<size_t>(n));
    length += n;
    out[length++] = '\n';
  }
  out[length] = '\0';
  return length;
}

int report_error(int code, std::initializer_list<const char *> context) {
  char text[kMessageLimit + 8];
  format_error_message(text, code, context);
  if (platform_message(TABULA_MESSAGE_ERROR, "Error", text) == 0)
    platform_fatal_exit("Not enough memory to display error message.");
  if (is_fatal(code)) platform_fatal_exit("Was Fatal Error for Application");
  return 0;
}

}  // namespace tabula
