// A fault plan for tests that run the code under test in their own process.
// Installed for the life of the object, it keeps every file operation of the
// platform layer in call order, each with the file it acts on, and can make
// one chosen call fail, or do something (as another process would) just
// before one.  One plan at a time; the platform layer must not be used from
// other threads meanwhile.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/FaultSeam.h"

struct SeamCall {
  kalshift::platform::FaultOp op;
  // The file acted on, without symbolic links where it exists; a call on a
  // descriptor names the file the descriptor is open as.
  std::string path;
  std::string other;  // the target of a rename
};

class ScopedFaultPlan {
 public:
  using Match = std::function<bool(const SeamCall&)>;

  ScopedFaultPlan();
  ~ScopedFaultPlan();
  ScopedFaultPlan(const ScopedFaultPlan&) = delete;
  ScopedFaultPlan& operator=(const ScopedFaultPlan&) = delete;

  // The first call that `match` accepts fails with the system error `error`.
  void FailFirst(Match match, int error);
  // `action` runs once, just before the first call that `match` accepts;
  // the call then goes ahead.
  void BeforeFirst(Match match, std::function<void()> action);

  // Allocations and random draws are not kept.
  const std::vector<SeamCall>& Calls() const { return calls_; }
  // The position of the first kept call that `match` accepts, or npos.
  size_t Find(const Match& match) const;
  bool Struck() const { return struck_; }

  static constexpr size_t npos = static_cast<size_t>(-1);

 private:
  static int Decide(const kalshift::platform::FaultCall& call);

  std::vector<SeamCall> calls_;
  Match failMatch_;
  int failError_ = 0;
  bool struck_ = false;
  Match actionMatch_;
  std::function<void()> action_;
  bool busy_ = false;
};

// A call of `op` on `path` (compared without symbolic links).
ScopedFaultPlan::Match CallOn(kalshift::platform::FaultOp op, const std::string& path);
