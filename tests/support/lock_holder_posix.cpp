// LockHolder on POSIX systems: a forked child that takes the lock and waits
// on a pipe for its release.
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.h"
#include "table/table.h"

namespace tabula::testing {

LockHolder::LockHolder(const char *table, int lock) {
  int ready[2], release[2];
  if (pipe(ready) != 0 || pipe(release) != 0) return;
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    close(release[1]);
    int ref = table_open(table);
    int r = ref >= 0 ? table_lock(lock, 0) : -1;
    (void)!write(ready[1], &r, sizeof r);
    char c;
    (void)!read(release[0], &c, 1);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  process_ = child;
  release_ = release[1];
  if (read(ready[0], &result_, sizeof result_) != static_cast<ssize_t>(sizeof result_))
    result_ = -1;
  close(ready[0]);
}

void LockHolder::release() {
  if (process_ <= 0) return;
  (void)!write(static_cast<int>(release_), "x", 1);
  close(static_cast<int>(release_));
  int status = 0;
  waitpid(static_cast<pid_t>(process_), &status, 0);
  process_ = -1;
}

LockHolder::~LockHolder() { release(); }

}  // namespace tabula::testing
