/*
 * A plain C host of the memo text extensions, from the public header alone:
 * a table with a memo field made from a structure file, texts written and
 * read back (the size asked first, then the text into the host's buffer),
 * the memo file's blocks as they are stored, and the refusals a host meets
 * (not a memo field, a block number past the end) through its own handler.
 * Runs in a fresh temporary directory; exits 0 when every check holds.
 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "c_check.h"
#include "tabula32.h"

static int errors_seen = 0;
static char last_text[512];

static int TABULA_CALL handler(void *context, int kind, const char *caption, const char *text) {
  (void)context;
  (void)caption;
  if (kind == TABULA_MESSAGE_ERROR) ++errors_seen;
  snprintf(last_text, sizeof last_text, "%s", text ? text : "");
  return kind == TABULA_MESSAGE_QUESTION ? TABULA_ANSWER_NO : TABULA_ANSWER_OK;
}

/* The memo text of the current record in a buffer of the host's, sized by a
 * first call; the caller frees it. NULL after an error. */
static char *read_memo(TableHandle *h, int32_t field, int32_t *length) {
  *length = tabula_memo_read(h, field, NULL, 0);
  if (*length < 0) return NULL;
  char *text = malloc((size_t)*length + 1);
  if (!text) return NULL;
  if (tabula_memo_read(h, field, text, *length + 1) != *length) {
    free(text);
    return NULL;
  }
  return text;
}

static long file_bytes(const char *name, unsigned char *first, size_t count) {
  FILE *f = fopen(name, "rb");
  if (!f) return -1;
  size_t got = fread(first, 1, count, f);
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fclose(f);
  return got == count ? size : -1;
}

int main(void) {
  char template_dir[] = "/tmp/tabula_memo_host_XXXXXX";
  if (enter_scratch_directory(template_dir) != 0) return 2;
  tabula_set_message_handler(handler, NULL);

  FILE *s = fopen("notes.str", "w");
  if (!s) return 2;
  fputs("2\nTITLE\nC\n20\n0\nBODY\nM\n10\n0\n", s);
  fclose(s);
  gdCreateFrom("notes", "notes.str");
  TableHandle *h = gdOpenStd("notes", 0, 0);
  CHECK(h != NULL);
  if (!h) return 1;
  int32_t title = gdFieldRef(h, "TITLE");
  int32_t body = gdFieldRef(h, "BODY");
  CHECK(body >= 0 && gdFieldType(h, body) == 'M');

  /* A short text and one of three blocks. */
  char long_text[1100];
  for (int i = 0; i < 1099; ++i) long_text[i] = (char)('A' + i % 26);
  long_text[1099] = '\0';
  CHECK(gdAddNew(h) == 0);
  CHECK(gdSetFieldValueStr(h, title, "short") == 0);
  CHECK(tabula_memo_write(h, body, "Line one\r\nLine two", -1) == 0);
  CHECK(strcmp(gdFieldValueStr(h, body), "         1") == 0);
  CHECK(gdAddNew(h) == 0);
  CHECK(tabula_memo_write(h, body, long_text, 1099) == 0);
  CHECK(strcmp(gdFieldValueStr(h, body), "         2") == 0);
  CHECK(gdAddNew(h) == 0); /* no text: a blank field */
  gdClose(h);

  /* The memo file: the next free block (5) in its first four bytes, the long
   * text in blocks 2 to 4 with its two end-marker bytes. */
  unsigned char head[4];
  long size = file_bytes("NOTES.DBT", head, sizeof head);
  CHECK(head[0] == 5 && head[1] == 0 && head[2] == 0 && head[3] == 0);
  CHECK(size == 2 * 512 + 1099 + 2);

  h = gdOpenStd("notes", 0, 0);
  CHECK(h != NULL);
  if (!h) return 1;
  int32_t length = 0;
  CHECK(gdGoRecno(h, 1) == 0);
  char *text = read_memo(h, body, &length);
  CHECK(text != NULL && length == 18 && strcmp(text, "Line one\r\nLine two") == 0);
  free(text);
  char cut[5];
  CHECK(tabula_memo_read(h, body, cut, sizeof cut) == 18);
  CHECK(strcmp(cut, "Line") == 0);
  CHECK(gdGoRecno(h, 2) == 0);
  text = read_memo(h, body, &length);
  CHECK(text != NULL && length == 1099 && strcmp(text, long_text) == 0);
  free(text);
  CHECK(gdGoRecno(h, 3) == 0);
  CHECK(tabula_memo_read(h, body, cut, sizeof cut) == 0 && cut[0] == '\0');
  CHECK(errors_seen == 0);

  /* A new text for record 1 goes to new blocks; the record names them. */
  CHECK(gdGoRecno(h, 1) == 0);
  CHECK(tabula_memo_write(h, body, "Replaced", 8) == 0);
  CHECK(strcmp(gdFieldValueStr(h, body), "         5") == 0);
  CHECK(tabula_memo_read(h, body, cut, sizeof cut) == 8 && strcmp(cut, "Repl") == 0);

  /* Refusals: each reported once to the handler, with its code. */
  errors_seen = 0;
  CHECK(tabula_memo_read(h, title, cut, sizeof cut) == -1);
  CHECK(errors_seen == 1 && strstr(last_text, "270") != NULL);
  CHECK(gdSetFieldValueStr(h, body, "99") == 0);
  CHECK(tabula_memo_read(h, body, cut, sizeof cut) == -1 && cut[0] == '\0');
  CHECK(errors_seen == 2 && strstr(last_text, "140") != NULL);
  CHECK(tabula_memo_write(h, body,
                          "a\x1a"
                          "b",
                          3) == -1);
  CHECK(errors_seen == 3 && strstr(last_text, "160") != NULL);
  CHECK(strcmp(gdFieldValueStrTrimmed(h, body), "99") == 0);
  gdClose(h);

  leave_scratch_directory(template_dir);
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
