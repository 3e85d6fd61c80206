#include "v2/KMHmacSink.h"

#include "v2/KalmorV2Format.h"

namespace kalshift::v2 {

KMHmacSink::KMHmacSink(const uint8_t* checkKey) { started_ = mac_.Init(checkKey, kCheckKeyLength) == 1; }

// The context wipes its keyed state when it is released.
KMHmacSink::~KMHmacSink() = default;

int KMHmacSink::Write(const uint8_t* data, uint32_t length) {
  if (!started_) return 0;
  count_ += length;
  return mac_.Update(data, length);
}

int KMHmacSink::Final(uint8_t* out) {
  if (!started_ || out == nullptr) return 0;
  uint8_t count[8];
  StoreV2U64(count, count_);
  started_ = false;  // one result per sink
  return mac_.Update(count, sizeof count) && mac_.Final(out, kCheckLength) ? 1 : 0;
}

}  // namespace kalshift::v2
