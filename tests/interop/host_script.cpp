// host_script: a small host program that drives the library through its
// exported calls from a script read on standard input, one command a line, and
// prints one JSON line per command with the call's result. The interoperability
// tests (tests/interop/*.py) write tables with it, read tables written by other
// programs, and compare what each side sees field by field.
//
// Arguments in a script are separated by blanks; within an argument "%XX" is
// the byte of hexadecimal value XX (so "%20" is a blank and "%E9" a Latin-1
// letter), and a lone "%" stands for the empty text.
//
// Commands (a handle is always the one opened last; results are the calls'):
//   create-std NAME IDW TEXTW        gdCreateStd
//   create-table NAME F:T:W:D ...    creates a table of any fields (engine
//                                    table_create), then opens it with gdOpenStd
//   create-element NAME TEXTW LINK   gdCreate     create-element3d  gdCreate3D
//   create-from NAME STRUCTURE       gdCreateFrom append-file NAME DATA  gdAppendFile
//   open NAME                        gdOpen       openstd NAME  gdOpenStd
//   close                            gdClose
//   add | blank | clone | delete | recall | pack | zap
//   set FIELD TEXT | setd FIELD DOUBLE | setl FIELD LONG | setc FIELD CHAR
//   go N | top | bottom | skip N | recno | count
//   setindex FILE | indexon EXPR FILE | order N | reindex
//   seek TEXT | seekd DOUBLE
//   populate-start | populate-end | scan-start | scan-end
//   dump                             every record by number: deletion flag,
//                                    each field's trimmed text, numbers as read
//   walk                             top, then skip 1 to the end: the record
//                                    numbers in the current order
//   bookmark N                       gdSetBookmark
//   check                            the engine's check of every index of the
//                                    table against its records
//   answer yes|no                    how the lock question is answered
//   memo-write FIELD TEXT            tabula_memo_write of the whole text
//   memo-read FIELD                  tabula_memo_read: {"r": length, "text": ...}
// Every message of the library is printed as {"message": kind, "text": ...}.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "index/index.h"
#include "table/table.h"
#include "tabula32.h"

namespace {

using namespace tabula;

TableHandle *g_handle = nullptr;
int g_answer = TABULA_ANSWER_NO;

std::string json_text(const std::string &s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);  // bytes as Latin-1 code points
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string json_text(const char *s) { return s ? json_text(std::string(s)) : "null"; }

int TABULA_CALL print_message(void *, int kind, const char *, const char *text) {
  std::cout << "{\"message\": " << kind << ", \"text\": " << json_text(text) << "}\n";
  return kind == TABULA_MESSAGE_QUESTION ? g_answer : TABULA_ANSWER_OK;
}

std::string decode(const std::string &arg) {
  if (arg == "%") return "";
  std::string out;
  for (size_t i = 0; i < arg.size(); ++i) {
    if (arg[i] == '%' && i + 2 < arg.size()) {
      out += static_cast<char>(std::strtol(arg.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += arg[i];
    }
  }
  return out;
}

std::vector<std::string> split(const std::string &line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ') ++j;
    if (j > i) words.push_back(decode(line.substr(i, j - i)));
    i = j;
  }
  return words;
}

void result_line(const std::string &command, long long result, const std::string &extra = "") {
  std::cout << "{\"cmd\": " << json_text(command) << ", \"r\": " << result << extra << "}\n";
}

// Creates a table from "NAME:TYPE:WIDTH:DECIMALS" rows with the engine's own
// create (the exports create only the fixed layouts), closes it, and opens it
// through gdOpenStd so that everything after goes through the exports.
long long create_table(const std::vector<std::string> &w) {
  std::vector<FieldDesc> rows;
  for (size_t i = 2; i < w.size(); ++i) {
    FieldDesc row{};
    std::string column = w[i];
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t k = 0; k <= column.size(); ++k) {
      if (k == column.size() || column[k] == ':') {
        parts.push_back(column.substr(start, k - start));
        start = k + 1;
      }
    }
    if (parts.size() != 4) return -100;
    copy_text(row.field_name, parts[0].c_str(), 10);
    row.field_type = parts[1].empty() ? 'C' : parts[1][0];
    row.width = static_cast<int16_t>(std::atoi(parts[2].c_str()));
    row.decimals = static_cast<int16_t>(std::atoi(parts[3].c_str()));
    rows.push_back(row);
  }
  int ref = table_create(w[1].c_str(), static_cast<int>(rows.size()), rows.data(), 0);
  if (ref < 0) return ref;
  table_close();
  g_handle = gdOpenStd(w[1].c_str(), 0, 0);
  return g_handle ? 0 : -1;
}

int32_t field(const std::string &name) { return gdFieldRef(g_handle, name.c_str()); }

// Every record by number, read through the exports.
void dump() {
  std::string out = "{\"cmd\": \"dump\", \"fields\": [";
  table_select(g_handle->area);
  const int n = field_count();
  std::vector<int32_t> refs;
  for (int i = 1; i <= n; ++i) {
    const FieldDesc *d = field_desc(field_ref_by_position(i));
    if (i > 1) out += ", ";
    out += "[" + json_text(d->field_name) + ", " + json_text(std::string(1, d->field_type)) + ", " +
           std::to_string(d->width) + ", " + std::to_string(d->decimals) + "]";
    refs.push_back(gdFieldRef(g_handle, d->field_name));
  }
  const int count = gdReccount(g_handle);
  out += "], \"count\": " + std::to_string(count) + ", \"records\": [";
  for (int r = 1; r <= count; ++r) {
    const int go = gdSetBookmark(g_handle, r);
    if (r > 1) out += ", ";
    out += "{\"go\": " + std::to_string(go) +
           ", \"deleted\": " + std::to_string(gdDeleted(g_handle)) + ", \"text\": [";
    std::string numbers;
    for (size_t i = 0; i < refs.size(); ++i) {
      if (i > 0) out += ", ";
      out += json_text(gdFieldValueStrTrimmed(g_handle, refs[i]));
      char number[40];
      std::snprintf(number, sizeof number, "%.17g", gdFieldValueDouble(g_handle, refs[i]));
      numbers += (i > 0 ? ", " : "") + json_text(number);
    }
    out += "], \"double\": [" + numbers + "]}";
  }
  std::cout << out << "]}\n";
}

// The engine's check of every index of the handle's table, with its records:
// the number of problems, and the first few of them.
void check() {
  table_select(g_handle->area);
  std::string out = "{\"cmd\": \"check\", \"indexes\": [";
  bool first = true;
  for (int i = selected_area_record()->first_index; i >= 0; i = index_next_in_area(i)) {
    std::vector<std::string> problems;
    const int r = index_check(
        i, kCheckRecords,
        [](void *context, int32_t block, const char *problem) {
          auto *list = static_cast<std::vector<std::string> *>(context);
          if (list->size() < 10) list->push_back(std::to_string(block) + ": " + problem);
        },
        &problems);
    out += std::string(first ? "" : ", ") + "{\"name\": " + json_text(index_name(i)) +
           ", \"r\": " + std::to_string(r) + ", \"problems\": [";
    for (size_t k = 0; k < problems.size(); ++k) out += (k ? ", " : "") + json_text(problems[k]);
    out += "]}";
    first = false;
  }
  std::cout << out << "]}\n";
}

// The current record's memo text: its length and the whole text.
void memo_read(const std::string &name) {
  const int32_t f = field(name);
  const int32_t n = tabula_memo_read(g_handle, f, nullptr, 0);
  std::string text;
  if (n > 0) {
    text.resize(static_cast<size_t>(n) + 1);
    tabula_memo_read(g_handle, f, text.data(), n + 1);
    text.resize(static_cast<size_t>(n));
  }
  std::cout << "{\"cmd\": \"memo-read\", \"r\": " << n << ", \"text\": " << json_text(text)
            << "}\n";
}

void walk() {
  std::string out = "{\"cmd\": \"walk\", \"top\": ";
  int r = gdGoTop(g_handle);
  out += std::to_string(r) + ", \"recnos\": [";
  bool first = true;
  long long steps = 0;
  const long long limit = 4LL * (gdReccount(g_handle) + 1);
  while (r == 0 && !gdEof(g_handle) && steps++ < limit) {
    out += (first ? "" : ", ") + std::to_string(gdRecno(g_handle));
    first = false;
    r = gdSkip(g_handle, 1);
  }
  out += "], \"end\": " + std::to_string(r) + "}";
  std::cout << out << "\n";
}

long long run(const std::vector<std::string> &w) {
  const std::string &c = w[0];
  auto arg = [&](size_t i) -> const char * { return i < w.size() ? w[i].c_str() : ""; };
  auto num = [&](size_t i) { return std::atoll(arg(i)); };
  if (c == "answer") {
    g_answer = w.size() > 1 && w[1] == "yes" ? TABULA_ANSWER_YES : TABULA_ANSWER_NO;
    return 0;
  }
  if (c == "create-std") {
    g_handle = gdCreateStd(arg(1), static_cast<int>(num(2)), static_cast<int>(num(3)));
    return g_handle ? 0 : -1;
  }
  if (c == "create-table") return create_table(w);
  if (c == "create-element")
    return gdCreate(arg(1), 0, static_cast<int>(num(2)), static_cast<int>(num(3)));
  if (c == "create-element3d")
    return gdCreate3D(arg(1), 0, static_cast<int>(num(2)), static_cast<int>(num(3)));
  if (c == "create-from") {
    gdCreateFrom(arg(1), arg(2));
    return 0;
  }
  if (c == "append-file") return gdAppendFile(arg(1), arg(2));
  if (c == "open") {
    g_handle = gdOpen(arg(1), 0, 0);
    return g_handle ? 0 : -1;
  }
  if (c == "openstd") {
    g_handle = gdOpenStd(arg(1), 0, 0);
    return g_handle ? 0 : -1;
  }
  if (g_handle == nullptr) return -100;  // every other command needs a handle
  if (c == "close") {
    gdClose(g_handle);
    g_handle = nullptr;
    return 0;
  }
  if (c == "add") return gdAddNew(g_handle);
  if (c == "blank") {
    gdBlank(g_handle);
    return 0;
  }
  if (c == "clone") return gdClone(g_handle);
  if (c == "delete") return gdDelete(g_handle);
  if (c == "recall") return gdRecall(g_handle);
  if (c == "pack") return gdPack(g_handle);
  if (c == "zap") return gdEmpty(g_handle);
  if (c == "set") return gdSetFieldValueStr(g_handle, field(arg(1)), arg(2));
  if (c == "setd") return gdSetFieldValueDouble(g_handle, field(arg(1)), std::atof(arg(2)));
  if (c == "setl")
    return gdSetFieldValueLong(g_handle, field(arg(1)), static_cast<int32_t>(num(2)));
  if (c == "setc") return gdSetFieldValueChar(g_handle, field(arg(1)), arg(2)[0]);
  if (c == "bookmark") return gdSetBookmark(g_handle, static_cast<int32_t>(num(1)));
  if (c == "go") return gdGoRecno(g_handle, static_cast<int32_t>(num(1)));
  if (c == "top") return gdGoTop(g_handle);
  if (c == "bottom") return gdGoBottom(g_handle);
  if (c == "skip") return gdSkip(g_handle, static_cast<int32_t>(num(1)));
  if (c == "recno") return gdRecno(g_handle);
  if (c == "count") return gdReccount(g_handle);
  if (c == "setindex") return gdSetIndex(g_handle, arg(1));
  if (c == "indexon") return gdIndexOn(g_handle, arg(1), arg(2));
  if (c == "order") return gdSetOrder(g_handle, static_cast<int>(num(1)));
  if (c == "reindex") return gdReindex(g_handle);
  if (c == "seek") return gdSeekStr(g_handle, arg(1));
  if (c == "seekd") return gdSeekDouble(g_handle, std::atof(arg(1)));
  if (c == "populate-start") return gdStartPopulate(g_handle);
  if (c == "populate-end") return gdEndPopulate(g_handle);
  if (c == "scan-start") return gdStartScan(g_handle);
  if (c == "scan-end") return gdEndScan(g_handle);
  if (c == "memo-write") {
    const std::string text = w.size() > 2 ? w[2] : "";
    return tabula_memo_write(g_handle, field(arg(1)), text.data(),
                             static_cast<int32_t>(text.size()));
  }
  return -100;
}

}  // namespace

int main() {
  tabula_set_message_handler(print_message, nullptr);
  std::ios::sync_with_stdio(false);
  std::string line;
  int unknown = 0;
  while (std::getline(std::cin, line)) {
    std::vector<std::string> w = split(line);
    if (w.empty() || w[0][0] == '#') continue;
    if (w[0] == "dump" && g_handle != nullptr) {
      dump();
      continue;
    }
    if (w[0] == "walk" && g_handle != nullptr) {
      walk();
      continue;
    }
    if (w[0] == "check" && g_handle != nullptr) {
      check();
      continue;
    }
    if (w[0] == "memo-read" && g_handle != nullptr) {
      memo_read(w.size() > 1 ? w[1] : "");
      continue;
    }
    const long long r = run(w);
    if (r == -100) ++unknown;
    std::string extra;
    if (g_handle != nullptr && (w[0] == "seek" || w[0] == "seekd" || w[0] == "go" ||
                                w[0] == "top" || w[0] == "skip" || w[0] == "bottom"))
      extra = ", \"recno\": " + std::to_string(gdRecno(g_handle)) +
              ", \"eof\": " + std::to_string(gdEof(g_handle) ? 1 : 0);
    result_line(w[0], r, extra);
  }
  if (g_handle != nullptr) gdClose(g_handle);
  std::cout.flush();
  return unknown == 0 ? 0 : 2;
}
