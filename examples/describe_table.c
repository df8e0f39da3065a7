/*
 * describe_table: prints the structure of a table and of its indexes, and what
 * went wrong when something did, from the library's own answers.
 *
 *   describe_table TABLE [INDEX ...]   describes TABLE with INDEX ... attached
 *   describe_table                     makes a small table PLOTS.DBF with two
 *                                      indexes here, describes it, then shows
 *                                      the failure of opening a missing table
 *
 * The host keeps the library's messages to itself (its handler only counts
 * them) and reports failures from the last error: its code, message and
 * context lines.
 */
#include <stdio.h>
#include <string.h>

#include "tabula32.h"

static int messages = 0;

/* Every message is taken in silence; a question ("Access denied. Retry?") is
 * answered No, so a lock another program holds is a -2, not a wait. */
static int TABULA_CALL quiet(void *context, int kind, const char *caption, const char *text) {
  (void)context;
  (void)caption;
  (void)text;
  ++messages;
  return kind == TABULA_MESSAGE_QUESTION ? TABULA_ANSWER_NO : TABULA_ANSWER_OK;
}

/* Prints the last error, or that the call failed without one. */
static void print_last_error(const char *what) {
  fflush(stdout); /* what was printed before comes first */
  int code = tabula_last_error();
  if (code == 0) {
    fprintf(stderr, "%s: refused (no error reported)\n", what);
    return;
  }
  fprintf(stderr, "%s: error %d, %s\n", what, code, tabula_last_error_message());
  for (int i = 0; tabula_last_error_context(i) != NULL; ++i)
    fprintf(stderr, "    %s\n", tabula_last_error_context(i));
}

static int describe(TableHandle *h) {
  TabulaTableInfo table;
  table.size = sizeof table;
  if (tabula_table_info(h, &table) != 0) {
    print_last_error("table");
    return 1;
  }
  printf("%s: %d records of %d bytes, header %d bytes, last update %04d-%02d-%02d\n",
         table.file_name, (int)table.record_count, (int)table.record_length,
         (int)table.header_length, (int)table.year, (int)table.month, (int)table.day);

  int count = tabula_field_count(h);
  printf("%d fields:\n", count);
  for (int i = 0; i < count; ++i) {
    TabulaFieldInfo field;
    field.size = sizeof field;
    if (tabula_field_info(h, i, &field) != 0) return 1;
    printf("  %2d  %-10s  %c  %3d", i, field.name, field.type, (int)field.width);
    if (field.type == 'N' || field.type == 'F') printf(".%d", (int)field.decimals);
    printf("\n");
  }

  printf("%d indexes:\n", (int)h->slot_count);
  for (int slot = 1; slot <= h->slot_count; ++slot) {
    TabulaIndexInfo index;
    index.size = sizeof index;
    if (tabula_index_info(h, slot, &index) != 0) {
      printf("  %2d  (not open)\n", slot);
      continue;
    }
    printf("  %2d  %-14s  %c %3d%s  %s%s\n", slot, index.file_name, index.key_type,
           (int)index.key_length, index.unique ? "  unique" : "", index.key_expression,
           slot == h->order ? "  (controlling)" : "");
  }
  return 0;
}

/* A small table with a text and a numeric index. */
static TableHandle *make_example(void) {
  TableHandle *h = gdCreateStd("plots", 8, 30);
  if (h == NULL) {
    print_last_error("creating PLOTS.DBF");
    return NULL;
  }
  int32_t id = gdFieldRef(h, "ID");
  int32_t area = gdFieldRef(h, "AREA");
  for (int i = 1; i <= 3; ++i) {
    char name[16];
    snprintf(name, sizeof name, "P%03d", i);
    if (gdAddNew(h) != 0 || gdSetFieldValueStr(h, id, name) != 0 ||
        gdSetFieldValueDouble(h, area, 12.5 * i) != 0) {
      print_last_error("writing PLOTS.DBF");
      gdClose(h);
      return NULL;
    }
  }
  if (gdIndexOn(h, "ID", "plots_id") != 0 || gdIndexOn(h, "AREA", "plots_area") != 0) {
    print_last_error("indexing PLOTS.DBF");
    gdClose(h);
    return NULL;
  }
  return h;
}

int main(int argc, char **argv) {
  tabula_set_message_handler(quiet, NULL);
  if (strcmp(tabula_version(), TABULA_VERSION) != 0)
    fprintf(stderr, "built with %s, running with %s\n", TABULA_VERSION, tabula_version());
  printf("TABULA32 %s\n", tabula_version());

  int status = 0;
  if (argc < 2) {
    TableHandle *h = make_example();
    if (h == NULL) return 1;
    status = describe(h);
    gdClose(h);

    /* A failure the host reads back instead of a message box. */
    tabula_clear_last_error();
    if (gdOpenStd("no_such_table", 0, 0) == NULL) print_last_error("opening no_such_table");
    return status;
  }

  TableHandle *h = gdOpenStd(argv[1], 0, 0);
  if (h == NULL) {
    print_last_error(argv[1]);
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    tabula_clear_last_error();
    if (gdSetIndex(h, argv[i]) != 0) {
      print_last_error(argv[i]);
      status = 1;
    }
  }
  if (describe(h) != 0) status = 1;
  gdClose(h);
  return status;
}
