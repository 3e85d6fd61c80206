// The old file of one conversion, held from before it is first read until
// the new file is in place.  The file is opened once and handed to every
// reader of the conversion (the format probes, the user list, the
// decryption), so that they all read this one file however its path is
// spelled or renamed over meanwhile; and it is locked, so that another
// kalshift run skips it instead of converting it a second time.  Where the
// lock has to go before the rename (LetGo), the file is also claimed
// (FileClaim), and the claim lasts until the hold ends: another run that
// opens the file in that gap finds it claimed and skips it too.
#pragma once

#include <memory>

#include "platform/FileClaim.h"
#include "platform/FileLock.h"
#include "foundation/FileHandle.h"
#include "tool/FileReport.h"

namespace kalshift::tool {

class OldFileHold {
 public:
  enum State {
    kHeld,     // opened and (where the file system can) locked
    kBusy,     // another process converts it: skipped, with its line in the report
    kNotHeld,  // not a regular file that could be opened: the usual checks report it
    kNoHandle, // opened, but no handle could be made for its readers (SystemError())
  };

  // Opens and locks `path`.  A path that names another file once the
  // lock is taken (another run put its new file there meanwhile) is opened
  // again, so that the file now there is the one read.
  // The skip line of kBusy goes to `report`.
  [[nodiscard]] State Take(const char* path, FileReport& report);
  // The path still names the file that was read; else an error line in
  // `report`.  True
  // when nothing is held.
  [[nodiscard]] bool StillInPlace(const char* path, FileReport& report) const;
  // The file held (after kHeld, until LetGo), or null.
  [[nodiscard]] const foundation::FileHandle* File() const { return file_.get(); }
  // After kNoHandle, the system's reason.
  [[nodiscard]] int SystemError() const { return systemError_; }
  // Closes the file and drops its lock, keeping the claim: where an
  // open file cannot be renamed over, just before the new file replaces it.
  void LetGo();
  // The file is claimed: no other run converts it while this hold lasts.
  [[nodiscard]] bool Claimed() const { return claim_.Held(); }
  // Another process holds `path` locked (after LetGo, another run that took
  // the old file in the gap before the rename): true, with the skip line in
  // `report`.
  [[nodiscard]] static bool HeldByAnother(const char* path, FileReport& report);

 private:
  platform::FileClaim claim_;  // given up last
  platform::FileLock lock_;
  std::unique_ptr<foundation::FileHandle> file_;
  int systemError_ = 0;
};

}  // namespace kalshift::tool
