// Engine runtime: error reporting, memory and pools, files, locks and names,
// number and date conversions, and the work arena. Each topic has a header of
// its own; this one includes them all.
#pragma once

#include "runtime/arena.h"
#include "runtime/convert.h"
#include "runtime/endian.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/memory.h"
