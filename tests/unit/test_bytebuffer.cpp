/*
 * Checks how a growable byte buffer keeps its length, capacity and allocation apart, and that a
 * helper zeroes just the range it is given. Each test works on buffers of its own, so the order of
 * the tests does not matter. Comparing the data pointer before and after a call tells reuse of the
 * allocation from a new one, and the exact capacities show that the buffer grows without slack.
 * Several tests look at bytes behind the length, because shortening a buffer leaves the old
 * content in memory.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "foundation/ByteBuffer.h"
#include "foundation/SecureZero.h"

using namespace kalshift::foundation;

namespace {

std::string Content(const ByteBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.Data()), b.Length());
}

// Takes a raw range instead of a buffer, so that a test can look behind the length too. An empty
// range counts as zero.
bool AllZero(const uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// ------------------------------------------------------------ Assign

TEST(ByteBufferAssign, ReusesAllocationWhenCapacitySuffices) {
  ByteBuffer b;
  ASSERT_EQ(b.Assign("0123456789abcdef", 16), 1);
  const uint8_t* before = b.Data();
  ASSERT_EQ(b.Assign("ABCDEFGHIJ", 10), 1);
  EXPECT_EQ(b.Data(), before);
  EXPECT_EQ(b.Capacity(), 16u);
  EXPECT_EQ(b.Length(), 10u);
  EXPECT_EQ(Content(b), "ABCDEFGHIJ");
}

// Growth is neither rounded up nor doubled: 3 bytes give capacity 3, and 7 give 7.
TEST(ByteBufferAssign, GrowsToExactlyTheCount) {
  ByteBuffer b;
  ASSERT_TRUE(b.Assign("abc", 3));
  EXPECT_EQ(b.Capacity(), 3u);
  ASSERT_TRUE(b.Assign("0123456", 7));
  EXPECT_EQ(b.Capacity(), 7u);
  EXPECT_EQ(Content(b), "0123456");
}

TEST(ByteBufferAssign, NullSourceOnlySetsLength) {
  ByteBuffer b;
  ASSERT_EQ(b.Assign(nullptr, 4), 1);
  ASSERT_NE(b.Data(), nullptr);
  EXPECT_EQ(b.Length(), 4u);
  EXPECT_EQ(b.Capacity(), 4u);
  EXPECT_TRUE(AllZero(b.Data(), 4));  // fresh allocations are zero-filled

  ASSERT_TRUE(b.Assign("wxyz", 4));
  // The capacity of 4 suffices, so nothing is written: the old bytes stay and the new length of 2
  // shows the first two of them.
  ASSERT_TRUE(b.Assign(nullptr, 2));
  EXPECT_EQ(Content(b), "wx");
}

TEST(ByteBufferAssign, FromPartOfItself) {
  ByteBuffer b;
  ASSERT_TRUE(b.Assign("abcdef", 6));
  // Source and destination overlap: bytes 2 to 4 move to the front of the same allocation, so the
  // copy has to cope with overlap.
  ASSERT_TRUE(b.Assign(b.Data() + 2, 3));
  EXPECT_EQ(Content(b), "cde");
}

// ------------------------------------------------------------ Resize

TEST(ByteBufferResize, GrowKeepsContentAndZeroesTheRest) {
  ByteBuffer b;
  ASSERT_TRUE(b.Assign("abcdef", 6));
  ASSERT_EQ(b.Resize(10, true), 1);
  EXPECT_EQ(b.Capacity(), 10u);
  EXPECT_EQ(b.Length(), 10u);
  EXPECT_EQ(std::memcmp(b.Data(), "abcdef", 6), 0);
  EXPECT_TRUE(AllZero(b.Data() + 6, 4));
}

// Without the keep flag a growing buffer gives up its old bytes, and all 8 read as zero, not just
// the 2 new ones.
TEST(ByteBufferResize, GrowWithoutKeepDropsContent) {
  ByteBuffer b;
  ASSERT_TRUE(b.Assign("abcdef", 6));
  ASSERT_EQ(b.Resize(8, false), 1);
  EXPECT_EQ(b.Length(), 8u);
  EXPECT_TRUE(AllZero(b.Data(), 8));
}

TEST(ByteBufferResize, WithinCapacityOnlySetsLength) {
  ByteBuffer b;
  ASSERT_TRUE(b.Assign("abcdef", 6));
  const uint8_t* before = b.Data();
  ASSERT_EQ(b.Resize(2, false), 1);
  EXPECT_EQ(b.Data(), before);
  EXPECT_EQ(b.Length(), 2u);
  // Growing back within the capacity does not zero anything, so the bytes cut off by the shorter
  // length reappear. A caller must not expect cleared memory here.
  ASSERT_EQ(b.Resize(6, true), 1);
  EXPECT_EQ(b.Data(), before);
  EXPECT_EQ(Content(b), "abcdef");
}

TEST(ByteBufferResize, FirstResizeAllocates) {
  ByteBuffer b;
  ASSERT_EQ(b.Resize(5, true), 1);
  ASSERT_NE(b.Data(), nullptr);
  EXPECT_EQ(b.Capacity(), 5u);
  EXPECT_TRUE(AllZero(b.Data(), 5));
}

// ------------------------------------------------------------ InsertAt / Append

TEST(ByteBufferInsert, InsertsAtPositionAndClampsPastTheEnd) {
  ByteBuffer b;
  ASSERT_TRUE(b.Assign("abef", 4));
  EXPECT_EQ(b.InsertAt(2, "cd", 2), 2u);
  EXPECT_EQ(Content(b), "abcdef");
  EXPECT_EQ(b.InsertAt(0, ">", 1), 1u);
  // The length is 7 at this point, so position 1000 is clamped to 7 and the insertion becomes an
  // append.
  EXPECT_EQ(b.InsertAt(1000, "<", 1), 1u);
  EXPECT_EQ(Content(b), ">abcdef<");
  EXPECT_EQ(b.Capacity(), 8u);
}

// The return value is the number of bytes inserted, so 0 signals refusal, and the content stays as
// it was.
TEST(ByteBufferInsert, RefusesNullAndEmpty) {
  ByteBuffer b;
  ASSERT_TRUE(b.Assign("abc", 3));
  EXPECT_EQ(b.InsertAt(1, nullptr, 2), 0u);
  EXPECT_EQ(b.InsertAt(1, "x", 0), 0u);
  EXPECT_EQ(b.Append(nullptr, 1), 0u);
  EXPECT_EQ(Content(b), "abc");
}

TEST(ByteBufferInsert, AppendToEmptyAndToItself) {
  ByteBuffer b;
  EXPECT_EQ(b.Append("xy", 2), 2u);
  EXPECT_EQ(b.Append("z", 1), 1u);
  EXPECT_EQ(Content(b), "xyz");
  // The source is the buffer's own memory and the capacity has to grow from 3 to 6, so the old
  // bytes must still be readable while the new allocation is filled.
  EXPECT_EQ(b.Append(b.Data(), b.Length()), 3u);
  EXPECT_EQ(Content(b), "xyzxyz");
  // Takes xy from offset 3 of xyzxyz and puts it behind the first x: x, xy, yzxyz.
  EXPECT_EQ(b.InsertAt(1, b.Data() + 3, 2), 2u);
  EXPECT_EQ(Content(b), "xxyyzxyz");
}

TEST(ByteBufferInsert, ReusesSpareCapacity) {
  ByteBuffer b;
  ASSERT_TRUE(b.Assign("0123456789", 10));
  // Leaves 6 spare bytes behind the length of 4, so the append of 2 needs no new allocation.
  ASSERT_TRUE(b.Resize(4, true));
  const uint8_t* before = b.Data();
  EXPECT_EQ(b.Append("ab", 2), 2u);
  EXPECT_EQ(b.Data(), before);
  EXPECT_EQ(Content(b), "0123ab");
}

// ------------------------------------------------------------ Clear / Release

TEST(ByteBufferClear, WipeZeroesWholeCapacityAndKeepsAllocation) {
  ByteBuffer b;
  ASSERT_TRUE(b.Assign("secret key bytes", 16));
  ASSERT_TRUE(b.Resize(3, true));  // bytes beyond the length still hold the secret
  const uint8_t* before = b.Data();
  b.Clear(true);
  EXPECT_EQ(b.Data(), before);
  EXPECT_EQ(b.Capacity(), 16u);
  EXPECT_EQ(b.Length(), 0u);
  // Checks all 16 bytes of the capacity, not just the 3 that the length covered before.
  EXPECT_TRUE(AllZero(b.Data(), 16));
}

// Without the wipe only the length is reset, and the old bytes can still be read through the data
// pointer.
TEST(ByteBufferClear, WithoutWipeKeepsBytes) {
  ByteBuffer b;
  ASSERT_TRUE(b.Assign("abc", 3));
  b.Clear(false);
  EXPECT_EQ(b.Length(), 0u);
  EXPECT_EQ(b.Data()[0], 'a');
}

TEST(ByteBufferClear, ReleaseDropsEverything) {
  ByteBuffer b;
  ASSERT_TRUE(b.Assign("abc", 3));
  b.Release();
  EXPECT_EQ(b.Data(), nullptr);
  EXPECT_EQ(b.Capacity(), 0u);
  EXPECT_EQ(b.Length(), 0u);
  // A second release must do no harm, and the buffer stays usable afterwards.
  b.Release();
  EXPECT_EQ(b.Append("d", 1), 1u);
  EXPECT_EQ(Content(b), "d");
}

// ------------------------------------------------------------ copy and move

TEST(ByteBufferCopy, CopyIsDeepAndAssignmentReusesCapacity) {
  ByteBuffer a;
  ASSERT_TRUE(a.Assign("abcdef", 6));
  ByteBuffer b(a);
  EXPECT_NE(b.Data(), a.Data());
  EXPECT_EQ(Content(b), "abcdef");

  ByteBuffer c;
  ASSERT_TRUE(c.Assign("0123456789", 10));
  const uint8_t* before = c.Data();
  // The 6 bytes fit into the 10 that c already owns, so its allocation and capacity stay.
  c = a;
  EXPECT_EQ(c.Data(), before);
  EXPECT_EQ(c.Capacity(), 10u);
  EXPECT_EQ(Content(c), "abcdef");

  ByteBuffer empty;
  ByteBuffer d(empty);
  EXPECT_EQ(d.Data(), nullptr);
  EXPECT_EQ(d.Length(), 0u);
}

TEST(ByteBufferCopy, MoveTakesAllocation) {
  ByteBuffer a;
  ASSERT_TRUE(a.Assign("abc", 3));
  const uint8_t* data = a.Data();
  ByteBuffer b(std::move(a));
  EXPECT_EQ(b.Data(), data);
  // The source must give up the pointer, or both buffers would own the same allocation.
  EXPECT_EQ(a.Data(), nullptr);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(a.Length(), 0u);

  ByteBuffer c;
  ASSERT_TRUE(c.Assign("zz", 2));
  c = std::move(b);
  EXPECT_EQ(c.Data(), data);
  EXPECT_EQ(Content(c), "abc");
  EXPECT_EQ(b.Capacity(), 0u);  // NOLINT(bugprone-use-after-move)
}

// ------------------------------------------------------------ SecureZero

TEST(SecureZero, ZeroesExactlyTheRange) {
  uint8_t bytes[8];
  // A pattern other than zero makes a write outside the 4 middle bytes visible on either side.
  std::memset(bytes, 0xA5, sizeof bytes);
  SecureZero(bytes + 2, 4);
  const uint8_t expected[8] = {0xA5, 0xA5, 0, 0, 0, 0, 0xA5, 0xA5};
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
  // A null pointer with a length, and a length of zero, must both do nothing.
  SecureZero(nullptr, 10);
  SecureZero(bytes, 0);
  EXPECT_EQ(bytes[0], 0xA5);
}

}  // namespace
