// A scoped fault plan on the platform layer: while a FaultPlan lives, every
// file and lock call of the engine goes through it, and the faults added to it
// make chosen calls fail (-1 with an errno) or come up short: "the third write
// fails with EIO", "every write of 512 bytes to an index moves half of them and
// fails with ENOSPC", "opens of LOST.DBF fail with ENOENT". It also counts
// calls, so that a test can say how many reads a walk made. When the plan ends
// it puts back the operations that were in force when it began.
//
// Plain C++ without GoogleTest: the helper programs of the fault tests use it
// too, and it compiles for the Windows build of the suite.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tabula::testing {

// The platform calls a plan sees (the members of PlatformOps of the same name).
enum class PlatformCall {
  kOpen,
  kClose,
  kRead,   // read_at
  kWrite,  // write_at
  kLength,
  kResize,
  kRemove,
  kReadable,
  kLock,
  kUnlock,
};
constexpr int kPlatformCallKinds = 10;

// What a fault does to a call it hits.
enum class FaultEffect {
  kFail,          // the call does nothing and returns -1, errno `error`
  kShort,         // a transfer moves only `part` of its bytes and returns their count
  kPartThenFail,  // a transfer moves `part` of its bytes, then returns -1, errno `error`
  kNone,          // the call runs as usual: a fault that only counts (or runs `before`)
};

// How many of a transfer's bytes a short one moves.
enum class FaultPart {
  kNothing,
  kHalf,
  kAllButOne,
};

// `times` for a fault that hits every matching call from the nth on.
constexpr int64_t kEveryCall = -1;

struct Fault {
  PlatformCall call = PlatformCall::kWrite;

  // Which calls of that kind match; every member that is set narrows them.
  // `file`: the base name of the file, exact or with '*' for any characters
  // ("LOST.DBF", "*.NDX", "T4*"). Transfers, lengths, resizes, locks and
  // closes know the name only of files the plan saw opened.
  std::string file = {};
  int fd = -1;
  int64_t bytes = -1;    // reads and writes of exactly this many bytes
  int open_flags = 0;    // opens with all of these kOpen* flags
  bool growing = false;  // writes that would make the file longer (a full disk)

  // Which matching calls it hits, counted from 1 since the fault was added:
  // the nth and the `times` - 1 after it (kEveryCall: every one from the nth).
  int64_t nth = 1;
  int64_t times = kEveryCall;

  FaultEffect effect = FaultEffect::kFail;
  FaultPart part = FaultPart::kHalf;  // kShort and kPartThenFail
  int error = EIO;                    // kFail and kPartThenFail
  // Runs when the fault hits, before the call (or its failure).
  std::function<void()> before = {};
};

class FaultPlan {
 public:
  // Installs the plan (with no faults, it only counts).
  FaultPlan();
  explicit FaultPlan(std::initializer_list<Fault> faults);
  // Puts back the operations in force when the plan began.
  ~FaultPlan();
  FaultPlan(const FaultPlan &) = delete;
  FaultPlan &operator=(const FaultPlan &) = delete;

  // Adds a fault; returns its number for matched(). Where several faults hit
  // one call, the first one added that changes the call decides it.
  int add(Fault fault);
  // Faults no longer hit (they still count) until arm(); the plan stays
  // installed and goes on noting the files opened.
  void disarm() { armed_ = false; }
  void arm() { armed_ = true; }

  // The calls fault `id` matched so far, whether it hit them or not.
  int64_t matched(int id) const { return faults_.at(static_cast<size_t>(id)).matched; }
  // Every call of a kind since the plan began.
  int64_t calls(PlatformCall call) const { return calls_[static_cast<int>(call)]; }

  // The operations the plan passes calls on to.
  const PlatformOps &real() const { return saved_; }

  // Used by the plan's operations: counts one call and returns the fault that
  // changes it, or nullptr. (A fault's `before` must not add faults.)
  const Fault *decide(PlatformCall call, const char *name, int fd, int64_t bytes, int flags,
                      int64_t offset);
  void opened(int fd, const char *name);
  void closed(int fd);

 private:
  struct Entry {
    Fault fault;
    int64_t matched = 0;
  };
  PlatformOps saved_;
  FaultPlan *outer_;
  std::vector<Entry> faults_;
  std::map<int, std::string> names_;  // base names of the files opened under the plan
  int64_t calls_[kPlatformCallKinds] = {};
  bool armed_ = true;
};

}  // namespace tabula::testing
