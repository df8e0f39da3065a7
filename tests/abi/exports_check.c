/*
 * Checks the dynamic symbol table of the built shared library:
 *   - every one of the 52 exported gd names and the extensions (the tabula_
 *     names of support/export_names.inc) resolves through dlopen/dlsym;
 *   - gdRecno and gdGetBookmark are one function, as are gdUpdate and gdEdit;
 *   - the list below is exactly the list of gd functions declared in the public
 *     header (so a name added there cannot be missed here);
 *   - nothing else is exported: the defined dynamic symbols that nm reports
 *     exactly these names, and a few internal names do not resolve.
 *
 * Usage: exports_check LIBRARY NM HEADER
 */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *const kExports[] = {
#define TABULA_EXPORTS_ONLY
#include "support/export_names.inc"
#undef TABULA_EXPORTS_ONLY
};
enum { kExportCount = sizeof kExports / sizeof kExports[0] };
static const char *const kAllNames[] = {
#include "support/export_names.inc"
};
enum { kAllNameCount = sizeof kAllNames / sizeof kAllNames[0] };
static const char *const *const kExtensions = kAllNames + kExportCount;
enum { kExtensionCount = kAllNameCount - kExportCount };

/* Internal routines that must stay hidden (plain and mangled names). */
static const char *const kInternal[] = {
    "report_error",
    "table_open",
    "read_value",
    "_ZN6tabula12report_errorEiSt16initializer_listIPKcE",
    "_ZN6tabula10table_openEPKc",
    "_ZN6tabula10read_valueEPciP8_IO_FILE",
    "_ZN6tabula9workspaceE",
    "_ZN6tabula15remembered_areaE",
};

static int failures = 0;

static int listed(const char *name) {
  for (int i = 0; i < kExtensionCount; ++i)
    if (strcmp(kExtensions[i], name) == 0) return 1;
  for (int i = 0; i < kExportCount; ++i)
    if (strcmp(kExports[i], name) == 0) return 1;
  return 0;
}

/* The gd names declared in the header: "TABULA_CALL gdName(". */
static void compare_with_header(const char *header) {
  FILE *f = fopen(header, "r");
  if (!f) {
    fprintf(stderr, "cannot read %s\n", header);
    ++failures;
    return;
  }
  char line[512];
  int declared = 0;
  while (fgets(line, sizeof line, f)) {
    const char *p = strstr(line, "TABULA_CALL gd");
    if (!p) continue;
    p += strlen("TABULA_CALL ");
    char name[64];
    size_t n = strcspn(p, "(");
    if (n == 0 || n >= sizeof name || p[n] != '(') continue;
    memcpy(name, p, n);
    name[n] = '\0';
    ++declared;
    if (!listed(name)) {
      fprintf(stderr, "declared in the header but not checked: %s\n", name);
      ++failures;
    }
  }
  fclose(f);
  if (declared != kExportCount) {
    fprintf(stderr, "the header declares %d gd functions, the check lists %d\n", declared,
            kExportCount);
    ++failures;
  }
}

static void check_dynamic_symbols(const char *nm, const char *library) {
  char command[4096];
  snprintf(command, sizeof command, "'%s' -D --defined-only '%s'", nm, library);
  FILE *p = popen(command, "r");
  if (!p) {
    fprintf(stderr, "cannot run %s\n", command);
    ++failures;
    return;
  }
  char line[1024];
  int seen = 0;
  while (fgets(line, sizeof line, p)) {
    /* "ADDRESS TYPE NAME" */
    char address[64], type[8], name[900];
    if (sscanf(line, "%63s %7s %899s", address, type, name) != 3) continue;
    /* Absolute markers of the linker (type A) are not code or data. */
    if (strcmp(type, "A") == 0) continue;
    /* Version nodes carry an "@" part; the name before it counts. */
    char *at = strchr(name, '@');
    if (at) *at = '\0';
    if (strcmp(name, "_init") == 0 || strcmp(name, "_fini") == 0) continue;
    ++seen;
    if (!listed(name)) {
      fprintf(stderr, "exported but not part of the interface: %s (%s)\n", name, type);
      ++failures;
    }
  }
  int status = pclose(p);
  if (status != 0) {
    fprintf(stderr, "%s failed (status %d)\n", command, status);
    ++failures;
  }
  if (seen != kExportCount + kExtensionCount) {
    fprintf(stderr, "nm lists %d defined symbols, expected %d\n", seen,
            kExportCount + kExtensionCount);
    ++failures;
  }
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s LIBRARY NM HEADER\n", argv[0]);
    return 2;
  }
  if (kExportCount != 52) {
    fprintf(stderr, "the list holds %d names, not 52\n", kExportCount);
    ++failures;
  }
  compare_with_header(argv[3]);

  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  for (int i = 0; i < kExportCount; ++i) {
    if (!dlsym(lib, kExports[i])) {
      fprintf(stderr, "missing export: %s\n", kExports[i]);
      ++failures;
    }
  }
  for (int i = 0; i < kExtensionCount; ++i) {
    if (!dlsym(lib, kExtensions[i])) {
      fprintf(stderr, "missing export: %s\n", kExtensions[i]);
      ++failures;
    }
  }
  if (dlsym(lib, "gdRecno") != dlsym(lib, "gdGetBookmark")) {
    fprintf(stderr, "gdRecno and gdGetBookmark are not one function\n");
    ++failures;
  }
  if (dlsym(lib, "gdUpdate") != dlsym(lib, "gdEdit")) {
    fprintf(stderr, "gdUpdate and gdEdit are not one function\n");
    ++failures;
  }
  for (size_t i = 0; i < sizeof kInternal / sizeof kInternal[0]; ++i) {
    if (dlsym(lib, kInternal[i])) {
      fprintf(stderr, "internal symbol exported: %s\n", kInternal[i]);
      ++failures;
    }
  }
  dlclose(lib);

  check_dynamic_symbols(argv[2], argv[1]);
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
