#include "v2/KalmorV2Magic.h"

#include <cstring>

#include "foundation/DiskFileB.h"

using namespace kalshift::foundation;

namespace kalshift::v2 {

const uint8_t kKalmorV2Magic[8] = {'K', 'A', 'L', 'M', 'O', 'R', 0x1A, 0x04};

namespace {

// `opened` is the result of opening `file`.
int IsV2(DiskFileB& file, int opened, int* systemError) {
  if (opened != DiskFileB::kNoError) {
    if (systemError != nullptr) *systemError = file.SystemError();
    return -1;
  }
  // Read at offset 0: a pipe named as the file fails to be read here rather
  // than losing its first bytes to the probe.
  uint8_t head[8] = {};
  (void)file.Read(head, sizeof head, 0);
  const uint32_t got = file.BytesRead();
  file.Close();
  if (got < 8 || std::memcmp(head, kKalmorV2Magic, sizeof head) != 0) return 0;
  return 1;
}

}  // namespace

int IsKalmorV2File(const char* path, int* systemError) {
  DiskFileB file;
  const int opened = file.Open(path, DiskFileB::kReadOnly);
  return IsV2(file, opened, systemError);
}

int IsKalmorV2File(const FileHandle& held, int* systemError) {
  DiskFileB file;
  const int opened = file.OpenHeld(held);
  return IsV2(file, opened, systemError);
}

}  // namespace kalshift::v2
