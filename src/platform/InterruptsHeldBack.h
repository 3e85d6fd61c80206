// While an object of this class lives, the interrupt signals of the
// clean-up (InterruptCleanup.h) are held back from the calling thread; a
// thread started meanwhile inherits that and never runs the clean-up
// handler, which then always runs on the thread that set it up.  Helper
// threads that only compute are started inside one.  On Windows the
// console's events arrive on a thread of their own: nothing to hold back.
#pragma once

namespace kalshift::platform {

class InterruptsHeldBack {
 public:
  InterruptsHeldBack();
  ~InterruptsHeldBack();
  InterruptsHeldBack(const InterruptsHeldBack&) = delete;
  InterruptsHeldBack& operator=(const InterruptsHeldBack&) = delete;

 private:
  // The thread's signal mask before, as the system keeps it.
  alignas(16) unsigned char saved_[256] = {};
  bool held_ = false;
};

}  // namespace kalshift::platform
