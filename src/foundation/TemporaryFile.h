// A file written under a temporary name beside its target and moved into
// place only when it is complete, so that the target is never seen
// half-written.  The name is "<target>.<tag>_<16 lower-case hex
// digits>.tmp", in the target's directory so that the final rename stays on
// one volume; the target's file name is cut as far as needed for the whole
// to be a valid name with room to spare for a staging name made from it.  It is registered with the interrupt clean-up before anything
// stands under it, and Discard or the destructor removes the file unless
// Commit has moved it into place.
//
// From Create on, the file is locked (TemporaryFileLocks): until it is
// removed, or renamed to a name that no other TemporaryFile reserved, so
// that another process can tell it from a file left by an interrupted run.
//
//   TemporaryFile temp;
//   if (temp.Reserve(target, "tag") != TemporaryFile::kDone || temp.Create() != TemporaryFile::kDone) ...;
//   temp.File().Write(data, size, 0);
//   if (!temp.Commit(false)) ...;  // still under Path(); the destructor removes it
#pragma once

#include <cstdint>

#include "foundation/DiskFileB.h"
#include "foundation/UString.h"
#include "platform/FileLock.h"

namespace kalshift::foundation {

class TemporaryFile {
 public:
  enum Result { kDone = 0, kNoRandomBytes = 1, kNotCreated = 2 };

  TemporaryFile() = default;
  ~TemporaryFile() { Discard(); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Chooses a fresh name beside `target` and registers it.  From now on
  // Discard and the destructor remove whatever stands under the name: the
  // file that Create makes, or one that another writer puts there with a
  // rename that never replaces.  A file held before is discarded first.
  // kNotCreated only for a missing target or tag.
  [[nodiscard]] Result Reserve(const char* target, const char* tag);
  // Takes `path` itself as the name, without random digits, for a file to
  // be moved to `target` by Commit.  Unlike after Reserve, nothing under the
  // name is registered or removed until Create has made the file: what
  // stands there before belongs to someone else and is left alone.  A file
  // held before is discarded first.  kNotCreated for a missing path or
  // target.
  [[nodiscard]] Result ReserveExact(const char* path, const char* target);
  // Creates the file under the reserved name: exclusively (an existing
  // name, also a dangling link, is refused and left alone), with access for
  // the owner only (0600), open for reading and writing through File().
  // After kNotCreated nothing is held or removed, and Path() still names
  // what was tried.
  [[nodiscard]] Result Create();

  DiskFileB& File() { return file_; }
  // The temporary name while the file is held, and after a failed Create
  // the name that was tried; empty otherwise.
  const UString& Path() const { return path_; }
  bool Held() const { return held_; }

  // Why the last Commit failed.
  enum CommitFailure {
    kNoFailure = 0,
    kTargetExists = 1,     // refused: the target exists and `replace` was not given
    kNotMoved = 2,         // the file could not be flushed, closed or renamed
    kMovedNotDurable = 3,  // renamed, but the directory could not be flushed
  };

  // Closes the file and renames it to the target durably: the file is
  // flushed to the device, renamed (replacing an existing target only with
  // `replace`; the check and the rename are one step) and the directory
  // flushed.  1 when done: the file then belongs to the target.  0 with the
  // reason in LastCommitFailure(); after kTargetExists and kNotMoved the file
  // is still under Path(), still held.
  [[nodiscard]] int Commit(bool replace);
  CommitFailure LastCommitFailure() const { return commitFailure_; }
  // The system's error number behind the last failed Create or Commit, 0
  // when there was none.
  int SystemError() const { return systemError_; }
  // Closes and removes the file held and drops the registration; only
  // forgets a name that was tried without success.  Harmless in any state.
  void Discard();
  // Gives the file up without removing it: closes it (a caller that needs
  // to know whether the close succeeded closes File() first) and drops the
  // registration, so that whatever stands under Path() stays, for example
  // after the caller has moved the file elsewhere itself.  The file's lock
  // goes to the target's name, as after Commit.
  void Keep();

 private:
  // Drops the registration and the names; the file is already closed.
  void Forget();
  // The file's lock, and those handed to the name, go with the file to
  // `name`; released when no TemporaryFile reserved it.
  void PassLocksTo(const UString& name);

  DiskFileB file_;
  platform::FileLock lock_;
  UString path_;
  UString target_;
  int slot_ = -1;  // registration with the interrupt clean-up
  CommitFailure commitFailure_ = kNoFailure;
  int systemError_ = 0;
  bool held_ = false;
  // Discard may remove what stands under the name: from Reserve on, or for
  // an exact name once Create has made the file.
  bool removable_ = false;
};

}  // namespace kalshift::foundation
