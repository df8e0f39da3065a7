/*
 * A plain C host of the expression extensions: includes only the public
 * header, links only libtabula32. Checks expressions against a table (types,
 * lengths, reasons with their positions), filters a table with a compiled
 * expression and compares with a count made here, reads dates and logicals,
 * cuts text to a small buffer, evaluates at end of file, and sees a compiled
 * expression refuse to read a closed table. Runs in a fresh temporary
 * directory; exits 0 when every check holds.
 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "c_check.h"
#include "tabula32.h"

/* The error reports the library made. */
struct Seen {
  int errors;
  char last_text[512];
};

static int TABULA_CALL handler(void *context, int kind, const char *caption, const char *text) {
  struct Seen *seen = (struct Seen *)context;
  (void)caption;
  if (kind == TABULA_MESSAGE_ERROR) {
    ++seen->errors;
    snprintf(seen->last_text, sizeof seen->last_text, "%s", text ? text : "");
  }
  return kind == TABULA_MESSAGE_QUESTION ? TABULA_ANSWER_NO : TABULA_ANSWER_OK;
}

static const char *const kLayers[] = {"WALLS", "DOORS", "ROOF"};

/* PLOTS (ID C 8, AREA N 17.5, PERIMETER N 17.5, TEXT C 20): record i has
 * ID "P<i>", AREA (i * 13) % 97 and TEXT one of kLayers. */
static TableHandle *make_plots(int count) {
  TableHandle *h = gdCreateStd("plots", 8, 20);
  CHECK(h != NULL);
  if (!h) return NULL;
  const int32_t id = gdFieldRef(h, "ID");
  const int32_t area = gdFieldRef(h, "AREA");
  const int32_t text = gdFieldRef(h, "TEXT");
  for (int i = 1; i <= count; ++i) {
    char name[16];
    snprintf(name, sizeof name, "P%d", i);
    CHECK(gdAddNew(h) == 0);
    CHECK(gdSetFieldValueStr(h, id, name) == 0);
    CHECK(gdSetFieldValueDouble(h, area, (i * 13) % 97) == 0);
    CHECK(gdSetFieldValueStr(h, text, kLayers[i % 3]) == 0);
  }
  return h;
}

static void check_expressions(TableHandle *h, struct Seen *seen) {
  char type = '?';
  int32_t length = -9;
  char why[128];
  int32_t position = -9;
  CHECK(tabula_expression_check(h, "UPPER(ID) + TEXT", &type, &length, why, sizeof why,
                                &position) == 0);
  CHECK(type == 'C' && length == 28 && position == -1);
  CHECK(tabula_expression_check(h, "AREA > 50", &type, &length, NULL, 0, NULL) == 0);
  CHECK(type == 'L' && length == 1);

  /* Each refusal with its reason and where it was found. */
  CHECK(tabula_expression_check(h, "AREA > 50 .AND. LAYER = 'WALLS'", &type, &length, why,
                                sizeof why, &position) == 580);
  CHECK(strstr(why, "LAYER") != NULL && position == 16);
  CHECK(tabula_expression_check(h, "ID + AREA", NULL, NULL, why, sizeof why, &position) == 550);
  CHECK(strstr(why, "wrong type") != NULL && position == 3);
  CHECK(tabula_expression_check(h, "TEXT = 'WALLS", NULL, NULL, why, sizeof why, &position) == 590);
  CHECK(position == 7);
  CHECK(tabula_expression_check(h, "AREA >", NULL, NULL, why, sizeof why, &position) == 530);
  CHECK(position == 6);
  CHECK(seen->errors == 0);

  /* Compiling a refused expression reports it. */
  CHECK(tabula_expression_compile(h, "ID + AREA") == NULL);
  CHECK(seen->errors == 1 && strstr(seen->last_text, "Error #:  550") != NULL);
  seen->errors = 0;
}

static void filter_counts(TableHandle *h, int count) {
  int expected = 0;
  for (int i = 1; i <= count; ++i)
    if ((i * 13) % 97 > 50 && strcmp(kLayers[i % 3], "WALLS") == 0) ++expected;
  TabulaExpression *filter = tabula_expression_compile(h, "AREA > 50 .AND. TEXT = 'WALLS'");
  CHECK(filter != NULL);
  if (!filter) return;
  int matched = 0;
  for (int r = gdGoTop(h); r == 0 && !gdEof(h); r = gdSkip(h, 1)) {
    double truth = -1;
    CHECK(tabula_expression_evaluate(filter, NULL, 0, NULL, &truth) == 'L');
    if (truth == 1) ++matched;
  }
  CHECK(expected > 0 && matched == expected);

  /* At end of file the fields are blank and RECNO() is the count + 1. */
  CHECK(gdEof(h));
  char text[32];
  int32_t length = -1;
  double number = -1;
  CHECK(tabula_expression_evaluate(filter, text, sizeof text, &length, &number) == 'L');
  CHECK(number == 0 && strcmp(text, "F") == 0);
  TabulaExpression *recno = tabula_expression_compile(h, "RECNO()");
  CHECK(recno != NULL);
  CHECK(tabula_expression_evaluate(recno, text, sizeof text, &length, &number) == 'N');
  CHECK(number == count + 1 && length == 0 && text[0] == '\0');
  tabula_expression_free(recno);
  tabula_expression_free(filter);
}

static void dates_and_text(TableHandle *h) {
  CHECK(gdGoRecno(h, 2) == 0);
  TabulaExpression *date = tabula_expression_compile(h, "STOD('20000228') + AREA");
  CHECK(date != NULL);
  char text[32];
  int32_t length = -1;
  double number = -1;
  /* Record 2: AREA 26, so 25 March 2000. */
  CHECK(tabula_expression_evaluate(date, text, sizeof text, &length, &number) == 'D');
  CHECK(strcmp(text, "20000325") == 0 && length == 8);
  double feb28 = 0;
  TabulaExpression *start = tabula_expression_compile(h, "STOD('20000228')");
  CHECK(tabula_expression_evaluate(start, NULL, 0, NULL, &feb28) == 'D');
  CHECK(number - feb28 == 26);
  tabula_expression_free(start);
  tabula_expression_free(date);

  /* A text longer than the buffer is cut; the length tells. */
  TabulaExpression *name = tabula_expression_compile(h, "TRIM(ID) + '/' + TRIM(TEXT)");
  CHECK(name != NULL);
  char small[4];
  CHECK(tabula_expression_evaluate(name, small, sizeof small, &length, NULL) == 'C');
  CHECK(strcmp(small, "P2/") == 0 && length == 7);
  CHECK(tabula_expression_evaluate(name, text, sizeof text, &length, NULL) == 'C');
  CHECK(strcmp(text, "P2/ROOF") == 0 && length == 7);
  tabula_expression_free(name);
}

static void closed_table(struct Seen *seen) {
  TableHandle *h = gdOpenStd("plots", 0, 0);
  CHECK(h != NULL);
  if (!h) return;
  TabulaExpression *e = tabula_expression_compile(h, "ID");
  CHECK(e != NULL);
  CHECK(gdGoTop(h) == 0);
  char text[16];
  CHECK(tabula_expression_evaluate(e, text, sizeof text, NULL, NULL) == 'C');
  CHECK(strcmp(text, "P1      ") == 0);
  gdClose(h);
  seen->errors = 0;
  CHECK(tabula_expression_evaluate(e, text, sizeof text, NULL, NULL) == -1);
  CHECK(seen->errors == 1 && strstr(seen->last_text, "Error #:  500") != NULL);
  tabula_expression_free(e);
}

int main(void) {
  char dir[] = "/tmp/tabula_expr_XXXXXX";
  if (enter_scratch_directory(dir) != 0) return 2;
  struct Seen seen;
  memset(&seen, 0, sizeof seen);
  tabula_set_message_handler(handler, &seen);

  enum { kCount = 30 };
  TableHandle *h = make_plots(kCount);
  if (h) {
    check_expressions(h, &seen);
    filter_counts(h, kCount);
    dates_and_text(h);
    gdClose(h);
  }
  closed_table(&seen);
  CHECK(seen.errors == 1);

  tabula_set_message_handler(NULL, NULL);
  leave_scratch_directory(dir);
  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
