#include "v2/SafeReplace.h"

#include <cstdint>
#include <cstring>

#include "foundation/ByteBuffer.h"
#include "foundation/DiskFileB.h"
#include "foundation/Paths.h"
#include "foundation/TemporaryFile.h"
#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/LocalTime.h"
#include "platform/ProcessExit.h"

using namespace kalshift::foundation;
using namespace kalshift::platform;

namespace kalshift::v2 {

namespace {

constexpr uint32_t kChunk = 65536;
constexpr uint32_t kLastBackupNumber = 999;

// Reads `count` bytes at `position` of `file` into `buffer`.
bool ReadChunk(DiskFileB& file, uint8_t* buffer, uint32_t count, int64_t position) {
  return file.Read(buffer, count, position) == DiskFileB::kNoError && file.BytesRead() == count;
}

// 1 when the two files have the same length and bytes.
bool SameContent(const char* a, const char* b, ByteBuffer& chunkA, ByteBuffer& chunkB) {
  DiskFileB fileA;
  DiskFileB fileB;
  if (fileA.Open(a, DiskFileB::kReadOnly) != DiskFileB::kNoError ||
      fileB.Open(b, DiskFileB::kReadOnly) != DiskFileB::kNoError || fileA.FileLength() != fileB.FileLength()) {
    return false;
  }
  const int64_t length = fileA.FileLength();
  for (int64_t at = 0; at < length; at += kChunk) {
    const uint32_t n = length - at < kChunk ? static_cast<uint32_t>(length - at) : kChunk;
    if (!ReadChunk(fileA, chunkA.Data(), n, at) || !ReadChunk(fileB, chunkB.Data(), n, at) ||
        std::memcmp(chunkA.Data(), chunkB.Data(), n) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

UString BackupExtension(const char* path) {
  UString extension;
  if (path == nullptr) return extension;
  const char* dot = std::strrchr(path, '.');
  const char* slash = std::strrchr(path, '/');
  const char* backslash = std::strrchr(path, '\\');
  const char* nameStart = path;
  if (slash != nullptr && slash + 1 > nameStart) nameStart = slash + 1;
  if (backslash != nullptr && backslash + 1 > nameStart) nameStart = backslash + 1;
  // A dot that starts the file name (".profile") marks a hidden file, not
  // an extension.
  if (dot != nullptr && dot > nameStart) extension = dot;
  return extension;
}

UString BackupName(const char* path, const char* tag, const char* extension) {
  UString name;
  if (path == nullptr) return name;
  const char* ext = extension != nullptr ? extension : "";
  const size_t pathLength = std::strlen(path);
  size_t extLength = std::strlen(ext);
  size_t stemLength = pathLength;
  if (extLength != 0 && extLength <= pathLength && std::strcmp(path + pathLength - extLength, ext) == 0) {
    stemLength = pathLength - extLength;
  }
  char stamp[32];
  if (PlatformFormatLocalTime("%Y%m%d-%H%M%S", stamp, sizeof stamp) == 0) stamp[0] = '\0';

  UString mark;
  mark << "." << (tag != nullptr ? tag : "") << "-" << stamp;
  // The longest name is the one with the last number.  An extension too
  // long to keep goes with the part of the name that is cut.
  const size_t numberRoom = 4;
  if (mark.Length() + numberRoom + extLength >= kLongestFileName) {
    ext = "";
    extLength = 0;
    stemLength = pathLength;
  }
  stemLength = FittingNameLength(path, stemLength, mark.Length() + numberRoom + extLength);
  UString base;
  base.Append(path, static_cast<uint32_t>(stemLength));
  base << mark;
  name << base << ext;
  for (uint32_t number = 2; FileExists(name.Text()) && number <= kLastBackupNumber; ++number) {
    name << clear << base << "-" << number << ext;
  }
  return name;
}

int CopyAndCompare(const char* source, const char* target, UString& error) {
  error.Clear(false);
  DiskFileB in;
  if (source == nullptr || in.Open(source, DiskFileB::kReadOnly) != DiskFileB::kNoError) {
    error << "Cannot read " << source;
    return -1;
  }
  // Held as a temporary file until it is known to match, so that a failure
  // or an interruption leaves no half backup behind.
  TemporaryFile out;
  if (target == nullptr || out.ReserveExact(target, target) != TemporaryFile::kDone ||
      out.Create() != TemporaryFile::kDone) {
    error << "Cannot create the backup " << target;
    return -1;
  }
  // Both chunks are wiped when they are released.
  ByteBuffer chunkA;
  ByteBuffer chunkB;
  bool ok = chunkA.Resize(kChunk, false) && chunkB.Resize(kChunk, false);
  const int64_t length = in.FileLength();
  for (int64_t at = 0; ok && at < length; at += kChunk) {
    const uint32_t n = length - at < kChunk ? static_cast<uint32_t>(length - at) : kChunk;
    ok = ReadChunk(in, chunkA.Data(), n, at) && out.File().Write(chunkA.Data(), n, at) == DiskFileB::kNoError;
  }
  // A backup is worth keeping only once it is on the disk.
  if (ok) ok = out.File().Flush() == DiskFileB::kNoError;
  if (out.File().Close() != DiskFileB::kNoError) ok = false;
  in.Close();
  if (!ok) {
    error << "Error writing the backup " << target;
    return -1;
  }
  if (!SameContent(source, target, chunkA, chunkB)) {
    error << "The backup " << target << " does not match " << source;
    return -1;
  }
  out.Keep();
  return 0;
}

int FlushToDisk(const char* path) { return path != nullptr && PlatformSyncFile(path) == 0 ? 0 : -1; }

int DurableRename(const char* from, const char* to, UString& error) {
  error.Clear(false);
  if (FlushToDisk(from) != 0) {
    error << "Cannot flush " << from << " to disk";
    return -1;
  }
  const char* crash = PlatformGetEnv(kCrashBeforeRenameVariable);
  if (crash != nullptr && std::strcmp(crash, "1") == 0) PlatformTerminateProcess(kCrashExitStatus);
  // One rename replaces the old file; the directory is flushed after it.
  if (to == nullptr || PlatformRename(from, to, true, true) != 0) {
    error << "Cannot rename " << from << " to " << to;
    return -1;
  }
  return 0;
}

}  // namespace kalshift::v2
