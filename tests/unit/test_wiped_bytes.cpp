/*
 * Checks that a WipedBytes array leaves no trace of its contents behind. Storage holds raw bytes
 * that live longer than the object built in them by placement new, so the tests can read them once
 * the destructor has run. The bytes are filled with a nonzero value first, which tells a real wipe
 * from memory that was zero already. Other tests cover Wipe, brace initialization and the typed
 * view over the bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "foundation/LittleEndian.h"
#include "foundation/WipedBytes.h"

using namespace kalshift::foundation;

namespace {

static_assert(!std::is_copy_constructible_v<WipedBytes<32>> && !std::is_copy_assignable_v<WipedBytes<32>>,
              "a copy would outlive the wipe of the original");

// Storage that outlives the WipedBytes<N> built in it, so that its bytes can
// be inspected after the destructor has run.
template <size_t N>
struct Storage {
  alignas(WipedBytes<N>) unsigned char bytes[sizeof(WipedBytes<N>)];

  explicit Storage(unsigned char fill) { std::memset(bytes, fill, sizeof bytes); }
  std::vector<unsigned char> Content() const { return std::vector<unsigned char>(bytes, bytes + sizeof bytes); }
};

template <size_t N>
std::vector<unsigned char> Zeros() {
  return std::vector<unsigned char>(N, 0);
}

template <size_t N>
void ExpectDestructorWipes() {
  SCOPED_TRACE(N);
  static_assert(sizeof(WipedBytes<N>) == N, "the array is the whole object");
  Storage<N> storage(0x11);
  auto* secret = new (storage.bytes) WipedBytes<N>;
  // The pattern runs from 0xA0 to 0xDF, so no byte is zero before the wipe; for N = 37 the last
  // one is 0xA0 + 36 = 0xC4.
  for (size_t i = 0; i < N; ++i) (*secret)[i] = static_cast<uint8_t>(0xA0 + i % 64);
  // Proves the writes landed in storage, so the zeros found later come from the destructor.
  ASSERT_EQ(storage.bytes[N - 1], static_cast<unsigned char>(0xA0 + (N - 1) % 64));
  secret->~WipedBytes<N>();
  EXPECT_EQ(storage.Content(), Zeros<N>());
}

TEST(WipedBytes, DestructorWipesEveryByteOfItsStorage) {
  ExpectDestructorWipes<1>();
  ExpectDestructorWipes<37>();
  ExpectDestructorWipes<4096>();
}

TEST(WipedBytes, WipeZeroesEveryByteAndTheArrayStaysUsable) {
  WipedBytes<61> key;
  EXPECT_EQ(key.Size(), 61u);
  std::memset(key.Data(), 0xC3, key.Size());
  key.Wipe();
  EXPECT_EQ(std::vector<unsigned char>(key.Data(), key.Data() + key.Size()), Zeros<61>());
  key[60] = 7;
  EXPECT_EQ(key.Data()[60], 7);
}

TEST(WipedBytes, BracesStartItZeroed) {
  // Members rely on this: a key that was never set reads as zero bytes.
  Storage<48> storage(0x11);
  auto* key = new (storage.bytes) WipedBytes<48>{};
  EXPECT_EQ(storage.Content(), Zeros<48>());
  key->~WipedBytes<48>();
}

TEST(WipedBytes, RecordViewReadsTheBytesCopiedIn) {
  struct Record {
    uint8_t tag[3];
    LittleEndian32 length;
  };
  const uint8_t file[] = {'K', 'M', 0, 0x78, 0x56, 0x34, 0x12};
  WipedBytes<sizeof(Record)> bytes;
  std::memcpy(bytes.Data(), file, sizeof file);
  const Record& record = bytes.As<Record>();
  // Length 3 takes in the terminating zero of "KM", matching the third tag byte.
  EXPECT_EQ(std::memcmp(record.tag, "KM", 3), 0);
  // The bytes 78 56 34 12 directly follow the tag, so this also fails if padding shifts length
  // away from offset 3.
  EXPECT_EQ(record.length, 0x12345678u);
}

}  // namespace
