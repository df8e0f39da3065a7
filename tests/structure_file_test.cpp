// Structure files (gdCreateFrom): the width and decimals bytes of each field
// descriptor. Every type but "C" keeps the low byte of the decimals given,
// logical, date and memo fields included; only their widths are fixed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "table/table.h"
#include "tabula32.h"

namespace tabula {
namespace {

using testing::EngineTest;

TEST_F(EngineTest, StructureFileDecimalsReachTheDescriptorOfEveryTypeButC) {
  struct Row {
    const char *name;
    const char *type;
    int width, decimals;
    uint8_t width_byte, decimals_byte;  // bytes 16 and 17 of the descriptor
    int open_width, open_decimals;      // what an open reads back
  };
  const std::vector<Row> rows = {
      {"BORN", "D", 8, 2, 8, 2, 8, 2},      {"OK", "L", 5, 3, 1, 3, 1, 3},
      {"NOTES", "M", 0, 1, 10, 1, 10, 1},   {"ODD", "D", 8, -1, 8, 255, 8, 255},
      {"FLAG", "L", 1, 259, 1, 3, 1, 3},    {"QTY", "N", 8, 2, 8, 2, 8, 2},
      {"NAME", "C", 300, 5, 44, 1, 300, 0},
  };
  std::string structure = std::to_string(rows.size()) + "\n";
  for (const Row &r : rows)
    structure += std::string(r.name) + "\n" + r.type + "\n" + std::to_string(r.width) + "\n" +
                 std::to_string(r.decimals) + "\n";
  testing::write_text_file("s.str", structure);
  gdCreateFrom("shapes", "s.str");
  EXPECT_TRUE(log.messages.empty());

  const std::vector<uint8_t> file = testing::read_file("SHAPES.DBF");
  ASSERT_GE(file.size(), 32 * (rows.size() + 1) + 2);
  TableHandle *h = gdOpenStd("shapes", 0, 0);
  ASSERT_NE(h, nullptr);
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row &r = rows[i];
    SCOPED_TRACE(r.name);
    const uint8_t *d = file.data() + 32 * (i + 1);
    EXPECT_EQ(d[11], static_cast<uint8_t>(r.type[0]));
    EXPECT_EQ(d[16], r.width_byte);
    EXPECT_EQ(d[17], r.decimals_byte);
    const int32_t ref = gdFieldRef(h, r.name);
    ASSERT_GE(ref, 0);
    EXPECT_EQ(gdFieldWidth(h, ref), r.open_width);
    EXPECT_EQ(field_decimals(ref), r.open_decimals);
  }
  gdClose(h);
}

}  // namespace
}  // namespace tabula
