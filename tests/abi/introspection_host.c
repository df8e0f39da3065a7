/*
 * A plain C host of the introspection calls, the last error and the version:
 * includes only the public header, links only libtabula32. Learns a table's
 * fields, the table and its indexes through the calls and compares them with
 * what the host created; refusals of bad arguments; the last error of a failed
 * open and what leaves it alone; the version against the CMake package
 * version (TABULA_PACKAGE_VERSION, passed by the build). Runs in a fresh
 * temporary directory; exits 0 when every check holds.
 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "c_check.h"
#include "tabula32.h"

/* What the handler saw, and the last error as the handler could read it while
 * the report was being shown. */
struct Seen {
  int errors;
  int code_in_handler;
  char context_in_handler[300];
};

static int TABULA_CALL handler(void *context, int kind, const char *caption, const char *text) {
  struct Seen *seen = (struct Seen *)context;
  (void)caption;
  (void)text;
  if (kind == TABULA_MESSAGE_ERROR) {
    ++seen->errors;
    seen->code_in_handler = tabula_last_error();
    const char *line = tabula_last_error_context(0);
    snprintf(seen->context_in_handler, sizeof seen->context_in_handler, "%s", line ? line : "");
  }
  return kind == TABULA_MESSAGE_QUESTION ? TABULA_ANSWER_NO : TABULA_ANSWER_OK;
}

static void version(void) {
  CHECK(strcmp(tabula_version(), TABULA_VERSION) == 0);
  CHECK(strcmp(tabula_version(), TABULA_PACKAGE_VERSION) == 0);
  CHECK(TABULA_VERSION_NUMBER == TABULA_PACKAGE_VERSION_MAJOR * 1000000 +
                                     TABULA_PACKAGE_VERSION_MINOR * 1000 +
                                     TABULA_PACKAGE_VERSION_PATCH);
}

/* Whether the table's date of last update is the local date at `when`. */
static int is_date_of(const TabulaTableInfo *t, time_t when) {
  struct tm day;
  localtime_r(&when, &day);
  return t->year == day.tm_year + 1900 && t->month == day.tm_mon + 1 && t->day == day.tm_mday;
}

static void fields_and_table(void) {
  const time_t before = time(NULL);
  TableHandle *h = gdCreateStd("plots", 8, 20);
  CHECK(h != NULL);
  if (!h) return;
  for (int i = 0; i < 3; ++i) CHECK(gdAddNew(h) == 0);

  static const struct {
    const char *name;
    char type;
    int width, decimals;
  } expected[] = {
      {"ID", 'C', 8, 0}, {"AREA", 'N', 17, 5}, {"PERIMETER", 'N', 17, 5}, {"TEXT", 'C', 20, 0}};
  CHECK(tabula_field_count(h) == 4);
  for (int i = 0; i < 4; ++i) {
    TabulaFieldInfo f;
    memset(&f, 0x55, sizeof f);
    f.size = sizeof f;
    CHECK(tabula_field_info(h, i, &f) == 0);
    CHECK(f.size == (int32_t)sizeof f);
    CHECK(strcmp(f.name, expected[i].name) == 0);
    CHECK(f.type == expected[i].type);
    CHECK(f.width == expected[i].width);
    CHECK(f.decimals == expected[i].decimals);
    CHECK(f.ref == gdFieldRef(h, expected[i].name));
    CHECK(gdFieldWidth(h, f.ref) == expected[i].width);
  }

  /* Positions out of range, a null pointer and a size too small are refused
   * without touching the structure. */
  TabulaFieldInfo f;
  memset(&f, 0x55, sizeof f);
  f.size = sizeof f;
  CHECK(tabula_field_info(h, -1, &f) == -1);
  CHECK(tabula_field_info(h, 4, &f) == -1);
  CHECK(tabula_field_info(h, 65536, &f) == -1);
  CHECK(tabula_field_info(h, 0, NULL) == -1);
  f.size = TABULA_FIELD_INFO_SIZE_1 - 1;
  CHECK(tabula_field_info(h, 0, &f) == -1);
  CHECK(f.size == TABULA_FIELD_INFO_SIZE_1 - 1 && f.name[0] == 0x55);

  /* A host with a later, larger structure: this version's part is filled, its
   * size says how much, the rest stays. */
  struct {
    TabulaFieldInfo info;
    char later[16];
  } larger;
  memset(&larger, 0x55, sizeof larger);
  larger.info.size = sizeof larger;
  CHECK(tabula_field_info(h, 3, &larger.info) == 0);
  CHECK(larger.info.size == (int32_t)sizeof(TabulaFieldInfo));
  CHECK(strcmp(larger.info.name, "TEXT") == 0);
  CHECK(larger.later[0] == 0x55 && larger.later[15] == 0x55);

  TabulaTableInfo t;
  memset(&t, 0, sizeof t);
  t.size = sizeof t;
  CHECK(tabula_table_info(h, &t) == 0);
  CHECK(t.size == (int32_t)sizeof t);
  CHECK(t.field_count == 4);
  CHECK(t.record_count == 3 && t.record_count == gdReccount(h));
  CHECK(t.record_length == 1 + 8 + 17 + 17 + 20);
  CHECK(t.header_length == 32 + 4 * 32 + 1);
  CHECK(strcmp(t.file_name, "PLOTS.DBF") == 0);
  /* Created today: the date of the day before or after the create. */
  CHECK(is_date_of(&t, before) || is_date_of(&t, time(NULL)));
  t.size = 4;
  CHECK(tabula_table_info(h, &t) == -1);
  CHECK(tabula_table_info(h, NULL) == -1);

  gdClose(h);
}

static void indexes(void) {
  TableHandle *h = gdOpenStd("plots", 0, 0);
  CHECK(h != NULL);
  if (!h) return;
  CHECK(gdIndexOn(h, "ID+TEXT", "byname") == 0);
  CHECK(gdIndexOn(h, "AREA", "byarea.ndx") == 0);
  static const struct {
    const char *file, *expression;
    char type;
    int key_length;
  } expected[] = {{"BYNAME.NDX", "ID+TEXT", 'C', 28}, {"BYAREA.NDX", "AREA", 'N', 8}};
  for (int slot = 1; slot <= 2; ++slot) {
    TabulaIndexInfo x;
    memset(&x, 0x55, sizeof x);
    x.size = sizeof x;
    CHECK(tabula_index_info(h, slot, &x) == 0);
    CHECK(x.size == (int32_t)sizeof x);
    CHECK(strcmp(x.file_name, expected[slot - 1].file) == 0);
    CHECK(strcmp(x.key_expression, expected[slot - 1].expression) == 0);
    CHECK(x.key_type == expected[slot - 1].type);
    CHECK(x.key_length == expected[slot - 1].key_length);
    CHECK(x.unique == 0);
  }
  TabulaIndexInfo x;
  x.size = sizeof x;
  CHECK(tabula_index_info(h, 0, &x) == -1);
  CHECK(tabula_index_info(h, 3, &x) == -1);
  CHECK(tabula_index_info(h, 1, NULL) == -1);
  x.size = TABULA_INDEX_INFO_SIZE_1 - 1;
  CHECK(tabula_index_info(h, 1, &x) == -1);
  /* Introspection leaves the controlling index and the current record. */
  CHECK(gdGoRecno(h, 2) == 0);
  x.size = sizeof x;
  CHECK(tabula_index_info(h, 1, &x) == 0);
  CHECK(gdRecno(h) == 2 && h->order == 2);

  /* A handle whose table was replaced under it names no open table: every
   * call refuses it. */
  TableHandle *other = gdCreateStd("plots", 8, 20);
  CHECK(other != NULL);
  TabulaTableInfo t;
  t.size = sizeof t;
  TabulaFieldInfo f;
  f.size = sizeof f;
  CHECK(tabula_field_count(h) == -1);
  CHECK(tabula_field_info(h, 0, &f) == -1);
  CHECK(tabula_table_info(h, &t) == -1);
  CHECK(tabula_index_info(h, 1, &x) == -1);
  CHECK(tabula_field_count(NULL) == -1);
  CHECK(tabula_table_info(NULL, &t) == -1);
  gdClose(h);
  if (other) gdClose(other);
}

static void last_error(struct Seen *seen) {
  tabula_clear_last_error();
  CHECK(tabula_last_error() == 0);
  CHECK(strcmp(tabula_last_error_message(), "") == 0);
  CHECK(tabula_last_error_context(0) == NULL);

  int errors = seen->errors;
  CHECK(gdOpenStd("missing", 0, 0) == NULL);
  CHECK(seen->errors == errors + 1);
  CHECK(tabula_last_error() == 120);
  CHECK(strcmp(tabula_last_error_message(), "Opening File") == 0);
  CHECK(tabula_last_error_context(0) != NULL &&
        strcmp(tabula_last_error_context(0), "MISSING.DBF") == 0);
  CHECK(tabula_last_error_context(-1) == NULL);
  /* The handler could read the record of the report it was showing. */
  CHECK(seen->code_in_handler == 120);
  CHECK(strcmp(seen->context_in_handler, "MISSING.DBF") == 0);

  /* Successes and argument refusals that report nothing leave it. */
  TableHandle *h = gdOpenStd("plots", 0, 0);
  CHECK(h != NULL);
  TabulaFieldInfo f;
  f.size = sizeof f;
  CHECK(tabula_field_info(h, 99, &f) == -1);
  CHECK(tabula_last_error() == 120);
  CHECK(strcmp(tabula_last_error_context(0), "MISSING.DBF") == 0);

  /* The next report replaces it. */
  CHECK(gdIndexOn(h, "NOSUCH", "bad") != 0);
  CHECK(tabula_last_error() != 120 && tabula_last_error() != 0);
  CHECK(strcmp(tabula_last_error_message(), "") != 0);
  tabula_clear_last_error();
  CHECK(tabula_last_error() == 0 && tabula_last_error_context(0) == NULL);
  gdClose(h);
}

int main(void) {
  char dir[] = "/tmp/tabula-introspection-XXXXXX";
  if (enter_scratch_directory(dir) != 0) return 2;
  struct Seen seen;
  memset(&seen, 0, sizeof seen);
  tabula_set_message_handler(handler, &seen);

  version();
  fields_and_table();
  indexes();
  last_error(&seen);

  tabula_set_message_handler(NULL, NULL);
  leave_scratch_directory(dir);
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
