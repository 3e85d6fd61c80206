#include "foundation/LockedMemory.h"

#include <new>
#include <vector>

#include "foundation/SecureZero.h"
#include "platform/MemoryPages.h"

using namespace kalshift::platform;

namespace kalshift::foundation {

namespace {

constexpr uint32_t kSmallestBlock = 16;
constexpr uint32_t kLargestSharedBlock = 1024;
constexpr uint32_t kMaxBlocksPerRegion = 256;

// One mapping: a page of equal blocks, or the pages of one large block.
struct Region {
  uint8_t* base = nullptr;
  size_t bytes = 0;
  uint32_t blockSize = 0;  // bytes of one block; the whole region for a large block
  uint32_t blockCount = 0;
  uint32_t used = 0;
  uint64_t usedBits[kMaxBlocksPerRegion / 64] = {};

  bool IsUsed(uint32_t i) const { return (usedBits[i / 64] >> (i % 64) & 1u) != 0; }
  void Mark(uint32_t i, bool inUse) {
    const uint64_t bit = uint64_t{1} << (i % 64);
    usedBits[i / 64] = inUse ? (usedBits[i / 64] | bit) : (usedBits[i / 64] & ~bit);
  }
};

// Never destroyed: secrets held by objects of static storage (the run's
// settings) are freed at exit, after any static table would be gone.
std::vector<Region>& Regions() {
  static auto* regions = new std::vector<Region>;
  return *regions;
}

// Process-wide: locked pages and their limit belong to the process.
LockRefusedHandler g_handler = nullptr;
bool g_refused = false;  // a lock was refused in this process (or its parent)
int g_refusedError = 0;
bool g_refusalPassedOn = false;

void LockRefused(int error) {
  if (g_refused) return;
  g_refused = true;
  g_refusedError = error;
  if (g_handler != nullptr) {
    g_refusalPassedOn = true;
    g_handler(error);
  }
}

void Lock(const Region& r) {
  const int error = PlatformLockPages(r.base, r.bytes);
  if (error != 0) LockRefused(error);
}

// The smallest power of two of at least `size`, from kSmallestBlock.
uint32_t BlockSizeFor(uint32_t size) {
  uint32_t block = kSmallestBlock;
  while (block < size) block *= 2;
  return block;
}

// A new region, locked; null when no memory can be had.
Region* NewRegion(size_t bytes, uint32_t blockSize, uint32_t blockCount) {
  std::vector<Region>& regions = Regions();
  try {
    if (regions.size() == regions.capacity()) regions.reserve(regions.empty() ? 16 : 2 * regions.capacity());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  auto* base = static_cast<uint8_t*>(PlatformAllocatePages(bytes));
  if (base == nullptr) return nullptr;
  Region& r = regions.emplace_back();
  r.base = base;
  r.bytes = bytes;
  r.blockSize = blockSize;
  r.blockCount = blockCount;
  Lock(r);
  return &r;
}

void* TakeBlock(Region& r) {
  for (uint32_t i = 0; i < r.blockCount; ++i) {
    if (r.IsUsed(i)) continue;
    r.Mark(i, true);
    ++r.used;
    return r.base + static_cast<size_t>(i) * r.blockSize;
  }
  return nullptr;
}

void* AllocateShared(uint32_t size) {
  const uint32_t blockSize = BlockSizeFor(size);
  for (Region& r : Regions()) {
    if (r.blockSize == blockSize && r.blockCount > 1 && r.used < r.blockCount) return TakeBlock(r);
  }
  const size_t page = PlatformPageSize();
  uint32_t count = static_cast<uint32_t>(page / blockSize);
  if (count > kMaxBlocksPerRegion) count = kMaxBlocksPerRegion;
  Region* r = NewRegion(page, blockSize, count);
  return r != nullptr ? TakeBlock(*r) : nullptr;
}

void* AllocateLarge(uint32_t size) {
  const size_t page = PlatformPageSize();
  const size_t bytes = (static_cast<size_t>(size) + page - 1) / page * page;
  Region* r = NewRegion(bytes, size, 1);
  return r != nullptr ? TakeBlock(*r) : nullptr;
}

void RemoveRegion(size_t index) {
  std::vector<Region>& regions = Regions();
  Region& r = regions[index];
  PlatformUnlockPages(r.base, r.bytes);
  PlatformFreePages(r.base, r.bytes);
  r = regions.back();
  regions.pop_back();
}

}  // namespace

void* AllocateLocked(uint32_t size) {
  if (size == 0) size = 1;
  return size <= kLargestSharedBlock ? AllocateShared(size) : AllocateLarge(size);
}

void FreeLocked(void* block) {
  if (block == nullptr) return;
  auto* at = static_cast<uint8_t*>(block);
  std::vector<Region>& regions = Regions();
  for (size_t i = 0; i < regions.size(); ++i) {
    Region& r = regions[i];
    if (at < r.base || at >= r.base + r.bytes) continue;
    const size_t offset = static_cast<size_t>(at - r.base);
    const auto index = static_cast<uint32_t>(offset / r.blockSize);
    if (offset % r.blockSize != 0 || index >= r.blockCount || !r.IsUsed(index)) return;  // not a block of ours
    SecureZero(at, r.blockSize);
    r.Mark(index, false);
    if (--r.used == 0) RemoveRegion(i);
    return;
  }
}

uint8_t* AllocateStorage(size_t size, bool locked) {
  if (!locked) return new (std::nothrow) uint8_t[size]();
  return size > UINT32_MAX ? nullptr : static_cast<uint8_t*>(AllocateLocked(static_cast<uint32_t>(size)));
}

void WipeAndFreeStorage(uint8_t* block, size_t size, bool locked) {
  if (block == nullptr) return;
  SecureZero(block, size);
  if (locked) {
    FreeLocked(block);
  } else {
    delete[] block;
  }
}

void RelockAfterFork() {
  for (const Region& r : Regions()) Lock(r);
}

void SetLockRefusedHandler(LockRefusedHandler handler) {
  g_handler = handler;
  if (g_handler != nullptr && g_refused && !g_refusalPassedOn) {
    g_refusalPassedOn = true;
    g_handler(g_refusedError);
  }
}

}  // namespace kalshift::foundation
