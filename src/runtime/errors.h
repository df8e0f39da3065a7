// Error reporting: the error codes, the reporter that shows one message per
// failure, and fail(), which reports and returns -1.
//
// Every routine reports its own failures through report_error at the point of
// detection and returns a code; callers only test the result.
#pragma once

#include <initializer_list>

namespace tabula {

// The error codes and, beside each, the message the error table gives it.
enum class ErrorCode : int {
  kCreatingFile = 100,            // "Creating File"
  kOpeningFile = 120,             // "Opening File"
  kReadingFile = 140,             // "Reading from File"
  kSeekingFile = 150,             // "Seeking to File Position"
  kWritingFile = 160,             // "Writing to File"
  kClosingFile = 180,             // "Closing File"
  kRemovingFile = 190,            // "Removing File"
  kNotADatabase = 200,            // "File is not a Database:"
  kNoOpenDatabase = 240,          // "No Open Database"
  kRecordTooLong = 260,           // "Record Length is Too Large"
  kUnrecognizedField = 270,       // "Unrecognized Field"
  kBuildingIndex = 300,           // "Building Index File"
  kClosingIndex = 310,            // "Closing Index File"
  kNotAnIndex = 320,              // "File is not an Index File"
  kIndexOutOfDate = 330,          // "Index File is out of Date"
  kIndexRecordMissing = 335,      // "Index File Record does not Exist"
  kKeyNotUnique = 340,            // "Key is not Unique"
  kLogicalKey = 350,              // "Key Evaluates to Logical Result"
  kKeyChanged = 360,              // "Key Length or Type has Changed"
  kKeyTooLong = 370,              // "Key Length over 100 Characters"
  kSeekWithoutIndex = 380,        // "Seek on Database with no Index File"
  kLocking = 400,                 // "Locking a File"
  kUnlocking = 450,               // "Unlocking a File"
  kNoDatabaseInExpression = 500,  // "Database not Located while Evaluating Expression"
  kNullExpression = 510,          // "Executing Null Expression"
  kIllegalDate = 515,             // "Illegal Date"
  kExpectingComma = 520,          // "Expecting \",\" or \")\" while Evaluating Expression"
  kIncompleteExpression = 530,    // "Expression is not Complete"
  kExpressionOverflow = 540,      // "Overflow while Evaluating Expression"
  kWrongType = 550,               // "Parameter or Operator has the Wrong Type"
  kRightBracketMissing = 560,     // "Right Bracket Missing in Expression"
  kUnknownFunction = 570,         // "Unrecognized Function in Expression"
  kUnknownOperator = 575,         // "Unrecognized Operator in Expression"
  kUnknownValue = 580,            // "Unrecognized Value in Expression"
  kUnterminatedString = 590,      // "Unterminated String in Expression"
  kWrongParameterCount = 595,     // "Wrong Number of Parameters in Expression"
  kMemoEditor = 600,              // "Editing Memo File with Editor"
  kMemoNameMismatch = 620,        // "Memo File Name Inconsistency"
  kMemoTooLong = 640,             // "Memo File Entry is over 32767 Bytes"
  kWindowReference = 700,         // "Illegal Window Reference Number"
  kIllegalRelated = 800,          // "Illegal Related Database"
  kNoControllingDatabase = 820,   // "No Controlling Database"
  kRelating = 840,                // "Relating Databases"
  kOutOfMemory = 900,             // "Out of Memory" (fatal)
  kAllocation = 920,              // "Memory Allocation Error" (fatal)
  kOverwrittenMemory = 950,       // "Overwritten Memory" (fatal)
  kSortMemory = 1000,             // "Not Enough Memory to Sort"
  kSortTooManyRecords = 1010,     // "Too Many Records in Sort"
};

constexpr int error_number(ErrorCode code) { return static_cast<int>(code); }

// Shows one message box: "Error #: " and the code in four characters, the
// code's message from the error table, then each context string on a line of
// its own (context lines that would pass 256 characters are dropped whole).
// The codes 900, 920 and 950 end the process after the box. Returns 0.
int report_error(int code, std::initializer_list<const char *> context = {});
inline int report_error(ErrorCode code, std::initializer_list<const char *> context = {}) {
  return report_error(error_number(code), context);
}
// Reports `code` with its context and returns -1: a failure in one line,
// `return fail(ErrorCode::kReadingFile, {name});`.
inline int fail(ErrorCode code, std::initializer_list<const char *> context = {}) {
  report_error(error_number(code), context);
  return -1;
}

// Builds the text report_error shows into `out` (at least 257 bytes) and
// returns its length. Exposed for the tests.
int format_error_message(char *out, int code, std::initializer_list<const char *> context);

// The message of a code from the error table, or nullptr.
const char *error_message_text(int code);

// The last report: report_error records its code and the context lines its
// message showed (lines dropped from the message are dropped here too) before
// the message is shown, so a message handler can read them. Nothing else
// changes the record but last_error_clear (and the state reset).
// The code of the last report, 0 when none since the start or the last clear.
int last_error_code();
// Context line `line` (from 0) of the last report, nullptr past the last.
const char *last_error_context(int line);
void last_error_clear();

}  // namespace tabula
