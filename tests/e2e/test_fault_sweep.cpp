// Every call that the platform layer can fail, failed once in turn, on each
// way of converting a file: for each op the k-th call fails, for k = 1, 2,
// ... up to the number of calls a run without a fault makes.  A failed run
// must say so (status 1, an "ERROR: " line, no "Converted" line) and leave
// the directory exactly as it was: the old file byte for byte, an existing
// output untouched, no temporary file.  The few calls whose failure a
// conversion may survive are named in ExpectedOutcome, with what the run
// must then leave.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "CryptoStartedTest.h"
#include "FaultRuns.h"
#include "Process.h"
#include "SoftHsm.h"
#include "TempDir.h"
#include "TestBytes.h"
#include "TestRsaKeys.h"
#include "V1TestWriter.h"
#include "V2TestFiles.h"

namespace fs = std::filesystem;

namespace {

// The old file's own secret: the password, the key file's content, and what
// the RSA and card users' blocks wrap.
const char kSecret[] = "old file secret";
const char kPin[] = "246810";
const char kUser[] = "alice";

enum class Route { kPassword, kKeyFile, kRsaUser, kSmartCard };

const char* RouteName(Route route) {
  switch (route) {
    case Route::kPassword:
      return "password";
    case Route::kKeyFile:
      return "keyfile";
    case Route::kRsaUser:
      return "rsa";
    case Route::kSmartCard:
      return "card";
  }
  return "";
}

// The key file's conversion writes into another directory, over an output
// that is already there (--outdir with -o); the others convert in place.
bool WritesElsewhere(Route route) { return route == Route::kKeyFile; }

// Every file under `dir` with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).string();
    files[name] = e.is_regular_file() ? ReadWholeFile(e.path().string()) : std::string("<dir>");
  }
  return files;
}

std::string Names(const std::map<std::string, std::string>& files) {
  std::string text;
  for (const auto& [name, bytes] : files) text += " " + name;
  return text;
}

// How a run with one failing call ended.
enum class Outcome {
  kFails,      // status 1, "ERROR: ", no "Converted", every file as it was
  kConverts,   // status 0, "Converted", the output is the new file, nothing else changed
  kCommitted,  // status 1, "ERROR: ", the output is the new file, nothing else changed
  kOther,      // anything else: lost or changed data, a leftover, a wrong status
  kFailsOrConverts,  // expected only: either of the first two
};

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kFails:
      return "fails, nothing changed";
    case Outcome::kConverts:
      return "converts";
    case Outcome::kCommitted:
      return "fails after the new file is in place";
    case Outcome::kOther:
      return "something else";
    case Outcome::kFailsOrConverts:
      return "fails with nothing changed, or converts";
  }
  return "";
}

// Thousands of runs each flush their files and directories: on a file
// system in memory, where a flush costs nothing, when the machine has one.
std::string WorkParent() {
  return ::access("/dev/shm", W_OK | X_OK) == 0 && fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
}

// One route's credentials and old file, laid out afresh for every run.
class Scene {
 public:
  explicit Scene(Route route) : route_(route), dir_(WorkParent()) {
    plain_ = Pattern(3000, 11);
    dir_.Write("pw.txt", std::string(kSecret) + "\n");
    dir_.Write("k.key", kSecret);
    dir_.Write("pin.txt", std::string(kPin) + "\n");
    dir_.Write("alice.pem", SharedTestRsaKey(0).privatePem);
    V1WriteOptions options;
    options.secret = kSecret;
    options.storedName = "f.kal";
    if (route == Route::kRsaUser) {
      options.users = {{.userName = kUser, .keyType = 1, .publicKeyPem = SharedTestRsaKey(0).publicPem}};
    } else if (route == Route::kSmartCard) {
      options.users = {{.userName = kUser, .keyType = 2, .publicKeyPem = SharedTestRsaKey(0).publicPem}};
    }
    const V1WrittenFile written = BuildV1File(plain_, options);
    old_ = written.bytes;
    ready_ = written.ok() && !old_.empty();
    if (!ready_) failure_ = "cannot build the old file: " + written.error;
    if (ready_ && route == Route::kSmartCard) {
      hsm_ = std::make_unique<SoftHsm>();
      std::optional<unsigned long> slot;
      ready_ = hsm_->Ready() && (slot = hsm_->InitToken("alice card", kPin)) &&
               hsm_->ImportKeyPair(*slot, kPin, "01", "alice key", SharedTestRsaKey(0));
      if (!ready_) failure_ = "SoftHSM2: " + hsm_->Error();
      tokens_ = (fs::path(hsm_->ConfigPath()).parent_path() / "tokens").string();
      std::error_code ec;
      fs::copy(tokens_, dir_ / "tokens-as-made", fs::copy_options::recursive, ec);
      if (ready_ && ec) {
        ready_ = false;
        failure_ = "cannot keep the token store: " + ec.message();
      }
    }
  }

  bool Ready() const { return ready_; }
  const std::string& Failure() const { return failure_; }
  const std::string& Plain() const { return plain_; }

  // A fresh work directory with the old file (and the existing output).
  std::string LayOut() {
    const std::string work = dir_ / ("run" + std::to_string(++runs_));
    if (WritesElsewhere(route_)) {
      WriteFile(work + "/in/f.kal", old_);
      WriteFile(work + "/out/f.kal", "an output that was there before\n");
    } else {
      WriteFile(work + "/f.kal", old_);
    }
    return work;
  }
  std::string OldPath() const { return WritesElsewhere(route_) ? "in/f.kal" : "f.kal"; }
  // The password-or-key slot, and for the RSA user a slot of its own.
  size_t SlotsOfNewFile() const { return route_ == Route::kRsaUser ? 2 : 1; }
  std::string OutputPath() const { return WritesElsewhere(route_) ? "out/f.kal" : "f.kal"; }

  FaultRun Run(const std::string& work, const std::string& plan) {
    std::vector<std::string> args = {"--new-iter=1000"};
    ProcessOptions options;
    options.workingDirectory = work;
    switch (route_) {
      case Route::kPassword:
        args.push_back("--password-file=" + (dir_ / "pw.txt"));
        break;
      case Route::kKeyFile:
        args.insert(args.end(), {"--key=" + (dir_ / "k.key"), "--outdir=out", "-o"});
        break;
      case Route::kRsaUser:
        args.insert(args.end(), {"--rsa-key=" + (dir_ / "alice.pem"), std::string("--rsa-key-username=") + kUser});
        break;
      case Route::kSmartCard:
        args.insert(args.end(), {"--smartcard-cert", std::string("--smartcard-username=") + kUser,
                                 "--smartcard-provider=" + SoftHsm::ModulePath(),
                                 "--smartcard-pin-file=" + (dir_ / "pin.txt")});
        for (const auto& [key, value] : hsm_->Environment()) options.environment[key] = value;
        RestoreTokens();
        break;
    }
    args.push_back(OldPath());
    return RunWithFaultPlan(args, plan, dir_ / "counts.txt", options);
  }

 private:
  static void WriteFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
  }

  // Each run starts with the token as it was made: a run whose login the
  // module failed (an allocation of the module itself refused) counts as a
  // wrong PIN on the token, and after a few of them the program rightly no
  // longer sends the PIN.
  void RestoreTokens() {
    std::error_code ec;
    fs::remove_all(tokens_, ec);
    fs::copy(dir_ / "tokens-as-made", tokens_, fs::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
  }

  Route route_;
  TempDir dir_;
  std::string tokens_;
  std::unique_ptr<SoftHsm> hsm_;
  std::string plain_;
  std::string old_;
  bool ready_ = false;
  std::string failure_;
  int runs_ = 0;
};

// The k-th call of `op` in the log of the run without a fault.
const FaultCallRecord* NthCall(const std::vector<FaultCallRecord>& log, const std::string& op, unsigned long long k) {
  unsigned long long seen = 0;
  for (const FaultCallRecord& call : log) {
    if (call.op == op && ++seen == k) return &call;
  }
  return nullptr;
}

// What the k-th call of `op` must lead to, judged by the call log of the
// run without a fault (`log`) and the output's path as the run names it.
Outcome ExpectedOutcome(const std::string& op, unsigned long long k, const std::vector<FaultCallRecord>& log,
                        const std::string& output) {
  // A lock that the system cannot give is a file system without locks: the
  // conversion goes on without it.
  if (op == "lock") return Outcome::kConverts;
  // Opens and reads that only look for something optional (the system's
  // FIPS switch, the default card module, the old file's user list, the
  // old file's lock) may fail without harm; a crypto-library allocation may
  // fail where the library has another way.  Whatever is then converted
  // must be right, which the checks of kConverts make sure.
  if (op == "open" || op == "read" || op == "alloc") return Outcome::kFailsOrConverts;
  if (op == "random") {
    // The reader fills its area for the old file's static data with random
    // bytes before the file's own area is read over them; without them it
    // reads the file all the same.
    const FaultCallRecord* call = NthCall(log, op, k);
    if (call != nullptr && call->path == "16384") return Outcome::kConverts;
    return Outcome::kFails;
  }
  if (op == "dirsync") {
    const FaultCallRecord* lastRename = nullptr;
    unsigned long long seen = 0;
    for (const FaultCallRecord& call : log) {
      if (call.op == "rename") lastRename = &call;
      if (call.op == "dirsync" && ++seen == k) break;
    }
    if (lastRename == nullptr) return Outcome::kFails;
    // The flush after the rename that put the new file in place: the
    // rename is done and cannot be taken back, the old file is gone, and
    // the run reports that the new file may not survive a crash.
    if (lastRename->other == output) return Outcome::kCommitted;
    // The flush after the key slot rewrite renamed its copy over the new
    // file's temporary name: the checked copy stands there, and the final
    // rename into the same directory flushes that directory again.
    const std::string copy = ".add-user.tmp";
    const std::string& from = lastRename->path;
    if (from.size() > copy.size() && from.compare(from.size() - copy.size(), copy.size(), copy) == 0) {
      return Outcome::kConverts;
    }
  }
  return Outcome::kFails;
}

// A conversion makes thousands of crypto-library allocations (most of them
// in the library's start-up and algorithm fetches), far more than calls of
// any other op.  They are swept at every kAllocationStep-th call, from the
// first, in kAllocationShards tests per route that run side by side;
// KALSHIFT_SWEEP_ALLOC_STEP=1 sweeps every one of them.
constexpr unsigned long long kAllocationStep = 25;
constexpr unsigned kAllocationShards = 4;

unsigned long long AllocationStep() {
  const char* text = std::getenv("KALSHIFT_SWEEP_ALLOC_STEP");
  const unsigned long long step = text != nullptr ? std::strtoull(text, nullptr, 10) : 0;
  return step > 0 ? step : kAllocationStep;
}

struct SweepCase {
  Route route;
  std::string op;
  unsigned shard = 0;  // alloc only
};

void PrintTo(const SweepCase& c, std::ostream* out) { *out << RouteName(c.route) << " " << c.op << " " << c.shard; }

std::string CaseName(const ::testing::TestParamInfo<SweepCase>& info) {
  std::string name = std::string(RouteName(info.param.route)) + "_" + info.param.op;
  if (info.param.op == "alloc") name += std::to_string(info.param.shard);
  return name;
}

std::vector<SweepCase> AllCases() {
  std::vector<SweepCase> cases;
  for (Route route : {Route::kPassword, Route::kKeyFile, Route::kRsaUser, Route::kSmartCard}) {
    for (const std::string& op : FaultOps()) {
      if (op != "alloc") {
        cases.push_back({route, op});
        continue;
      }
      // The PKCS#11 module (SoftHSM2) loads into the process and shares its
      // libcrypto, so a failed allocation could land inside the module, which
      // then dereferences a null key or drops what it made (seen in its
      // C_Decrypt).  That is the module's fault, which no caller can mend: the
      // card route's other calls are swept, its allocations are not.
      if (route == Route::kSmartCard) continue;
      for (unsigned shard = 0; shard < kAllocationShards; ++shard) cases.push_back({route, op, shard});
    }
  }
  return cases;
}

// The calls of `op` that a case fails, of the `points` a run reaches.
std::vector<unsigned long long> CallsToFail(const SweepCase& c, unsigned long long points) {
  std::vector<unsigned long long> calls;
  const unsigned long long step = c.op == "alloc" ? AllocationStep() : 1;
  const unsigned long long stride = c.op == "alloc" ? step * kAllocationShards : 1;
  // KALSHIFT_SWEEP_ALLOC_FIRST and _LAST narrow the allocations swept to a
  // window, to look closely at one place.
  unsigned long long first = 1;
  unsigned long long last = points;
  if (c.op == "alloc") {
    if (const char* text = std::getenv("KALSHIFT_SWEEP_ALLOC_FIRST")) first = std::max(1ULL, std::strtoull(text, nullptr, 10));
    if (const char* text = std::getenv("KALSHIFT_SWEEP_ALLOC_LAST")) last = std::min(points, std::strtoull(text, nullptr, 10));
  }
  for (unsigned long long k = first + c.shard * step; k <= last; k += stride) calls.push_back(k);
  return calls;
}

// Which outcome a run had.
template <typename SceneT>
Outcome Judge(const SceneT& scene, const ProcessResult& r, const std::map<std::string, std::string>& before,
              const std::map<std::string, std::string>& after) {
  const bool error = r.err.find("ERROR: ") != std::string::npos;
  const bool converted = r.err.find("Converted ") != std::string::npos;
  if (r.status == 1 && error && !converted && after == before) return Outcome::kFails;
  // Anything but the output as it was; the output the complete new file.
  std::map<std::string, std::string> rest = after;
  std::map<std::string, std::string> restBefore = before;
  rest.erase(scene.OutputPath());
  restBefore.erase(scene.OutputPath());
  if (rest != restBefore || after.count(scene.OutputPath()) != 1) return Outcome::kOther;
  const DecodedV2 decoded = DecodeV2(after.at(scene.OutputPath()), kSecret);
  if (!decoded.ok || ToString(decoded.data) != scene.Plain() || decoded.slots.size() != scene.SlotsOfNewFile()) {
    return Outcome::kOther;
  }
  if (r.status == 0 && converted) return Outcome::kConverts;
  if (r.status == 1 && error && !converted) return Outcome::kCommitted;
  return Outcome::kOther;
}

class FaultSweep : public CryptoStartedTest, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(FaultSweep, EveryFailingCallFailsTheRunAndLeavesTheFilesAsTheyWere) {
  KALSHIFT_SKIP_ON_WINDOWS("the fault-plan variant of the program is built for Linux only");
  const SweepCase& c = GetParam();
  Scene scene(c.route);
  ASSERT_TRUE(scene.Ready()) << scene.Failure();

  // The run without a fault: it converts, and its counts say how far to go.
  const std::string cleanWork = scene.LayOut();
  const FaultRun clean = scene.Run(cleanWork, "");
  ASSERT_EQ(clean.result.status, 0) << clean.result.err;
  ASSERT_TRUE(clean.counts.read) << "no counts from the run without a fault";
  const unsigned long long points = clean.counts.Of(c.op);
  const std::vector<unsigned long long> calls = CallsToFail(c, points);
  std::printf("fault points: %s %s %llu, failed here: %zu\n", RouteName(c.route), c.op.c_str(), points,
              calls.size());

  size_t survived = 0;
  size_t notReached = 0;
  for (unsigned long long k : calls) {
    const std::string plan = c.op + ":" + std::to_string(k);
    const std::string work = scene.LayOut();
    const auto before = Snapshot(work);
    const FaultRun run = scene.Run(work, plan);
    const ProcessResult& r = run.result;
    const Outcome expected = ExpectedOutcome(c.op, k, clean.counts.log, scene.OutputPath());
    ASSERT_TRUE(run.counts.read) << plan << ": no counts written, status " << r.status << "\n" << r.err;

    const auto after = Snapshot(work);
    std::error_code ignored;
    fs::remove_all(work, ignored);
    const Outcome actual = Judge(scene, r, before, after);
    if (run.counts.Of(c.op) < k) {
      // The run took another way and never made the k-th call: the card
      // module's own allocations vary a little between runs.  It must then
      // be a run without a fault.
      EXPECT_EQ(actual, Outcome::kConverts) << plan << " not reached\n" << r.err;
      ++notReached;
      continue;
    }
    const bool accepted = actual == expected || (expected == Outcome::kFailsOrConverts &&
                                                 (actual == Outcome::kFails || actual == Outcome::kConverts));
    const FaultCallRecord* call = NthCall(clean.counts.log, c.op, k);
    const std::string what = plan + (call != nullptr ? " (" + call->path + ")" : std::string());
    if (!accepted) {
      ADD_FAILURE() << what << ": expected: " << OutcomeName(expected) << ", got: " << OutcomeName(actual)
                    << "\nstatus " << r.status << "\n" << r.err << "before:" << Names(before)
                    << "\nafter:" << Names(after);
    } else if (actual != Outcome::kFails) {
      ++survived;
      // Allocations that the library works around are many; only counted.
      if (c.op != "alloc") std::printf("survived: %s %s: %s\n", RouteName(c.route), what.c_str(), OutcomeName(actual));
    }
  }
  std::printf("fault runs: %s %s: %zu, not failed by the fault: %zu, call not reached: %zu\n", RouteName(c.route),
              c.op.c_str(), calls.size(), survived, notReached);
}

INSTANTIATE_TEST_SUITE_P(Routes, FaultSweep, ::testing::ValuesIn(AllCases()), CaseName);

// The number of calls each route reaches, per op and in all: the size of the
// sweep.  Every op is reached on every route, so that no seam goes unswept.
class FaultSweepSize : public CryptoStartedTest {};

TEST_F(FaultSweepSize, EveryOpIsReachedOnEveryRoute) {
  KALSHIFT_SKIP_ON_WINDOWS("the fault-plan variant of the program is built for Linux only");
  unsigned long long total = 0;
  for (Route route : {Route::kPassword, Route::kKeyFile, Route::kRsaUser, Route::kSmartCard}) {
    Scene scene(route);
    ASSERT_TRUE(scene.Ready()) << scene.Failure();
    const FaultRun clean = scene.Run(scene.LayOut(), "");
    ASSERT_EQ(clean.result.status, 0) << clean.result.err;
    ASSERT_TRUE(clean.counts.read);
    unsigned long long routeTotal = 0;
    for (const std::string& op : FaultOps()) {
      const unsigned long long n = clean.counts.Of(op);
      std::printf("fault points: %-8s %-8s %6llu\n", RouteName(route), op.c_str(), n);
      EXPECT_GT(n, 0u) << RouteName(route) << " " << op;
      routeTotal += n;
    }
    std::printf("fault points: %-8s all      %6llu\n", RouteName(route), routeTotal);
    total += routeTotal;
  }
  std::printf("fault points: total %llu\n", total);
}

}  // namespace
