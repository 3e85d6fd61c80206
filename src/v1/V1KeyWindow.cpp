/*
 * Derives keys ahead of the reader in a ring of slots, with helper threads and the reader drawing
 * work from the same queue. Three running numbers order the work, taken_ <= claimed_ <= posted_,
 * and a number modulo capacity_ gives its slot: Post raises posted_, Claim raises claimed_ and
 * Take raises taken_. The mutex guards these numbers and the slot states, while the derivation
 * itself runs unlocked on slots that belong to the thread that claimed them. Start has to succeed
 * before Post and Take can do anything.
 */
#include "v1/V1KeyWindow.h"

#include <cstring>
#include <system_error>

#include "foundation/SecureZero.h"
#include "platform/InterruptsHeldBack.h"
#include "v1/KalmorV1Records.h"
#include "v1/V1CipherSuite.h"
#include "v1/V1Errors.h"
#include "v1/V1PreparedKeys.h"

using namespace kalshift::foundation;

namespace kalshift::v1 {

bool V1KeyWindow::Start(const uint8_t* secret, uint32_t secretLength, uint32_t iterations, uint32_t helpers,
                        uint32_t capacity, V1DeriveEngine engine) {
  // A window in use is ended first, so no helper still runs while the buffers below are resized.
  Stop();
  if (helpers == 0 || capacity == 0 || secret == nullptr || secretLength == 0) return false;
  if (!secret_.Assign(secret, secretLength) || !salts_.Resize(kV1SaltLength * capacity, false) ||
      !keys_.Resize(kV1AesKeyLength * capacity, false) || !ivs_.Resize(kV1IvLength * capacity, false)) {
    Stop();
    return false;
  }
  slots_.assign(capacity, Slot::kPosted);
  iterations_ = iterations;
  helpers_ = helpers;
  engine_ = engine;
  capacity_ = capacity;
  return true;
}

bool V1KeyWindow::Post(const uint8_t* salt) {
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The difference is the number of chunks held, so the slot of an untaken chunk is not
    // overwritten. With capacity_ 1024, taken_ 1000 and posted_ 1030, 30 are held and the next
    // salt goes to slot 1030 % 1024 = 6.
    if (capacity_ == 0 || posted_ - taken_ >= capacity_) return false;
    const uint32_t slot = static_cast<uint32_t>(posted_ % capacity_);
    std::memcpy(salts_.Data() + kV1SaltLength * slot, salt, kV1SaltLength);
    slots_[slot] = Slot::kPosted;
    ++posted_;
    start = !helpersStarted_ && posted_ - claimed_ >= kStartBacklog;
  }
  // StartHelpers locks the mutex itself, so the block above has to release it first.
  if (start) StartHelpers();
  changed_.notify_one();
  return true;
}

uint32_t V1KeyWindow::Claim(uint64_t& first) {
  uint64_t count = posted_ - claimed_;
  // The cap also keeps a group within the jobs array of DeriveClaimed.
  if (count > kSha256MaxLanes) count = kSha256MaxLanes;
  first = claimed_;
  for (uint64_t i = 0; i < count; ++i) slots_[(first + i) % capacity_] = Slot::kClaimed;
  claimed_ += count;
  return static_cast<uint32_t>(count);
}

void V1KeyWindow::DeriveClaimed(V1CipherSuite& suite, uint64_t first, uint32_t count,
                                std::unique_lock<std::mutex>& lock) {
  // The claimed slots are this thread's alone until they are marked: no
  // other thread writes or reads them meanwhile.
  V1DeriveJob jobs[kSha256MaxLanes];
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t slot = static_cast<uint32_t>((first + i) % capacity_);
    jobs[i] = V1ChunkDeriveJob(secret_.Data(), secret_.Length(), salts_.Data() + kV1SaltLength * slot,
                               keys_.Data() + kV1AesKeyLength * slot, ivs_.Data() + kV1IvLength * slot);
  }
  // The pointers in the jobs stay valid without the lock, because the buffers are resized or
  // released only after the helpers are joined.
  lock.unlock();
  (void)V1DeriveKeyLanes(suite, jobs, count, iterations_, engine_);  // each job keeps its own code
  lock.lock();
  for (uint32_t i = 0; i < count; ++i) {
    slots_[(first + i) % capacity_] = jobs[i].code == AES_NO_ERROR ? Slot::kReady : Slot::kFailed;
  }
  changed_.notify_all();
}

void V1KeyWindow::HelperLoop() {
  V1CipherSuite suite;
  std::unique_lock<std::mutex> lock(mutex_);
  // The flag is tested between groups only, so a claimed group is derived and marked before its
  // helper ends.
  while (!stopping_) {
    uint64_t first = 0;
    const uint32_t count = Claim(first);
    if (count == 0) {
      changed_.wait(lock);
      continue;
    }
    DeriveClaimed(suite, first, count, lock);
  }
  lock.unlock();
  suite.Free();
}

void V1KeyWindow::StartHelpers() {
  // Interrupts stay with the thread that set up their clean-up.
  platform::InterruptsHeldBack held;
  std::lock_guard<std::mutex> lock(mutex_);
  helpersStarted_ = true;
  for (uint32_t i = 0; i < helpers_; ++i) {
    try {
      threads_.emplace_back([this] { HelperLoop(); });
    } catch (const std::system_error&) {
      break;  // fewer helpers; the reader derives what they leave
    }
  }
}

bool V1KeyWindow::Take(V1CipherSuite& suite, const uint8_t* salt, V1PreparedKeys& into) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (capacity_ == 0 || taken_ == posted_) return false;
  const uint32_t slot = static_cast<uint32_t>(taken_ % capacity_);
  if (salt == nullptr || std::memcmp(salts_.Data() + kV1SaltLength * slot, salt, kV1SaltLength) != 0) return false;
  // The wanted chunk is the oldest one held, so if it is still unclaimed, the group from Claim
  // begins with it and the next pass finds it marked.
  for (;;) {
    const Slot state = slots_[slot];
    if (state == Slot::kReady || state == Slot::kFailed) break;
    uint64_t first = 0;
    const uint32_t count = Claim(first);
    if (count != 0) {
      DeriveClaimed(suite, first, count, lock);
    } else {
      changed_.wait(lock);
    }
  }
  uint8_t* key = keys_.Data() + kV1AesKeyLength * slot;
  uint8_t* iv = ivs_.Data() + kV1IvLength * slot;
  const bool ready = slots_[slot] == Slot::kReady;
  if (ready) into.Hold(salt, iterations_, key, iv);
  // This wipe also follows a failed derivation, and it comes before the new taken_ lets Post reuse
  // the slot.
  SecureZero(key, kV1AesKeyLength);
  SecureZero(iv, kV1IvLength);
  ++taken_;
  return ready;
}

void V1KeyWindow::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // The mutex is free here because a helper needs it to mark its group and to see stopping_.
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  secret_.Release();
  salts_.Release();
  keys_.Release();
  ivs_.Release();
  slots_.clear();
  capacity_ = 0;
  helpers_ = 0;
  helpersStarted_ = false;
  stopping_ = false;
  taken_ = claimed_ = posted_ = 0;
}

}  // namespace kalshift::v1
