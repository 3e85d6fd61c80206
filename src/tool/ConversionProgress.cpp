/*
 * Estimates old-file progress from plain bytes.
 */
#include "tool/ConversionProgress.h"

namespace kalshift::tool {

namespace {
constexpr uint64_t kPlainChunk = 768;
constexpr uint64_t kSealRoom = 844 - 768;
}  // namespace

uint64_t OldFileBytesFor(uint64_t plainBytes, bool sealed) {
  if (!sealed) return plainBytes;
  // A part chunk counts as whole: 769 gives 769 + 2 * 76 = 921.
  return plainBytes + (plainBytes + kPlainChunk - 1) / kPlainChunk * kSealRoom;
}

}  // namespace kalshift::tool
