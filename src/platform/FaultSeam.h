// Deliberate failures of system calls, for tests of the error paths.
//
// Every call of the platform layer that can fail in one of the ways below
// first asks InjectedFault whether this call is to fail.  With no plan
// installed (the kalshift program never installs one) the answer is one
// load and one well-predicted branch.  A test program installs a plan
// before anything else runs; the plan sees every call in order and names
// the system error number that a chosen call reports instead of running.
// The failing call then returns exactly what the system's failure would
// give (its result and its error number), so that the callers' own error
// handling runs.
//
// The interface names no system type: a descriptor or handle travels as an
// integer, so that another operating system's platform layer asks the same
// questions.
#pragma once

#include <cstdint>

namespace kalshift::platform {

enum class FaultOp : uint8_t {
  kOpen = 0,        // opening an existing file
  kCreate,          // creating a new file
  kRead,            // reading from a file
  kWrite,           // writing to a file
  kFileSync,        // flushing a file's data to the device
  kRename,          // renaming a file
  kDirectorySync,   // flushing a directory after a rename
  kLock,            // locking a file
  kAccessCopy,      // giving a new file the access rights and owner of another
  kRandom,          // drawing random bytes
  kAllocation,      // an allocation of the crypto library
};
constexpr int kFaultOpCount = 11;

// The short name of `op` ("open", "create", "read", "write", "fsync",
// "rename", "dirsync", "lock", "access", "random", "alloc"), or "" for a
// value out of range.
const char* FaultOpName(FaultOp op);
// The operation named `name`; false for an unknown name.
bool FaultOpFromName(const char* name, FaultOp* op);

// A call about to be made.  `path` is the file the call acts on (the
// source of a rename, the directory of a directory flush) when the caller
// knows it; `otherPath` the target of a rename; `handle` the open file's
// descriptor or handle when the call has one, else -1; `size` the bytes
// asked for by a random draw or an allocation, else 0.
struct FaultCall {
  FaultOp op;
  const char* path;
  const char* otherPath;
  intptr_t handle;
  uint64_t size;
};

// Decides about one call: 0 lets it run, any other value is the system
// error number it fails with.
using FaultPlan = int (*)(const FaultCall& call);

// Installs `plan` for the rest of the process (nullptr removes it).  Only
// test programs call this.
void InstallFaultPlan(FaultPlan plan);

namespace fault_detail {
extern constinit FaultPlan installedPlan;
}

// 0 when the call goes ahead, else the error number it is to fail with.
inline int InjectedFault(FaultOp op, const char* path = nullptr, const char* otherPath = nullptr,
                         intptr_t handle = -1, uint64_t size = 0) {
  const FaultPlan plan = fault_detail::installedPlan;
  if (plan == nullptr) [[likely]] return 0;
  return plan(FaultCall{op, path, otherPath, handle, size});
}

}  // namespace kalshift::platform
