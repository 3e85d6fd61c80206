#include "v1/V1FormatNumber.h"

#include "foundation/DiskFileB.h"
#include "foundation/LittleEndian.h"

using namespace kalshift::foundation;

namespace kalshift::v1 {

namespace {

int32_t FormatOf(DiskFileB& file) {
  // Read at offset 0, so that a pipe named as the file is not consumed.
  LittleEndian32 number;
  (void)file.Read(&number, sizeof number, 0);
  const uint32_t got = file.BytesRead();
  file.Close();
  if (got != 4) return 0;
  int32_t value = static_cast<int32_t>(number.Get());
  if (value == kKalmorV1Format2023103 || value == kKalmorV1Format2023102) return value;
  return 0;
}

}  // namespace

int32_t OldFormatOf(const char* path) {
  DiskFileB file;
  if (file.Open(path, DiskFileB::kReadOnly) != DiskFileB::kNoError) return 0;
  return FormatOf(file);
}

int32_t OldFormatOf(const FileHandle& held) {
  DiskFileB file;
  if (file.OpenHeld(held) != DiskFileB::kNoError) return 0;
  return FormatOf(file);
}

}  // namespace kalshift::v1
