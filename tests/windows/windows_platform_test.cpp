// The Windows platform layer as a user and a host meet it: real message boxes
// (their icon, buttons, owner and answer) when no message handler is
// installed, the fatal application exit, binary deny-none files, byte-range
// locks and fixed global memory.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "runtime/runtime.h"
#include "support/test_support.h"
#include "tabula32.h"

namespace tabula {
namespace {

using testing::read_file;
using testing::write_text_file;

// What a message box showed.
struct SeenBox {
  bool found = false;
  std::string caption;
  std::string text;
  std::vector<int> buttons;  // control ids of its buttons (IDOK, IDYES, IDNO, ...)
  HICON icon = nullptr;      // the icon it showed, or none
  HWND owner = nullptr;
  bool topmost = false;  // system-modal boxes stay above every window
};

// Waits on a thread of its own for the next message box of this process,
// notes what it shows and closes it with the button `answer`.
class BoxWatcher {
 public:
  explicit BoxWatcher(int answer) : answer_(answer) {
    thread_ = ::CreateThread(nullptr, 0, run, this, 0, nullptr);
  }
  ~BoxWatcher() { wait(); }
  // What the box showed (found is false when none came within ten seconds).
  const SeenBox &wait() {
    if (thread_ != nullptr) {
      ::WaitForSingleObject(thread_, INFINITE);
      ::CloseHandle(thread_);
      thread_ = nullptr;
    }
    return seen_;
  }

 private:
  static BOOL CALLBACK find_box(HWND w, LPARAM out) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(w, &pid);
    char cls[16] = "";
    ::GetClassNameA(w, cls, sizeof cls);
    if (pid != ::GetCurrentProcessId() || std::strcmp(cls, "#32770") != 0) return TRUE;
    *reinterpret_cast<HWND *>(out) = w;
    return FALSE;
  }
  static BOOL CALLBACK note_control(HWND w, LPARAM self) {
    SeenBox &seen = reinterpret_cast<BoxWatcher *>(self)->seen_;
    char cls[16] = "";
    ::GetClassNameA(w, cls, sizeof cls);
    LONG style = ::GetWindowLongA(w, GWL_STYLE);
    if (std::strcmp(cls, "Button") == 0 && ::IsWindowVisible(w)) {
      seen.buttons.push_back(::GetDlgCtrlID(w));
    } else if (std::strcmp(cls, "Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) {
      HICON icon = reinterpret_cast<HICON>(::SendMessageA(w, STM_GETICON, 0, 0));
      if (icon != nullptr && ::IsWindowVisible(w)) seen.icon = icon;
    } else if (std::strcmp(cls, "Static") == 0) {
      char text[1024] = "";
      ::GetWindowTextA(w, text, sizeof text);
      seen.text = text;
    }
    return TRUE;
  }
  static DWORD WINAPI run(void *self_pointer) {
    auto *self = static_cast<BoxWatcher *>(self_pointer);
    for (int i = 0; i < 400; ++i) {
      ::Sleep(25);
      HWND box = nullptr;
      ::EnumWindows(find_box, reinterpret_cast<LPARAM>(&box));
      // A box is shown once its controls are laid out.
      if (box == nullptr || !::IsWindowVisible(box)) continue;
      SeenBox &seen = self->seen_;
      seen.found = true;
      char caption[256] = "";
      ::GetWindowTextA(box, caption, sizeof caption);
      seen.caption = caption;
      seen.owner = ::GetWindow(box, GW_OWNER);
      seen.topmost = (::GetWindowLongA(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
      ::EnumChildWindows(box, note_control, reinterpret_cast<LPARAM>(self));
      ::PostMessageA(box, WM_COMMAND, MAKEWPARAM(self->answer_, BN_CLICKED), 0);
      return 0;
    }
    return 0;
  }

  int answer_;
  HANDLE thread_ = nullptr;
  SeenBox seen_;
};

HICON system_icon(LPCSTR which) { return ::LoadIconA(nullptr, which); }

class WindowsMessageBox : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    tabula_set_message_handler(nullptr, nullptr);  // the platform's own boxes
  }
};

struct BoxCase {
  const char *name;
  MessageKind kind;
  const char *caption;
  const char *text;
  int click;                 // the button the user presses
  std::vector<int> buttons;  // the buttons the box offers
  LPCSTR icon;               // system icon, or nullptr for none
  bool topmost;
  int answer;  // platform_message's result
};

TEST_F(WindowsMessageBox, EachKindHasItsButtonsIconAndAnswer) {
  const std::vector<BoxCase> cases = {
      {"error",
       MessageKind::kError,
       "Error",
       "Error #:  200\nFile is not a Database:\nX.DBF\n",
       IDOK,
       {IDOK},
       IDI_HAND,
       false,
       TABULA_ANSWER_OK},
      {"out of memory",
       MessageKind::kSevereError,
       "Error",
       "Error #:  900\nOut of Memory\n",
       IDOK,
       {IDOK},
       IDI_HAND,
       true,
       TABULA_ANSWER_OK},
      {"question, yes",
       MessageKind::kQuestion,
       "WARNING",
       "Access denied. Retry?",
       IDYES,
       {IDYES, IDNO},
       IDI_QUESTION,
       false,
       TABULA_ANSWER_YES},
      {"question, no",
       MessageKind::kQuestion,
       "WARNING",
       "Access denied. Retry?",
       IDNO,
       {IDYES, IDNO},
       IDI_QUESTION,
       false,
       TABULA_ANSWER_NO},
      {"notice",
       MessageKind::kNotice,
       "Import",
       "12 records appended",
       IDOK,
       {IDOK},
       nullptr,
       false,
       TABULA_ANSWER_OK},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    BoxWatcher watcher(c.click);
    EXPECT_EQ(platform_message(c.kind, c.caption, c.text), c.answer);
    const SeenBox &seen = watcher.wait();
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.caption, c.caption);
    EXPECT_EQ(seen.text, c.text);
    EXPECT_EQ(seen.buttons, c.buttons);
    EXPECT_EQ(seen.icon, c.icon ? system_icon(c.icon) : nullptr);
    EXPECT_EQ(seen.topmost, c.topmost);
  }
}

TEST_F(WindowsMessageBox, TheActiveWindowOwnsTheBox) {
  HWND host = ::CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                                100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(host, nullptr);
  ::SetActiveWindow(host);
  ASSERT_EQ(::GetActiveWindow(), host);
  BoxWatcher watcher(IDOK);
  EXPECT_EQ(report_error(140, {"PARTS.DBF"}), 0);
  const SeenBox &seen = watcher.wait();
  ::DestroyWindow(host);
  ASSERT_TRUE(seen.found);
  EXPECT_EQ(seen.owner, host);
  EXPECT_EQ(seen.text, "Error #:  140\nReading from File\nPARTS.DBF\n");
}

// A lock that another handle holds: after the ten attempts the user is asked
// in a real box; No refuses the lock.
TEST_F(WindowsMessageBox, RefusedLockAsksInAQuestionBox) {
  write_text_file("L.DBF", "x");
  int holder = file_open("L.DBF", kModeOpen);
  int fd = file_open("L.DBF", kModeOpen);
  ASSERT_EQ(lock_range(holder, kLockBase + 3, 1, 0), 0);
  BoxWatcher watcher(IDNO);
  EXPECT_EQ(lock_range(fd, kLockBase + 3, 1, 1), -2);
  const SeenBox &seen = watcher.wait();
  ASSERT_TRUE(seen.found);
  EXPECT_EQ(seen.caption, "WARNING");
  EXPECT_EQ(seen.text, "Access denied. Retry?");
  EXPECT_EQ(sleeps, 9);
  file_close(fd);
  file_close(holder);
}

// Reports the text of the next message box of this process on standard error,
// then presses its OK button.
DWORD WINAPI report_and_close_box(void *) {
  for (int i = 0; i < 400; ++i) {
    ::Sleep(25);
    HWND box = ::FindWindowA("#32770", nullptr);
    if (box == nullptr || !::IsWindowVisible(box)) continue;  // shown once laid out
    char text[256] = "";
    ::GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
    std::fprintf(stderr, "box text: %s\n", text);
    std::fflush(stderr);
    ::PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return 0;
  }
  return 0;
}

// Without a handler the fatal exit is the system's FatalAppExit: its box shows
// the text, and the process ends with a failure status once it is closed.
TEST_F(WindowsMessageBox, FatalExitShowsTheTextAndEndsTheProcess) {
  EXPECT_EXIT(
      {
        ::CreateThread(nullptr, 0, report_and_close_box, nullptr, 0, nullptr);
        platform_fatal_exit("Was Fatal Error for Application");
      },
      [](int status) { return status != 0; }, "box text: Was Fatal Error for Application");
}

// With a handler installed no box appears: the handler takes the message.
TEST_F(WindowsMessageBox, AHandlerTakesTheMessagesInsteadOfABox) {
  tabula_set_message_handler(testing::capture_messages, &log);
  EXPECT_EQ(report_error(120, {"A.DBF"}), 0);
  HWND box = nullptr;
  for (int i = 0; i < 4 && box == nullptr; ++i) {
    ::Sleep(25);
    box = ::FindWindowA("#32770", nullptr);
  }
  EXPECT_EQ(box, nullptr);
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0].caption, "Error");
  EXPECT_EQ(log.messages[0].text, "Error #:  120\nOpening File\nA.DBF\n");
}

// ---- Files, locks, memory ------------------------------------------------------------

using WindowsFiles = testing::EngineTest;

// Files are binary: no line-end translation and no end at ^Z (0x1A), the
// end-of-file marker of every table.
TEST_F(WindowsFiles, AreBinary) {
  const std::string bytes("a\nb\x1a\r\nc\n", 8);
  int fd = file_open("B.DBF", kModeReplace);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write_bytes(fd, bytes.data(), static_cast<int>(bytes.size())), 0);
  EXPECT_EQ(file_length(fd), 8);
  char back[16] = {};
  file_seek(fd, 0);
  EXPECT_EQ(read_bytes(fd, back, sizeof back), 8);
  EXPECT_EQ(std::string(back, 8), bytes);
  file_close(fd);
  auto on_disk = read_file("B.DBF");
  EXPECT_EQ(std::string(on_disk.begin(), on_disk.end()), bytes);
}

// Deny-none sharing: a second handle opens a file that is open for writing
// and sees the first one's writes. Replacing a file that another handle holds
// open cannot remove it (Windows refuses to remove an open file), yet leaves
// an empty new file.
TEST_F(WindowsFiles, AreSharedAndReplacedWhileOpen) {
  write_text_file("S.DBF", "0123456789");
  int a = file_open("S.DBF", kModeOpen);
  int b = file_open("S.DBF", kModeOpen);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  file_seek(a, 4);
  ASSERT_EQ(write_bytes(a, "xy", 2), 0);
  char back[10] = {};
  file_seek(b, 0);
  EXPECT_EQ(read_bytes(b, back, 10), 10);
  EXPECT_EQ(std::string(back, 10), "0123xy6789");
  int c = file_open("S.DBF", kModeReplace);
  ASSERT_GE(c, 0);
  EXPECT_EQ(file_length(c), 0);
  EXPECT_TRUE(log.messages.empty());
  file_close(c);
  file_close(b);
  file_close(a);
}

// _locking locks from the current position: a lock taken right after a
// transfer elsewhere in the file still covers exactly the bytes asked for.
TEST_F(WindowsFiles, LocksCoverExactlyTheRangeAskedFor) {
  write_text_file("K.DBF", std::string(100, 'k'));
  int a = file_open("K.DBF", kModeOpen);
  int b = file_open("K.DBF", kModeOpen);
  char buffer[50];
  file_seek(a, 10);
  ASSERT_EQ(read_bytes(a, buffer, 50), 50);  // a's position is now 60
  ASSERT_EQ(lock_range(a, kLockBase + 7, 1, 0), 0);
  EXPECT_EQ(lock_range(b, kLockBase + 7, 1, 0), -2);
  EXPECT_EQ(lock_range(b, kLockBase + 6, 1, 0), 0);
  EXPECT_EQ(lock_range(b, kLockBase + 8, 1, 0), 0);
  EXPECT_EQ(lock_range(b, 60, 1, 0), 0);  // where a's file position was
  // The whole-table range conflicts with every byte another handle holds.
  EXPECT_EQ(lock_range(a, kLockBase, kWholeTableLockLength, 0), -2);
  EXPECT_EQ(unlock_range(a, kLockBase + 7, 1), 0);
  EXPECT_EQ(lock_range(b, kLockBase + 7, 1, 0), 0);
  EXPECT_TRUE(log.messages.empty());
  file_close(b);
  file_close(a);
}

TEST(WindowsMemory, BlocksAreFixedGlobalMemory) {
  for (std::size_t bytes :
       {std::size_t{0}, std::size_t{1}, std::size_t{65504}, std::size_t{1} << 24}) {
    void *p = platform_alloc(bytes);
    ASSERT_NE(p, nullptr) << bytes;
    // A fixed block's handle is its address.
    EXPECT_EQ(::GlobalHandle(p), reinterpret_cast<HGLOBAL>(p)) << bytes;
    EXPECT_GE(::GlobalSize(reinterpret_cast<HGLOBAL>(p)), bytes) << bytes;
    std::memset(p, 0xA5, bytes);
    EXPECT_EQ(platform_free(p), 0) << bytes;
  }
}

}  // namespace
}  // namespace tabula
