// tabula_lock_helper TABLE LOCK: the second process of LockHolder on Windows.
// Opens TABLE through the engine in the current directory, takes LOCK as
// table_lock does (-1 whole table, 0 the count byte, n record n) without
// asking, writes the result as one line on standard output, and holds the
// lock until a byte or the end of standard input arrives. Messages go to
// standard error, never to a message box.
#include <cstdio>
#include <cstdlib>

#include "table/table.h"
#include "tabula32.h"

namespace {
int TABULA_CALL print_message(void *, int, const char *caption, const char *text) {
  std::fprintf(stderr, "tabula_lock_helper: %s: %s\n", caption ? caption : "", text ? text : "");
  return TABULA_ANSWER_NO;
}
}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tabula_lock_helper TABLE LOCK\n");
    return 2;
  }
  tabula_set_message_handler(print_message, nullptr);
  int ref = tabula::table_open(argv[1]);
  int r = ref >= 0 ? tabula::table_lock(std::atoi(argv[2]), 0) : -1;
  std::printf("%d\n", r);
  std::fflush(stdout);
  (void)std::getchar();
  return 0;
}
