#include "v2/KMReadWindow.h"

#include <cstring>

using namespace kalshift::foundation;

namespace kalshift::v2 {

int KMReadWindow::Start(DiskFileB& file, uint64_t position, uint32_t capacity) {
  file_ = &file;
  start_ = end_ = 0;
  position_ = position;
  atEnd_ = false;
  return buffer_.Resize(capacity, false);
}

uint32_t KMReadWindow::Need(uint32_t count, uint32_t ahead) {
  uint32_t held = end_ - start_;
  if (held >= count || atEnd_ || file_ == nullptr) return held < count ? held : count;
  // Keep the bytes held at the front and read the rest behind them.
  if (start_ != 0) {
    std::memmove(buffer_.Data(), buffer_.Data() + start_, held);
    start_ = 0;
    end_ = held;
  }
  const uint32_t room = buffer_.Length() - end_;
  uint64_t want = uint64_t{count} - held + ahead;
  if (want > room) want = room;
  // A short read, whatever its cause, ends the file for this window.
  (void)file_->Read(buffer_.Data() + end_, static_cast<uint32_t>(want), static_cast<int64_t>(position_));
  const uint32_t got = file_->BytesRead();
  position_ += got;
  end_ += got;
  if (got < want) atEnd_ = true;
  held = end_;
  return held < count ? held : count;
}

void KMReadWindow::Release() {
  buffer_.Release();
  file_ = nullptr;
  start_ = end_ = 0;
}

}  // namespace kalshift::v2
