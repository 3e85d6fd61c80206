/*
 * Records the platform layer's file operations and injects one failure or one action into them.
 * The constructor publishes the object through `current` and installs Decide, which the platform
 * layer then calls for each operation; the destructor undoes both. Decide resolves the file's
 * name, runs a matching action, picks the error to return and appends the call to the list that
 * Find searches.
 */
#include "ScopedFaultPlan.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>

using namespace kalshift::platform;

namespace {

ScopedFaultPlan* current = nullptr;

// `path` without symbolic links; for a file that does not exist, its
// directory's.
std::string WithoutLinks(const char* path) {
  char resolved[PATH_MAX];
  if (::realpath(path, resolved) != nullptr) return resolved;
  const std::string whole(path);
  const size_t slash = whole.rfind('/');
  // Without a slash, or with the only slash in front, no parent is resolved and the path stays as
  // given.
  if (slash == std::string::npos || slash == 0) return whole;
  if (::realpath(whole.substr(0, slash).c_str(), resolved) == nullptr) return whole;
  return std::string(resolved) + whole.substr(slash);
}

std::string FileOfDescriptor(intptr_t handle) {
  if (handle < 0) return std::string();
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%ld", static_cast<long>(handle));
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

}  // namespace

ScopedFaultPlan::ScopedFaultPlan() {
  current = this;
  InstallFaultPlan(&ScopedFaultPlan::Decide);
}

ScopedFaultPlan::~ScopedFaultPlan() {
  InstallFaultPlan(nullptr);
  current = nullptr;
}

void ScopedFaultPlan::FailFirst(Match match, int error) {
  failMatch_ = std::move(match);
  failError_ = error;
  struck_ = false;
}

void ScopedFaultPlan::BeforeFirst(Match match, std::function<void()> action) {
  actionMatch_ = std::move(match);
  action_ = std::move(action);
}

size_t ScopedFaultPlan::Find(const Match& match) const {
  for (size_t i = 0; i < calls_.size(); ++i) {
    if (match(calls_[i])) return i;
  }
  return npos;
}

int ScopedFaultPlan::Decide(const FaultCall& call) {
  ScopedFaultPlan* plan = current;
  if (plan == nullptr || plan->busy_ || call.op == FaultOp::kAllocation || call.op == FaultOp::kRandom) return 0;
  const int saved = errno;
  // While this is set, operations that the action itself causes return 0 at once and are neither
  // matched nor kept.
  plan->busy_ = true;
  SeamCall seen{call.op, call.path != nullptr ? WithoutLinks(call.path) : FileOfDescriptor(call.handle),
                call.otherPath != nullptr ? std::string(call.otherPath) : std::string()};
  if (plan->action_ && plan->actionMatch_(seen)) {
    const std::function<void()> action = std::move(plan->action_);
    // Cleared before the run, so the action cannot fire a second time.
    plan->action_ = nullptr;
    action();
  }
  int error = 0;
  if (!plan->struck_ && plan->failMatch_ && plan->failMatch_(seen)) {
    plan->struck_ = true;
    error = plan->failError_;
  }
  plan->calls_.push_back(std::move(seen));
  plan->busy_ = false;
  // Resolving names and running the action can change errno, which the interrupted caller may
  // still need.
  errno = saved;
  return error;
}

ScopedFaultPlan::Match CallOn(FaultOp op, const std::string& path) {
  return [op, file = WithoutLinks(path.c_str())](const SeamCall& call) { return call.op == op && call.path == file; };
}
