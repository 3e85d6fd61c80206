// The keys of the chunks a reader will open next, derived ahead by helper
// threads while the reader opens, checks and delivers the chunks before
// them.
//
// The reader posts the salt of every chunk it reads ahead, in the order the
// chunks will be opened, and takes the keys back in that same order.  Each
// helper claims the oldest chunks nobody derives yet, up to a group of
// kSha256MaxLanes (derived together, V1DeriveKeyLanes), and derives them
// with its own algorithms.  When the reader wants a key nobody has derived,
// it derives that group itself; when a helper is still on it, the reader
// derives the next free group meanwhile, and waits only when no work is
// left.  Nothing is delivered here: opening, checking and handing on the
// chunks stays the reader's, one after the other.
//
// At most `capacity` chunks are posted and not yet taken: a post into a
// full window is refused, and the reader then derives that chunk itself.
// The copy of the secret, the salts, keys and IVs lie in storage that is
// wiped when a key is taken and by Stop; the helpers wipe their own
// intermediate values.  Stop (also on destruction) ends and joins every
// helper; it returns once the group each helper holds is derived.
//
//   V1KeyWindow window;
//   window.Start(secret, length, iterations, helpers, 1024, engine);
//   window.Post(salt);                         // for each chunk read ahead
//   window.Take(suite, salt, prepared);        // before opening it
//   window.Stop();
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/ByteBuffer.h"
#include "v1/Sha256Lanes.h"
#include "v1/V1DeriveKeyLanes.h"

namespace kalshift::v1 {

class V1CipherSuite;
class V1PreparedKeys;

class V1KeyWindow {
 public:
  // Helper threads start once this many posted chunks wait for a helper:
  // a file of a few chunks is read without any.
  static constexpr uint32_t kStartBacklog = 2 * kSha256MaxLanes;

  V1KeyWindow() = default;
  ~V1KeyWindow() { Stop(); }
  V1KeyWindow(const V1KeyWindow&) = delete;
  V1KeyWindow& operator=(const V1KeyWindow&) = delete;

  // Makes the window ready for `helpers` threads (started at the first
  // backlog) deriving with a copy of `secret`, `iterations` and `engine`,
  // `capacity` chunks ahead.  False, the window off, when there is nothing
  // to spread (no helpers or no capacity) or no memory for it.
  [[nodiscard]] bool Start(const uint8_t* secret, uint32_t secretLength, uint32_t iterations, uint32_t helpers,
                           uint32_t capacity, V1DeriveEngine engine);
  bool Active() const { return capacity_ != 0; }
  // Threads running now.
  uint32_t Helpers() const { return static_cast<uint32_t>(threads_.size()); }

  // Appends the 8-byte salt of the next chunk to be opened.  False when the
  // window is off or full.
  bool Post(const uint8_t* salt);

  // When the oldest chunk posted and not taken has the 8-byte `salt`, moves
  // (deriving with `suite` what nobody has claimed yet)
  // its key into `into` (V1PreparedKeys::Hold, with the window's
  // iterations) and drops the chunk from the window.  False, nothing held,
  // when the window is off or empty, the oldest chunk has another salt, or
  // its derivation failed (the chunk is dropped then: its opening derives
  // again and reports why).
  bool Take(V1CipherSuite& suite, const uint8_t* salt, V1PreparedKeys& into);

  // Ends and joins the helpers, wipes every salt, key and the secret; the
  // window is off.
  void Stop();

 private:
  enum class Slot : uint8_t { kPosted, kClaimed, kReady, kFailed };

  // Claims up to one group of the oldest unclaimed chunks; the count
  // claimed (0 for none), the first's sequence number in `first`.  Under
  // the lock.
  uint32_t Claim(uint64_t& first);
  // Derives the `count` claimed chunks from `first` on (outside the lock),
  // then marks them under it.
  void DeriveClaimed(V1CipherSuite& suite, uint64_t first, uint32_t count, std::unique_lock<std::mutex>& lock);
  void StartHelpers();
  void HelperLoop();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread> threads_;
  std::vector<Slot> slots_;
  foundation::ByteBuffer secret_{foundation::kLockedStorage};
  foundation::ByteBuffer salts_;
  foundation::ByteBuffer keys_{foundation::kLockedStorage};
  foundation::ByteBuffer ivs_{foundation::kLockedStorage};
  uint32_t capacity_ = 0;
  uint32_t iterations_ = 0;
  uint32_t helpers_ = 0;
  V1DeriveEngine engine_ = V1DeriveEngine::kEvp;
  bool helpersStarted_ = false;
  bool stopping_ = false;
  uint64_t taken_ = 0;    // chunks taken (the oldest held is number taken_)
  uint64_t claimed_ = 0;  // chunks claimed by the reader or a helper
  uint64_t posted_ = 0;   // chunks posted
};

}  // namespace kalshift::v1
