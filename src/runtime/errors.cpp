// The error reporter: one message box per failure, naming the error code, its
// message and the context of the failing operation.
#include "runtime/errors.h"

#include <cstring>

#include "platform/platform.h"
#include "runtime/convert.h"
#include "tabula32.h"

namespace tabula {

namespace {

struct ErrorRow {
  ErrorCode code;
  const char *message;
};

// Looked up in this order; the first row with the code wins.
constexpr ErrorRow kErrorTable[] = {
    {ErrorCode::kCreatingFile, "Creating File"},
    {ErrorCode::kOpeningFile, "Opening File"},
    {ErrorCode::kReadingFile, "Reading from File"},
    {ErrorCode::kSeekingFile, "Seeking to File Position"},
    {ErrorCode::kWritingFile, "Writing to File"},
    {ErrorCode::kClosingFile, "Closing File"},
    {ErrorCode::kRemovingFile, "Removing File"},
    {ErrorCode::kNotADatabase, "File is not a Database:"},
    {ErrorCode::kNoOpenDatabase, "No Open Database"},
    {ErrorCode::kRecordTooLong, "Record Length is Too Large"},
    {ErrorCode::kUnrecognizedField, "Unrecognized Field"},
    {ErrorCode::kBuildingIndex, "Building Index File"},
    {ErrorCode::kClosingIndex, "Closing Index File"},
    {ErrorCode::kNotAnIndex, "File is not an Index File"},
    {ErrorCode::kIndexOutOfDate, "Index File is out of Date"},
    {ErrorCode::kIndexRecordMissing, "Index File Record does not Exist"},
    {ErrorCode::kKeyNotUnique, "Key is not Unique"},
    {ErrorCode::kLogicalKey, "Key Evaluates to Logical Result"},
    {ErrorCode::kKeyChanged, "Key Length or Type has Changed"},
    {ErrorCode::kKeyTooLong, "Key Length over 100 Characters"},
    {ErrorCode::kSeekWithoutIndex, "Seek on Database with no Index File"},
    {ErrorCode::kWrongParameterCount, "Wrong Number of Parameters in Expression"},
    {ErrorCode::kLocking, "Locking a File"},
    {ErrorCode::kUnlocking, "Unlocking a File"},
    {ErrorCode::kNoDatabaseInExpression, "Database not Located while Evaluating Expression"},
    {ErrorCode::kNullExpression, "Executing Null Expression"},
    {ErrorCode::kExpectingComma, "Expecting \",\" or \")\" while Evaluating Expression"},
    {ErrorCode::kIncompleteExpression, "Expression is not Complete"},
    {ErrorCode::kIllegalDate, "Illegal Date"},
    {ErrorCode::kExpressionOverflow, "Overflow while Evaluating Expression"},
    {ErrorCode::kWrongType, "Parameter or Operator has the Wrong Type"},
    {ErrorCode::kRightBracketMissing, "Right Bracket Missing in Expression"},
    {ErrorCode::kUnknownFunction, "Unrecognized Function in Expression"},
    {ErrorCode::kUnknownOperator, "Unrecognized Operator in Expression"},
    {ErrorCode::kUnknownValue, "Unrecognized Value in Expression"},
    {ErrorCode::kUnterminatedString, "Unterminated String in Expression"},
    {ErrorCode::kMemoEditor, "Editing Memo File with Editor"},
    {ErrorCode::kMemoNameMismatch, "Memo File Name Inconsistency"},
    {ErrorCode::kMemoTooLong, "Memo File Entry is over 32767 Bytes"},
    {ErrorCode::kWindowReference, "Illegal Window Reference Number"},
    {ErrorCode::kRelating, "Relating Databases"},
    {ErrorCode::kNoControllingDatabase, "No Controlling Database"},
    {ErrorCode::kIllegalRelated, "Illegal Related Database"},
    {ErrorCode::kOutOfMemory, "Out of Memory"},
    {ErrorCode::kAllocation, "Memory Allocation Error"},
    {ErrorCode::kOverwrittenMemory, "Overwritten Memory"},
    {ErrorCode::kSortMemory, "Not Enough Memory to Sort"},
    {ErrorCode::kSortTooManyRecords, "Too Many Records in Sort"},
};
static_assert(sizeof kErrorTable / sizeof kErrorTable[0] == 48);

constexpr int kMessageLimit = 256;

bool is_fatal(int code) {
  return code == error_number(ErrorCode::kOutOfMemory) ||
         code == error_number(ErrorCode::kAllocation) ||
         code == error_number(ErrorCode::kOverwrittenMemory);
}

// The last report (see last_error_code): its code and the context lines its
// message showed, each zero-terminated in `lines`, the first at line_start[0].
struct LastError {
  int code = 0;
  int line_count = 0;
  int line_start[kMessageLimit] = {};
  char lines[kMessageLimit] = {};
};
LastError last_error;

// The length of a message's text up to its context lines: "Error #: ", the code
// in four characters and a line end, then the code's message and a line end.
int lead_length(int code) {
  const char *message = error_message_text(code);
  return 14 + (message != nullptr ? static_cast<int>(std::strlen(message)) + 1 : 0);
}

// Whether a context line of n characters still goes into a message text that
// is `length` characters long so far.
bool line_fits(int length, int n) { return length + n + 3 <= kMessageLimit; }

void record_last_error(int code, std::initializer_list<const char *> context) {
  last_error.code = code;
  last_error.line_count = 0;
  int length = lead_length(code);
  int used = 0;
  for (const char *line : context) {
    if (line == nullptr) break;
    const int n = static_cast<int>(std::strlen(line));
    if (!line_fits(length, n)) break;
    length += n + 1;
    // The kept lines with their terminators take no more than the message
    // text does, which stays below kMessageLimit.
    last_error.line_start[last_error.line_count++] = used;
    std::memcpy(last_error.lines + used, line, static_cast<size_t>(n) + 1);
    used += n + 1;
  }
}

}  // namespace

int last_error_code() { return last_error.code; }

const char *last_error_context(int line) {
  if (line < 0 || line >= last_error.line_count) return nullptr;
  return last_error.lines + last_error.line_start[line];
}

void last_error_clear() {
  last_error.code = 0;
  last_error.line_count = 0;
}

const char *error_message_text(int code) {
  for (const auto &row : kErrorTable)
    if (error_number(row.code) == code) return row.message;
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
    if (!line_fits(length, n)) break;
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
  record_last_error(code, context);
  // Out of memory must be seen even when the host can no longer draw its windows.
  const MessageKind kind = code == error_number(ErrorCode::kOutOfMemory) ? MessageKind::kSevereError
                                                                         : MessageKind::kError;
  if (platform_message(kind, "Error", text) == 0)
    platform_fatal_exit("Not enough memory to display error message.");
  if (is_fatal(code)) platform_fatal_exit("Was Fatal Error for Application");
  return 0;
}

}  // namespace tabula
