/* interop_tool: the same table work done by the library of this system, as a
 * host does it through the exported calls alone. Built on Linux against
 * libtabula32 and on Windows against TABULA32.DLL's import library, so that
 * each side can write files for the other to read.
 *
 *   interop_tool write           PLOTS.DBF and its index PLOTID.NDX, made anew
 *   interop_tool append          two records more, through the index
 *   interop_tool check [appended] the files hold what write (and append) made
 *   interop_tool compare DIR DIR  the files of both directories are equal byte
 *                                for byte, but for the date of last update
 *                                in the table header (bytes 1 to 3), which
 *                                each side takes from its own clock
 *
 * The table and index are in the current directory. Exit status 0 when all
 * went as expected; otherwise each difference is printed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tabula32.h"

enum { kWritten = 60, kAppended = 2 };

static int failures = 0;

static void fail(const char *what, const char *detail) {
  fprintf(stderr, "interop_tool: %s: %s\n", what, detail);
  ++failures;
}

#define FAIL_F(...)                    \
  do {                                 \
    fprintf(stderr, "interop_tool: "); \
    fprintf(stderr, __VA_ARGS__);      \
    fprintf(stderr, "\n");             \
    ++failures;                        \
  } while (0)

static int TABULA_CALL print_message(void *context, int kind, const char *caption,
                                     const char *text) {
  (void)context;
  fprintf(stderr, "interop_tool: message %d %s: %s\n", kind, caption ? caption : "",
          text ? text : "");
  ++failures;
  return kind == TABULA_MESSAGE_QUESTION ? TABULA_ANSWER_NO : TABULA_ANSWER_OK;
}

/* Record n of the table as write and append make it (n from 1). The IDs of
 * the first 60 come in a scrambled order, so that the index is built from
 * unsorted keys into a tree of several nodes; the two appended records sort
 * first and last. */
struct Plot {
  char id[16];
  double area;
  double perimeter;
  char text[40];
  int deleted;
};

static struct Plot plot(int n) {
  struct Plot p;
  memset(&p, 0, sizeof p);
  if (n <= kWritten) {
    snprintf(p.id, sizeof p.id, "P%03d", (n * 37) % 61);
    p.area = n * 12.5 - 100.0;
    p.perimeter = n * 1000.125;
    /* Bytes above 127 pass unchanged; record 10 is changed after indexing. */
    if (n == 10)
      snprintf(p.text, sizeof p.text, "changed after indexing");
    else
      snprintf(p.text, sizeof p.text, "plot \xE9%d", n);
    p.deleted = n % 7 == 0;
  } else {
    snprintf(p.id, sizeof p.id, "%s", n == kWritten + 1 ? "A000" : "Z999");
    p.area = -0.5 * n;
    p.perimeter = 1e9 + n;
    snprintf(p.text, sizeof p.text, "appended %d", n);
  }
  return p;
}

/* An ID as the whole key of the index: blank-padded to the field's 8
 * characters (a shorter text finds it only as a prefix). */
struct Key {
  char text[16];
};
static struct Key full_key(const char *id) {
  struct Key k;
  snprintf(k.text, sizeof k.text, "%-8.8s", id);
  return k;
}

static TableHandle *open_table(void) {
  TableHandle *h = gdOpenStd("plots", 0, 0);
  if (h == NULL) {
    fail("open", "PLOTS.DBF");
    return NULL;
  }
  if (gdSetIndex(h, "plotid") != 0) fail("open", "PLOTID.NDX");
  return h;
}

static void put_fields(TableHandle *h, const struct Plot *p) {
  if (gdSetFieldValueStr(h, gdFieldRef(h, "ID"), p->id) != 0 ||
      gdSetFieldValueDouble(h, gdFieldRef(h, "AREA"), p->area) != 0 ||
      gdSetFieldValueDouble(h, gdFieldRef(h, "PERIMETER"), p->perimeter) != 0 ||
      gdSetFieldValueStr(h, gdFieldRef(h, "TEXT"), p->text) != 0)
    fail("write fields", p->id);
}

static int write_files(void) {
  TableHandle *h = gdCreateStd("plots", 8, 30);
  if (h == NULL) {
    fail("create", "PLOTS.DBF");
    return 1;
  }
  for (int n = 1; n <= kWritten; ++n) {
    struct Plot p = plot(n);
    if (n == 10) snprintf(p.text, sizeof p.text, "before the index");
    if (gdAddNew(h) != 0) fail("append", p.id);
    put_fields(h, &p);
  }
  if (gdIndexOn(h, "ID", "plotid") != 0) fail("index", "PLOTID.NDX");
  /* Changes through the index: a seek, a field write, deletions. */
  struct Plot ten = plot(10);
  if (gdSeekStr(h, full_key(ten.id).text) != 1) fail("seek", ten.id);
  if (gdSetFieldValueStr(h, gdFieldRef(h, "TEXT"), ten.text) != 0) fail("change", ten.id);
  for (int n = 7; n <= kWritten; n += 7) {
    if (gdGoRecno(h, n) != 0 || gdDelete(h) != 0) fail("delete", plot(n).id);
  }
  gdClose(h);
  return 0;
}

static int append_records(void) {
  TableHandle *h = open_table();
  if (h == NULL) return 1;
  for (int n = kWritten + 1; n <= kWritten + kAppended; ++n) {
    struct Plot p = plot(n);
    if (gdAddNew(h) != 0) fail("append", p.id);
    put_fields(h, &p);
  }
  gdClose(h);
  return 0;
}

static int compare_ids(const void *a, const void *b) {
  return strcmp((const char *)a, (const char *)b);
}

static int check_files(int count) {
  TableHandle *h = open_table();
  if (h == NULL) return 1;
  if (gdReccount(h) != count) {
    FAIL_F("count: %d records, expected %d", (int)gdReccount(h), count);
  }
  /* Every record in record-number order. */
  gdSetOrder(h, 0);
  for (int n = 1; n <= count; ++n) {
    struct Plot p = plot(n);
    if (gdGoRecno(h, n) != 0) fail("go", p.id);
    /* Field texts share one buffer: each is copied before the next. */
    char id[16] = "?", text[40] = "?";
    const char *value = gdFieldValueStrTrimmed(h, gdFieldRef(h, "ID"));
    if (value != NULL) snprintf(id, sizeof id, "%s", value);
    value = gdFieldValueStrTrimmed(h, gdFieldRef(h, "TEXT"));
    if (value != NULL) snprintf(text, sizeof text, "%s", value);
    double area = gdFieldValueDouble(h, gdFieldRef(h, "AREA"));
    double perimeter = gdFieldValueDouble(h, gdFieldRef(h, "PERIMETER"));
    if (strcmp(id, p.id) != 0 || strcmp(text, p.text) != 0 || area != p.area ||
        perimeter != p.perimeter || gdDeleted(h) != p.deleted) {
      FAIL_F("record %d: %s %s %.5f %.5f %d", n, id, text, area, perimeter, gdDeleted(h));
    }
  }
  /* Key order through the index, and a seek of every key. */
  char ids[kWritten + kAppended][16];
  for (int n = 1; n <= count; ++n) snprintf(ids[n - 1], sizeof ids[0], "%s", plot(n).id);
  qsort(ids, (size_t)count, sizeof ids[0], compare_ids);
  gdSetOrder(h, 1);
  int r = gdGoTop(h);
  for (int k = 0; k < count; ++k) {
    const char *id = gdFieldValueStrTrimmed(h, gdFieldRef(h, "ID"));
    if (r != 0 || id == NULL || strcmp(id, ids[k]) != 0) {
      FAIL_F("order: key %d is %s, expected %s", k, id ? id : "?", ids[k]);
      break;
    }
    r = gdSkip(h, 1);
  }
  if (r != 3 || !gdEof(h)) fail("order", "no end of file after the last key");
  for (int k = 0; k < count; ++k) {
    if (gdSeekStr(h, full_key(ids[k]).text) != 1) fail("seek", ids[k]);
  }
  gdClose(h);
  return 0;
}

static unsigned char *read_whole(const char *path, long *size) {
  FILE *f = fopen(path, "rb");
  if (f == NULL) return NULL;
  unsigned char *bytes = NULL;
  long n = 0;
  if (fseek(f, 0, SEEK_END) == 0 && (n = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0) {
    bytes = malloc((size_t)n + 1);
    if (bytes != NULL && fread(bytes, 1, (size_t)n, f) != (size_t)n) {
      free(bytes);
      bytes = NULL;
    }
  }
  fclose(f);
  *size = n;
  return bytes;
}

static void compare_file(const char *a_dir, const char *b_dir, const char *name, int is_table) {
  char a_path[1024], b_path[1024];
  snprintf(a_path, sizeof a_path, "%s/%s", a_dir, name);
  snprintf(b_path, sizeof b_path, "%s/%s", b_dir, name);
  long a_size = 0, b_size = 0;
  unsigned char *a = read_whole(a_path, &a_size);
  unsigned char *b = read_whole(b_path, &b_size);
  if (a == NULL || b == NULL) {
    FAIL_F("compare: %s or %s cannot be read", a_path, b_path);
  } else if (a_size != b_size) {
    FAIL_F("compare: %s: %ld bytes, %s: %ld bytes", a_path, a_size, b_path, b_size);
  } else {
    for (long i = 0; i < a_size; ++i) {
      if (is_table && i >= 1 && i <= 3) continue; /* date of last update */
      if (a[i] != b[i]) {
        FAIL_F("compare: %s: byte %ld is 0x%02X in %s, 0x%02X in %s", name, i, a[i], a_path, b[i],
               b_path);
        break;
      }
    }
    /* Each date is a plausible date (year since 1900, month, day). */
    if (is_table && a_size > 3 &&
        (a[2] < 1 || a[2] > 12 || a[3] < 1 || a[3] > 31 || b[2] < 1 || b[2] > 12 || b[3] < 1 ||
         b[3] > 31))
      fail("compare", "the date of last update is not a date");
  }
  free(a);
  free(b);
}

int main(int argc, char **argv) {
  tabula_set_message_handler(print_message, NULL);
  const char *command = argc > 1 ? argv[1] : "";
  if (strcmp(command, "write") == 0) {
    write_files();
  } else if (strcmp(command, "append") == 0) {
    append_records();
  } else if (strcmp(command, "check") == 0) {
    int appended = argc > 2 && strcmp(argv[2], "appended") == 0;
    check_files(appended ? kWritten + kAppended : kWritten);
  } else if (strcmp(command, "compare") == 0 && argc == 4) {
    compare_file(argv[2], argv[3], "PLOTS.DBF", 1);
    compare_file(argv[2], argv[3], "PLOTID.NDX", 0);
  } else {
    fprintf(stderr, "usage: interop_tool write | append | check [appended] | compare DIR DIR\n");
    return 2;
  }
  return failures == 0 ? 0 : 1;
}
