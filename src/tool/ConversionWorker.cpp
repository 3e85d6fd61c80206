#include "tool/ConversionWorker.h"

#include <cstdint>
#include <string>

#include "crypto/CryptoStartup.h"
#include "foundation/LockedMemory.h"
#include "platform/PipeMessages.h"
#include "platform/ProcessorsAndTime.h"
#include "tool/ConversionProgress.h"
#include "tool/ConvertFile.h"
#include "tool/Output.h"
#include "tool/WorkerMessages.h"

using namespace kalshift::platform;

namespace kalshift::tool {

namespace {

// Process-wide: a worker process has one pipe to its parent, reached from
// the line redirect (a plain function) as well as from the worker's loop.
int g_toParent = -1;
bool g_parentGone = false;

void Send(const WorkerMessage& message) {
  if (!g_parentGone && SendWorkerMessage(g_toParent, message) != 0) g_parentGone = true;
}

// A line the worker prints outside the report of a file goes to the
// parent, which alone writes to the streams, as it is.
void SendLine(Stream stream, const char* text, size_t length, bool lineEnd) {
  WorkerMessage m;
  m.type = WorkerMessageType::kLine;
  m.stream = static_cast<uint8_t>(stream);
  m.lineEnd = lineEnd ? 1 : 0;
  m.text.assign(text, length);
  Send(m);
}

// The system would not lock this worker's secrets in memory: the parent
// notes it, once for the run.
void ReportLockRefused(int error) {
  WorkerMessage m;
  m.type = WorkerMessageType::kLockRefused;
  m.value = static_cast<uint32_t>(error);
  Send(m);
}

class ProgressReporter final : public ConversionProgressObserver {
 public:
  static constexpr uint64_t kEveryMs = 200;

  void OldFileBytesRead(uint64_t bytes) override {
    const uint64_t now = PlatformSteadyMilliseconds();
    if (now - sentMs_ < kEveryMs) return;
    sentMs_ = now;
    WorkerMessage m;
    m.type = WorkerMessageType::kProgress;
    m.value = bytes;
    Send(m);
  }

 private:
  uint64_t sentMs_ = 0;
};

}  // namespace

int RunConversionWorker(int fromParent, int toParent, void* context) {
  const WorkerContext& ctx = *static_cast<const WorkerContext*>(context);
  g_toParent = toParent;
  RedirectLines(SendLine);
  // The worker holds the run's secrets as copies of its parent's pages,
  // and a new process holds no memory locks.
  foundation::SetLockRefusedHandler(ReportLockRefused);
  foundation::RelockAfterFork();
  RunContext& run = *ctx.run;
  ProgressReporter reporter;
  run.progress = ctx.reportProgress ? &reporter : nullptr;
  uint32_t index = 0;
  while (!g_parentGone && PlatformReadAll(fromParent, &index, sizeof index) == 1 && index < ctx.files->size()) {
    const RunFile& file = (*ctx.files)[index];
    const FileReport report = ConvertFileOutcome(run, file.path, file.foundByWalk);
    WorkerMessage done;
    done.type = WorkerMessageType::kDone;
    done.value = static_cast<uint64_t>(report.outcome);
    done.text = EncodeFileReport(report);
    Send(done);
  }
  run.progress = nullptr;
  RedirectLines(nullptr);
  run.WipeSecrets();
  crypto::StopCrypto();
  return 0;
}

}  // namespace kalshift::tool
