#include "v2/KalmorV2Magic.h"

#include <cstring>

#include "foundation/DiskFileB.h"

const uint8_t kKalmorV2Magic[8] = {'K', 'A', 'L', 'M', 'O', 'R', 0x1A, 0x04};

int IsKalmorV2File(const char* path) {
  DiskFileB file;
  if (file.Open(path, 0, 0) != 0) return -1;
  uint8_t head[8] = {};
  file.Read(head, sizeof head, 0);
  int got = file.BytesRead();
  file.Close();
  if (got < 8 || std::memcmp(head, kKalmorV2Magic, sizeof head) != 0) return 0;
  return 1;
}
