// TABULA32.DLL as a host meets it: loaded with LoadLibrary, every call found
// with GetProcAddress by its plain name and called through __stdcall
// pointers. The DLL keeps an engine of its own, apart from the one linked
// into this test program.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tabula32.h"

namespace tabula {
namespace {

// The 52 names of the exported interface, then the extensions.
const std::vector<std::string> kExportNames = {
#include "support/export_names.inc"
};

// The names in the DLL's export directory.
std::vector<std::string> exported_names(HMODULE dll) {
  auto *base = reinterpret_cast<const unsigned char *>(dll);
  auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY &entry =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  auto *exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + entry.VirtualAddress);
  auto *names = reinterpret_cast<const DWORD *>(base + exports->AddressOfNames);
  std::vector<std::string> out;
  for (DWORD i = 0; i < exports->NumberOfNames; ++i)
    out.emplace_back(reinterpret_cast<const char *>(base + names[i]));
  return out;
}

class Tabula32Dll : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    dll = ::LoadLibraryA("TABULA32.DLL");  // beside this program
    ASSERT_NE(dll, nullptr) << ::GetLastError();
  }
  void TearDown() override {
    if (dll != nullptr) {
      if (auto set = call<decltype(&tabula_set_message_handler)>("tabula_set_message_handler"))
        set(nullptr, nullptr);
      ::FreeLibrary(dll);
    }
    EngineTest::TearDown();
  }
  // The export `name` as a pointer of the header's type for it.
  template <typename Function>
  Function call(const char *name) {
    return reinterpret_cast<Function>(reinterpret_cast<void *>(::GetProcAddress(dll, name)));
  }

  HMODULE dll = nullptr;
};

TEST_F(Tabula32Dll, ExportsExactlyThePlainNames) {
  for (const auto &name : kExportNames)
    EXPECT_NE(::GetProcAddress(dll, name.c_str()), nullptr) << name;
  auto names = exported_names(dll);
  std::sort(names.begin(), names.end());
  auto expected = kExportNames;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  // No decorated forms.
  for (const char *decorated : {"gdRecno@4", "_gdRecno@4", "_gdRecno", "gdSetFieldValueDouble@16"})
    EXPECT_EQ(::GetProcAddress(dll, decorated), nullptr) << decorated;
}

TEST_F(Tabula32Dll, SecondNamesAreTheSameFunction) {
  EXPECT_EQ(reinterpret_cast<void *>(::GetProcAddress(dll, "gdGetBookmark")),
            reinterpret_cast<void *>(::GetProcAddress(dll, "gdRecno")));
  EXPECT_EQ(reinterpret_cast<void *>(::GetProcAddress(dll, "gdEdit")),
            reinterpret_cast<void *>(::GetProcAddress(dll, "gdUpdate")));
  EXPECT_NE(reinterpret_cast<void *>(::GetProcAddress(dll, "gdRecno")),
            reinterpret_cast<void *>(::GetProcAddress(dll, "gdUpdate")));
}

// A host's session through the plain names: arguments of every width (a
// double takes 8 bytes of the __stdcall frame), text and double results, and
// the message handler of the DLL's own engine.
TEST_F(Tabula32Dll, AHostWorksThroughGetProcAddress) {
  auto set_handler = call<decltype(&tabula_set_message_handler)>("tabula_set_message_handler");
  auto create = call<decltype(&gdCreateStd)>("gdCreateStd");
  auto open = call<decltype(&gdOpenStd)>("gdOpenStd");
  auto close = call<decltype(&gdClose)>("gdClose");
  auto field = call<decltype(&gdFieldRef)>("gdFieldRef");
  auto add = call<decltype(&gdAddNew)>("gdAddNew");
  auto set_text = call<decltype(&gdSetFieldValueStr)>("gdSetFieldValueStr");
  auto set_double = call<decltype(&gdSetFieldValueDouble)>("gdSetFieldValueDouble");
  auto set_long = call<decltype(&gdSetFieldValueLong)>("gdSetFieldValueLong");
  auto set_char = call<decltype(&gdSetFieldValueChar)>("gdSetFieldValueChar");
  auto text = call<decltype(&gdFieldValueStrTrimmed)>("gdFieldValueStrTrimmed");
  auto number = call<decltype(&gdFieldValueDouble)>("gdFieldValueDouble");
  auto whole = call<decltype(&gdFieldValueLong)>("gdFieldValueLong");
  auto count = call<decltype(&gdReccount)>("gdReccount");
  auto go = call<decltype(&gdSetBookmark)>("gdSetBookmark");
  auto bookmark = call<decltype(&gdGetBookmark)>("gdGetBookmark");
  ASSERT_TRUE(set_handler && create && open && close && field && add && set_text && set_double &&
              set_long && set_char && text && number && whole && count && go && bookmark);

  set_handler(testing::capture_messages, &log);
  TableHandle *h = create("plots", 8, 30);
  ASSERT_NE(h, nullptr);
  const int32_t id = field(h, "ID"), area = field(h, "AREA"), note = field(h, "TEXT");
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(add(h), 0);
    ASSERT_EQ(set_text(h, id, ("P" + std::to_string(i)).c_str()), 0);
    ASSERT_EQ(set_double(h, area, 12.5 * i), 0);
  }
  ASSERT_EQ(set_long(h, field(h, "PERIMETER"), -42), 0);
  ASSERT_EQ(set_char(h, note, 'n'), 0);
  EXPECT_EQ(count(h), 3);
  ASSERT_EQ(go(h, 2), 0);
  EXPECT_EQ(bookmark(h), 2);
  EXPECT_STREQ(text(h, id), "P2");
  EXPECT_DOUBLE_EQ(number(h, area), 25.0);
  ASSERT_EQ(go(h, 3), 0);
  EXPECT_EQ(whole(h, field(h, "PERIMETER")), -42);
  EXPECT_STREQ(text(h, note), "n");
  close(h);

  TableHandle *again = open("plots", 0, 0);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(count(again), 3);
  close(again);
  EXPECT_TRUE(log.messages.empty());

  EXPECT_EQ(open("missing", 0, 0), nullptr);
  ASSERT_EQ(log.errors().size(), 1u);
  EXPECT_EQ(log.errors()[0], "Error #:  120\nOpening File\nMISSING.DBF\n");
}

}  // namespace
}  // namespace tabula
