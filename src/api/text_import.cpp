// Text import: gdCreateFrom creates a table from a structure file, and
// gdAppendFile appends the lines of a tab-separated data file to a table, one
// record per line and one value per field. Both read their files a character
// at a time through read_value, and report a file they cannot open (or a table
// they cannot create) in a plain message box captioned "Error".
//
// Structure file: the field count, then four values per field (name, type,
// width, decimals), each value ended by a line feed or a tab; for example the
// lines "2" "NAME" "C" "30" "0" "QTY" "N" "8" "2".
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/api.h"
#include "api/import.h"
#include "index/index.h"
#include "platform/platform.h"
#include "runtime/runtime.h"
#include "table/dbf_format.h"
#include "table/table.h"

namespace tabula {

namespace {

// Values of a structure file are read into 256 bytes, those of a data file
// into 300: longer values are cut as read_value describes.
constexpr int kStructureValueSize = 256;
constexpr int kDataValueSize = 300;

// The import's own messages: a plain OK box captioned "Error". Returns the
// box's answer.
int import_message(const char *text) {
  return platform_message(MessageKind::kNotice, "Error", text);
}

// Opens a text file for reading, found as the engine finds its own files (so
// "ELEMENTS.TXT" finds "elements.txt"). Returns nullptr when it cannot be
// opened.
std::FILE *open_text_file(const char *name) {
  if (name == nullptr) return nullptr;
  char found[kNameBufferSize + 64];
  const char *path = platform_find_existing(name, found, sizeof found) ? found : name;
  // Binary mode: every byte reaches the reader as it is in the file, and the
  // line ends are handled by read_text_char.
  return std::fopen(path, "rb");
}

// One character of a text file, as text-mode reading delivers it: a carriage
// return directly followed by a line feed is read as the line feed alone, so
// that files with "\r\n" line ends do not leave a "\r" at the end of the last
// value of every line. (The platform these files come from drops it in its
// text-mode reads; here the files are read in binary mode, and this mends the
// difference.) Any other carriage return, one before a tab or at the end of
// the file included, is an ordinary character. Returns 0 to 255, or EOF.
int read_text_char(std::FILE *file) {
  int c = std::getc(file);
  if (c != '\r') return c;
  int next = std::getc(file);
  if (next == '\n') return '\n';
  if (next != EOF) std::ungetc(next, file);
  return '\r';
}

// A decimal integer at the start of `text` (leading blanks and a sign allowed,
// nothing read gives 0), held to the range of int.
int decimal_value(const char *text) {
  long v = std::strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Reads the rows of a structure file after its count: name (first 10
// characters), type (first character), width and decimals (16-bit). A file
// that ends early leaves the remaining values empty: empty names, type zero
// (which table_create turns into "C") and width 0 (which becomes 1).
void read_structure_rows(std::FILE *file, FieldDesc *rows, int count) {
  char value[kStructureValueSize];
  for (int i = 0; i < count; ++i) {
    FieldDesc &row = rows[i];
    read_value(value, sizeof value, file);
    copy_text(row.field_name, value, 10);
    read_value(value, sizeof value, file);
    row.field_type = value[0];
    read_value(value, sizeof value, file);
    row.width = static_cast<int16_t>(decimal_value(value));
    read_value(value, sizeof value, file);
    row.decimals = static_cast<int16_t>(decimal_value(value));
  }
}

// Appends one record per line of `file` to the selected table and stores the
// values of the line into its fields in order; extra values are ignored,
// missing ones leave their fields blank. Returns at the end of the file with
// the file still open. A field write that fails (a refused lock, a write error)
// does not stop the import. When appending the record of a line fails, the
// values of that line are read and dropped: storing them would overwrite the
// record that is current instead.
void append_lines(std::FILE *file) {
  char value[kDataValueSize];
  const int fields = field_count();
  for (;;) {
    int i = 0;
    bool appended = false;
    int ended;
    do {
      ended = read_value(value, sizeof value, file);
      if (ended == EOF) return;
      if (i == 0) appended = record_add_blank() >= 0;
      ++i;
      if (appended && i <= fields) (void)field_set_text(field_ref_by_position(i), value);
    } while (ended != '\n');
  }
}

// Opens the index that gdOpen opens for the table `table_name` (selected):
// the file of the table name with ".NDX" added, when it exists. Returns 0 (the
// index open, or no such file), or -1 when it exists but cannot be opened
// (reported by the index layer).
int open_own_index(const char *table_name) {
  char index_file[kNameBufferSize];
  std::snprintf(index_file, sizeof index_file, "%s.NDX", table_name);
  if (!file_readable(index_file)) return 0;
  return index_open(index_file) < 0 ? -1 : 0;
}

}  // namespace

int read_value(char *buffer, int size, std::FILE *file) {
  int stored = 0;
  int c = read_text_char(file);
  if (c != '\n') {
    for (;;) {
      if (c == '\t' || c == EOF) break;
      if (stored >= size - 1) break;  // full: c is dropped and returned
      buffer[stored++] = static_cast<char>(c);
      c = read_text_char(file);
      if (c == '\n') break;
    }
  }
  buffer[stored] = '\0';
  if (c == EOF && stored > 0) return '\n';
  return c;
}

}  // namespace tabula

using namespace tabula;

extern "C" {

// Creates the table `table_name` (replacing any table of that name) with the
// fields described in `structure_file`, and closes it. Failures are shown:
// "Error opening structure file" when the file cannot be read, "Error creating
// DBF file" when the table cannot be created (after the engine's own message,
// if any). A negative count is refused with "Error creating DBF file" and no
// table; a count above the most fields a table can hold is refused as the
// engine refuses it (error 100, "Too Many Fields") without reading its rows.
// Sets the remembered area to -1.
TABULA_API void TABULA_CALL gdCreateFrom(const char *table_name, const char *structure_file) {
  remembered_area = -1;
  std::FILE *file = open_text_file(structure_file);
  if (file == nullptr) {
    import_message("Error opening structure file");
    return;
  }
  char value[kStructureValueSize];
  read_value(value, sizeof value, file);
  const int count = decimal_value(value);
  if (count < 0 || table_name == nullptr) {
    std::fclose(file);
    import_message("Error creating DBF file");
    return;
  }
  if (count > dbf::kMaxFields) {
    std::fclose(file);
    report_error(ErrorCode::kCreatingFile, {"Too Many Fields", table_name});
    import_message("Error creating DBF file");
    return;
  }
  auto *rows = static_cast<FieldDesc *>(
      mem_alloc(sizeof(FieldDesc) * static_cast<size_t>(count > 0 ? count : 1)));
  read_structure_rows(file, rows, count);
  std::fclose(file);
  if (table_create(table_name, count, rows, 0) < 0)
    import_message("Error creating DBF file");
  else
    (void)table_close();
  mem_free(rows);
}

// Appends the lines of `data_file` to the table `table_name`, opened shared
// for this call and closed again; imposes the open settings (reads take no
// lock, refused locks wait and ask). The table's own index, the file gdOpen
// opens beside it (table name + ".NDX", the "SECTION+ID" index of an element
// table), is open while the lines are appended, so that it holds every new
// record as appends through gdOpen would leave it. Returns the result of the
// close (0 or -1); when the table cannot be opened, shows "Error opening DBF
// file" after the engine's message and returns the box's answer. A data file
// that cannot be opened is reported (error 120 with its name) and returns -1,
// as does an index beside the table that cannot be opened (the engine has
// shown why); nothing is appended then. Sets the remembered area to -1.
TABULA_API int TABULA_CALL gdAppendFile(const char *table_name, const char *data_file) {
  set_read_lock_mode(2);
  set_lock_retry(1);
  remembered_area = -1;
  if (table_name == nullptr || table_open(table_name) < 0)
    return import_message("Error opening DBF file");
  std::FILE *file = open_text_file(data_file);
  if (file == nullptr) {
    report_error(ErrorCode::kOpeningFile, {data_file != nullptr ? data_file : ""});
    (void)table_close();
    return -1;
  }
  if (open_own_index(table_name) < 0) {
    std::fclose(file);
    (void)table_close();
    return -1;
  }
  append_lines(file);
  std::fclose(file);
  (void)table_unlock(kLockWholeTable);
  return table_close();
}

}  // extern "C"
