// A file's identity on Windows: the volume serial number, the file index
// on that volume (what the device and inode numbers are on POSIX) and the
// size.
#include "platform/FileIdentity.h"
#include "platform/windows/WindowsApi.h"

#include "platform/windows/WindowsFiles.h"

namespace kalshift::platform {

int PlatformFileIdentity(const char* path, FileIdentity& out) {
  WindowsFileFacts facts;
  if (path == nullptr || WindowsExamineName(path, &facts) != 0 || !facts.disk) return -1;
  out.device = facts.volume;
  out.node = facts.index;
  out.size = facts.size;
  return 0;
}

}  // namespace kalshift::platform
