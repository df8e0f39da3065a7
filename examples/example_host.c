/* A small host: creates a table, writes and reads records, closes it. */
#include <stdio.h>

#include "tabula32.h"

/* Appends three records and fills them field by field, then reads them back by record number,
   passing the handle from gdCreateStd to each library call until gdClose. */
int main(void) {
  TableHandle *h = gdCreateStd("plots", 8, 30);
  if (!h) return 1;
  int32_t id = gdFieldRef(h, "ID");
  int32_t area = gdFieldRef(h, "AREA");
  int32_t perimeter = gdFieldRef(h, "PERIMETER");
  int32_t text = gdFieldRef(h, "TEXT");
  for (int i = 1; i <= 3; ++i) {
    char name[16];
    snprintf(name, sizeof name, "P%03d", i);
    /* The appended record becomes current, so each setter below stores it at once. */
    if (gdAddNew(h) != 0) return 1;
    gdSetFieldValueStr(h, id, name);
    gdSetFieldValueDouble(h, area, 12.5 * i);
    gdSetFieldValueDouble(h, perimeter, 4.0 * i + 0.25);
    gdSetFieldValueStr(h, text, "example plot");
  }
  printf("%d records in PLOTS.DBF\n", (int)gdReccount(h));
  for (int i = 1; i <= gdReccount(h); ++i) {
    gdSetBookmark(h, i);
    /* Each text gets its own printf, because the next gdFieldValueStrTrimmed call overwrites the
       shared buffer. */
    printf("%-8s", gdFieldValueStrTrimmed(h, id));
    printf(" area %10.3f", gdFieldValueDouble(h, area));
    printf(" perimeter %8.2f", gdFieldValueDouble(h, perimeter));
    printf("  %s\n", gdFieldValueStrTrimmed(h, text));
  }
  gdClose(h);
  return 0;
}
