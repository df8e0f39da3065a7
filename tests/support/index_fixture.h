// The fixture of the index tests: an EngineTest with the lock settings and
// index options the index tests start from, and helpers that make a table,
// open an empty index over it, append and rewrite records, walk an index in
// key order and collect what index_check finds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "index/index.h"
#include "support/ndx_builder.h"
#include "support/test_support.h"
#include "table/table.h"

namespace tabula::testing {

struct FieldDef {
  const char *name;
  char type;
  int width;
  int decimals;
};

class IndexTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    set_read_lock_mode(1);
    set_lock_retry(1);
    workspace.unique_error = 0;
    workspace.blocks_per_index = 20;
  }

  // Creates (and selects) a table; returns its reference number.
  int make_table(const char *name, std::initializer_list<FieldDef> fields) {
    std::vector<FieldDesc> rows;
    for (const FieldDef &f : fields) {
      FieldDesc d{};
      copy_text(d.field_name, f.name, 10);
      d.field_type = f.type;
      d.width = static_cast<int16_t>(f.width);
      d.decimals = static_cast<int16_t>(f.decimals);
      rows.push_back(d);
    }
    const int ref = table_create(name, static_cast<int>(rows.size()), rows.data(), 0);
    EXPECT_GE(ref, 0);
    return ref;
  }

  // Writes an empty index file and opens it on the selected table.
  int open_empty_index(const char *file, const NdxLayout &layout) {
    write_empty_ndx(file, layout);
    const int ref = index_open(file);
    EXPECT_GE(ref, 0) << file;
    return ref;
  }

  // Appends a record whose fields (in field order) hold `values`.
  int append(std::initializer_list<std::string> values) {
    record_blank();
    int position = 1;  // field positions count from 1
    for (const std::string &v : values) {
      const int32_t field = field_ref_by_position(position++);
      if (field < 0) return -100;
      const int width = field_width(field);
      char *p = field_pointer(field);
      std::memset(p, ' ', static_cast<size_t>(width));
      std::memcpy(p, v.data(), std::min<size_t>(v.size(), static_cast<size_t>(width)));
    }
    return record_append();
  }

  // Goes to record n and sets one field.
  int rewrite(int n, const char *field, const std::string &value) {
    if (record_go(n) != 0) return -100;
    return field_set_text(f4ref(field), value.c_str());
  }

  // Every (key, record number) of the index in key order, walked with
  // index_top and i4skip forwards, or (direction -1) from index_bottom
  // backwards and then put in key order.
  std::vector<std::pair<std::string, int32_t>> walk(int ref, int direction = 1) {
    std::vector<std::pair<std::string, int32_t>> out;
    if ((direction < 0 ? index_bottom(ref) : index_top(ref)) != 0) return out;
    const int key_length = index_key_length(ref);
    do {
      const unsigned char *e = current_key_entry(ref);
      if (e == nullptr) break;
      out.emplace_back(
          std::string(reinterpret_cast<const char *>(e) + 8, static_cast<size_t>(key_length)),
          ndx::entry_recno(e));
    } while (i4skip(ref, direction) == direction);
    if (direction < 0) std::reverse(out.begin(), out.end());
    return out;
  }

  // The problems index_check finds (empty when the tree is sound).
  std::vector<std::string> problems(int ref, int flags = kCheckRecords) {
    std::vector<std::string> found;
    const int r = index_check(
        ref, flags,
        [](void *context, int32_t, const char *problem) {
          static_cast<std::vector<std::string> *>(context)->push_back(problem);
        },
        &found);
    if (r < 0) found.push_back("index_check could not run");
    return found;
  }
};

}  // namespace tabula::testing
