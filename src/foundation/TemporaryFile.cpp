#include "foundation/TemporaryFile.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "foundation/Paths.h"
#include "foundation/TemporaryFileLocks.h"
#include "platform/Files.h"
#include "platform/InterruptCleanup.h"
#include "platform/PlatformRandom.h"

using namespace kalshift::platform;

namespace kalshift::foundation {

namespace {

constexpr uint32_t kOwnerOnly = 0600;
// Random bytes in a name, each written as two hexadecimal digits.  The
// exclusive creation, not the randomness, is what keeps names apart; the
// digits only make a clash with another run unlikely.
constexpr int kNameBytes = 8;
// Room left in a temporary name for a staging file named after it (a key
// slot rewrite appends ".add-user.tmp").
constexpr size_t kStagingRoom = 32;

// "<target>.<tag>_<digits>.tmp", the target's file name cut when the whole
// would be too long a name; false when the system has no random bytes.
bool MakeName(const char* target, const char* tag, UString& name) {
  unsigned char random[kNameBytes];
  if (PlatformRandomBytes(random, sizeof random) != 0) return false;
  static const char kHex[] = "0123456789abcdef";
  char digits[2 * kNameBytes + 1];
  for (int i = 0; i < kNameBytes; ++i) {
    digits[2 * i] = kHex[random[i] >> 4];
    digits[2 * i + 1] = kHex[random[i] & 0x0F];
  }
  digits[2 * kNameBytes] = '\0';
  UString suffix;
  suffix << "." << tag << "_" << digits << ".tmp";
  const size_t keep = FittingNameLength(target, std::strlen(target), suffix.Length() + kStagingRoom);
  name.Clear(false);
  name.Append(target, static_cast<uint32_t>(keep));
  name << suffix;
  return true;
}

}  // namespace

TemporaryFile::Result TemporaryFile::Reserve(const char* target, const char* tag) {
  Discard();
  if (target == nullptr || target[0] == '\0' || tag == nullptr) return kNotCreated;
  if (!MakeName(target, tag, path_)) return kNoRandomBytes;
  target_ = target;
  // Registered before anything exists under the name, so that an
  // interruption at any later moment leaves nothing behind.
  slot_ = RegisterTemporaryFile(path_.Text());
  TemporaryFileLocks::Open(path_);
  held_ = true;
  removable_ = true;
  return kDone;
}

TemporaryFile::Result TemporaryFile::ReserveExact(const char* path, const char* target) {
  Discard();
  if (path == nullptr || path[0] == '\0' || target == nullptr || target[0] == '\0') return kNotCreated;
  path_ = path;
  target_ = target;
  // Registered only once Create has made the file: until then the name may
  // belong to a file of an earlier run or of another process.
  held_ = true;
  removable_ = false;
  return kDone;
}

TemporaryFile::Result TemporaryFile::Create() {
  if (!held_ || file_.Ready()) return kNotCreated;
  // Created and opened in one step, so that nothing can take the name
  // between the creation and the writing.
  systemError_ = 0;
  bool created = file_.CreateNew(path_.Text(), kOwnerOnly) == DiskFileB::kNoError;
  if (!created) systemError_ = file_.SystemError();
  // Locked at once.  Another process that locked it in the moment since
  // its creation may take it for a leftover: the name is given up.  A file
  // system without locks leaves it unlocked.
  if (created && file_.Lock(lock_, true) == FileLock::kBusy) {
    (void)file_.Close();
    (void)RemoveFile(path_.Text());
    created = false;
  }
  if (!created) {
    // Whatever stands under the name is not ours.
    UnregisterTemporaryFile(slot_);
    slot_ = -1;
    held_ = false;
    removable_ = false;
    return kNotCreated;
  }
  if (!removable_) {
    // An exact name: the file is ours from now on.  An interruption between
    // the creation and this registration leaves it behind, which the next
    // exclusive creation under the same name reports.
    slot_ = RegisterTemporaryFile(path_.Text());
    removable_ = true;
  }
  return kDone;
}

int TemporaryFile::Commit(bool replace) {
  commitFailure_ = kNotMoved;
  systemError_ = 0;
  if (!held_) return 0;
  if (file_.Close() != DiskFileB::kNoError) {
    systemError_ = file_.SystemError();
    return 0;
  }
  const int renamed = PlatformRename(path_.Text(), target_.Text(), replace, true);
  if (renamed != 0) {
    systemError_ = renamed;
    // The rename and the flushes around it report through one code; whether
    // the file still stands under its temporary name tells them apart.
    if (!FileExists(path_.Text())) {
      commitFailure_ = kMovedNotDurable;
    } else if (!replace && renamed == EEXIST) {
      commitFailure_ = kTargetExists;
    }
    return 0;
  }
  commitFailure_ = kNoFailure;
  PassLocksTo(target_);
  Forget();
  return 1;
}

void TemporaryFile::Discard() {
  // The file is given up: its content no longer matters, and a name that
  // cannot be removed is not something the caller could mend.
  (void)file_.Close();
  // Removed before the registration goes, so that an interruption in
  // between still finds it.
  if (held_ && removable_) (void)RemoveFile(path_.Text());
  PassLocksTo(UString());
  Forget();
}

void TemporaryFile::Keep() {
  // A caller that needs the close's result has closed the file already.
  (void)file_.Close();
  PassLocksTo(target_);
  Forget();
}

void TemporaryFile::PassLocksTo(const UString& name) {
  TemporaryFileLocks::Add(name, std::move(lock_));
  TemporaryFileLocks::Close(path_, name);
}

void TemporaryFile::Forget() {
  UnregisterTemporaryFile(slot_);
  slot_ = -1;
  held_ = false;
  removable_ = false;
  path_.Clear(false);
  target_.Clear(false);
}

}  // namespace kalshift::foundation
