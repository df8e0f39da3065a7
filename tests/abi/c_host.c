/*
 * A plain C host of the shared library: includes only the public header, links
 * only libtabula32, and uses the library as a host does: create a table, append
 * records, write and read fields, close and reopen it, import text files, and
 * receive the library's messages through its own handler. Runs in a fresh
 * temporary directory; exits 0 when every check holds.
 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "c_check.h"
#include "tabula32.h"

/* What the handler saw. */
struct Seen {
  int count;
  int last_kind;
  char last_caption[64];
  char last_text[512];
};

static int TABULA_CALL handler(void *context, int kind, const char *caption, const char *text) {
  struct Seen *seen = (struct Seen *)context;
  ++seen->count;
  seen->last_kind = kind;
  snprintf(seen->last_caption, sizeof seen->last_caption, "%s", caption ? caption : "");
  snprintf(seen->last_text, sizeof seen->last_text, "%s", text ? text : "");
  /* Questions are answered No; every other box with OK. */
  return kind == TABULA_MESSAGE_QUESTION ? TABULA_ANSWER_NO : TABULA_ANSWER_OK;
}

static int write_text(const char *path, const char *text) {
  FILE *f = fopen(path, "wb");
  if (!f) return -1;
  fputs(text, f);
  return fclose(f);
}

static void table_with_records(void) {
  TableHandle *h = gdCreateStd("plots", 8, 20);
  CHECK(h != NULL);
  if (!h) return;
  int32_t id = gdFieldRef(h, "ID");
  int32_t area = gdFieldRef(h, "AREA");
  int32_t text = gdFieldRef(h, "text");
  CHECK(id >= 0 && area >= 0 && text >= 0);
  CHECK(gdFieldWidth(h, id) == 8);
  CHECK(gdFieldType(h, area) == 'N');
  for (int i = 1; i <= 5; ++i) {
    char name[16];
    snprintf(name, sizeof name, "P%d", i);
    CHECK(gdAddNew(h) == 0);
    CHECK(gdSetFieldValueStr(h, id, name) == 0);
    CHECK(gdSetFieldValueDouble(h, area, 2.5 * i) == 0);
    CHECK(gdSetFieldValueChar(h, text, 'a' + i) == 0);
  }
  CHECK(gdReccount(h) == 5);
  CHECK(gdRecno(h) == 5);
  CHECK(gdGetBookmark(h) == 5);
  gdClose(h);

  h = gdOpenStd("plots", 0, 0);
  CHECK(h != NULL);
  if (!h) return;
  id = gdFieldRef(h, "ID");
  area = gdFieldRef(h, "AREA");
  text = gdFieldRef(h, "TEXT");
  CHECK(gdReccount(h) == 5);
  CHECK(gdSetBookmark(h, 3) == 0);
  CHECK(strcmp(gdFieldValueStrTrimmed(h, id), "P3") == 0);
  CHECK(strcmp(gdFieldValueStr(h, id), "P3      ") == 0);
  CHECK(gdFieldValueDouble(h, area) == 7.5);
  CHECK(gdFieldValueChar(h, text) == 'd');
  CHECK(gdSetFieldValueLong(h, area, 42) == 0);
  CHECK(gdFieldValueLong(h, area) == 42);
  gdClose(h);
}

static void messages_reach_the_handler(struct Seen *seen) {
  int before = seen->count;
  TableHandle *h = gdOpenStd("missing", 0, 0);
  CHECK(h == NULL);
  CHECK(seen->count == before + 1);
  CHECK(seen->last_kind == TABULA_MESSAGE_ERROR);
  CHECK(strstr(seen->last_text, "MISSING.DBF") != NULL);
}

static void text_import(struct Seen *seen) {
  CHECK(write_text("items.str", "2\nNAME\nC\n10\n0\nQTY\nN\n6\n2\n") == 0);
  CHECK(write_text("items.txt", "bolt\t  1.50\r\nnut\t  0.25\r\n") == 0);
  gdCreateFrom("items", "items.str");
  CHECK(gdAppendFile("items", "items.txt") == 0);
  TableHandle *h = gdOpenStd("items", 0, 0);
  CHECK(h != NULL);
  if (h) {
    CHECK(gdReccount(h) == 2);
    CHECK(gdSetBookmark(h, 2) == 0);
    CHECK(strcmp(gdFieldValueStr(h, gdFieldRef(h, "NAME")), "nut       ") == 0);
    CHECK(gdFieldValueDouble(h, gdFieldRef(h, "QTY")) == 0.25);
    gdClose(h);
  }
  /* A table that does not exist: the import's own box, whose answer returns. */
  CHECK(gdAppendFile("nosuch", "items.txt") == TABULA_ANSWER_OK);
  CHECK(seen->last_kind == TABULA_MESSAGE_NOTICE);
  CHECK(strcmp(seen->last_caption, "Error") == 0);
  CHECK(strcmp(seen->last_text, "Error opening DBF file") == 0);
}

static void element_table(void) {
  CHECK(gdCreate3D("solids", 0, 0, 1) == 1);
  TableHandle *h = gdOpenStd("solids", 0, 0);
  CHECK(h != NULL);
  if (!h) return;
  CHECK(gdFieldWidth(h, gdFieldRef(h, "RADY")) == 17);
  CHECK(gdFieldWidth(h, gdFieldRef(h, "EXTLINK")) == 10);
  CHECK(gdReccount(h) == 0);
  gdClose(h);
  /* The element table's own index keys on TABULA_ELEMENT_KEY: the NDX header
   * holds the key expression at byte 24. */
  char header[24 + sizeof TABULA_ELEMENT_KEY];
  FILE *ndx = fopen("SOLIDS.NDX", "rb");
  CHECK(ndx != NULL);
  if (!ndx) return;
  CHECK(fread(header, 1, sizeof header, ndx) == sizeof header);
  fclose(ndx);
  CHECK(memcmp(header + 24, TABULA_ELEMENT_KEY, sizeof TABULA_ELEMENT_KEY) == 0);
}

int main(void) {
  char dir[] = "/tmp/tabula-c-host-XXXXXX";
  if (enter_scratch_directory(dir) != 0) return 2;
  struct Seen seen;
  memset(&seen, 0, sizeof seen);
  tabula_set_message_handler(handler, &seen);

  table_with_records();
  messages_reach_the_handler(&seen);
  text_import(&seen);
  element_table();

  tabula_set_message_handler(NULL, NULL);
  leave_scratch_directory(dir);
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
