#include "tool/NewFileAccess.h"

#include "foundation/SystemReason.h"
#include "foundation/UString.h"
#include "platform/FileAccess.h"
#include "platform/FileIdentity.h"
#include "platform/FileOwnership.h"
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

}  // namespace

AccessCarried CarryAccessOver(const char* oldPath, const char* newPath, bool takesOldPlace, FileReport& report,
                              int* systemError) {
  *systemError = 0;
  UString line;
  AccessCopyStep failed = AccessCopyStep::kNone;
  const int copyError = PlatformCopyAccess(oldPath, newPath, &failed);
  if (copyError != 0) {
    line << "ERROR: Cannot carry the " << WhatWasNotCarried(failed) << " of " << PrintableName(oldPath)
         << " over to the new file";
    AppendSystemReason(line, copyError);
    report.Err(line);
    report.Because(FileReason::kAccessNotCarried);
    return AccessCarried::kRefused;
  }
  FileOwnership ownership;
  int ownershipError = 0;
  if ((*systemError = PlatformGetOwnership(oldPath, &ownership)) != 0 ||
      (*systemError = PlatformApplyOwnership(newPath, ownership, &ownershipError)) != 0) {
    return AccessCarried::kNotSet;
  }
  if (ownershipError != 0 && takesOldPlace) {
    line << "ERROR: Cannot give the new file for " << PrintableName(oldPath)
         << " the owner and group of the old file (uid " << ownership.owner << ", gid " << ownership.group << ")";
    AppendSystemReason(line, ownershipError);
    line << "; only its owner or root can convert it in place";
    report.Err(line);
    report.Because(FileReason::kAccessNotCarried);
    return AccessCarried::kRefused;
  }
  return AccessCarried::kDone;
}

bool NamesSameFile(const char* oldPath, const char* outputPath) {
  FileIdentity oldFile, output;
  return PlatformFileIdentity(oldPath, oldFile) == 0 && PlatformFileIdentity(outputPath, output) == 0 &&
         oldFile.device == output.device && oldFile.node == output.node;
}

}  // namespace kalshift::tool
