/*
 * Routes ten platform file and lock calls through free functions that first ask the current plan
 * whether the call should run, fail or move fewer bytes. Those functions find the plan through
 * g_plan, which the constructor sets before it swaps the function pointers and the destructor
 * resets after restoring them. A successful open records the base name under its descriptor, so
 * later calls that carry only a descriptor can still be matched by file.
 */
#include "support/fault_plan.h"

#include <utility>

namespace tabula::testing {

namespace {

// The plan in force (the innermost one when plans are nested).
FaultPlan *g_plan = nullptr;

std::string base_name(const char *name) {
  if (name == nullptr) return "";
  const char *base = name;
  for (const char *p = name; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

// `text` matches `pattern`, in which '*' stands for any characters.
bool matches(const char *pattern, const char *text) {
  if (*pattern == '\0') return *text == '\0';
  if (*pattern == '*') {
    // Tries the rest of the pattern at each tail of the text, the empty one included, so "T4*"
    // also matches plain "T4".
    for (const char *t = text;; ++t) {
      if (matches(pattern + 1, t)) return true;
      if (*t == '\0') return false;
    }
  }
  // At the end of the text the comparison fails first, so the recursion never steps past the
  // terminator.
  return *text == *pattern && matches(pattern + 1, text + 1);
}

int64_t part_of(FaultPart part, int64_t count) {
  switch (part) {
    case FaultPart::kNothing:
      return 0;
    case FaultPart::kHalf:
      // Rounds down: half of 512 is 256, but half of 1 is 0.
      return count / 2;
    case FaultPart::kAllButOne:
      return count > 0 ? count - 1 : 0;
  }
  return 0;
}

// A call the fault changes without moving bytes: -1 with its errno.
bool fails(const Fault *fault) {
  // Any effect other than kNone ends up here as a plain failure, kShort and kPartThenFail
  // included, since these calls have no bytes to split.
  if (fault == nullptr || fault->effect == FaultEffect::kNone) return false;
  errno = fault->error;
  return true;
}

int plan_open(const char *name, int flags) {
  if (fails(g_plan->decide(PlatformCall::kOpen, name, -1, -1, flags, 0))) return -1;
  const int fd = g_plan->real().open(name, flags);
  if (fd >= 0) g_plan->opened(fd, name);
  return fd;
}

int plan_close(int fd) {
  if (fails(g_plan->decide(PlatformCall::kClose, nullptr, fd, -1, 0, 0))) return -1;
  // Reached only when the close goes ahead; after an injected failure the descriptor keeps its
  // name and still matches by file.
  g_plan->closed(fd);
  return g_plan->real().close(fd);
}

// Reads and writes: a short one moves part of the bytes through the real call.
template <typename Buffer, typename Transfer>
int64_t transfer(PlatformCall call, Transfer real, int fd, Buffer buffer, int64_t count,
                 int64_t offset) {
  const Fault *fault = g_plan->decide(call, nullptr, fd, count, 0, offset);
  if (fault == nullptr || fault->effect == FaultEffect::kNone)
    return real(fd, buffer, count, offset);
  if (fault->effect == FaultEffect::kFail) {
    errno = fault->error;
    return -1;
  }
  const int64_t part = part_of(fault->part, count);
  // With nothing to move, the real call is skipped altogether.
  const int64_t moved = part > 0 ? real(fd, buffer, part, offset) : 0;
  if (fault->effect == FaultEffect::kShort) return moved;
  // Set after the partial transfer, which may itself change errno.
  errno = fault->error;
  return -1;
}

int64_t plan_read_at(int fd, void *buffer, int64_t count, int64_t offset) {
  return transfer(PlatformCall::kRead, g_plan->real().read_at, fd, buffer, count, offset);
}

int64_t plan_write_at(int fd, const void *buffer, int64_t count, int64_t offset) {
  return transfer(PlatformCall::kWrite, g_plan->real().write_at, fd, buffer, count, offset);
}

int64_t plan_length(int fd) {
  if (fails(g_plan->decide(PlatformCall::kLength, nullptr, fd, -1, 0, 0))) return -1;
  return g_plan->real().length(fd);
}

int plan_resize(int fd, int64_t length) {
  if (fails(g_plan->decide(PlatformCall::kResize, nullptr, fd, -1, 0, length))) return -1;
  return g_plan->real().resize(fd, length);
}

int plan_remove(const char *name) {
  if (fails(g_plan->decide(PlatformCall::kRemove, name, -1, -1, 0, 0))) return -1;
  return g_plan->real().remove(name);
}

int plan_readable(const char *name) {
  // A refused check says "not there" (0), as the real call does.
  if (fails(g_plan->decide(PlatformCall::kReadable, name, -1, -1, 0, 0))) return 0;
  return g_plan->real().readable(name);
}

int plan_lock(int fd, int64_t first, int64_t length) {
  if (fails(g_plan->decide(PlatformCall::kLock, nullptr, fd, length, 0, first))) return -1;
  return g_plan->real().lock(fd, first, length);
}

int plan_unlock(int fd, int64_t first, int64_t length) {
  if (fails(g_plan->decide(PlatformCall::kUnlock, nullptr, fd, length, 0, first))) return -1;
  return g_plan->real().unlock(fd, first, length);
}

}  // namespace

FaultPlan::FaultPlan() : saved_(platform_ops()), outer_(g_plan) {
  g_plan = this;
  PlatformOps &ops = platform_ops();
  ops.open = plan_open;
  ops.close = plan_close;
  ops.read_at = plan_read_at;
  ops.write_at = plan_write_at;
  ops.length = plan_length;
  ops.resize = plan_resize;
  ops.remove = plan_remove;
  ops.readable = plan_readable;
  ops.lock = plan_lock;
  ops.unlock = plan_unlock;
}

FaultPlan::FaultPlan(std::initializer_list<Fault> faults) : FaultPlan() {
  for (const Fault &f : faults) add(f);
}

FaultPlan::~FaultPlan() {
  // Puts back the whole table, so other operations replaced while the plan lived are undone too.
  platform_ops() = saved_;
  g_plan = outer_;
}

int FaultPlan::add(Fault fault) {
  faults_.push_back({std::move(fault), 0});
  return static_cast<int>(faults_.size()) - 1;
}

// Tests the call against each fault in the order added. The result points into faults_, so it
// holds only until another fault is added.
const Fault *FaultPlan::decide(PlatformCall call, const char *name, int fd, int64_t bytes,
                               int flags, int64_t offset) {
  ++calls_[static_cast<int>(call)];
  std::string file;
  if (name != nullptr) {
    file = base_name(name);
  } else if (auto it = names_.find(fd); it != names_.end()) {
    file = it->second;
  }
  const Fault *hit = nullptr;
  for (Entry &e : faults_) {
    const Fault &f = e.fault;
    if (f.call != call) continue;
    // A fault with a file pattern, even "*", skips calls whose file name is unknown.
    if (!f.file.empty() && (file.empty() || !matches(f.file.c_str(), file.c_str()))) continue;
    if (f.fd >= 0 && f.fd != fd) continue;
    if (f.bytes >= 0 && (call == PlatformCall::kRead || call == PlatformCall::kWrite) &&
        f.bytes != bytes)
      continue;
    if ((flags & f.open_flags) != f.open_flags) continue;
    // For a 1024-byte file, 512 bytes written at 512 end exactly at its length and do not match;
    // at 1024 they do.
    if (f.growing && (call != PlatformCall::kWrite || offset + bytes <= saved_.length(fd)))
      continue;
    const int64_t n = ++e.matched;
    // With nth 3 and times 2, matches 3 and 4 hit and the 5th passes. The count above rises even
    // while disarmed.
    if (!armed_ || n < f.nth || (f.times != kEveryCall && n >= f.nth + f.times)) continue;
    // Runs for each fault that hits, even when an earlier one has already decided the call.
    if (f.before) f.before();
    if (hit == nullptr && f.effect != FaultEffect::kNone) hit = &f;
  }
  return hit;
}

void FaultPlan::opened(int fd, const char *name) { names_[fd] = base_name(name); }

void FaultPlan::closed(int fd) { names_.erase(fd); }

}  // namespace tabula::testing
