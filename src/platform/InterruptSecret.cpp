#include "platform/InterruptSecret.h"

#include <atomic>
#include <cstddef>

#include "platform/InterruptCleanup.h"

namespace kalshift::platform {

namespace {

// The secret to wipe: null when none.  The size is written before the
// address is published.
std::atomic<unsigned char*> g_secret{nullptr};
std::atomic<size_t> g_secretSize{0};

}  // namespace

void RegisterSecretWipe(void* secret, size_t size) {
  g_secret.store(nullptr, std::memory_order_release);
  g_secretSize.store(size, std::memory_order_release);
  g_secret.store(static_cast<unsigned char*>(secret), std::memory_order_release);
}

void UnregisterSecretWipe() { g_secret.store(nullptr, std::memory_order_release); }

void WipeRegisteredSecret() {
  // Byte by byte through volatile: a library call may not be safe here.
  volatile unsigned char* secret = g_secret.load(std::memory_order_acquire);
  if (secret == nullptr) return;
  const size_t size = g_secretSize.load(std::memory_order_acquire);
  for (size_t i = 0; i < size; ++i) secret[i] = 0;
}

}  // namespace kalshift::platform
