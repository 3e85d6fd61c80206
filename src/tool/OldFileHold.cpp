/*
 * Holds the old file of a conversion through a lock, a claim and a duplicated handle for its
 * readers. Take acquires them in that order, StillInPlace checks the path before it is replaced,
 * and LetGo gives up handle and lock but leaves the claim.
 */
#include "tool/OldFileHold.h"

#include "foundation/UString.h"
#include "platform/Files.h"
#include "tool/Output.h"

using namespace kalshift::platform;
using namespace kalshift::foundation;

namespace kalshift::tool {

namespace {

// Opens of a path that keeps being replaced before the lock is given up.
constexpr int kAttempts = 3;

void SkipBusy(const char* path, FileReport& report) {
  UString line;
  line << "Skipping " << PrintableName(path) << ", it is being converted by another process";
  report.Err(line);
  report.Because(FileReason::kLockedByAnotherProcess);
}

}  // namespace

OldFileHold::State OldFileHold::Take(const char* path, FileReport& report) {
  file_.reset();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    switch (lock_.Open(path, true)) {
      case FileLock::kBusy:
        SkipBusy(path, report);
        return kBusy;
      case FileLock::kNotRegular:
      case FileLock::kNoFile:
        return kNotHeld;
      case FileLock::kLocked:
      case FileLock::kUnsupported:
        break;
    }
    // The path may have been given another file between the open and the lock; then the next
    // attempt opens it afresh.
    if (lock_.IsNamedBy(path)) {
      // This leaves the loop, not just the attempt: a file claimed elsewhere is reported as busy
      // at once, like one that was replaced on all three attempts.
      if (claim_.Take(lock_.Descriptor()) == FileClaim::kClaimedElsewhere) break;
      file_ = FileHandle::DuplicateOf(lock_.Descriptor());
      if (file_ != nullptr) return kHeld;
      systemError_ = PlatformLastError();
      lock_.Release();
      claim_.Release();
      return kNoHandle;
    }
  }
  lock_.Release();
  SkipBusy(path, report);
  return kBusy;
}

bool OldFileHold::StillInPlace(const char* path, FileReport& report) const {
  if (!lock_.Held() || lock_.IsNamedBy(path)) return true;
  UString line;
  line << "ERROR: " << PrintableName(path)
       << " was replaced by another process while it was converted; it is left as it is";
  report.Err(line);
  report.Because(FileReason::kReplacedMeanwhile);
  return false;
}

bool OldFileHold::HeldByAnother(const char* path, FileReport& report) {
  FileLock probe;
  // Every other result, a missing file included, counts as not held by another.
  if (probe.Open(path, true) != FileLock::kBusy) return false;
  SkipBusy(path, report);
  return true;
}

void OldFileHold::LetGo() {
  file_.reset();
  lock_.Release();
}

}  // namespace kalshift::tool
