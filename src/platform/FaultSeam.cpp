/*
 * Holds the process-wide plan that InjectedFault consults, and maps operations to short names and
 * back through one table.
 */
#include "platform/FaultSeam.h"

#include <cstring>

namespace kalshift::platform {

namespace fault_detail {
// Constant initialization means calls made by other static initializers already see null.
constinit FaultPlan installedPlan = nullptr;
}

namespace {

// Indexed by FaultOp value, so the order must follow the enum: kRename is 5, giving "rename".
constexpr const char* kNames[kFaultOpCount] = {"open",   "create",  "read", "write",  "fsync", "rename",
                                               "dirsync", "lock",   "access", "random", "alloc"};

}  // namespace

const char* FaultOpName(FaultOp op) {
  const auto index = static_cast<int>(op);
  return index >= 0 && index < kFaultOpCount ? kNames[index] : "";
}

bool FaultOpFromName(const char* name, FaultOp* op) {
  if (name == nullptr || op == nullptr) return false;
  for (int i = 0; i < kFaultOpCount; ++i) {
    if (std::strcmp(name, kNames[i]) == 0) {
      *op = static_cast<FaultOp>(i);
      return true;
    }
  }
  return false;
}

void InstallFaultPlan(FaultPlan plan) { fault_detail::installedPlan = plan; }

}  // namespace kalshift::platform
