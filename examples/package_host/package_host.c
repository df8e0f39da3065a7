/* A minimal host of the installed library: creates a plane element table with
 * its "SECTION+ID" index, appends three elements, finds one by its key and
 * checks the index. Runs in the current directory (WALLS.DBF, WALLS.NDX). */
#include <stdio.h>
#include <tabula32.h>

static void TABULA_CALL print_problem(void *context, int32_t block, const char *problem) {
  (void)context;
  printf("index problem in block %d: %s\n", (int)block, problem);
}

int main(void) {
  static const char *const ids[] = {"W3", "W1", "W2"};
  TableHandle *h;
  int32_t section, id, descr;
  int i, problems;

  if (gdCreate("walls", 0, 0, 0) != 1) return 1;
  h = gdOpen("walls", 0, 0);
  if (!h) return 1;
  section = gdFieldRef(h, "SECTION");
  id = gdFieldRef(h, "ID");
  descr = gdFieldRef(h, "DESCR");
  for (i = 0; i < 3; ++i) {
    if (gdAddNew(h) != 0) return 1;
    gdSetFieldValueStr(h, section, "A");
    gdSetFieldValueStr(h, id, ids[i]);
    gdSetFieldValueStr(h, descr, "wall");
  }
  if (gdSeekStr(h, "AW2") == 0) return 1;
  /* Field texts share one buffer in the library: print each before the next read. */
  printf("found %s", gdFieldValueStrTrimmed(h, section));
  printf("%s at record %d of %d\n", gdFieldValueStrTrimmed(h, id), (int)gdRecno(h),
         (int)gdReccount(h));
  problems = tabula_check_index(h, 1, print_problem, NULL);
  printf("index check: %d problems\n", problems);
  gdClose(h);
  return problems == 0 ? 0 : 1;
}
