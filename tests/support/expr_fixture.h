// Shared setup of the expression tests: a table "PARTS" with fields of every
// type and a second table "OTHER", and helpers that compile and evaluate.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "expr/expr.h"
#include "runtime/runtime.h"
#include "support/test_support.h"
#include "table/table.h"

namespace tabula::testing {

// The clock that DATE() and TIME() read in these tests: 28 February 2000,
// 13:05:09 local time.
inline int64_t fixed_now() { return 951743109; }
inline void fixed_local_time(int64_t, LocalTime *out) { *out = LocalTime{2000, 2, 28, 13, 5, 9}; }

class ExprTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    platform_ops().now = fixed_now;
    platform_ops().local_time = fixed_local_time;
    const std::vector<FieldDesc> other = {field_row("NAME", 'C', 4, 0),
                                          field_row("SIZE", 'N', 3, 0)};
    other_ref = table_create("OTHER", static_cast<int>(other.size()), other.data(), 1);
    ASSERT_GE(other_ref, 0);
    ASSERT_EQ(record_add_blank(), 0);
    ASSERT_EQ(field_set_text(f4ref("NAME"), "oth"), 0);
    const std::vector<FieldDesc> parts = {
        field_row("NAME", 'C', 5, 0), field_row("CODE", 'C', 3, 0),  field_row("AMOUNT", 'N', 8, 2),
        field_row("QTY", 'N', 5, 0),  field_row("RATE", 'F', 10, 3), field_row("WHEN", 'D', 8, 0),
        field_row("DATE", 'D', 8, 0), field_row("DONE", 'L', 1, 0),  field_row("NOTE", 'M', 10, 0),
    };
    parts_ref = table_create("PARTS", static_cast<int>(parts.size()), parts.data(), 1);
    ASSERT_GE(parts_ref, 0);
    ASSERT_EQ(record_add_blank(), 0);
    log.clear();
  }

  // Sets a field of the current PARTS record (PARTS stays selected).
  void set(const char *field, const char *text) {
    table_select(parts_ref);
    const int32_t ref = f4ref(field);
    ASSERT_GE(ref, 0) << field;
    ASSERT_EQ(field_set_text(ref, text), 0);
  }

  int32_t ref_of(int area, const char *field) {
    const int32_t saved = workspace.selected_area;
    table_select(area);
    const int32_t ref = f4ref(field);
    workspace.selected_area = saved;
    return ref;
  }

  int parts_ref = -1;
  int other_ref = -1;
};

// A compiled program that frees itself.
struct Program {
  CompiledExpression *code = nullptr;
  int size = -1;
  explicit Program(const char *text) { size = expr_parse(text, &code); }
  ~Program() {
    if (size >= 0) mem_free(code);
  }
  Program(const Program &) = delete;
  Program &operator=(const Program &) = delete;
  const char *bytes() const { return reinterpret_cast<const char *>(code); }
};

}  // namespace tabula::testing
