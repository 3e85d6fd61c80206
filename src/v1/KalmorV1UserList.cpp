// KalmorCache: the user list of a v1 file, read from its static data area
// without the file's secret.

#include "foundation/DiskFileB.h"
#include "v1/KalmorCache.h"
#include "v1/KalmorV1UserKeyBlock.h"

using namespace kalshift::foundation;

namespace kalshift::v1 {

// The header at offset 0 has to pass its checks before its offset and length are used to find the
// area. ParseUserBlocks then works from staticArea_ alone, so the file can be closed before it
// runs.
int KalmorCache::LoadUserList(const Source& source) {
  const char* path = source.path;
  errorCode_ = 0;
  errorText_.Clear(false);
  DiskFileB file;
  if (path == nullptr || OpenSource(file, source) != DiskFileB::kNoError) {
    return Fail("Error opening encrypted file ", path);
  }
  KalmorV1StaticHeader header;
  if (file.Read(&header, sizeof header, 0) != DiskFileB::kNoError) {
    return Fail("Error reading static data header from file ", path);
  }
  if (!CheckStaticHeader(header) || !CheckStaticArea(header, -1)) return 0;
  const uint32_t areaOffset = header.areaOffset;
  const uint32_t areaLength = header.areaLength;
  if (file.Seek(areaOffset, 0) != DiskFileB::kNoError) return Fail("Error seeking to static data start ", path);
  // Sizing comes first because the read writes straight into staticArea_. Any result but kNoError
  // fails, end of file included.
  if (!SizeStaticArea(areaLength) ||
      file.Read(staticArea_.Data(), areaLength, -1) != DiskFileB::kNoError) {
    return Fail("Error reading static data area from file ", path);
  }
  file.Close();
  return ParseUserBlocks();
}

int KalmorCache::ParseUserBlocks() {
  errorCode_ = 0;
  KalmorV1AreaScan scan;
  const int ok = ScanV1UserBlocks(staticArea_.Data(), staticArea_.Length(), userList_, scan);
  // Copied even after a failed scan: the scan has then zeroed both values and cleared the list, so
  // these fields still agree with userList_.
  blockCount_ = scan.blockCount;
  freeOffset_ = scan.freeOffset;
  if (!ok) return Fail("Invalid block in static data area");
  return 1;
}

}  // namespace kalshift::v1
