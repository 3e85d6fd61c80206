// Storage for secrets on locked pages: blocks of the arena and the
// containers that keep their bytes there, the pages seen locked by the
// kernel (/proc/self/smaps), the wipe on free, a refused lock and a forked
// child.
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ForkRun.h"
#include "MemoryMaps.h"
#include "TestCommon.h"
#include "foundation/ByteBuffer.h"
#include "foundation/LockedBytes.h"
#include "foundation/LockedMemory.h"
#include "foundation/UString.h"
#include "platform/MemoryPages.h"

using namespace kalshift::foundation;
using namespace kalshift::platform;

namespace {

// The "Locked:" kB of the mapping that holds `p`, as the kernel counts
// them; -1 when no mapping holds it.
long LockedKbAt(const void* p) { return LockedKbOfMapping(::getpid(), reinterpret_cast<uintptr_t>(p)); }

size_t Page() { return PlatformPageSize(); }

TEST(LockedMemory, BlocksLieOnLockedPagesThatGoWhenTheLastBlockIsFreed) {
  void* small = AllocateLocked(10);
  void* large = AllocateLocked(static_cast<uint32_t>(3 * Page()));
  ASSERT_NE(small, nullptr);
  ASSERT_NE(large, nullptr);
  EXPECT_GE(LockedKbAt(small), static_cast<long>(Page() / 1024));
  EXPECT_GE(LockedKbAt(large), static_cast<long>(3 * Page() / 1024));
  FreeLocked(large);
  EXPECT_EQ(LockedKbAt(large), -1) << "the pages of a large block are given back with it";
  FreeLocked(small);
}

TEST(LockedMemory, BlocksAreZeroedDistinctAndUsable) {
  std::vector<uint8_t*> blocks;
  std::set<uint8_t*> distinct;
  for (uint32_t size : {1u, 16u, 17u, 24u, 1024u, 1025u, 5000u}) {
    // Several pages of the small sizes; large blocks have pages of their own.
    for (int i = 0; i < (size <= 1024 ? 300 : 20); ++i) {
      auto* block = static_cast<uint8_t*>(AllocateLocked(size));
      EXPECT_NE(block, nullptr) << size;
      if (block == nullptr) break;
      EXPECT_EQ(StdString(block, size), std::string(size, '\0')) << size;
      std::memset(block, 0x5A, size);
      blocks.push_back(block);
      distinct.insert(block);
    }
  }
  EXPECT_EQ(distinct.size(), blocks.size());
  for (uint8_t* block : blocks) FreeLocked(block);
}

TEST(LockedMemory, FreedBlockIsWiped) {
  // Two blocks of one page: the second keeps the page mapped after the
  // first is freed.
  auto* first = static_cast<uint8_t*>(AllocateLocked(48));
  auto* second = static_cast<uint8_t*>(AllocateLocked(48));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  std::memset(first, 0xAA, 48);
  FreeLocked(first);
  EXPECT_EQ(StdString(first, 48), std::string(48, '\0'));
  FreeLocked(second);
}

// A child made by fork holds no memory locks until it asks for them again.
TEST(LockedMemory, ForkedChildLocksItsPagesAgain) {
  void* block = AllocateLocked(static_cast<uint32_t>(2 * Page()));
  ASSERT_NE(block, nullptr);
  ASSERT_GT(LockedKbAt(block), 0);
  ForkResult r = ForkRun([&](ChildChecks& c) {
    c.Equal(LockedKbAt(block), 0L, "locked kB before RelockAfterFork");
    RelockAfterFork();
    c.Check(LockedKbAt(block) >= static_cast<long>(2 * Page() / 1024), "the child's pages are locked again");
  });
  EXPECT_TRUE(ChildPassed(r));
  FreeLocked(block);
}

int g_refusals = 0;
int g_refusalError = 0;
void CountRefusal(int error) {
  ++g_refusals;
  g_refusalError = error;
}

// With no locked memory allowed (and, for root, without the privilege that
// ignores the limit), blocks still serve; the handler hears of the refusal
// once, also when it is set only after it.
TEST(LockedMemory, RefusedLockIsReportedOnceAndTheBlocksStillServe) {
  ForkResult r = ForkRun([&](ChildChecks& c) {
    const rlimit none{0, 0};
    if (!c.Check(::setrlimit(RLIMIT_MEMLOCK, &none) == 0, "setrlimit(RLIMIT_MEMLOCK, 0)")) return;
    if (::geteuid() == 0 &&
        !c.Check(::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0, "become nobody")) {
      return;
    }
    auto* first = static_cast<uint8_t*>(AllocateLocked(static_cast<uint32_t>(Page())));
    if (!c.Check(first != nullptr, "a block without a lock")) return;
    std::memset(first, 0x33, Page());
    c.Equal(LockedKbAt(first), 0L, "locked kB");
    c.Equal(g_refusals, 0, "refusals heard without a handler");
    SetLockRefusedHandler(CountRefusal);
    c.Equal(g_refusals, 1, "refusals heard once the handler is set");
    c.Check(PlatformLockLimitReached(g_refusalError), "the refusal is the limit: " + std::to_string(g_refusalError));
    UString secret(kLockedStorage);
    c.Check(secret.Append("a password that still works") > 0, "a locked string without a lock");
    c.Equal(StdString(secret), std::string("a password that still works"), "its text");
    void* second = AllocateLocked(static_cast<uint32_t>(5 * Page()));
    c.Check(second != nullptr, "a second block");
    c.Equal(g_refusals, 1, "refusals heard after the second block");
    FreeLocked(second);
    FreeLocked(first);
    SetLockRefusedHandler(nullptr);
  });
  EXPECT_TRUE(ChildPassed(r));
}

TEST(LockedStorage, StringKeepsItsTextOnLockedPagesThroughGrowth) {
  UString secret(kLockedStorage);
  EXPECT_TRUE(secret.IsLocked());
  for (int i = 0; i < 200; ++i) secret << "0123456789";
  EXPECT_EQ(secret.Length(), 2000u);
  EXPECT_EQ(StdString(secret).substr(1990), "0123456789");
  EXPECT_GT(LockedKbAt(secret.Text()), 0);
  secret.Append(secret.Text(), 5);  // a source inside the string itself
  EXPECT_EQ(StdString(secret).substr(1990), "0123456789" "01234");
  UString ordinary("plain");
  EXPECT_FALSE(ordinary.IsLocked());
}

TEST(LockedStorage, BufferKeepsItsBytesOnLockedPagesThroughGrowth) {
  ByteBuffer secret(kLockedStorage);
  EXPECT_TRUE(secret.IsLocked());
  const std::string bytes(3000, '\x7e');
  ASSERT_EQ(secret.Append(bytes.data(), 1000), 1000u);
  ASSERT_EQ(secret.Append(bytes.data(), 2000), 2000u);
  ASSERT_EQ(secret.InsertAt(0, secret.Data() + 10, 4), 4u);
  EXPECT_EQ(StdString(secret), std::string(3004, '\x7e'));
  EXPECT_GT(LockedKbAt(secret.Data()), 0);
}

// A secret stays locked whichever way it is copied or moved.
TEST(LockedStorage, CopiesAndMovesOfASecretStayLocked) {
  UString secret(kLockedStorage);
  secret << "pin 2468";

  UString copied(secret);
  EXPECT_TRUE(copied.IsLocked());
  UString assigned("ordinary");
  assigned = secret;
  EXPECT_TRUE(assigned.IsLocked());
  EXPECT_GT(LockedKbAt(assigned.Text()), 0);
  UString movedTo;
  movedTo = std::move(copied);
  EXPECT_TRUE(movedTo.IsLocked());
  EXPECT_EQ(StdString(movedTo), "pin 2468");
  UString movedOrdinary("typed");
  secret = std::move(movedOrdinary);  // a locked string stays locked
  EXPECT_TRUE(secret.IsLocked());
  EXPECT_EQ(StdString(secret), "typed");
  EXPECT_GT(LockedKbAt(secret.Text()), 0);

  ByteBuffer key(kLockedStorage);
  ASSERT_EQ(key.Assign("key bytes", 9), 1);
  ByteBuffer keyCopy;
  keyCopy = key;
  EXPECT_TRUE(keyCopy.IsLocked());
  ByteBuffer keyMoved(std::move(keyCopy));
  EXPECT_TRUE(keyMoved.IsLocked());
  EXPECT_EQ(StdString(keyMoved), "key bytes");
  ByteBuffer plain;
  ASSERT_EQ(plain.Assign("plain", 5), 1);
  key = std::move(plain);
  EXPECT_TRUE(key.IsLocked());
  EXPECT_EQ(StdString(key), "plain");
  EXPECT_GT(LockedKbAt(key.Data()), 0);
}

TEST(LockedStorage, FixedArrayLiesOnALockedPageAndStartsZeroed) {
  LockedBytes<32> pin;
  EXPECT_EQ(StdString(pin.Data(), pin.Size()), std::string(32, '\0'));
  EXPECT_GT(LockedKbAt(pin.Data()), 0);
  pin[0] = '7';
  pin.Wipe();
  EXPECT_EQ(pin[0], 0);
}

}  // namespace
