// A node read that comes up short (an index file cut short, a block past its
// end) is a failed read: error 140 with the index name, through the exports.
#include <cstring>
#include <string>
#include <vector>

#include "support/index_fixture.h"
#include "support/ndx_builder.h"
#include "table/table.h"
#include "tabula32.h"

namespace tabula {
namespace {

using testing::read_file;

class IndexShortReadTest : public testing::IndexTest {
 protected:
  // A closed element table T of `records` records and its "SECTION+ID" index.
  void make_t(int records) {
    make_table("t", {{"SECTION", 'C', 4, 0}, {"ID", 'C', 6, 0}});
    for (int i = 0; i < records; ++i) ASSERT_EQ(append({"k", std::to_string(i)}), 0);
    ASSERT_EQ(table_close(), 0);
    TableHandle *h = gdOpen("t", 0, 0);
    ASSERT_NE(h, nullptr);
    gdClose(h);
  }

  std::string only_message() const { return log.errors().size() == 1 ? log.errors()[0] : ""; }
};

TEST_F(IndexShortReadTest, AnIndexFileCutShortIsAFailedRead) {
  make_t(200);
  // The root is the last block written: cut the file inside it.
  std::vector<uint8_t> file = read_file("T.NDX");
  const auto root = static_cast<size_t>(testing::ndx_get32(file, 0));
  ASSERT_EQ((root + 1) * 512, file.size());
  file.resize(root * 512 + 100);
  testing::write_file("T.NDX", file);

  TableHandle *h = gdOpen("t", 0, 0);
  ASSERT_NE(h, nullptr);
  for (const char *what : {"seek", "go top"}) {
    SCOPED_TRACE(what);
    log.clear();
    if (std::string(what) == "seek")
      EXPECT_EQ(gdSeekStr(h, "k"), 0);
    else
      EXPECT_LT(gdGoTop(h), 0);
    EXPECT_TRUE(log.only_error(140)) << only_message();
    EXPECT_NE(only_message().find("T.NDX"), std::string::npos) << only_message();
  }
  gdClose(h);
}

}  // namespace
}  // namespace tabula
