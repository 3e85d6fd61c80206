/*
 * Draws and erases a status line for one file at a time, throttled by a steady clock. Begin resets
 * the state, OldFileBytesRead may then draw, and End erases what was drawn; byte counts arriving
 * outside that span are ignored.
 */
#include "tool/FileProgressLine.h"

#include "platform/FileIdentity.h"
#include "platform/ProcessorsAndTime.h"
#include "tool/Output.h"
#include "tool/ProgressText.h"

using namespace kalshift::platform;

namespace kalshift::tool {

void FileProgressLine::Begin(const char* path) {
  path_ = path;
  name_ = PrintableName(path);
  FileIdentity identity;
  size_ = PlatformFileIdentity(path, identity) == 0 && identity.size > 0 ? static_cast<uint64_t>(identity.size) : 0;
  startMs_ = PlatformSteadyMilliseconds();
  drawnMs_ = 0;
  shown_ = false;
}

void FileProgressLine::OldFileBytesRead(uint64_t bytes) {
  if (path_ == nullptr) return;
  const uint64_t now = PlatformSteadyMilliseconds();
  // A call at 1999 ms draws nothing; one at 2000 ms draws at once because shown_ is still false,
  // and the next redraw waits until 2250 ms.
  if (now - startMs_ < kShowAfterMs || (shown_ && now - drawnMs_ < kRedrawEveryMs)) return;
  drawnMs_ = now;
  shown_ = true;
  ShowStatusLine(
      FileProgressText(name_.Text(), bytes, size_, now - startMs_, PlatformStandardErrorColumns()).c_str());
}

void FileProgressLine::End() {
  if (shown_) EraseStatusLine();
  shown_ = false;
  path_ = nullptr;
}

}  // namespace kalshift::tool
