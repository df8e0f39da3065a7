// tabula: the command-line host of the TABULA32 library.
//
// Every table operation goes through the public header and the shared
// library. Two things the exports do not offer are read from the files
// themselves, read-only, through the engine's own format codecs (the two
// format headers, which stand alone): the list of a table's fields (names, types, widths,
// decimals) from the DBF header, and the description of an index (key
// expression, key type, sizes, depth) from the NDX header and its left spine.
//
// Exit codes: 0 success, 1 failure, 2 usage (a bad command line).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/ndx_format.h"
#include "table/dbf_format.h"
#include "tabula32.h"

#ifndef TABULA_TOOL_VERSION
// The build may define the version; without a definition, --version prints "tabula 0".
#define TABULA_TOOL_VERSION "0"
#endif

namespace {

constexpr int kExitOk = 0;
// Two commands return this code without throwing: seek when the key is not found, and check when
// an index has problems. Scripts can therefore get it after a run that printed a normal report.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// ---- Failures and usage errors -------------------------------------------------------

// A failure of the operation: printed as "tabula: TEXT", exit 1.
struct Failure {
  // Holds the bare message: main adds the "tabula: " prefix and the line end. Some callers catch a
  // Failure from read_ndx_header and drop the text, using it just as the answer "not an index".
  std::string text;
};
// A bad command line: printed with a pointer to --help, exit 2.
struct UsageError {
  // Holds the bare message too. main puts the command's name before it and the synopsis after it,
  // so the text need not name the command.
  std::string text;
};

// Declared apart from its definition because GCC does not accept an attribute after the declarator
// of a function definition. The attribute lets the compiler check the arguments against the format
// string, as it does for printf.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
  // vsnprintf stops at the buffer's size and still terminates it, so a result longer than 1023
  // characters is cut, not written past the end.
  char text[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

// [[noreturn]] tells the compiler that control does not come back, so functions such as
// OpenTable::field and format_option can end in a call of fail or usage_error without a return
// statement after it.
[[noreturn]] void fail(const std::string &text) { throw Failure{text}; }
[[noreturn]] void usage_error(const std::string &text) { throw UsageError{text}; }

// ---- Library messages ------------------------------------------------------------------

// Counts of what the library reported since the last reset, so that a command
// can tell that a call without a result (gdCreateFrom) failed.
struct MessageCounts {
  // on_library_message raises this count. A command sets g_messages to {} just before the call it
  // wants to judge and reads the count right after it, so earlier messages do not count against
  // that call.
  int errors = 0;
};
// Global because the message handler is registered with a null context and has no other way to
// reach a command's state.
MessageCounts g_messages;

// Splits at '\n' and drops carriage returns and empty lines, so "Error #: 120\r\n\r\nOpening File"
// gives two lines. A null text gives an empty list.
std::vector<std::string> split_lines(const char *text) {
  std::vector<std::string> lines;
  std::string line;
  for (const char *p = text ? text : ""; *p; ++p) {
    if (*p == '\n') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else if (*p != '\r') {
      line += *p;
    }
  }
  // The last line need not end in '\n'; what is still collected here would be lost without this
  // step.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Asks a Yes/No question on the controlling terminal; No when there is none.
int ask_on_terminal(const char *question) {
  // Opens the terminal itself, not standard input, since standard input may be the data of "import
  // TABLE -". O_NOCTTY keeps the open from making this terminal the controlling one.
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (tty < 0) {
    // Without a terminal the question still appears on standard error together with the answer
    // taken, so the log of an unattended run shows why an operation was refused.
    std::fprintf(stderr, "tabula: %s (no terminal to ask: answering No)\n", question);
    return TABULA_ANSWER_NO;
  }
  const std::string prompt = format("tabula: %s [y/N] ", question);
  (void)!::write(tty, prompt.data(), prompt.size());
  // Zero-filled and read one byte short, so the answer stays terminated. A failed or empty read
  // leaves got at 0 or less and counts as No.
  char answer[64] = {0};
  const ssize_t got = ::read(tty, answer, sizeof answer - 1);
  ::close(tty);
  // Just the first character decides: "y", "Yes" and "yup" all mean Yes, while an empty line or a
  // leading blank means No.
  if (got > 0 && (answer[0] == 'y' || answer[0] == 'Y')) return TABULA_ANSWER_YES;
  return TABULA_ANSWER_NO;
}

// The library's messages as one line each on standard error. An error report
// ("Error #:  120", "Opening File", then its context lines) becomes
// "tabula: error 120: Opening File: CONTEXT; CONTEXT".
int TABULA_CALL on_library_message(void *, int kind, const char *caption, const char *text) {
  std::vector<std::string> lines = split_lines(text);
  // A question is the one kind whose answer matters to the library, so it is joined into one line
  // with blanks, asked, and not counted as an error.
  if (kind == TABULA_MESSAGE_QUESTION) {
    std::string question;
    for (const std::string &l : lines) question += (question.empty() ? "" : " ") + l;
    return ask_on_terminal(question.c_str());
  }
  // The head names the error code, or the caption of another message; the
  // message and the context follow it, the context lines apart by "; ".
  std::string head = kind == TABULA_MESSAGE_FATAL ? "fatal" : "";
  size_t first = 0;
  int code = 0;
  // sscanf returns 1 only when a number was read. A blank in the format matches any run of blanks,
  // so "Error #:  120" with two of them is recognised as well.
  if (!lines.empty() && std::sscanf(lines[0].c_str(), "Error #: %d", &code) == 1) {
    // A fatal message with a number gets both words, "fatal error 120"; a plain error starts with
    // "error 120".
    head += (head.empty() ? "" : " ") + format("error %d", code);
    first = 1;
  } else if (caption && *caption && head.empty()) {
    head = caption;
  }
  const std::string prefix = "tabula: ";
  std::string out = prefix + head;
  for (size_t i = first; i < lines.size(); ++i) {
    const char *separator = i <= first + 1 ? ": " : "; ";
    // When there is no head, out still equals the prefix and the first line goes right after
    // "tabula: " without a separator.
    out += (out.size() == prefix.size() ? "" : separator) + lines[i];
  }
  std::fprintf(stderr, "%s\n", out.c_str());
  std::fflush(stderr);
  // Also counts a message that came under another kind but has the caption "Error", so that the
  // check of g_messages.errors after a call does not miss it.
  if (kind == TABULA_MESSAGE_ERROR || kind == TABULA_MESSAGE_FATAL ||
      (caption && std::strcmp(caption, "Error") == 0))
    ++g_messages.errors;
  return TABULA_ANSWER_OK;
}

// ---- Small text helpers ------------------------------------------------------------------

std::string upper(std::string s) {
  // toupper is defined for unsigned char values and EOF only; without the cast a byte of 0x80 or
  // more could arrive as a negative number.
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  // The length test comes first because the loop indexes b with the positions of a.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  // The size test must stand before the subtraction: for a string shorter than the suffix the
  // unsigned difference would wrap round and substr would throw.
  return s.size() >= suffix.size() && iequals(s.substr(s.size() - suffix.size()), suffix);
}

// Strips blanks and NUL bytes from the end but leaves tabs and other white space alone. A string
// of nothing but blanks becomes empty.
std::string trim_right(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

std::string trim(std::string s) {
  // Trimming the right end first means that an all-blank string is already empty here, so the loop
  // below has nothing to scan.
  s = trim_right(std::move(s));
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

// Keeps empty parts: n separators give n + 1 parts, so "A::6" gives "A", "" and "6", and an empty
// string gives one empty part. Import depends on this to keep values in their columns.
std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

// Takes the text only when the whole of it is a decimal number: "12" passes, while "12x", "" and a
// value outside the range of long give nullopt.
std::optional<long> parse_long(const std::string &s) {
  if (s.empty()) return std::nullopt;
  char *end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an error left from an
  // earlier call would otherwise reject a good number.
  errno = 0;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return v;
}

// True when strtod consumes the whole text. That includes forms such as "1e3" and ".5", which is
// why json_value tests separately whether the text is also a JSON number.
bool parses_as_number(const std::string &s) {
  if (s.empty()) return false;
  char *end = nullptr;
  std::strtod(s.c_str(), &end);
  return *end == '\0';
}

// ---- Files beside a table -------------------------------------------------------------------

struct PathParts {
  std::string dir;   // "" for the current directory, else ending in '/'
  std::string base;  // the file name part
};

// The directory part keeps its final '/', so dir + base gives the path back: "data/T.DBF" becomes
// "data/" and "T.DBF".
PathParts split_path(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// A dot anywhere in the file name counts as an extension, so a name such as "a.b" is looked up as
// it stands and gets no ".DBF" or ".NDX" added.
bool has_extension(const std::string &base) { return base.find('.') != std::string::npos; }

// Names of the entries of `dir` ("" = current directory).
std::vector<std::string> directory_entries(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = ::opendir(dir.empty() ? "." : dir.c_str());
  // A directory that cannot be opened looks like an empty one; the callers then simply find no
  // match in it.
  if (!d) return names;
  while (struct dirent *e = ::readdir(d)) names.push_back(e->d_name);
  ::closedir(d);
  // readdir returns entries in no fixed order. Sorting makes the case-insensitive match in
  // find_file, and the index list of info, come out the same on each run.
  std::sort(names.begin(), names.end());
  return names;
}

bool is_regular_file(const std::string &path) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file passes, while a directory or a device
  // does not.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The existing file the library would open for `name` completed with
// `extension` (".DBF" or ".NDX") when it has none: the name as written, else
// an entry of its directory that differs only in case. "" when there is none.
std::string find_file(const std::string &name, const char *extension) {
  // Tries three spellings in turn. For "sub/t" with ".DBF" these are "sub/t.DBF", then
  // "sub/T.DBF", then the first sorted entry that matches without regard to case, such as
  // "sub/T.dbf". The directory part is taken as written in all three.
  PathParts parts = split_path(name);
  if (!has_extension(parts.base)) parts.base += extension;
  const std::string exact = parts.dir + parts.base;
  if (is_regular_file(exact)) return exact;
  const std::string upper_name = parts.dir + upper(parts.base);
  if (is_regular_file(upper_name)) return upper_name;
  for (const std::string &entry : directory_entries(parts.dir))
    if (iequals(entry, parts.base) && is_regular_file(parts.dir + entry)) return parts.dir + entry;
  return "";
}

// All or nothing: a read that ends early, as at the end of the file, returns false, so callers
// never decode a partly filled buffer. Each call opens and closes the file, and no descriptor
// stays open between calls.
bool read_file_bytes(const std::string &path, int64_t offset, void *buffer, size_t count) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t got = ::pread(fd, buffer, count, offset);
  ::close(fd);
  return got == static_cast<ssize_t>(count);
}

int64_t file_size(const std::string &path) {
  struct stat st;
  // Returns -1 on failure. Progress draws no bar for a total of 0 or less, so an unknown size
  // needs no special case there.
  if (::stat(path.c_str(), &st) != 0) return -1;
  return st.st_size;
}

namespace dbf = tabula::dbf;
namespace ndx = tabula::ndx;
using tabula::get_i16;
using tabula::get_i32;
using tabula::get_u16;
using tabula::get_u32;

// ---- The DBF header ---------------------------------------------------------------------------

struct FieldInfo {
  std::string name;
  char type = 'C';
  int width = 0;
  int decimals = 0;
  // OpenTable::open fills this in; a FieldInfo that comes from read_dbf_header or
  // parse_field_column alone keeps -1 and cannot be used to read or write a value.
  int32_t ref = -1;  // the library's field reference, once the table is open
};

// A snapshot of the header at the time it was read. Later appends or packs through the library do
// not change it, so commands that need the current count ask gdReccount.
struct DbfInfo {
  std::string file;
  unsigned char version = 0;
  int year = 0, month = 0, day = 0;
  uint32_t record_count = 0;
  int header_length = 0;
  int record_length = 0;
  int64_t file_size = 0;
  std::vector<FieldInfo> fields;
};

// Reads the header of the DBF file `file`. Throws Failure when it is not one.
DbfInfo read_dbf_header(const std::string &file) {
  DbfInfo info;
  info.file = file;
  info.file_size = file_size(file);
  unsigned char head[dbf::kFixedHeaderSize];
  // The fixed part is read first because it holds the length of the whole header, which the second
  // read needs.
  if (!read_file_bytes(file, 0, head, sizeof head)) fail(file + ": cannot read a DBF header");
  info.version = head[dbf::kVersionOffset];
  info.year = dbf::kDateYearBase + head[dbf::kDateOffset];
  info.month = head[dbf::kDateOffset + 1];
  info.day = head[dbf::kDateOffset + 2];
  info.record_count = get_u32(head + dbf::kRecordCountOffset);
  info.header_length = get_u16(head + dbf::kHeaderLengthOffset);
  info.record_length = get_u16(head + dbf::kRecordLengthOffset);
  // The length must cover the fixed part and at least one byte more, and must not exceed the file.
  // This is what keeps a random file's two bytes from setting the size of the buffer and the read
  // below.
  if (info.header_length < dbf::kFixedHeaderSize + 1 || info.header_length > info.file_size)
    fail(file + ": not a DBF table (header length " + std::to_string(info.header_length) + ")");
  std::vector<unsigned char> header(static_cast<size_t>(info.header_length));
  if (!read_file_bytes(file, 0, header.data(), header.size()))
    fail(file + ": cannot read the field descriptors");
  const int count = dbf::descriptor_count(header.data(), info.header_length);
  // The fields keep the order of their descriptors. Import relies on it: the first tab-separated
  // value goes to fields[0], the second to fields[1], and so on.
  for (int i = 0; i < count; ++i) {
    const dbf::Field d = dbf::decode_field(header.data() + dbf::descriptor_offset(i));
    FieldInfo f;
    f.name = d.name;
    f.type = d.type;
    f.width = d.width;
    f.decimals = d.decimals;
    info.fields.push_back(f);
  }
  return info;
}

// ---- The NDX header ---------------------------------------------------------------

// The depth past which the tool stops following the left spine.
constexpr int kMaxTreeDepth = 32;

// depth has a meaning only while depth_issue is empty. When the walk down the tree fails, the
// other members are still filled in from the header, so the rest can be printed.
struct NdxInfo {
  std::string file;
  int64_t file_size = 0;
  int32_t root_block = 0;
  int32_t next_block = 0;
  char key_letter = 0;
  int key_length = 0;
  int keys_per_block = 0;
  int numeric_key = 0;
  int group_length = 0;
  bool unique = false;
  std::string expression;
  int32_t update_count = 0;
  int depth = 0;            // levels from the root to the leftmost leaf
  std::string depth_issue;  // why the depth could not be measured, if so
};

// Reads the header of the NDX file `file` and follows the leftmost children
// from the root to measure the depth. Throws Failure when it is not an index.
NdxInfo read_ndx_header(const std::string &file) {
  NdxInfo n;
  n.file = file;
  n.file_size = file_size(file);
  unsigned char head[ndx::kHeaderSize];
  // Callers also use this function as a test whether a file is an index at all, so a file that is
  // too short must end in a Failure and not in a header of zeros.
  if (n.file_size < ndx::kHeaderSize || !read_file_bytes(file, 0, head, sizeof head))
    fail(file + ": not an NDX index (shorter than one block)");
  n.root_block = get_i32(head + ndx::kRootBlockOffset);
  n.next_block = get_i32(head + ndx::kNextBlockOffset);
  n.key_letter = static_cast<char>(head[ndx::kKeyLetterOffset]);
  n.key_length = get_i16(head + ndx::kKeyLengthOffset);
  n.keys_per_block = get_i16(head + ndx::kKeysPerBlockOffset);
  n.numeric_key = get_i16(head + ndx::kNumericKeyOffset);
  n.group_length = get_i16(head + ndx::kGroupLengthOffset);
  n.unique = get_i16(head + ndx::kUniqueFlagOffset) != 0;
  // The loop ends at the first NUL or at the end of the expression's area, so an expression that
  // fills the area without a terminator is still read within bounds.
  for (int i = 0; i < ndx::kKeyExpressionSize && head[ndx::kKeyExpressionOffset + i] != 0; ++i)
    n.expression += static_cast<char>(head[ndx::kKeyExpressionOffset + i]);
  n.update_count = get_i32(head + ndx::kUpdateCountOffset);
  // The engine's own rule: a header it would refuse to open is not an index.
  if (!ndx::header_fits(head))
    fail(file + ": not an NDX index (key length " + std::to_string(n.key_length) +
         ", group length " + std::to_string(n.group_length) + ")");

  // Counts whole blocks only; a partial block at the end of the file is not a valid target for the
  // walk below.
  const int64_t blocks = n.file_size / ndx::kBlockSize;
  int32_t block = n.root_block;
  // The root is level 1, so a tree whose root is a leaf has depth 1. A problem on the way ends the
  // loop with depth_issue set and does not throw.
  for (int level = 1;; ++level) {
    // This limit also ends the walk when damaged child pointers lead back to a block already
    // visited; without it such a loop would run for ever.
    if (level > kMaxTreeDepth) {
      n.depth_issue = "deeper than 32 levels";
      break;
    }
    // Block 0 is the header, so a node number must be at least 1 and below the block count. The
    // check stands before the read because the number comes straight from the file.
    if (block < 1 || block >= blocks) {
      n.depth_issue = format("block %d lies outside the file", static_cast<int>(block));
      break;
    }
    unsigned char node[ndx::kBlockSize];
    if (!read_file_bytes(file, ndx::block_offset(block), node, sizeof node)) {
      n.depth_issue = "read error";
      break;
    }
    if (ndx::node_is_leaf(node)) {
      n.depth = level;
      break;
    }
    // Goes down through the first entry, so one path stands for the depth of the whole tree;
    // whether the other leaves lie at the same level is not looked at here.
    block = ndx::entry_child(ndx::node_entry(node, 0, n.group_length));
  }
  return n;
}

const char *key_type_name(const NdxInfo &n) {
  // The numeric flag decides first; the key letter serves only to tell dates from other numeric
  // keys.
  if (n.numeric_key == 0) return "character";
  return n.key_letter == 'D' ? "date" : "numeric";
}

// Field names a key expression refers to (words outside quotes that are not
// followed by "(" and not part of ".AND." and the like; "ALIAS->FIELD" gives
// FIELD). Used only to tell which index files fit a table.
std::vector<std::string> expression_fields(const std::string &expr) {
  // Scans left to right. For "UPPER(A->NAME)+'X'" it drops UPPER as a function, skips the alias A,
  // keeps NAME and jumps over the quoted X, so the result is just NAME.
  std::vector<std::string> names;
  size_t i = 0;
  while (i < expr.size()) {
    const char c = expr[i];
    if (c == '"' || c == '\'' || c == '[') {
      // A string opened with '[' closes with ']'; the two quote characters close with themselves.
      // An unterminated string takes the rest of the expression with it.
      const char close = c == '[' ? ']' : c;
      const size_t end = expr.find(close, i + 1);
      i = end == std::string::npos ? expr.size() : end + 1;
    } else if (c == '.' && i + 1 < expr.size() &&
               std::isalpha(static_cast<unsigned char>(expr[i + 1]))) {
      // Jumps past the closing dot of an operator such as ".AND.". The letter required after the
      // first dot keeps the point of a number such as 1.5 out of this branch.
      const size_t end = expr.find('.', i + 1);
      i = end == std::string::npos ? expr.size() : end + 1;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i;
      while (j < expr.size() &&
             (std::isalnum(static_cast<unsigned char>(expr[j])) || expr[j] == '_'))
        ++j;
      // Names are collected in upper case; the caller compares them with iequals, so the spelling
      // in the index header does not matter.
      std::string word = upper(expr.substr(i, j - i));
      // Looks past blanks before judging the word, so that "STR (X)" is still seen as a function
      // call and "A -> B" as an alias.
      size_t k = j;
      while (k < expr.size() && expr[k] == ' ') ++k;
      if (k + 1 < expr.size() && expr[k] == '-' && expr[k + 1] == '>') {
        i = k + 2;  // an alias: the field follows
        continue;
      }
      // A name may appear more than once in the result, as in "ID+ID"; the caller only tests that
      // each is known, so repeats do no harm.
      if (k >= expr.size() || expr[k] != '(') names.push_back(word);
      i = j;
    } else {
      ++i;
    }
  }
  return names;
}

// Removes blanks and folds case, so "Section + Id" compares equal to "SECTION+ID". It serves for
// comparison and is not meant to be shown or given to the library.
std::string normalized_expression(const std::string &expr) {
  std::string out;
  for (char c : expr)
    if (c != ' ') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// ---- Tables ------------------------------------------------------------------------------------

// A table named on the command line: the name the library is given (without
// the ".DBF" extension) and the file found for it.
struct TableName {
  std::string name;  // as given, less a ".dbf" extension
  std::string file;  // the DBF file, "" when it does not exist
};

// Accepts a table that does not exist yet, which create needs: file is then empty. Commands that
// need a table go through existing_table.
TableName table_name(const std::string &arg) {
  TableName t;
  t.name = arg;
  // Cuts the four characters of ".dbf" in any case, so "T.DBF" and "T" lead to the same name. The
  // same name is later completed with ".NDX" to find the table's own index.
  if (ends_with_ci(t.name, ".dbf")) t.name.resize(t.name.size() - 4);
  // Checked after the extension is cut, so an argument of just ".dbf" is refused too, as is a path
  // that ends in '/'.
  if (t.name.empty() || t.name.back() == '/') usage_error("'" + arg + "' is not a table name");
  t.file = find_file(t.name, ".DBF");
  return t;
}

TableName existing_table(const std::string &arg) {
  TableName t = table_name(arg);
  if (t.file.empty()) {
    // The message shows the file name in upper case with its extension; the directory part stays
    // as the user typed it.
    const PathParts p = split_path(t.name);
    fail("no table " + p.dir + upper(p.base) + (has_extension(p.base) ? "" : ".DBF"));
  }
  return t;
}

// The table's own index file (NAME.NDX beside it), "" when there is none.
std::string own_index_file(const TableName &t) { return find_file(t.name, ".NDX"); }

// True when the table is an element table: it has SECTION and ID, and its own
// index file is absent or keyed on "SECTION+ID". Such tables are opened with
// gdOpen, whose slot 1 is that index; the bulk calls recreate it.
bool is_element_table(const TableName &t, const DbfInfo &info) {
  bool section = false, id = false;
  for (const FieldInfo &f : info.fields) {
    section = section || iequals(f.name, "SECTION");
    id = id || iequals(f.name, "ID");
  }
  // Both fields are needed, whatever the index file says, since the key is built from the two of
  // them.
  if (!section || !id) return false;
  const std::string own = own_index_file(t);
  if (own.empty()) return true;
  try {
    // The header's expression is compared after blanks and case are evened out, so a differently
    // spaced key still counts as the element key.
    return normalized_expression(read_ndx_header(own).expression) == TABULA_ELEMENT_KEY;
  } catch (const Failure &) {
    // A file of the index's name that cannot be read as an index makes the table an ordinary one
    // for the tool, and the command carries on without the element treatment.
    return false;
  }
}

// An open table: the handle and its fields with their references.
class OpenTable {
 public:
  OpenTable() = default;
  // The object owns the library handle and closes it in its destructor, also when a Failure
  // unwinds a command. A copy would close the same handle twice, so copying is ruled out.
  OpenTable(const OpenTable &) = delete;
  OpenTable &operator=(const OpenTable &) = delete;
  ~OpenTable() { close(); }

  void close() {
    if (h_) gdClose(h_);
    // Clearing the pointer makes a second close, such as the destructor's after an explicit one,
    // do nothing.
    h_ = nullptr;
  }

  // Opens with gdOpenStd (no index) or gdOpen (its "SECTION+ID" index in slot 1).
  void open(const TableName &t, bool with_element_index) {
    table_ = t;
    // The header is read before the library opens the table, so a file that is no DBF table ends
    // in a Failure while there is no handle to close yet.
    info_ = read_dbf_header(t.file);
    // The library is given the name without its extension and finds the file by its own rules;
    // t.file is used for reading the header and for messages.
    h_ = with_element_index ? gdOpen(t.name.c_str(), 0, 0) : gdOpenStd(t.name.c_str(), 0, 0);
    if (!h_) fail("cannot open " + t.file);
    // Ties the field list read from the file to the library's numbering. Reading and writing
    // values goes through these references afterwards.
    for (FieldInfo &f : info_.fields) f.ref = gdFieldRef(h_, f.name.c_str());
  }

  // Attaches an index file; returns its slot.
  int attach(const std::string &index) {
    const int r = gdSetIndex(h_, index.c_str());
    // Result 1 means that no slot is free and other non-zero results that the index could not be
    // opened, hence the two messages.
    if (r == 1) fail("cannot attach " + index + ": all 15 index slots are in use");
    if (r != 0) fail("cannot open index " + index);
    // A newly attached index takes the last slot, so the count after the call is its slot number,
    // counted from 1.
    return h_->slot_count;
  }

  TableHandle *h() const { return h_; }
  const DbfInfo &info() const { return info_; }
  const TableName &table() const { return table_; }

  // The field the library finds for `name` (a field of exactly that name,
  // else one whose name differs only in case).
  const FieldInfo &field(const std::string &name) const {
    // Field names have 1 to 10 characters. A longer, empty or blank-containing name is not passed
    // to the library at all and goes straight to the "no field" message.
    const bool plain = !name.empty() && name.size() <= 10 && name.find(' ') == std::string::npos;
    const int32_t ref = plain ? gdFieldRef(h_, name.c_str()) : -1;
    for (const FieldInfo &f : info_.fields)
      if (ref >= 0 && f.ref == ref) return f;
    // The message lists the table's fields, so that a mistyped name can be put right without a
    // separate info call.
    std::string known;
    for (const FieldInfo &f : info_.fields) known += (known.empty() ? "" : ", ") + f.name;
    fail("no field " + upper(name) + " in " + table_.file + " (fields: " + known + ")");
  }

 private:
  TableHandle *h_ = nullptr;
  TableName table_;
  // Conditions, output columns and assignments keep pointers into info_.fields. They stay valid
  // while this object lives and open is not called again, so the OpenTable must outlive them.
  DbfInfo info_;
};

// The value of a field of the current record, as a person reads it: character
// fields without trailing blanks, numbers without padding.
std::string field_text(TableHandle *h, const FieldInfo &f) {
  // A null result is shown as an empty value. Character fields keep leading blanks, as these may
  // be data, while other types lose the padding on both sides.
  const char *raw = gdFieldValueStr(h, f.ref);
  std::string s = raw ? raw : "";
  return f.type == 'C' ? trim_right(s) : trim(s);
}

bool is_numeric_type(char type) { return type == 'N' || type == 'F'; }

// A date written YYYY-MM-DD as the CCYYMMDD of a date field; any other text
// as it is.
std::string date_digits(const std::string &value) {
  // Tests just the length and the two dashes: "2024-05-09" becomes "20240509", and "20240509"
  // passes through. Whether the rest are digits is for value_problem to say.
  if (value.size() != 10 || value[4] != '-' || value[7] != '-') return value;
  return value.substr(0, 4) + value.substr(5, 2) + value.substr(8, 2);
}

// Writes `value` into field f of the current record: numbers through the
// double conversion, so that they are stored right-aligned with the field's
// decimals as dBASE keeps them; dates given as YYYY-MM-DD as CCYYMMDD;
// everything else as text. Returns the library's result.
int write_field(TableHandle *h, const FieldInfo &f, const std::string &value) {
  if (is_numeric_type(f.type)) {
    const std::string v = trim(value);
    if (parses_as_number(v))
      return gdSetFieldValueDouble(h, f.ref, std::strtod(v.c_str(), nullptr));
    // Blank stays blank; text that is not a number is kept as written.
    const size_t pad = v.size() < static_cast<size_t>(f.width) ? f.width - v.size() : 0;
    // Pads on the left to the field's width, so text in a numeric field of width 6 such as "n/a"
    // is stored as "   n/a", lined up with the numbers. Text as wide as the field or wider gets no
    // padding.
    return gdSetFieldValueStr(h, f.ref, (std::string(pad, ' ') + v).c_str());
  }
  if (f.type == 'D') return gdSetFieldValueStr(h, f.ref, date_digits(value).c_str());
  return gdSetFieldValueStr(h, f.ref, value.c_str());
}

// A value that does not fit its field's type, or "" when it fits.
std::string value_problem(const FieldInfo &f, const std::string &value) {
  const std::string v = trim(value);
  // A blank value fits a field of any type; it is the way to clear a field.
  if (v.empty()) return "";
  if (is_numeric_type(f.type) && !parses_as_number(v)) return "is not a number";
  if (f.type == 'D') {
    // Checks the form only: eight digits after the dashes are taken out. A month of 13 is not
    // detected here.
    const std::string digits = date_digits(v);
    if (digits.size() != 8 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return "is not a date (CCYYMMDD or YYYY-MM-DD)";
  }
  if (f.type == 'L' && std::string("TtFfYyNn?").find(v[0]) == std::string::npos)
    return "is not a logical value (T, F, Y, N or ?)";
  // Measures the value as given, trailing blanks included, because that is the text that would
  // have to go into the field.
  if (f.type == 'C' && static_cast<int>(value.size()) > f.width)
    return format("is longer than the field (%d characters)", f.width);
  return "";
}

// ---- Command-line options ----------------------------------------------------------------------

struct OptionDef {
  const char *name;  // long name without "--"
  char short_name;   // 0 for none
  bool takes_value;
};

// Options and positional arguments of one subcommand. Options may come before,
// between or after the positional arguments; "--" ends the options.
class Args {
 public:
  Args(const std::vector<std::string> &argv, const std::vector<OptionDef> &defs) {
    bool options_done = false;
    for (size_t i = 0; i < argv.size(); ++i) {
      const std::string &a = argv[i];
      // Arguments that are not options: everything after "--", a lone "-" (import's name for
      // standard input) and anything that reads as a number, so that "-3" reaches the command as a
      // value.
      if (options_done || a.size() < 2 || a[0] != '-' || parses_as_number(a)) {
        positional_.push_back(a);
        continue;
      }
      if (a == "--") {
        options_done = true;
        continue;
      }
      std::string name;
      std::optional<std::string> value;
      const OptionDef *def = nullptr;
      if (a[1] == '-') {
        name = a.substr(2);
        // Splits at the first '=', so "--where=ID=A1" gives the name "where" and the value
        // "ID=A1". The value must be copied before the resize cuts it off.
        const size_t eq = name.find('=');
        if (eq != std::string::npos) {
          value = name.substr(eq + 1);
          name.resize(eq);
        }
        for (const OptionDef &s : defs)
          if (name == s.name) def = &s;
      } else {
        for (const OptionDef &s : defs)
          if (s.short_name == a[1]) def = &s;
        // Text glued to a short option is its value: "-n5" means a limit of 5. Flags cannot be
        // joined in one argument, so "-fx" is refused as unknown.
        if (def && a.size() > 2) {
          if (!def->takes_value) usage_error("unknown option '" + a + "'");
          value = a.substr(2);
        }
      }
      if (!def) usage_error("unknown option '" + a + "'");
      if (def->takes_value && !value) {
        if (i + 1 >= argv.size())
          usage_error(std::string("option --") + def->name + " needs a value");
        // Takes the next argument whatever it looks like, even one that starts with '-', and moves
        // i on so that it is not parsed a second time.
        value = argv[++i];
      }
      if (!def->takes_value && value)
        usage_error(std::string("option --") + def->name + " takes no value");
      // Stored under the long name, so the rest of the tool need not know whether "-i" or
      // "--index" was typed. A flag gets an empty value.
      options_.push_back({def->name, value.value_or("")});
    }
  }

  bool has(const char *name) const {
    for (const auto &o : options_)
      if (o.first == name) return true;
    return false;
  }
  // When an option is repeated the last one wins, because the loop goes on to the end. Options
  // that may be repeated are read with values() instead.
  std::optional<std::string> value(const char *name) const {
    std::optional<std::string> v;
    for (const auto &o : options_)
      if (o.first == name) v = o.second;
    return v;
  }
  // Returns the values in the order of the command line, which for --index is also the order in
  // which the files are attached.
  std::vector<std::string> values(const char *name) const {
    std::vector<std::string> v;
    for (const auto &o : options_)
      if (o.first == name) v.push_back(o.second);
    return v;
  }
  const std::vector<std::string> &positional() const { return positional_; }
  void expect(size_t min, size_t max) const {
    if (positional_.size() < min) usage_error("missing arguments");
    // positional_[max] is the first argument too many; the size test before it guarantees that it
    // exists.
    if (positional_.size() > max) usage_error("too many arguments ('" + positional_[max] + "')");
  }

 private:
  std::vector<std::pair<std::string, std::string>> options_;
  std::vector<std::string> positional_;
};

// Returns -1 when the option is absent. Callers can tell that from a given number because they
// pass a minimum of 0 or 1.
long number_option(const Args &args, const char *name, long min) {
  const auto v = args.value(name);
  if (!v) return -1;
  const auto n = parse_long(*v);
  if (!n || *n < min)
    usage_error(std::string("--") + name + " needs a number of at least " + std::to_string(min));
  return *n;
}

// ---- Output formats ----------------------------------------------------------------------------

enum class Format { kTable, kTsv, kCsv, kJson };

Format format_option(const Args &args, Format fallback, bool allow_table) {
  const auto v = args.value("format");
  // The fallback is returned before any check against allow_table, so the caller must pass one
  // that its command supports.
  if (!v) return fallback;
  if (*v == "table" && allow_table) return Format::kTable;
  if (*v == "tsv") return Format::kTsv;
  if (*v == "csv") return Format::kCsv;
  if (*v == "json") return Format::kJson;
  usage_error("unknown format '" + *v +
              (allow_table ? "' (table, tsv, csv or json)" : "' (tsv, csv or json)"));
}

// A column of output: a field of the table, or one of the tool's own columns.
struct Column {
  std::string title;
  // The pointer also steers JSON output: the field's type decides between number, true or false,
  // and string, while a null pointer means the text is written as it is.
  const FieldInfo *field = nullptr;  // nullptr for the tool's own columns
  bool right_aligned = false;
  bool is_flag = false;  // the deletion mark: "*" or "" (true or false in JSON)
};

void json_string(std::string &out, const std::string &s) {
  out += '"';
  for (size_t i = 0; i < s.size(); ++i) {
    // The byte is taken as unsigned so that the range tests below work; a negative char would
    // otherwise be seen as a control character.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += format("\\u%04x", c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Valid UTF-8 passes through; any other byte is taken as Latin-1.
      int extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
      bool valid = extra > 0;
      for (int k = 1; valid && k <= extra; ++k)
        valid = i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
      if (valid) {
        out.append(s, i, static_cast<size_t>(extra) + 1);
        // Skips the continuation bytes just copied; the loop's own ++i then steps over the lead
        // byte.
        i += static_cast<size_t>(extra);
      } else {
        out += format("\\u%04x", c);
      }
    }
  }
  out += '"';
}

// Accepts what can go into JSON unchanged: an optional minus, digits without a leading zero, and a
// point with digits after it. "-5.20" and "0" pass; "007", ".5", "5." and "+5" do not.
bool json_number_text(const std::string &s) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  if (s[i] == '0' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))
    return false;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  }
  // True only when nothing is left over, so an exponent or a trailing blank is refused here and
  // left to the caller.
  return i == s.size();
}

void json_value(std::string &out, const FieldInfo *f, const std::string &v) {
  if (f == nullptr) {
    out += v;  // the tool's own numeric column
  } else if (is_numeric_type(f->type)) {
    // A blank numeric field becomes null. A text that is valid JSON goes out digit for digit, so
    // "12.50" keeps its decimals; other numbers such as ".5" are written anew with 17 significant
    // digits, enough to give the same double back. Anything else becomes a string.
    if (v.empty())
      out += "null";
    else if (json_number_text(v))
      out += v;
    else if (parses_as_number(v))
      out += format("%.17g", std::strtod(v.c_str(), nullptr));
    else
      json_string(out, v);
  } else if (f->type == 'L') {
    // An empty logical value is treated like '?', and both give null, so a reader can tell
    // "unknown" from false.
    const char c = v.empty() ? '?' : v[0];
    out += std::string("TtYy").find(c) != std::string::npos   ? "true"
           : std::string("FfNn").find(c) != std::string::npos ? "false"
                                                              : "null";
  } else {
    json_string(out, v);
  }
}

std::string csv_value(const std::string &v) {
  // Quotes are added only when the value holds a comma, a quote or a line end. Inside them a quote
  // is doubled, so a"b becomes "a""b".
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

// Tabs and line ends inside a value would break a tab-separated line.
std::string tsv_value(std::string v) {
  // Works on its own copy and replaces one character by one blank, so the length stays the same;
  // the original tab or line end cannot be got back on import.
  for (char &c : v)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return v;
}

// Writes rows in one of the formats. The table format is aligned, so it keeps
// the rows until finish(); the others stream.
class RowWriter {
 public:
  RowWriter(Format format, std::vector<Column> columns, bool header)
      : format_(format), columns_(std::move(columns)), header_(header) {
    // The opening bracket goes out even when no row follows; finish() adds the closing one, so an
    // empty result is still a valid array. A caller that skips finish() leaves the JSON open.
    if (format_ == Format::kJson) emit("[");
    // The header switch concerns tsv and csv only: the table format prints its titles in any case,
    // and JSON carries them as keys in each object.
    if (header_ && (format_ == Format::kTsv || format_ == Format::kCsv)) {
      std::string line;
      for (size_t i = 0; i < columns_.size(); ++i) {
        if (i) line += format_ == Format::kTsv ? '\t' : ',';
        line +=
            format_ == Format::kTsv ? tsv_value(columns_[i].title) : csv_value(columns_[i].title);
      }
      emit(line + "\n");
    }
  }

  // The values must come one per column and in the same order as the columns, because titles,
  // types and widths are looked up by position.
  void row(const std::vector<std::string> &values) {
    // Counted before the format is looked at, so rows the table format merely keeps count as well;
    // list_records compares this number with --limit.
    ++rows_;
    std::string line;
    switch (format_) {
      case Format::kTable:
        kept_.push_back(values);
        return;
      case Format::kTsv:
      case Format::kCsv:
        for (size_t i = 0; i < values.size(); ++i) {
          if (i) line += format_ == Format::kTsv ? '\t' : ',';
          line += format_ == Format::kTsv ? tsv_value(values[i]) : csv_value(values[i]);
        }
        line += '\n';
        break;
      case Format::kJson:
        // The comma is written in front of every row but the first, so no row has to know whether
        // another one follows.
        line = rows_ == 1 ? "\n  {" : ",\n  {";
        for (size_t i = 0; i < values.size(); ++i) {
          if (i) line += ", ";
          json_string(line, columns_[i].title);
          line += ": ";
          if (columns_[i].is_flag)
            line += values[i].empty() ? "false" : "true";
          else
            json_value(line, columns_[i].field, values[i]);
        }
        line += '}';
        break;
    }
    emit(line);
  }

  void finish() {
    if (format_ == Format::kJson) emit(rows_ ? "\n]\n" : "]\n");
    if (format_ != Format::kTable) return;
    // The widths start from the titles and grow with the longest value in each column; that is why
    // the table format cannot print before all rows are known. Lengths are counted in bytes.
    std::vector<size_t> widths;
    for (const Column &c : columns_) widths.push_back(c.title.size());
    for (const auto &r : kept_)
      for (size_t i = 0; i < r.size(); ++i) widths[i] = std::max(widths[i], r[i].size());
    auto cell = [&](const std::string &v, size_t i) {
      // The min() keeps the unsigned difference from wrapping should a value ever be longer than
      // its column.
      const std::string pad(widths[i] - std::min(widths[i], v.size()), ' ');
      return columns_[i].right_aligned ? pad + v : v + pad;
    };
    auto line_of = [&](const std::vector<std::string> &r) {
      std::string line;
      for (size_t i = 0; i < r.size(); ++i) line += (i ? "  " : "") + cell(r[i], i);
      // Trimming drops the padding of the last column, so lines do not end in blanks.
      return trim_right(line) + "\n";
    };
    std::vector<std::string> titles;
    std::vector<std::string> rules;
    for (size_t i = 0; i < columns_.size(); ++i) {
      titles.push_back(columns_[i].title);
      rules.push_back(std::string(widths[i], '-'));
    }
    emit(line_of(titles));
    emit(line_of(rules));
    for (const auto &r : kept_) emit(line_of(r));
  }

  long rows() const { return rows_; }

 private:
  // The result of fwrite is not looked at here; list_records asks ferror once at the end, which
  // reports a failure of any earlier write.
  void emit(const std::string &s) { std::fwrite(s.data(), 1, s.size(), stdout); }

  Format format_;
  std::vector<Column> columns_;
  bool header_;
  long rows_ = 0;
  std::vector<std::vector<std::string>> kept_;
};

// ---- Help texts --------------------------------------------------------------------------------

struct Command {
  const char *name;
  const char *summary;  // one line for the command overview
  // Printed right after "tabula NAME ". A command with several forms puts the further ones into
  // the same string, each with its own line break and "tabula" in front.
  const char *synopsis;
  const char *help;
  // Gets the arguments after the command's name and returns the exit code. It may also throw
  // Failure or UsageError, which main turns into messages and codes.
  int (*run)(const std::vector<std::string> &argv);
};

const Command *find_command(const std::string &name);

void print_help(const Command &c) {
  std::printf("usage: tabula %s %s\n\n%s", c.name, c.synopsis, c.help);
}

// main asks this before it runs a command, so "--help" works even where required arguments are
// missing. After "--" the word is an ordinary argument.
bool wants_help(const std::vector<std::string> &argv) {
  for (const std::string &a : argv) {
    if (a == "--") return false;
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

// ---- create ------------------------------------------------------------------------------------

// Writes a structure file for gdCreateFrom: the field count, then name, type,
// width and decimals of each field, one value a line.
std::string write_structure_file(const std::vector<FieldInfo> &fields) {
  const char *tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/tabula-structure-XXXXXX";
  // mkstemp writes the final name over the X's, so it needs a writable, terminated buffer and not
  // the string's own c_str().
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back('\0');
  const int fd = ::mkstemp(buf.data());
  if (fd < 0)
    fail("cannot create a temporary structure file: " + std::string(std::strerror(errno)));
  path = buf.data();
  // For the single field ID:C:6 the text is "1", "ID", "C", "6" and "0" on five lines; the
  // decimals line is there for every type.
  std::string text = std::to_string(fields.size()) + "\n";
  for (const FieldInfo &f : fields)
    text += f.name + "\n" + f.type + "\n" + std::to_string(f.width) + "\n" +
            std::to_string(f.decimals) + "\n";
  // A short write counts as a failure, since a cut structure file would describe another table.
  // The file is removed before the Failure is thrown.
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!ok) {
    ::unlink(path.c_str());
    fail("cannot write the temporary structure file " + path);
  }
  // The file now belongs to the caller, who must remove it after use.
  return path;
}

// NAME:TYPE:WIDTH[:DECIMALS]; the width may be left out for D (8), L (1) and M (10).
FieldInfo parse_field_column(const std::string &def) {
  // "area:n:17:5" gives the field AREA of type N, width 17, with 5 decimals. Errors here are usage
  // errors, as they concern the command line and not a file.
  const std::vector<std::string> parts = split(def, ':');
  if (parts.size() < 2 || parts.size() > 4)
    usage_error("field '" + def + "' is not NAME:TYPE:WIDTH[:DECIMALS]");
  FieldInfo f;
  f.name = upper(parts[0]);
  if (f.name.empty() || f.name.size() > 10 ||
      !std::isalpha(static_cast<unsigned char>(f.name[0])) ||
      !std::all_of(f.name.begin(), f.name.end(),
                   [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }))
    usage_error("field name '" + parts[0] +
                "' must be 1 to 10 letters, digits or _, starting with a letter");
  if (parts[1].size() != 1 ||
      std::string("CNFDLM").find(static_cast<char>(std::toupper(parts[1][0]))) == std::string::npos)
    usage_error("field type '" + parts[1] + "' of " + f.name + " is not one of C N F D L M");
  f.type = static_cast<char>(std::toupper(parts[1][0]));
  // The standard width for types that have one, used when the width part is missing; 0 means that
  // the type needs a width on the command line.
  const int fixed = f.type == 'D' ? 8 : f.type == 'L' ? 1 : f.type == 'M' ? 10 : 0;
  if (parts.size() >= 3) {
    const auto w = parse_long(parts[2]);
    // Character fields may be wider than the 255 that the other types are limited to.
    const long max = f.type == 'C' ? 32767 : 255;
    if (!w || *w < 1 || *w > max)
      usage_error("width of " + f.name + " must be 1 to " + std::to_string(max));
    f.width = static_cast<int>(*w);
  } else if (fixed) {
    f.width = fixed;
  } else {
    usage_error("field " + f.name + " needs a width");
  }
  if (parts.size() == 4) {
    const auto d = parse_long(parts[3]);
    // Two places are kept for the point and one digit before it, so a width of 6 allows up to 4
    // decimals. The test for *d > 0 lets 0 decimals pass for a width of 1.
    if (!d || *d < 0 || (*d > 0 && *d > f.width - 2))
      usage_error("decimals of " + f.name + " must be 0 up to its width less 2");
    if (!is_numeric_type(f.type) && *d != 0) usage_error("only N and F fields have decimals");
    f.decimals = static_cast<int>(*d);
  }
  return f;
}

void describe_created(const TableName &t) {
  // Searches again because t.file was looked up before the table was made and may be empty. The
  // summary is then read back from the file itself and not from the request.
  const std::string file = find_file(t.name, ".DBF");
  if (file.empty()) fail("the table " + t.name + ".DBF was not created");
  const DbfInfo info = read_dbf_header(file);
  std::printf("created %s: %zu fields, record length %d\n", file.c_str(), info.fields.size(),
              info.record_length);
}

int cmd_create(const std::vector<std::string> &argv) {
  const Args args(argv, {{"from", 0, true},
                         {"plane", 0, false},
                         {"spatial", 0, false},
                         {"text", 0, true},
                         {"link", 0, false},
                         {"force", 'f', false}});
  if (args.positional().empty()) usage_error("missing the table name");
  const TableName t = table_name(args.positional()[0]);
  const bool plane = args.has("plane"), spatial = args.has("spatial");
  const bool from = args.has("from");
  // The three bools are added as integers, so a sum above 1 means that more than one source of
  // fields was named.
  if (plane + spatial + from > 1)
    usage_error("give only one of fields, --from, --plane, --spatial");
  if ((args.has("text") || args.has("link")) && !plane && !spatial)
    usage_error("--text and --link go with --plane or --spatial");
  if ((plane || spatial || from) && args.positional().size() > 1)
    usage_error("fields are not given with --from, --plane or --spatial");
  if (!plane && !spatial && !from && args.positional().size() < 2)
    usage_error(
        "give the fields (NAME:TYPE:WIDTH[:DECIMALS]...), --from FILE, --plane or --spatial");
  // The existence checks come before the first library call, so without --force nothing on disk
  // has changed when the command refuses.
  if (!t.file.empty() && !args.has("force")) fail(t.file + " exists (use --force to replace it)");
  if ((plane || spatial) && !own_index_file(t).empty() && !args.has("force"))
    fail(own_index_file(t) + " exists (use --force to replace it)");

  g_messages = {};
  if (plane || spatial) {
    // An absent --text gives -1, which is turned into 0 for the call below; 0 there means a table
    // without that option.
    const long text = number_option(args, "text", 1);
    if (text > 254) usage_error("--text must be 1 to 254");
    const int made = (plane ? gdCreate : gdCreate3D)(
        t.name.c_str(), 0, text > 0 ? static_cast<int>(text) : 0, args.has("link") ? 1 : 0);
    // Unlike most calls in this tool, where 0 is success, gdCreate and gdCreate3D report success
    // with 1.
    if (made != 1) fail("cannot create " + t.name + ".DBF");
    describe_created(t);
    const std::string index = own_index_file(t);
    // The table may exist although its index does not, so the index is checked on its own: by the
    // presence of its file and by the errors reported during the creation.
    if (index.empty() || g_messages.errors) fail("the index " + t.name + ".NDX was not created");
    std::printf("created %s: key " TABULA_ELEMENT_KEY "\n", index.c_str());
    return kExitOk;
  }
  std::string structure;
  bool temporary = false;
  if (from) {
    structure = *args.value("from");
    if (!is_regular_file(structure)) fail("no structure file " + structure);
  } else {
    std::vector<FieldInfo> fields;
    for (size_t i = 1; i < args.positional().size(); ++i) {
      fields.push_back(parse_field_column(args.positional()[i]));
      // Compares the new field with the ones before it. parse_field_column has put the names in
      // upper case, so "id" and "ID" count as the same name.
      for (size_t k = 0; k + 1 < fields.size(); ++k)
        if (fields[k].name == fields.back().name)
          usage_error("field " + fields.back().name + " is given twice");
    }
    structure = write_structure_file(fields);
    temporary = true;
  }
  gdCreateFrom(t.name.c_str(), structure.c_str());
  // Removed before the error check, so that the temporary file goes away whether or not the table
  // was created. A file given with --from stays.
  if (temporary) ::unlink(structure.c_str());
  if (g_messages.errors) fail("cannot create " + t.name + ".DBF");
  describe_created(t);
  return kExitOk;
}

// ---- info --------------------------------------------------------------------------------------

void print_index_info(const NdxInfo &n) {
  std::printf("Index         %s\n", n.file.c_str());
  std::printf("Key           %s\n", n.expression.c_str());
  // A key letter of 0 is shown as '?', because printing it would put a NUL byte into the output.
  std::printf("Key type      %s (%c)\n", key_type_name(n), n.key_letter ? n.key_letter : '?');
  std::printf("Key length    %d\n", n.key_length);
  std::printf("Unique        %s\n", n.unique ? "yes" : "no");
  std::printf("Keys/block    %d\n", n.keys_per_block);
  if (n.depth_issue.empty())
    std::printf("Depth         %d\n", n.depth);
  else
    std::printf("Depth         unknown: %s\n", n.depth_issue.c_str());
  std::printf("Blocks        %lld in the file (root %d, next free %d)\n",
              static_cast<long long>(n.file_size / ndx::kBlockSize), n.root_block, n.next_block);
  std::printf("Update count  %d\n", n.update_count);
}

int cmd_info(const std::vector<std::string> &argv) {
  const Args args(argv, {});
  args.expect(1, 1);
  const std::string &arg = args.positional()[0];
  // The extension alone decides: an argument ending in ".ndx" is described as an index, any other
  // as a table.
  if (ends_with_ci(arg, ".ndx")) {
    const std::string file = find_file(arg, ".NDX");
    if (file.empty()) fail("no index file " + arg);
    print_index_info(read_ndx_header(file));
    return kExitOk;
  }
  const TableName t = existing_table(arg);
  // Works from the header alone and does not open the table through the library; the record count
  // shown is the one stored in the file.
  const DbfInfo info = read_dbf_header(t.file);
  std::printf("Table          %s\n", t.file.c_str());
  std::printf("Records        %u\n", info.record_count);
  std::printf("Record length  %d\n", info.record_length);
  std::printf("Header length  %d\n", info.header_length);
  std::printf("Last update    %04d-%02d-%02d\n", info.year, info.month, info.day);
  std::printf("Fields         %zu\n\n", info.fields.size());
  std::vector<Column> columns = {{"#", nullptr, true},
                                 {"NAME", nullptr, false},
                                 {"TYPE", nullptr, false},
                                 {"WIDTH", nullptr, true},
                                 {"DEC", nullptr, true}};
  RowWriter fields(Format::kTable, columns, true);
  int i = 0;
  for (const FieldInfo &f : info.fields)
    fields.row({std::to_string(++i), f.name, std::string(1, f.type), std::to_string(f.width),
                std::to_string(f.decimals)});
  fields.finish();

  // The index files beside the table, and whether their keys name only its fields.
  const PathParts parts = split_path(t.file);
  // The rows are collected first because the heading of the list depends on whether there is any
  // index file at all.
  std::vector<std::vector<std::string>> rows;
  for (const std::string &entry : directory_entries(parts.dir)) {
    if (!ends_with_ci(entry, ".ndx") || !is_regular_file(parts.dir + entry)) continue;
    std::string key, note;
    // A file that cannot be read as an index becomes a line with a note; one bad file does not end
    // the listing.
    try {
      const NdxInfo n = read_ndx_header(parts.dir + entry);
      key = n.expression;
      // Every name in the key must be a field of this table. An expression with no names at all
      // keeps the starting value and counts as fitting.
      bool fits = true;
      for (const std::string &name : expression_fields(n.expression)) {
        bool known = false;
        for (const FieldInfo &f : info.fields) known = known || iequals(f.name, name);
        fits = fits && known;
      }
      const PathParts own = split_path(t.name + ".NDX");
      // Being the table's own index by name comes first, whatever its key; the check of the fields
      // decides the note only for the others.
      note = iequals(entry, own.base) ? "the table's own index"
             : fits                   ? "keys on this table's fields"
                                      : "other fields";
      if (n.unique) note += ", unique";
    } catch (const Failure &) {
      note = "not an index file";
    }
    rows.push_back({entry, key, note});
  }
  std::printf("\n");
  if (rows.empty()) {
    std::printf("No index files beside it.\n");
  } else {
    RowWriter indexes(
        Format::kTable,
        {{"INDEX FILE", nullptr, false}, {"KEY", nullptr, false}, {"NOTE", nullptr, false}}, true);
    for (const auto &r : rows) indexes.row(r);
    indexes.finish();
  }
  return kExitOk;
}

// ---- list, export ------------------------------------------------------------------------------

struct Condition {
  const FieldInfo *field;
  std::string value;
};

std::vector<Condition> conditions(const OpenTable &t, const std::vector<std::string> &defs,
                                  const char *option) {
  std::vector<Condition> out;
  for (const std::string &s : defs) {
    // Splits at the first '=', so a value may hold more of them: "NOTE=a=b" looks for "a=b". An
    // empty value is allowed and matches a blank field.
    const size_t eq = s.find('=');
    if (eq == std::string::npos || eq == 0)
      usage_error(std::string("--") + option + " needs FIELD=VALUE");
    out.push_back({&t.field(s.substr(0, eq)), s.substr(eq + 1)});
  }
  return out;
}

// All conditions must hold, and an empty list holds for every record, so a list without --where
// shows everything.
bool conditions_hold(TableHandle *h, const std::vector<Condition> &cs) {
  for (const Condition &c : cs) {
    const std::string v = field_text(h, *c.field);
    // Numbers are compared by value, so 5 matches a stored "5.00". If either side is not a number
    // the comparison falls back to the text, which is exact in case and ignores only trailing
    // blanks.
    if (is_numeric_type(c.field->type) && parses_as_number(v) && parses_as_number(c.value)) {
      if (std::strtod(v.c_str(), nullptr) != std::strtod(c.value.c_str(), nullptr)) return false;
    } else if (v != trim_right(c.value)) {
      return false;
    }
  }
  return true;
}

// The ways in which list and export differ; the defaults are those of list.
struct ListOptions {
  bool recno_column = true;
  bool header = true;
  Format default_format = Format::kTable;
  bool allow_table = true;
};

int list_records(const std::vector<std::string> &argv, const ListOptions &opts) {
  const Args args(argv, {{"index", 'i', true},
                         {"from", 0, true},
                         {"limit", 'n', true},
                         {"fields", 0, true},
                         {"deleted", 0, false},
                         {"format", 0, true},
                         {"where", 0, true},
                         {"while", 0, true}});
  args.expect(1, 1);
  // The options are checked before the table is opened, so a mistake in them is reported without
  // touching the file.
  const Format fmt = format_option(args, opts.default_format, opts.allow_table);
  const long limit = number_option(args, "limit", 0);
  const TableName name = existing_table(args.positional()[0]);
  OpenTable t;
  // Opened without any index, even an element table, so the records come in record order unless
  // --index attaches a file below.
  t.open(name, false);
  TableHandle *h = t.h();
  const auto index = args.value("index");
  if (index) t.attach(*index);

  std::vector<const FieldInfo *> fields;
  if (const auto list = args.value("fields")) {
    // The columns follow the order of the list given and blanks around a name are ignored, so
    // "TEXT, ID" puts TEXT first.
    for (const std::string &n : split(*list, ',')) fields.push_back(&t.field(trim(n)));
  } else {
    for (const FieldInfo &f : t.info().fields) fields.push_back(&f);
  }
  const std::vector<Condition> where = conditions(t, args.values("where"), "where");
  const std::vector<Condition> whiles = conditions(t, args.values("while"), "while");
  const bool show_deleted = args.has("deleted");

  std::vector<Column> columns;
  // The order in which columns are added here must match the order in which the loop below pushes
  // the values of a row.
  if (opts.recno_column) columns.push_back({"RECNO", nullptr, true, false});
  if (show_deleted) columns.push_back({"DEL", nullptr, false, true});
  for (const FieldInfo *f : fields)
    columns.push_back({f->name, f, is_numeric_type(f->type), false});

  // Where to start: the key given (or the top) in key order, the record number
  // given (or the first) in record order.
  int r = 0;
  const auto from = args.value("from");
  if (index && from) {
    // The result of the seek is not needed, as a key that is not found still leaves the position
    // at the next one or at the end. A failure shows only in the message count.
    g_messages = {};
    gdSeekStr(h, from->c_str());
    if (g_messages.errors) fail("cannot seek " + *from + " in " + *index);
  } else if (from) {
    const auto n = parse_long(*from);
    if (!n || *n < 1) usage_error("--from needs a record number without --index");
    // A start beyond the last record is treated like the end of the file: 3 is the result the loop
    // below takes as "no more records", so the list is empty and not an error.
    if (*n > gdReccount(h))
      r = 3;
    else
      r = gdGoRecno(h, static_cast<int32_t>(*n));
  } else {
    r = gdGoTop(h);
  }
  if (r < 0) fail("cannot read " + name.file);

  // Created only after the start position is known to be good, because its constructor already
  // writes the header line or the opening bracket.
  RowWriter out(fmt, columns, opts.header);
  // The limit is compared with the rows written, not with the records read, so records skipped by
  // --where do not use it up. A limit of 0 lists nothing; -1 means no limit.
  while (r != 3 && !gdEof(h) && (limit < 0 || out.rows() < limit)) {
    // Tested before the deletion mark and --where, so a deleted record that is not shown can also
    // end the list.
    if (!conditions_hold(h, whiles)) break;
    const bool deleted = gdDeleted(h) == 1;
    if ((show_deleted || !deleted) && conditions_hold(h, where)) {
      std::vector<std::string> values;
      if (opts.recno_column) values.push_back(std::to_string(gdRecno(h)));
      if (show_deleted) values.push_back(deleted ? "*" : "");
      for (const FieldInfo *f : fields) values.push_back(field_text(h, *f));
      out.row(values);
    }
    r = gdSkip(h, 1);
    if (r < 0) fail("cannot read " + name.file);
  }
  out.finish();
  // Standard output is buffered, so a full disk may show only at this flush. Checking here turns
  // it into exit code 1.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) fail("cannot write the output");
  return kExitOk;
}

int cmd_list(const std::vector<std::string> &argv) { return list_records(argv, {}); }

int cmd_export(const std::vector<std::string> &argv) {
  // Parses the arguments once more just to see the format, since the header line depends on it.
  // The definitions must match those in list_records; an option missing here would be refused
  // before the list starts.
  const Args peek(argv, {{"index", 'i', true},
                         {"from", 0, true},
                         {"limit", 'n', true},
                         {"fields", 0, true},
                         {"deleted", 0, false},
                         {"format", 0, true},
                         {"where", 0, true},
                         {"while", 0, true}});
  const auto f = peek.value("format");
  ListOptions opts;
  // The record number is not a field, so it would shift the columns of a file that is meant to go
  // back through import.
  opts.recno_column = false;
  opts.default_format = Format::kTsv;
  opts.allow_table = false;
  // The tab-separated export is the import's input: no header line.
  opts.header = f && *f != "tsv";
  return list_records(argv, opts);
}

// ---- seek --------------------------------------------------------------------------------------

void print_record(TableHandle *h, const OpenTable &t) {
  size_t width = 0;
  for (const FieldInfo &f : t.info().fields) width = std::max(width, f.name.size());
  // Reads number and mark of the current record, so the caller must have placed the handle on a
  // record first.
  std::printf("Record %d%s\n", static_cast<int>(gdRecno(h)), gdDeleted(h) == 1 ? " (deleted)" : "");
  for (const FieldInfo &f : t.info().fields)
    std::printf("  %-*s  %s\n", static_cast<int>(width), f.name.c_str(), field_text(h, f).c_str());
}

int cmd_seek(const std::vector<std::string> &argv) {
  const Args args(argv, {});
  args.expect(3, 3);
  const TableName name = existing_table(args.positional()[0]);
  const std::string &index = args.positional()[1];
  const std::string &key = args.positional()[2];
  OpenTable t;
  t.open(name, false);
  TableHandle *h = t.h();
  t.attach(index);
  const std::string file = find_file(index, ".NDX");
  // Needed only for the line that names the key. A header that cannot be read leaves it empty, and
  // the seek goes ahead.
  std::string expression;
  if (!file.empty()) {
    try {
      expression = read_ndx_header(file).expression;
    } catch (const Failure &) {
    }
  }
  g_messages = {};
  // The flag tells 1 for the key itself, 2 for a key that begins with it and 0 for no match. In
  // the last case the handle stands on the next key or at the end, which gdEof tells apart.
  const int flag = gdSeekStr(h, key.c_str());
  if (g_messages.errors) fail("the seek failed");
  std::printf("Seek \"%s\" in %s (key %s): ", key.c_str(),
              file.empty() ? index.c_str() : file.c_str(), expression.c_str());
  if (flag == 1)
    std::printf("found\n");
  else if (flag == 2)
    std::printf("found a key that begins with it\n");
  else if (gdEof(h))
    std::printf("not found; no key follows it\n");
  else
    std::printf("not found; the nearest key after it is this record's\n");
  std::printf("Found flag %d\n", gdFound(h));
  if (!gdEof(h)) print_record(h, t);
  // A partial match (2) counts as success, so only 0 gives exit code 1.
  return flag == 0 ? kExitFailure : kExitOk;
}

// ---- Opening a table for changes ----------------------------------------------------------------

// The index files a change must keep current: the table's own index (when it
// exists) and those named with --index.
std::vector<std::string> indexes_to_keep(const TableName &t, const Args &args) {
  std::vector<std::string> files;
  // The table's name also serves as the index name, completed with ".NDX" instead of ".DBF".
  if (!own_index_file(t).empty()) files.push_back(t.name);
  for (const std::string &f : args.values("index")) {
    if (find_file(f, ".NDX").empty()) fail("no index file " + f);
    // Compares the files found and not the names typed, so naming the table's own index with
    // --index does not attach it twice.
    const bool same = !files.empty() && find_file(f, ".NDX") == own_index_file(t);
    if (!same) files.push_back(f);
  }
  return files;
}

void open_for_change(OpenTable &t, const TableName &name, const Args &args) {
  // The index names are resolved before the table is opened, so a missing file ends the command
  // without a handle.
  const std::vector<std::string> files = indexes_to_keep(name, args);
  t.open(name, false);
  for (const std::string &f : files) t.attach(f);
  // Goes back to record order after the last attach. The indexes stay attached, which is what
  // keeps them current, but moves no longer follow a key.
  gdSetOrder(t.h(), 0);
}

std::vector<int32_t> record_numbers(const OpenTable &t, const std::vector<std::string> &args,
                                    size_t first) {
  // All numbers are checked before the list is returned, so "delete T 1 99" on a table of 3
  // records changes nothing, not even record 1.
  std::vector<int32_t> numbers;
  const int32_t count = gdReccount(t.h());
  for (size_t i = first; i < args.size(); ++i) {
    const auto n = parse_long(args[i]);
    if (!n) usage_error("'" + args[i] + "' is not a record number");
    if (*n < 1 || *n > count)
      fail(format("no record %ld in %s (%d records)", *n, t.table().file.c_str(), count));
    numbers.push_back(static_cast<int32_t>(*n));
  }
  return numbers;
}

// FIELD=VALUE arguments, checked against the table before anything is written.
std::vector<std::pair<const FieldInfo *, std::string>> assignments(
    const OpenTable &t, const std::vector<std::string> &args, size_t first) {
  // The whole list is checked before the caller writes, so a bad second value does not leave the
  // first one stored.
  std::vector<std::pair<const FieldInfo *, std::string>> out;
  for (size_t i = first; i < args.size(); ++i) {
    const size_t eq = args[i].find('=');
    if (eq == std::string::npos || eq == 0) usage_error("'" + args[i] + "' is not FIELD=VALUE");
    const FieldInfo &f = t.field(args[i].substr(0, eq));
    // The value is everything after the first '='; it may be empty, which clears the field, or
    // hold further '=' signs.
    const std::string value = args[i].substr(eq + 1);
    const std::string problem = value_problem(f, value);
    if (!problem.empty()) fail(f.name + ": \"" + value + "\" " + problem);
    out.push_back({&f, value});
  }
  if (out.empty()) usage_error("give at least one FIELD=VALUE");
  return out;
}

void write_assignments(TableHandle *h,
                       const std::vector<std::pair<const FieldInfo *, std::string>> &values) {
  for (const auto &[f, v] : values) {
    // The fields are written one after another and each write can fail on its own. When one is
    // refused, those before it have already been written.
    const int r = write_field(h, *f, v);
    if (r == -2) fail("a lock was refused; " + f->name + " was not written");
    if (r == -3) fail("a duplicate key in a unique index refused the write of " + f->name);
    if (r < 0) fail("cannot write " + f->name);
  }
}

// The option of the commands that change a table.
#define TABULA_INDEX_HELP                                                     \
  "  -i, --index FILE  also keep this index file current (repeatable); the\n" \
  "                    table's own index (TABLE.NDX) is always kept current\n"

int cmd_delete_or_recall(const std::vector<std::string> &argv, bool recall) {
  const Args args(argv, {{"index", 'i', true}});
  if (args.positional().size() < 2) usage_error("give the table and at least one record number");
  const TableName name = existing_table(args.positional()[0]);
  OpenTable t;
  open_for_change(t, name, args);
  // The list is complete before the first pass of the loop. Each record is then made current and
  // changed on its own, so a later refusal leaves the earlier changes in place.
  for (int32_t n : record_numbers(t, args.positional(), 1)) {
    if (gdSetBookmark(t.h(), n) != 0) fail(format("cannot read record %d", n));
    const int r = recall ? gdRecall(t.h()) : gdDelete(t.h());
    if (r == -2) fail(format("a lock was refused; record %d is unchanged", n));
    if (r == -3) fail(format("record %d: a duplicate key in a unique index refused the recall", n));
    if (r != 0) fail(format("cannot %s record %d", recall ? "recall" : "delete", n));
    // Printed as soon as the record is done, so after a failure the output shows how far the
    // command got.
    std::printf("%s record %d\n", recall ? "recalled" : "deleted", n);
  }
  return kExitOk;
}

int cmd_delete(const std::vector<std::string> &argv) { return cmd_delete_or_recall(argv, false); }
int cmd_recall(const std::vector<std::string> &argv) { return cmd_delete_or_recall(argv, true); }

int cmd_set(const std::vector<std::string> &argv) {
  const Args args(argv, {{"index", 'i', true}});
  if (args.positional().size() < 3)
    usage_error("give the table, a record number and FIELD=VALUE...");
  const TableName name = existing_table(args.positional()[0]);
  OpenTable t;
  open_for_change(t, name, args);
  const std::vector<int32_t> n = record_numbers(t, {args.positional()[1]}, 0);
  // Record number and values are both checked before the handle moves or anything is written.
  const auto values = assignments(t, args.positional(), 2);
  if (gdSetBookmark(t.h(), n[0]) != 0) fail(format("cannot read record %d", n[0]));
  write_assignments(t.h(), values);
  print_record(t.h(), t);
  return kExitOk;
}

int cmd_append(const std::vector<std::string> &argv) {
  const Args args(argv, {{"index", 'i', true}});
  if (args.positional().size() < 2) usage_error("give the table and FIELD=VALUE...");
  const TableName name = existing_table(args.positional()[0]);
  OpenTable t;
  open_for_change(t, name, args);
  // Must come before gdAddNew: a value refused after the append would leave a blank record in the
  // table.
  const auto values = assignments(t, args.positional(), 1);
  const int r = gdAddNew(t.h());
  if (r == -2) fail("a lock was refused; nothing was appended");
  if (r < 0) fail("cannot append a record");
  write_assignments(t.h(), values);
  std::printf("appended record %d\n", static_cast<int>(gdRecno(t.h())));
  return kExitOk;
}

int cmd_pack_or_empty(const std::vector<std::string> &argv, bool empty) {
  const Args args(argv, {{"index", 'i', true}});
  args.expect(1, 1);
  const TableName name = existing_table(args.positional()[0]);
  OpenTable t;
  open_for_change(t, name, args);
  // Taken before the change, as the number removed is the difference: 10 before and 7 after print
  // as 3 removed, 7 remain.
  const int32_t before = gdReccount(t.h());
  const int r = empty ? gdEmpty(t.h()) : gdPack(t.h());
  if (r == -2) fail("a lock was refused; the table is unchanged");
  // The records have been removed but the indexes no longer match them. This case stands before
  // the general test, whose message would suggest that nothing had happened.
  if (r == TABULA_INDEXES_STALE)
    fail(name.file + (empty ? " was emptied" : " was packed") +
         ", but its indexes could not be rebuilt: run tabula reindex");
  if (r != 0) fail(std::string("cannot ") + (empty ? "empty " : "pack ") + name.file);
  const int32_t after = gdReccount(t.h());
  std::printf("%s %s: %d records removed, %d remain\n", empty ? "emptied" : "packed",
              name.file.c_str(), static_cast<int>(before - after), static_cast<int>(after));
  return kExitOk;
}

int cmd_pack(const std::vector<std::string> &argv) { return cmd_pack_or_empty(argv, false); }
int cmd_empty(const std::vector<std::string> &argv) { return cmd_pack_or_empty(argv, true); }

// ---- index, reindex ----------------------------------------------------------------------------

// Refuses an index file name that would replace the table or a file that is
// not an index.
void check_index_target(const TableName &t, const std::string &file, bool force) {
  PathParts p = split_path(file);
  if (!has_extension(p.base)) p.base += ".NDX";
  // Judged on the name alone, before any search, so an index cannot take a table's or memo file's
  // name even when no such file exists yet.
  if (ends_with_ci(p.base, ".dbf") || ends_with_ci(p.base, ".dbt"))
    fail("'" + file + "' is a table's file name, not an index file name");
  const std::string existing = find_file(file, ".NDX");
  if (existing.empty()) return;
  // Catches an index name that leads to the table's own file without a ".dbf" ending. --force does
  // not lift this check.
  if (existing == t.file) fail("'" + file + "' is the table's own file");
  if (!force) {
    try {
      // Only the throw matters: a file that reads as an index may be replaced without --force,
      // anything else may not.
      read_ndx_header(existing);
    } catch (const Failure &) {
      fail(existing + " exists and is not an index file (use --force to replace it)");
    }
  }
}

int cmd_index(const std::vector<std::string> &argv) {
  const Args args(argv, {{"force", 'f', false}});
  args.expect(3, 3);
  const TableName name = existing_table(args.positional()[0]);
  const std::string &expression = args.positional()[1];
  const std::string &file = args.positional()[2];
  check_index_target(name, file, args.has("force"));
  // Must be noted before gdIndexOn runs, since afterwards an old file and one made by the failed
  // attempt could not be told apart.
  const bool existed = !find_file(file, ".NDX").empty();
  OpenTable t;
  t.open(name, false);
  const int r = gdIndexOn(t.h(), expression.c_str(), file.c_str());
  if (r == 1) fail("all 15 index slots are in use");
  if (r != 0) {
    // A file this command made for an index that could not be built is
    // removed rather than left behind half written.
    const std::string made = find_file(file, ".NDX");
    // An index file that was there before the command is left in place; only a newly made one is
    // removed.
    if (!existed && !made.empty()) ::unlink(made.c_str());
    fail("cannot create the index " + file + " on " + expression);
  }
  const std::string made = find_file(file, ".NDX");
  std::printf("created %s: key %s, %d records\n", made.empty() ? file.c_str() : made.c_str(),
              expression.c_str(), static_cast<int>(gdReccount(t.h())));
  return kExitOk;
}

// One index file to rebuild and what its header says.
struct Rebuild {
  std::string name;  // as given to the library
  // Read before the rebuild replaces the file, so the old key expression is still known when the
  // index is created again.
  NdxInfo info;
};

std::vector<Rebuild> rebuild_list(const TableName &t, const std::vector<std::string> &files) {
  std::vector<Rebuild> out;
  for (const std::string &f : files) {
    const std::string file = find_file(f, ".NDX");
    if (file.empty()) fail("no index file " + f);
    bool seen = false;
    // Compares the files found, so two spellings of one index, such as "t" and "T.NDX", give a
    // single entry.
    for (const Rebuild &r : out) seen = seen || r.info.file == file;
    if (!seen) out.push_back({f, read_ndx_header(file)});
  }
  (void)t;
  return out;
}

// Rebuilds the indexes of a table that is not an element table: each is
// created again from its own key expression. A unique index cannot be made
// again through the exports (they create indexes that are not unique), so it
// is refused before anything changes.
void refuse_unique(const std::vector<Rebuild> &list) {
  for (const Rebuild &r : list)
    if (r.info.unique)
      fail(r.info.file +
           " is a unique index; the exports rebuild indexes only as not unique, so it is left "
           "alone");
}

void recreate_indexes(const TableName &name, const std::vector<Rebuild> &list) {
  // Returning early avoids opening the table when it has no index to rebuild, as after an import
  // into a table without one.
  if (list.empty()) return;
  OpenTable t;
  t.open(name, false);
  for (const Rebuild &r : list) {
    // Creates the file anew under the name the user gave, from the expression saved in the list.
    // Any non-zero result ends the run; indexes rebuilt before it stay rebuilt.
    const int result = gdIndexOn(t.h(), r.info.expression.c_str(), r.name.c_str());
    if (result != 0) fail("cannot rebuild " + r.info.file);
    std::printf("rebuilt %s (key %s)\n", r.info.file.c_str(), r.info.expression.c_str());
  }
}

int cmd_reindex(const std::vector<std::string> &argv) {
  const Args args(argv, {});
  args.expect(1, 1 + TABULA_SLOT_COUNT);
  const TableName name = existing_table(args.positional()[0]);
  const DbfInfo info = read_dbf_header(name.file);
  std::vector<std::string> files(args.positional().begin() + 1, args.positional().end());
  const std::string own = own_index_file(name);
  if (is_element_table(name, info)) {
    // gdReindex rebuilds every attached index and creates the "SECTION+ID"
    // index of slot 1 afresh.
    const std::vector<Rebuild> others = rebuild_list(name, files);
    OpenTable t;
    t.open(name, true);
    // The table's own index is already in slot 1 through gdOpen, so attaching it again would use a
    // second slot for the same file.
    for (const Rebuild &r : others)
      if (own.empty() || r.info.file != own) t.attach(r.name);
    g_messages = {};
    const int r = gdReindex(t.h());
    // Both signs are checked: the result of the call and the errors the library reported while it
    // ran.
    if (r < 0 || g_messages.errors) fail("cannot rebuild the indexes of " + name.file);
    // The slots array counts from 0 whereas slot numbers count from 1, so s == 0 is slot 1 with
    // the element key.
    for (int s = 0; s < t.h()->slot_count; ++s) {
      const std::string file = find_file(t.h()->slots[s].name, ".NDX");
      std::printf("rebuilt %s%s\n", file.c_str(), s == 0 ? " (key " TABULA_ELEMENT_KEY ")" : "");
    }
    return kExitOk;
  }
  if (files.empty() && !own.empty()) files.push_back(name.name);
  if (files.empty())
    fail("no index to rebuild: " + name.file + " has no own index; name the index files");
  // The headers of all files are read and unique ones refused before the first index is replaced,
  // so a problem with the last name leaves the earlier files untouched.
  const std::vector<Rebuild> list = rebuild_list(name, files);
  refuse_unique(list);
  recreate_indexes(name, list);
  return kExitOk;
}

// ---- import ------------------------------------------------------------------------------------

// The progress bar on standard error, drawn only when it is a terminal.
class Progress {
 public:
  explicit Progress(int64_t total)
      : total_(total), shown_(::isatty(STDERR_FILENO) == 1 && total > 0) {}
  void update(int64_t done, long records) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    // Draws at most ten times a second, since writing to the terminal for every call would slow
    // the import. The first call always draws.
    if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    drawn_ = true;
    const int width = 40;
    // Held at 1.0 because a file that grows during the import can yield a position beyond the size
    // measured at the start; a larger part would make the count of dots negative.
    const double part = std::min(1.0, static_cast<double>(done) / static_cast<double>(total_));
    const int filled = static_cast<int>(part * width);
    // The carriage return brings the cursor back to the start, so each drawing replaces the last.
    // Half way, the bar has 20 '#' and 20 '.'.
    std::fprintf(stderr, "\r[%s%s] %3d%%  %ld records", std::string(filled, '#').c_str(),
                 std::string(width - filled, '.').c_str(), static_cast<int>(part * 100), records);
    std::fflush(stderr);
  }
  void clear() {
    // Wipes the bar's line so that a message does not land behind it. Callers do this before they
    // print or throw; the next update draws the bar again at once.
    if (shown_ && drawn_) std::fprintf(stderr, "\r\033[K");
    drawn_ = false;
  }

 private:
  int64_t total_;
  bool shown_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_;
};

// Appends the lines of the data file to the open table: one record a line,
// values separated by tabs going to the fields in order (extra values are
// ignored, missing ones leave their fields blank; a carriage return before the
// line end is dropped). Returns the number of records appended; throws on the
// first write the library refuses.
long append_lines(OpenTable &t, std::FILE *data, const std::string &data_name, int64_t size,
                  int *warnings) {
  Progress progress(size);
  TableHandle *h = t.h();
  const std::vector<FieldInfo> &fields = t.info().fields;
  std::string line;
  long records = 0;
  long line_number = 0;
  int c = 0;
  while (c != EOF) {
    line.clear();
    while ((c = std::fgetc(data)) != EOF && c != '\n') line += static_cast<char>(c);
    // A file that ends in a line end gives no extra record, while a last line without one is still
    // appended.
    if (c == EOF && line.empty()) break;
    ++line_number;
    // Drops one carriage return, so files with CR LF line ends do not put it into the last field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // An empty line also appends a record: it splits into one empty value, which is skipped, and
    // the record stays blank.
    if (gdAddNew(h) < 0) {
      progress.clear();
      fail(format("%s line %ld: cannot append a record", data_name.c_str(), line_number));
    }
    ++records;
    const std::vector<std::string> values = split(line, '\t');
    for (size_t i = 0; i < values.size() && i < fields.size(); ++i) {
      // Nothing is written for an empty value, because the new record's fields start blank.
      if (values[i].empty()) continue;
      const std::string problem = value_problem(fields[i], values[i]);
      // Counts every problem but prints only the first ten; cmd_import reports the number of the
      // others at the end.
      if (!problem.empty() && (*warnings)++ < 10) {
        progress.clear();
        std::fprintf(stderr, "tabula: %s line %ld: %s \"%s\" %s\n", data_name.c_str(), line_number,
                     fields[i].name.c_str(), values[i].c_str(), problem.c_str());
      }
      // The value is written even after a warning. Only a refusal by the library stops the import.
      if (write_field(h, fields[i], values[i]) < 0) {
        progress.clear();
        fail(format("%s line %ld: cannot write %s", data_name.c_str(), line_number,
                    fields[i].name.c_str()));
      }
    }
    // The mask is true for every 256th record, which keeps ftell and the clock out of most passes.
    if ((records & 255) == 0) progress.update(static_cast<int64_t>(std::ftell(data)), records);
  }
  progress.clear();
  // fgetc returns EOF for a read error as well as for the end of the file, so the loop cannot tell
  // them apart and the stream is asked here.
  if (std::ferror(data)) fail("cannot read " + data_name);
  return records;
}

int cmd_import(const std::vector<std::string> &argv) {
  const Args args(argv, {{"index", 'i', true}});
  args.expect(2, 2);
  const TableName name = existing_table(args.positional()[0]);
  const std::string &data_name = args.positional()[1];
  std::FILE *data = data_name == "-" ? stdin : std::fopen(data_name.c_str(), "rb");
  if (!data) fail("cannot open " + data_name + ": " + std::strerror(errno));
  // Closes the file on every way out, including a thrown Failure, but leaves standard input open.
  struct DataCloser {
    std::FILE *f;
    ~DataCloser() {
      if (f != stdin) std::fclose(f);
    }
  } closer{data};
  // Standard input has no known size; 0 turns the progress bar off.
  const int64_t size = data == stdin ? 0 : file_size(data_name);

  const DbfInfo info = read_dbf_header(name.file);
  const bool element = is_element_table(name, info);
  std::vector<std::string> extra;
  for (const std::string &f : args.values("index")) extra.push_back(f);
  std::vector<Rebuild> rebuild;
  if (element) {
    rebuild = rebuild_list(name, extra);
  } else {
    std::vector<std::string> files = extra;
    if (!own_index_file(name).empty()) files.insert(files.begin(), name.name);
    rebuild = rebuild_list(name, files);
    // Checked before the first record is appended: the indexes of an ordinary table are not open
    // during the import and must be created again, which cannot be done for a unique one.
    refuse_unique(rebuild);
  }

  const auto start = std::chrono::steady_clock::now();
  long records = 0;
  int warnings = 0;
  // Holds the first failure so that the indexes can still be brought up to date; it is thrown
  // again once that is done.
  std::optional<Failure> failed;
  {
    // Lives in a block of its own so that the handle is closed before recreate_indexes opens the
    // table again.
    OpenTable t;
    // An element table keeps its "SECTION+ID" index in slot 1 and the other
    // named indexes after it: gdEndPopulate rebuilds them all. Another table
    // is filled without any index open; its indexes are made again after.
    t.open(name, element);
    if (element) {
      const std::string own = own_index_file(name);
      for (const Rebuild &r : rebuild)
        if (r.info.file != own) t.attach(r.name);
    }
    // Nothing has been appended yet, so this failure can leave at once without the index rebuild
    // below.
    if (gdStartPopulate(t.h()) < 0) fail("cannot open " + name.file + " to populate it");
    try {
      records = append_lines(t, data, data_name, size, &warnings);
    } catch (const Failure &f) {
      failed = f;
    }
    // The indexes are rebuilt whatever happened: the records appended so far
    // stay in the table.
    g_messages = {};
    if (element && (gdEndPopulate(t.h()) < 0 || g_messages.errors) && !failed)
      failed = Failure{"cannot rebuild the indexes of " + name.file};
  }
  // An ordinary table's indexes were not attached during the import and know nothing of the new
  // records, so they are created again even after a failed import.
  if (!element) recreate_indexes(name, rebuild);
  if (failed) {
    failed->text += format(" (%ld records were appended)", records);
    throw *failed;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (warnings > 10)
    std::fprintf(stderr, "tabula: %d more values did not fit their fields\n", warnings - 10);
  std::printf("imported %ld records into %s in %.2f s (%.0f records/s)\n", records,
              name.file.c_str(), seconds, seconds > 0 ? records / seconds : 0.0);
  if (element) {
    // The file is looked up again because the rebuild may have just created an index that did not
    // exist when the command began.
    std::printf("rebuilt %s (key " TABULA_ELEMENT_KEY ")\n", own_index_file(name).c_str());
    for (const Rebuild &r : rebuild)
      if (r.info.file != own_index_file(name))
        std::printf("rebuilt %s (key %s)\n", r.info.file.c_str(), r.info.expression.c_str());
  }
  return kExitOk;
}

// ---- check -------------------------------------------------------------------------------------

struct CheckContext {
  std::string file;
  int problems = 0;
};

void TABULA_CALL on_index_problem(void *context, int32_t block, const char *problem) {
  // The context is the CheckContext that cmd_check passes along with this function; the two must
  // be changed together.
  auto *c = static_cast<CheckContext *>(context);
  ++c->problems;
  // A block number of 0 or less means that the problem belongs to the index as a whole, so no
  // block is printed.
  if (block > 0)
    std::printf("%s: block %d: %s\n", c->file.c_str(), static_cast<int>(block), problem);
  else
    std::printf("%s: %s\n", c->file.c_str(), problem);
}

int cmd_check(const std::vector<std::string> &argv) {
  const Args args(argv, {});
  // Each file takes a slot and stays attached until the end, so no more names are accepted than
  // there are slots.
  args.expect(1, 1 + TABULA_SLOT_COUNT);
  const TableName name = existing_table(args.positional()[0]);
  std::vector<std::string> files(args.positional().begin() + 1, args.positional().end());
  if (files.empty()) {
    if (own_index_file(name).empty()) fail("no index to check: name the index files");
    files.push_back(name.name);
  }
  OpenTable t;
  t.open(name, false);
  int total = 0;
  for (const std::string &f : files) {
    const std::string file = find_file(f, ".NDX");
    if (file.empty()) fail("no index file " + f);
    // Read before the attach; it stops at a file that is no index and supplies the key for the
    // report.
    const NdxInfo n = read_ndx_header(file);
    const int slot = t.attach(f);
    CheckContext context{file};
    const int r = tabula_check_index(t.h(), slot, on_index_problem, &context);
    // A negative result means that the check could not be done and must not be added to the total,
    // where it would cancel real problems.
    if (r < 0) fail("cannot check " + file);
    total += r;
    if (r == 0)
      std::printf("%s: key %s, %d records: no problems\n", file.c_str(), n.expression.c_str(),
                  static_cast<int>(gdReccount(t.h())));
    else
      std::printf("%s: %d problem%s\n", file.c_str(), r, r == 1 ? "" : "s");
  }
  // One problem in any of the files is enough for exit code 1, although all of them are checked
  // and reported first.
  return total == 0 ? kExitOk : kExitFailure;
}

// ---- The command table
// ---------------------------------------------------------------------------

int cmd_help(const std::vector<std::string> &argv);

// The overview prints the commands in this order and find_command searches the same table, so a
// new command needs a row here and nothing in main. TABULA_INDEX_HELP joins the neighbouring
// strings at compile time.
const Command kCommands[] = {
    {"create", "create a table (fields, structure file, element layout)",
     "TABLE NAME:TYPE:WIDTH[:DECIMALS]...\n       tabula create TABLE --from STRUCTURE_FILE\n"
     "       tabula create TABLE --plane|--spatial [--text WIDTH] [--link]",
     "Creates a table. Fields are NAME:TYPE:WIDTH[:DECIMALS] with TYPE one of C\n"
     "(character), N (numeric), F (float), D (date), L (logical) or M (memo); D, L\n"
     "and M need no width. A structure file holds the field count, then name,\n"
     "type, width and decimals of each field, one value a line (or tab-separated).\n"
     "--plane and --spatial create an element table with its \"SECTION+ID\" index.\n\n"
     "  --from FILE     take the fields from a structure file\n"
     "  --plane         the plane element layout (SECTION, ID, DESCR, ... RAD)\n"
     "  --spatial       the spatial element layout (with VZ1, VZ2, RADX, RADY)\n"
     "  --text WIDTH    add the TEXT field of this width (element layouts)\n"
     "  --link          add the EXTLINK field (element layouts)\n"
     "  -f, --force     replace an existing table\n",
     cmd_create},
    {"import", "append the lines of a tab-separated file, rebuilding the indexes",
     "TABLE DATA.tsv [--index FILE]...",
     "Appends the lines of a tab-separated file (\"-\" reads standard input) to the\n"
     "table: one record a line, the values in field order; extra values are\n"
     "ignored, missing ones leave fields blank. The records are appended in\n"
     "populate mode (no index open) and the indexes are rebuilt at the end. A\n"
     "progress bar is drawn on standard error when it is a terminal.\n\n"
     "  -i, --index FILE  also rebuild this index file (repeatable); the table's\n"
     "                    own index (TABLE.NDX) is always rebuilt\n",
     cmd_import},
    {"info", "describe a table or an index file", "TABLE | FILE.NDX",
     "Describes a table (fields, record length and count, last update, the index\n"
     "files beside it) or an index file (key expression, key type and length,\n"
     "unique flag, keys per block, depth, blocks).\n",
     cmd_info},
    {"list", "list records in record or key order",
     "TABLE [--index FILE] [--from KEY] [--limit N] [--fields A,B] [--deleted]\n"
     "       [--where FIELD=VALUE] [--while FIELD=VALUE] [--format table|tsv|csv|json]",
     "Lists records in record order, or in key order with --index.\n\n"
     "  -i, --index FILE  list in the order of this index\n"
     "      --from KEY    start at the first key at or after KEY (with --index),\n"
     "                    else at this record number\n"
     "  -n, --limit N     list at most N records\n"
     "      --fields A,B  list only these fields\n"
     "      --deleted     list deleted records too (marked * in DEL)\n"
     "      --where F=V   list only records whose field F holds V (repeatable)\n"
     "      --while F=V   stop at the first record whose field F does not hold V\n"
     "      --format F    table (aligned, for people; the default), tsv, csv or json\n",
     cmd_list},
    {"seek", "find a key in an index and show its record", "TABLE INDEX KEY",
     "Seeks KEY in the index and shows the record found, or the nearest one after\n"
     "it, and the found flag (1 found, 2 a key that begins with KEY, 0 not found).\n"
     "Exits 0 when found, 1 when not.\n",
     cmd_seek},
    {"index", "create an index on a key expression", "TABLE EXPRESSION FILE [--force]",
     "Creates the index FILE on the key EXPRESSION (a dBASE expression over the\n"
     "table's fields, such as \"UPPER(NAME)\" or \"SECTION+ID\") from all records.\n"
     "An existing index file of that name is replaced.\n\n"
     "  -f, --force     replace FILE even when it is not an index file\n",
     cmd_index},
    {"reindex", "rebuild index files", "TABLE [FILE...]",
     "Rebuilds the table's own index (TABLE.NDX) and the index files named. An\n"
     "element table's \"SECTION+ID\" index is always created afresh.\n",
     cmd_reindex},
    {"pack", "remove deleted records for good", "TABLE [--index FILE]...",
     "Removes the deleted records for good and rebuilds the indexes.\n\n" TABULA_INDEX_HELP,
     cmd_pack},
    {"empty", "remove every record", "TABLE [--index FILE]...",
     "Removes every record and rebuilds the indexes.\n\n" TABULA_INDEX_HELP, cmd_empty},
    {"delete", "mark records as deleted", "TABLE RECNO... [--index FILE]...",
     "Marks records as deleted.\n\n" TABULA_INDEX_HELP, cmd_delete},
    {"recall", "take the deletion mark off records", "TABLE RECNO... [--index FILE]...",
     "Takes the deletion mark off records.\n\n" TABULA_INDEX_HELP, cmd_recall},
    {"set", "write fields of a record", "TABLE RECNO FIELD=VALUE... [--index FILE]...",
     "Writes fields of a record. Numbers are stored right-aligned; dates as\n"
     "CCYYMMDD or YYYY-MM-DD.\n\n" TABULA_INDEX_HELP,
     cmd_set},
    {"append", "append a record", "TABLE FIELD=VALUE... [--index FILE]...",
     "Appends a record with these field values.\n\n" TABULA_INDEX_HELP, cmd_append},
    {"export", "write the records as tsv, csv or json",
     "TABLE [--format tsv|csv|json] [--index FILE] [--fields A,B] [--deleted]",
     "Writes the records for programs: tsv (the import's input: no header line),\n"
     "csv (with a header line) or json (an array of objects). Deleted records are\n"
     "left out unless --deleted is given.\n\n"
     "  -i, --index FILE  in the order of this index\n"
     "      --fields A,B  only these fields\n",
     cmd_export},
    {"check", "verify index files against the table", "TABLE [FILE.NDX...]",
     "Verifies index files against the table: the tree well formed (key counts,\n"
     "order, separators, no block outside the file or reached twice) and every\n"
     "record's key present exactly once, in key and record-number order. Prints\n"
     "each problem; exits 1 when there is one. Without FILE, checks TABLE.NDX.\n",
     cmd_check},
    {"help", "show the commands, or the help of one", "[COMMAND]",
     "Shows the commands, or the help of one.\n", cmd_help},
};

const Command *find_command(const std::string &name) {
  // Names must match exactly, including case, and abbreviations are not accepted; an unknown name
  // gives a null pointer that the caller has to check.
  for (const Command &c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

void print_overview(std::FILE *out) {
  std::fprintf(out,
               "usage: tabula COMMAND [ARGUMENTS]\n\n"
               "Works with dBASE III tables (DBF) and their indexes (NDX) through the\n"
               "TABULA32 library. Table names may be given with or without \".dbf\".\n\n"
               "Commands:\n");
  for (const Command &c : kCommands) {
    // Pads names to eight characters so that the summaries line up; a longer command name would
    // push its own summary to the right.
    std::fprintf(out, "  %-8s %s\n", c.name, c.summary);
  }
  std::fprintf(out,
               "\n'tabula COMMAND --help' describes one command. Exit codes: 0 success,\n"
               "1 failure, 2 usage. The library's errors are shown on standard error; the\n"
               "question \"Access denied. Retry?\" is asked on the terminal (No without one).\n");
}

int cmd_help(const std::vector<std::string> &argv) {
  if (argv.empty()) {
    print_overview(stdout);
    return kExitOk;
  }
  const Command *c = find_command(argv[0]);
  // Thrown from within a running command, so main prints it together with the synopsis of help.
  if (!c) usage_error("no command '" + argv[0] + "'");
  print_help(*c);
  return kExitOk;
}

}  // namespace

int main(int argc, char **argv) {
  // Installed before any other library call, so messages from the set-up below already reach
  // standard error in the tool's own form.
  tabula_set_message_handler(on_library_message, nullptr);
  // TABULA_LOCK_PAUSE_MS shortens the pause between the attempts to take a
  // refused lock (one second), for scripts and tests that must not wait.
  if (const char *pause = std::getenv("TABULA_LOCK_PAUSE_MS"))
    tabula_set_lock_pause(static_cast<int32_t>(std::atoi(pause)));
  // A 4 MiB work arena: imports and index builds of a million records sort in
  // few runs (the library's default of 64,512 bytes runs out of merge runs).
  tabula_set_work_arena(4 << 20);
  if (argc < 2) {
    // A missing command is a usage error, so the overview goes to standard error with exit code 2;
    // the same text asked for with --help goes to standard output with 0.
    print_overview(stderr);
    return kExitUsage;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h") {
    print_overview(stdout);
    return kExitOk;
  }
  if (name == "--version") {
    std::printf("tabula %s\n", TABULA_TOOL_VERSION);
    return kExitOk;
  }
  const Command *command = find_command(name);
  if (!command) {
    std::fprintf(stderr, "tabula: no command '%s'\nTry 'tabula --help'.\n", name.c_str());
    return kExitUsage;
  }
  // argc is at least 2 at this point, so the range is valid and simply empty when nothing follows
  // the command.
  const std::vector<std::string> rest(argv + 2, argv + argc);
  if (wants_help(rest)) {
    print_help(*command);
    return kExitOk;
  }
  try {
    // Commands leave by return or by exception, so their OpenTable objects are destroyed and the
    // tables closed before a message is printed below.
    return command->run(rest);
  } catch (const UsageError &e) {
    std::fprintf(stderr, "tabula %s: %s\nusage: tabula %s %s\nTry 'tabula %s --help'.\n",
                 command->name, e.text.c_str(), command->name, command->synopsis, command->name);
    return kExitUsage;
  } catch (const Failure &e) {
    // Lines such as "deleted record 1" may still be in the buffer. Flushing them first keeps them
    // ahead of the error when both streams go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "tabula: %s\n", e.text.c_str());
    return kExitFailure;
  }
}
