#include "tool/NewFileAccess.h"

#include <string>

#include "foundation/Paths.h"
#include "foundation/SystemReason.h"
#include "foundation/UString.h"
#include "platform/FileAccess.h"
#include "platform/FileIdentity.h"
#include "platform/FileOwnership.h"
#include "platform/PathSeparator.h"
#include "tool/Output.h"

using namespace kalshift::platform;
using namespace kalshift::foundation;

namespace kalshift::tool {

namespace {

const char* WhatWasNotCarried(AccessCopyStep step) {
  switch (step) {
    case AccessCopyStep::kAccessList:
      return "access list";
    case AccessCopyStep::kAttributes:
      return "extended attributes";
    default:
      return "access list and extended attributes";
  }
}

// The access list and extended attributes could not be given to the new
// file (`copyError` of the copy, or of the look before it in a dry run):
// the file is refused.
AccessCarried RefuseCopy(const char* oldPath, int copyError, AccessCopyStep failed, FileReport& report) {
  UString line;
  line << "ERROR: Cannot carry the " << WhatWasNotCarried(failed) << " of " << PrintableName(oldPath)
       << " over to the new file";
  AppendSystemReason(line, copyError);
  report.Err(line);
  report.Because(FileReason::kAccessNotCarried);
  return AccessCarried::kRefused;
}

// The owner and group of the old file could not be given to the new file
// (`ownershipError`, 0 when they could): refused where the new file takes
// the old file's own place, else the new file keeps its own.
AccessCarried JudgeOwnership(const char* oldPath, const FileOwnership& ownership, int ownershipError,
                             bool takesOldPlace, FileReport& report) {
  if (ownershipError == 0 || !takesOldPlace) return AccessCarried::kDone;
  UString line;
  line << "ERROR: Cannot give the new file for " << PrintableName(oldPath)
       << " the owner and group of the old file (uid " << ownership.owner << ", gid " << ownership.group << ")";
  AppendSystemReason(line, ownershipError);
  line << "; only its owner or root can convert it in place";
  report.Err(line);
  report.Because(FileReason::kAccessNotCarried);
  return AccessCarried::kRefused;
}

// The directory a new file for `outputPath` is made in (beside it), or
// where that directory does not exist yet its nearest existing ancestor,
// on whose file system it would be made.
std::string DirectoryForNewFile(const char* outputPath) {
  std::string directory(outputPath);
  for (;;) {
    size_t end = directory.size();
    while (end > 0 && !IsPlatformSeparator(directory[end - 1])) --end;  // the last component goes
    while (end > 1 && IsPlatformSeparator(directory[end - 1])) --end;   // and the separators before it
    if (end == 0) return ".";
    directory.resize(end);
    if (directory.back() == ':') directory += NativeSeparator();  // a drive's root, not its working directory
    if (IsDirectory(directory.c_str()) || IsPlatformSeparator(directory.back())) return directory;
  }
}

}  // namespace

AccessCarried CarryAccessOver(const char* oldPath, const char* newPath, bool takesOldPlace, FileReport& report,
                              int* systemError) {
  *systemError = 0;
  AccessCopyStep failed = AccessCopyStep::kNone;
  if (const int copyError = PlatformCopyAccess(oldPath, newPath, &failed)) {
    return RefuseCopy(oldPath, copyError, failed, report);
  }
  FileOwnership ownership;
  int ownershipError = 0;
  if ((*systemError = PlatformGetOwnership(oldPath, &ownership)) != 0 ||
      (*systemError = PlatformApplyOwnership(newPath, ownership, &ownershipError)) != 0) {
    return AccessCarried::kNotSet;
  }
  return JudgeOwnership(oldPath, ownership, ownershipError, takesOldPlace, report);
}

bool AccessCarriable(const char* oldPath, const char* outputPath, bool takesOldPlace, FileReport& report) {
  const std::string directory = DirectoryForNewFile(outputPath);
  AccessCopyStep failed = AccessCopyStep::kNone;
  if (const int copyError = PlatformProbeAccessCopy(oldPath, directory.c_str(), &failed)) {
    return RefuseCopy(oldPath, copyError, failed, report) == AccessCarried::kDone;
  }
  FileOwnership ownership;
  if (PlatformGetOwnership(oldPath, &ownership) != 0) return true;  // the conversion itself tells
  const int ownershipError = PlatformProbeOwnership(directory.c_str(), ownership);
  return JudgeOwnership(oldPath, ownership, ownershipError, takesOldPlace, report) == AccessCarried::kDone;
}

bool NamesSameFile(const char* oldPath, const char* outputPath) {
  FileIdentity oldFile, output;
  return PlatformFileIdentity(oldPath, oldFile) == 0 && PlatformFileIdentity(outputPath, output) == 0 &&
         oldFile.device == output.device && oldFile.node == output.node;
}

}  // namespace kalshift::tool
