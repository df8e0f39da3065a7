// Expression engine: dBASE key expressions compiled to a flat postfix program
// (CompiledExpression) and evaluated against the current records.
#pragma once

#include <cstdint>

namespace tabula {

// A compiled expression: an opaque block from mem_alloc, released with mem_free.
struct CompiledExpression;

// Compiles `text` against the selected area's fields. Stores the new program in
// *out and returns its size in bytes, or -1 (syntax and type errors report
// nothing; overflow reports 540).
int expr_parse(const char *text, CompiledExpression **out);

// Evaluates the program; returns the value (start of expression_buffer,
// followed by a zero byte) or nullptr after a reported failure.
char *e4vary(const CompiledExpression *program);
// The same with numbers as doubles and dates as "CCYYMMDD" text.
char *expr_key_value(const CompiledExpression *program);
// The same as a byte-sortable text for numbers and dates.
char *expr_sort_key(const CompiledExpression *program);

// Type letter ('C','N','n','D','d','L') and length of the last value.
int expr_result_type();
int expr_result_length();

}  // namespace tabula
