// LockHolder on Windows: a second Windows process (tabula_lock_helper.exe,
// built beside the test program) takes the lock with _locking and writes the
// result as a line on its standard output; it holds the lock until a byte or
// the end of its standard input arrives.
#include <windows.h>

#include <string>

#include "support/test_support.h"

namespace tabula::testing {

namespace {

// The helper beside this program.
std::string helper_path() {
  char path[MAX_PATH];
  DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof path);
  std::string p(path, n);
  return p.substr(0, p.find_last_of("\\/") + 1) + "tabula_lock_helper.exe";
}

}  // namespace

LockHolder::LockHolder(const char *table, int lock) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE ready_read = nullptr, ready_write = nullptr;
  HANDLE release_read = nullptr, release_write = nullptr;
  if (!::CreatePipe(&ready_read, &ready_write, &inherit, 0)) return;
  if (!::CreatePipe(&release_read, &release_write, &inherit, 0)) {
    ::CloseHandle(ready_read);
    ::CloseHandle(ready_write);
    return;
  }
  // This process's ends stay here.
  ::SetHandleInformation(ready_read, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(release_write, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = release_read;
  startup.hStdOutput = ready_write;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  const std::string exe = helper_path();
  std::string command = "\"" + exe + "\" \"" + table + "\" " + std::to_string(lock);
  PROCESS_INFORMATION info = {};
  BOOL started = ::CreateProcessA(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &startup, &info);
  ::CloseHandle(ready_write);
  ::CloseHandle(release_read);
  if (!started) {
    ::CloseHandle(ready_read);
    ::CloseHandle(release_write);
    return;
  }
  ::CloseHandle(info.hThread);
  process_ = reinterpret_cast<std::intptr_t>(info.hProcess);
  release_ = reinterpret_cast<std::intptr_t>(release_write);
  // The result line; nothing (the helper ended early) leaves result_ at -1.
  std::string line;
  char c;
  DWORD got = 0;
  while (::ReadFile(ready_read, &c, 1, &got, nullptr) && got == 1 && c != '\n') line += c;
  ::CloseHandle(ready_read);
  if (!line.empty()) result_ = std::stoi(line);
}

void LockHolder::release() {
  if (process_ == -1) return;
  HANDLE process = reinterpret_cast<HANDLE>(process_);
  HANDLE release = reinterpret_cast<HANDLE>(release_);
  DWORD written = 0;
  ::WriteFile(release, "x", 1, &written, nullptr);
  ::CloseHandle(release);
  ::WaitForSingleObject(process, INFINITE);
  ::CloseHandle(process);
  process_ = -1;
  release_ = -1;
}

LockHolder::~LockHolder() { release(); }

}  // namespace tabula::testing
