#include "platform/InterruptsHeldBack.h"

#include <pthread.h>

#include <csignal>

#include "platform/posix/PosixInterrupts.h"

namespace kalshift::platform {

static_assert(sizeof(sigset_t) <= 256 && alignof(sigset_t) <= 16);

InterruptsHeldBack::InterruptsHeldBack() {
  sigset_t block;
  sigemptyset(&block);
  for (int signal : kInterruptSignals) sigaddset(&block, signal);
  held_ = pthread_sigmask(SIG_BLOCK, &block, reinterpret_cast<sigset_t*>(saved_)) == 0;
}

InterruptsHeldBack::~InterruptsHeldBack() {
  // A signal that came meanwhile is delivered here, on this thread.
  if (held_) (void)pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved_), nullptr);
}

}  // namespace kalshift::platform
