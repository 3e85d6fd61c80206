/*
 * Keeps one process-wide path and descriptor, which PinnedPath objects set and clear and
 * PlatformOpenPinned consults; the descriptor is never closed here.
 */
#include "platform/PinnedPath.h"

#include <string>

#include "platform/PosixFile.h"

namespace kalshift::platform {

namespace {

struct Pin {
  std::string path;
  int fd = -1;
};

Pin& CurrentPin() {
  static Pin pin;
  return pin;
}

}  // namespace

PinnedPath::PinnedPath(const char* path, int fd) {
  CurrentPin().path = path != nullptr ? path : "";
  // With a null path the descriptor becomes -1, so later lookups report kPathNotPinned.
  CurrentPin().fd = path != nullptr ? fd : -1;
}

PinnedPath::~PinnedPath() {
  CurrentPin().path.clear();
  CurrentPin().fd = -1;
}

int PlatformOpenPinned(const char* path) {
  const Pin& pin = CurrentPin();
  if (pin.fd < 0 || path == nullptr || pin.path != path) return kPathNotPinned;
  return PlatformDuplicateFile(pin.fd);
}

}  // namespace kalshift::platform
