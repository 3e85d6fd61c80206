// The fault plan of kalshift_faults: the kalshift program's own main,
// linked with this object, which installs a plan from the environment
// before main runs.
//
//   KALSHIFT_FAULT=<op>:<k>[:<errno>]  the k-th call (from 1) of <op> fails,
//       with the error number given (a number or a name such as EIO), else
//       with the op's usual one (see kDefaultErrors).
//   KALSHIFT_FAULT_COUNTS=<file>       at exit, <file> receives one line
//       "count <op> <calls>" per op, then one line per file operation in
//       the order of the calls: "call <op> <path> [<other path>]", with
//       "fault <op> <k>" where the fault struck.  Fields are separated by
//       tabs.  Descriptors are named by the path they were opened with.
//       Random draws are listed too, as "call random <bytes asked for>";
//       allocations only counted.
//   KALSHIFT_FAULT_REPLACE=<op>:<path>  just before the first call of <op>
//       on the file <path> (absolute, without symbolic links; a call on a
//       descriptor counts for the file it was opened as), the file that
//       KALSHIFT_FAULT_REPLACE_WITH names is renamed over <path>, as another
//       process may do at any moment.  The call then goes ahead (or fails
//       as KALSHIFT_FAULT says).
//
// The crypto library's allocations are counted (op "alloc") from the end
// of its base initialisation, which runs before the plan is installed
// (crypto/FaultAllocations.h tells why).  The plan lives in this process only: worker processes of a
// parallel run start as copies of it but write no counts; give one file or
// --jobs=1.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/FaultAllocations.h"
#include "platform/FaultSeam.h"

using namespace kalshift::platform;

namespace {

// What each op fails with unless the plan names an error number.
constexpr int kDefaultErrors[kFaultOpCount] = {
    EMFILE,  // open: no descriptor left
    ENOSPC,  // create
    EIO,     // read
    ENOSPC,  // write
    EIO,     // fsync
    EIO,     // rename
    EIO,     // dirsync
    ENOLCK,  // lock: the system has no lock left
    EPERM,   // access
    EIO,     // random
    ENOMEM,  // alloc
};

struct NamedError {
  const char* name;
  int value;
};
constexpr NamedError kErrorNames[] = {{"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT}, {"EACCES", EACCES},
                                      {"EPERM", EPERM},   {"ENOMEM", ENOMEM}, {"EMFILE", EMFILE}, {"ENFILE", ENFILE},
                                      {"ENOLCK", ENOLCK}, {"EROFS", EROFS},   {"EXDEV", EXDEV},   {"EBUSY", EBUSY},
                                      {"EINTR", EINTR},   {"EFBIG", EFBIG},   {"ENOENT", ENOENT}, {"EEXIST", EEXIST}};

struct PlanState {
  bool faultWanted = false;
  FaultOp target = FaultOp::kOpen;
  unsigned long long k = 0;
  int error = 0;
  unsigned long long counts[kFaultOpCount] = {};
  bool recording = false;
  std::string countsPath;
  std::vector<std::string> calls;
  pid_t owner = -1;
  bool written = false;
  bool replaceWanted = false;
  FaultOp replaceOp = FaultOp::kOpen;
  std::string replacePath;
  std::string replacement;
};

PlanState& State() {
  static PlanState* state = new PlanState;  // never destroyed: used up to the last exit handler
  return *state;
}

[[noreturn]] void Refuse(const char* what, const char* value) {
  std::fprintf(stderr, "kalshift_faults: %s: %s\n", what, value);
  std::fflush(stderr);
  _exit(2);
}

// The path a descriptor was opened with, as the system keeps it.
std::string PathOfHandle(intptr_t handle) {
  if (handle < 0) return std::string();
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%ld", static_cast<long>(handle));
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return std::string();
  return std::string(target, static_cast<size_t>(n));
}

// The file a call acts on, as an absolute path without links.
std::string FileOfCall(const FaultCall& call) {
  if (call.path == nullptr) return PathOfHandle(call.handle);
  char resolved[PATH_MAX];
  return ::realpath(call.path, resolved) != nullptr ? std::string(resolved) : std::string(call.path);
}

// KALSHIFT_FAULT_REPLACE: the other process's rename, once.
void ReplaceBefore(const FaultCall& call, PlanState& s) {
  if (!s.replaceWanted || call.op != s.replaceOp || FileOfCall(call) != s.replacePath) return;
  s.replaceWanted = false;
  const int saved = errno;
  if (std::rename(s.replacement.c_str(), s.replacePath.c_str()) != 0) Refuse("cannot rename over", s.replacePath.c_str());
  errno = saved;
}

int Decide(const FaultCall& call) {
  PlanState& s = State();
  ReplaceBefore(call, s);
  const int index = static_cast<int>(call.op);
  if (index < 0 || index >= kFaultOpCount) return 0;
  const unsigned long long n = ++s.counts[index];
  const bool strike = s.faultWanted && call.op == s.target && n == s.k;
  if (s.recording && call.op != FaultOp::kAllocation) {
    const int saved = errno;
    std::string line = "call\t";
    line += FaultOpName(call.op);
    line += '\t';
    if (call.op == FaultOp::kRandom) {
      line += std::to_string(call.size);
    } else {
      line += call.path != nullptr ? std::string(call.path) : PathOfHandle(call.handle);
    }
    if (call.otherPath != nullptr) {
      line += '\t';
      line += call.otherPath;
    }
    s.calls.push_back(std::move(line));
    errno = saved;
  }
  if (!strike) return 0;
  if (s.recording) s.calls.push_back(std::string("fault\t") + FaultOpName(call.op) + "\t" + std::to_string(n));
  return s.error;
}

void WriteCounts() {
  PlanState& s = State();
  if (!s.recording || s.written || ::getpid() != s.owner) return;
  s.written = true;
  // A partial file would read as a clean run that reached fewer calls.
  const std::string partial = s.countsPath + ".partial";
  FILE* out = std::fopen(partial.c_str(), "w");
  if (out == nullptr) return;
  for (int i = 0; i < kFaultOpCount; ++i) {
    std::fprintf(out, "count\t%s\t%llu\n", FaultOpName(static_cast<FaultOp>(i)), s.counts[i]);
  }
  for (const std::string& line : s.calls) std::fprintf(out, "%s\n", line.c_str());
  if (std::fclose(out) == 0) (void)std::rename(partial.c_str(), s.countsPath.c_str());
}

int ParseError(const char* text) {
  for (const NamedError& e : kErrorNames) {
    if (std::strcmp(text, e.name) == 0) return e.value;
  }
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value <= 0 || value > 4095) Refuse("unknown error number in KALSHIFT_FAULT", text);
  return static_cast<int>(value);
}

void ParsePlan(const char* text, PlanState& s) {
  std::string plan(text);
  const size_t colon = plan.find(':');
  if (colon == std::string::npos) Refuse("KALSHIFT_FAULT is not <op>:<k>[:<errno>]", text);
  const std::string op = plan.substr(0, colon);
  std::string rest = plan.substr(colon + 1);
  std::string error;
  const size_t second = rest.find(':');
  if (second != std::string::npos) {
    error = rest.substr(second + 1);
    rest.resize(second);
  }
  if (!FaultOpFromName(op.c_str(), &s.target)) Refuse("unknown op in KALSHIFT_FAULT", text);
  char* end = nullptr;
  s.k = std::strtoull(rest.c_str(), &end, 10);
  if (rest.empty() || *end != '\0' || s.k == 0) Refuse("KALSHIFT_FAULT needs a call number from 1", text);
  s.error = error.empty() ? kDefaultErrors[static_cast<int>(s.target)] : ParseError(error.c_str());
  s.faultWanted = true;
}

// Before any other initialisation of the program, so that the crypto
// library has allocated nothing yet.
__attribute__((constructor(101))) void InstallPlanFromEnvironment() {
  PlanState& s = State();
  s.owner = ::getpid();
  if (const char* plan = std::getenv("KALSHIFT_FAULT"); plan != nullptr && plan[0] != '\0') ParsePlan(plan, s);
  if (const char* replace = std::getenv("KALSHIFT_FAULT_REPLACE"); replace != nullptr && replace[0] != '\0') {
    const std::string text(replace);
    const size_t colon = text.find(':');
    const char* with = std::getenv("KALSHIFT_FAULT_REPLACE_WITH");
    if (colon == std::string::npos || !FaultOpFromName(text.substr(0, colon).c_str(), &s.replaceOp)) {
      Refuse("KALSHIFT_FAULT_REPLACE is not <op>:<path>", replace);
    }
    if (with == nullptr || with[0] == '\0') Refuse("KALSHIFT_FAULT_REPLACE needs KALSHIFT_FAULT_REPLACE_WITH", replace);
    s.replacePath = text.substr(colon + 1);
    s.replacement = with;
    s.replaceWanted = true;
  }
  if (const char* counts = std::getenv("KALSHIFT_FAULT_COUNTS"); counts != nullptr && counts[0] != '\0') {
    s.countsPath = counts;
    s.recording = true;
  }
  if (!kalshift::crypto::RouteCryptoAllocationsThroughFaultSeam()) {
    Refuse("cannot route the crypto library's allocations", "it allocated before the plan");
  }
  InstallFaultPlan(Decide);
  // Every way out of the program but a signal or an immediate termination
  // passes the exit handlers: a return from main with any status included.
  std::atexit(WriteCounts);
}

}  // namespace
