// A real second process for tests (POSIX: fork): runs a body in a child with
// a pipe each way for one-byte signals; the body's result is the child's exit
// status. The child starts with this process's engine state but must open its
// own tables and indexes (new files, so that its locks are its own).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace tabula::testing {

class PeerProcess {
 public:
  explicit PeerProcess(const std::function<int(PeerProcess &)> &body) {
    if (pipe(to_child_) != 0 || pipe(to_parent_) != 0) return;
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(to_child_[1]);
      close(to_parent_[0]);
      in_ = to_child_[0];
      out_ = to_parent_[1];
      _exit(body(*this));
    }
    close(to_child_[0]);
    close(to_parent_[1]);
    in_ = to_parent_[0];
    out_ = to_child_[1];
  }
  ~PeerProcess() {
    if (pid_ > 0) finish();
    close(in_);
    close(out_);
  }
  PeerProcess(const PeerProcess &) = delete;
  PeerProcess &operator=(const PeerProcess &) = delete;

  bool started() const { return pid_ > 0; }
  void signal(char c = '.') { (void)!write(out_, &c, 1); }
  // The next signal from the other side (0 when it went away).
  char wait() {
    char c = 0;
    return read(in_, &c, 1) == 1 ? c : 0;
  }
  // The child's exit status (waits for it); 100 when it did not exit normally.
  int finish() {
    int status = -1;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
      pid_ = -1;
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    }
    return exit_code_;
  }

 private:
  int to_child_[2] = {-1, -1};
  int to_parent_[2] = {-1, -1};
  int in_ = -1, out_ = -1;
  pid_t pid_ = -1;
  int exit_code_ = 101;
};

}  // namespace tabula::testing
