// The locks that keep a temporary file marked as in use from its creation
// until it reaches its final name or is removed, also while it passes
// through another temporary name.  A TemporaryFile locks its file when it
// creates it; when the file is renamed to a name that another TemporaryFile
// reserved (a writer's file moved to the name of the file being checked),
// the lock is handed to that name and lasts until that name's own file is
// moved on or removed.  Another process that can lock a file under a
// temporary name therefore knows that no live writer has it.
//
// Locks are kept per process and per reserved name; nothing here is meant
// for several threads.
#pragma once

#include "foundation/UString.h"
#include "platform/FileLock.h"

namespace kalshift::foundation {

class TemporaryFileLocks {
 public:
  // `name` takes the locks of files renamed to it from now on.
  static void Open(const UString& name);
  // Keeps `lock` under `name` when that name takes locks, else releases it.
  static void Add(const UString& name, platform::FileLock&& lock);
  // The locks kept under `name` go to `movedTo` (when it takes locks) or
  // are released, and `name` takes no more.
  static void Close(const UString& name, const UString& movedTo);
  // Releases the locks kept under `name`, which goes on taking locks: where
  // an open file cannot be replaced, the file under `name` is let go just
  // before another is renamed over it (that file's own lock follows it).
  static void Release(const UString& name);
};

}  // namespace kalshift::foundation
