/*
 * The check of the plain C hosts: CHECK(cond) prints the file, line and
 * condition of a check that fails and counts it in `failures`, which a host's
 * main returns as its exit status. Each host includes this once.
 */
#ifndef TABULA_TESTS_ABI_C_CHECK_H
#define TABULA_TESTS_ABI_C_CHECK_H

#include <stdio.h>

static int failures = 0;

#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

#endif
