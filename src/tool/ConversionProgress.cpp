#include "tool/ConversionProgress.h"

namespace kalshift::tool {

namespace {
ConversionProgressObserver* g_observer = nullptr;
constexpr uint64_t kPlainChunk = 768;
constexpr uint64_t kSealRoom = 844 - 768;
}  // namespace

void SetConversionProgressObserver(ConversionProgressObserver* observer) { g_observer = observer; }

void ReportConversionProgress(uint64_t oldFileBytes) {
  if (g_observer != nullptr) g_observer->OldFileBytesRead(oldFileBytes);
}

uint64_t OldFileBytesFor(uint64_t plainBytes, bool sealed) {
  if (!sealed) return plainBytes;
  return plainBytes + (plainBytes + kPlainChunk - 1) / kPlainChunk * kSealRoom;
}

}  // namespace kalshift::tool
