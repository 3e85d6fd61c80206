#include "v1/V1FormatNumber.h"

#include "foundation/DiskFileB.h"
#include "foundation/LittleEndian.h"

int32_t OldFormatOf(const char* path) {
  DiskFileB file;
  if (file.Open(path, 0, 0) != 0) return 0;
  LittleEndian32 number;
  file.Read(&number, sizeof number, 0);
  int got = file.BytesRead();
  file.Close();
  if (got != 4) return 0;
  int32_t value = static_cast<int32_t>(number.Get());
  if (value == kKalmorV1Format2023103 || value == kKalmorV1Format2023102) return value;
  return 0;
}
