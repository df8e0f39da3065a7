// The export macros of the exported layer, beside the exports themselves and
// the module-definition file (tabula32.def) and version script (tabula32.map)
// that list them.
#pragma once

#include "tabula32.h"

// TABULA_SECOND_NAME defines the export `name` as a second name of the export
// `target` (gdGetBookmark of gdRecno, gdEdit of gdUpdate): one function under
// two names. ELF builds make `name` a symbol alias of `target`. PE/COFF has no
// symbol aliases: there TABULA32.DLL's module-definition file exports `name`
// at the address of `target` itself, and this definition, which only calls
// `target`, serves the static engine library that the tests link.
#if defined(_WIN32)
#define TABULA_SECOND_NAME(result, name, target, params, args) \
  TABULA_API result TABULA_CALL name params { return target args; }
#else
#define TABULA_SECOND_NAME(result, name, target, params, args) \
  TABULA_API result TABULA_CALL name params __attribute__((alias(#target)));
#endif
