#include "crypto/FaultAllocations.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <cerrno>
#include <cstdlib>

#include "platform/FaultSeam.h"

using namespace kalshift::platform;

namespace kalshift::crypto {

namespace {

// OpenSSL's own functions give null for a request of no bytes and free the
// block of a reallocation to no bytes; these keep that.
void* Allocate(size_t size, const char* /*file*/, int /*line*/) {
  if (size == 0) return nullptr;
  if (const int injected = InjectedFault(FaultOp::kAllocation, nullptr, nullptr, -1, size)) {
    errno = injected;
    return nullptr;
  }
  return std::malloc(size);
}

void Release(void* block, const char* /*file*/, int /*line*/) { std::free(block); }

void* Reallocate(void* block, size_t size, const char* file, int line) {
  if (block == nullptr) return Allocate(size, file, line);
  if (size == 0) {
    Release(block, file, line);
    return nullptr;
  }
  if (const int injected = InjectedFault(FaultOp::kAllocation, nullptr, nullptr, -1, size)) {
    errno = injected;
    return nullptr;  // the block stays as it was
  }
  return std::realloc(block, size);
}

}  // namespace

bool RouteCryptoAllocationsThroughFaultSeam() {
  if (CRYPTO_set_mem_functions(Allocate, Reallocate, Release) != 1) return false;
  // The error queue's first use runs the base initialisation and nothing
  // more.
  ERR_clear_error();
  return true;
}

}  // namespace kalshift::crypto
