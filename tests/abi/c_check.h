/*
 * What the plain C hosts share: CHECK(cond) prints the file, line and
 * condition of a check that fails and counts it in `failures`, which a host's
 * main returns as its exit status; and the scratch directory each host runs
 * in, made at its start and removed with everything in it at its end. Each
 * host includes this once, after defining _POSIX_C_SOURCE.
 */
#ifndef TABULA_TESTS_ABI_C_CHECK_H
#define TABULA_TESTS_ABI_C_CHECK_H

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int failures = 0;

#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

/* Makes a new directory from `dir` (a mkdtemp template, completed in place)
 * and makes it the current one. 0, or -1 after saying why. */
static inline int enter_scratch_directory(char *dir) {
  if (mkdtemp(dir) == NULL || chdir(dir) != 0) {
    perror("temporary directory");
    return -1;
  }
  return 0;
}

/* Leaves the directory `dir` and removes it with the files in it. */
static inline void leave_scratch_directory(const char *dir) {
  DIR *d = chdir("/") == 0 ? opendir(dir) : NULL;
  if (d != NULL) {
    struct dirent *e;
    char path[4096];
    while ((e = readdir(d)) != NULL) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
      unlink(path);
    }
    closedir(d);
  }
  if (d == NULL || rmdir(dir) != 0) fprintf(stderr, "left %s behind\n", dir);
}

#endif
