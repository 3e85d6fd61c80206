// The progress line of one file on a terminal: shown once the file has
// taken more than about two seconds, rewritten in place at most a few times
// a second, erased when the file is done.
#pragma once

#include <cstdint>

#include "foundation/UString.h"
#include "tool/ConversionProgress.h"

namespace kalshift::tool {

class FileProgressLine final : public ConversionProgressObserver {
 public:
  static constexpr uint64_t kShowAfterMs = 2000;
  static constexpr uint64_t kRedrawEveryMs = 250;

  void Begin(const char* path);
  void OldFileBytesRead(uint64_t bytes) override;
  void End();

 private:
  const char* path_ = nullptr;
  foundation::UString name_;  // the path as it is printed
  uint64_t size_ = 0;
  uint64_t startMs_ = 0;
  uint64_t drawnMs_ = 0;
  bool shown_ = false;
};

}  // namespace kalshift::tool
