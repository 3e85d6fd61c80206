#include "tool/ParallelConversion.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "foundation/UString.h"
#include "platform/FileIdentity.h"
#include "platform/PipeMessages.h"
#include "platform/ProcessorsAndTime.h"
#include "platform/WorkerProcess.h"
#include "tool/LockedMemoryNote.h"
#include "tool/Output.h"
#include "tool/OutputPath.h"
#include "tool/ProgressText.h"
#include "tool/WorkerMessages.h"

using namespace kalshift::foundation;
using namespace kalshift::platform;

namespace kalshift::tool {

namespace {

constexpr uint64_t kShowAfterMs = 2000;
constexpr int kRedrawEveryMs = 250;

struct Worker {
  WorkerChannel channel;
  int file = -1;          // index in flight, -1 when idle
  uint64_t progress = 0;  // old-file bytes of that file done
};

// Two files that share a key must not be converted at the same time: the
// old file itself (however its path is written, and through any of its
// names: a symbolic or a hard link), and with --outdir also the output
// path.  Such a file waits until the earlier one is done, so that the
// outcome is the one of a run with one job, and no worker ever finds the
// old file locked by another worker of the same run.
// `identity` is the file's, or null when it cannot be had.
// `outputDir` is the run's --outdir (empty for none).
std::vector<std::string> KeysOf(const UString& outputDir, const char* path, const FileIdentity* identity) {
  std::vector<std::string> keys;
  if (identity != nullptr) {
    keys.push_back("#" + std::to_string(identity->device) + ":" + std::to_string(identity->node));
  }
  if (!outputDir.IsEmpty() || keys.empty()) {
    UString out;
    OutputPathFor(outputDir, path, out);
    keys.push_back(std::string("=") + out.Text());
  }
  return keys;
}

// The report of a file whose worker failed it: "ERROR: " + path + " failed: "
// + why.
FileReport FailedReport(const char* path, const char* why) {
  FileReport report;
  report.facts.path = path;
  report.Because(FileReason::kWorkerFailed);
  UString line;
  line << "ERROR: " << PrintableName(path) << " failed: " << why;
  report.Err(line);
  return report;
}

class Pool {
 public:
  Pool(RunContext& run, const std::vector<RunFile>& files, Reporter& reporter) : files_(files), reporter_(reporter) {
    context_.run = &run;
    context_.files = &files;
    context_.reportProgress = PlatformStandardErrorIsTerminal();
    for (const RunFile& file : files) {
      FileIdentity identity;
      const bool known = PlatformFileIdentity(file.path, identity) == 0;
      keys_.push_back(KeysOf(run.settings.outputDir, file.path, known ? &identity : nullptr));
      const uint64_t size = known && identity.size > 0 ? static_cast<uint64_t>(identity.size) : 0;
      sizes_.push_back(size);
      totalBytes_ += size;
    }
    waiting_.assign(files.size(), true);
    left_ = files.size();
    startMs_ = PlatformSteadyMilliseconds();
  }

  bool Run(int workerCount) {
    for (int i = 0; i < workerCount; ++i) StartWorker();
    if (workers_.empty()) return false;
    while (left_ > 0 && !workers_.empty()) {
      HandOut();
      Wait();
    }
    for (Worker& w : workers_) PlatformFinishWorker(w.channel);
    workers_.clear();
    EraseStatusLine();
    // Left over only when no worker could be started any more.
    for (size_t i = 0; i < files_.size(); ++i) {
      if (!waiting_[i]) continue;
      reporter_.Report(FailedReport(files_[i].path, "no worker process could be started to convert it"));
    }
    return true;
  }

 private:
  void StartWorker() {
    std::vector<int> others;
    for (const Worker& w : workers_) {
      others.push_back(w.channel.toWorker);
      others.push_back(w.channel.fromWorker);
    }
    Worker w;
    if (PlatformStartWorker(RunConversionWorker, &context_, others.data(), others.size(), w.channel) == 0) {
      workers_.push_back(w);
    }
  }

  // The first waiting file that shares no key with a file in work, or -1.
  int NextFile() const {
    for (size_t i = 0; i < files_.size(); ++i) {
      if (waiting_[i] && std::none_of(keys_[i].begin(), keys_[i].end(),
                                      [this](const std::string& key) { return busyKeys_.count(key) != 0; })) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }

  void HandOut() {
    for (Worker& w : workers_) {
      if (w.file >= 0) continue;
      const int next = NextFile();
      if (next < 0) return;
      const uint32_t index = static_cast<uint32_t>(next);
      if (PlatformWriteAll(w.channel.toWorker, &index, sizeof index) != 0) continue;  // found dead below
      w.file = next;
      w.progress = 0;
      waiting_[next] = false;
      busyKeys_.insert(keys_[next].begin(), keys_[next].end());
    }
  }

  void Wait() {
    std::vector<int> fds;
    for (const Worker& w : workers_) fds.push_back(w.channel.fromWorker);
    std::unique_ptr<bool[]> ready(new bool[fds.size()]);
    const int n = PlatformWaitReadable(fds.data(), ready.get(), fds.size(), context_.reportProgress ? kRedrawEveryMs : -1);
    // From the back, so that a worker removed on its end leaves the
    // indexes still to be looked at unchanged.
    for (size_t i = fds.size(); i-- > 0;) {
      if (n > 0 && ready[i]) Receive(i);
    }
    DrawProgress();
  }

  void Receive(size_t which) {
    Worker& w = workers_[which];
    WorkerMessage m;
    const int got = ReceiveWorkerMessage(w.channel.fromWorker, m);
    if (got != 1) {
      WorkerEnded(which);
      return;
    }
    switch (m.type) {
      case WorkerMessageType::kLine:
        WriteText(m.stream == 1 ? Stream::kOut : Stream::kErr, m.text.data(), m.text.size(), m.lineEnd != 0);
        break;
      case WorkerMessageType::kProgress:
        w.progress = m.value;
        break;
      case WorkerMessageType::kDone:
        if (w.file >= 0) {
          FileReport report;
          report.outcome = static_cast<ConversionOutcome>(m.value);
          if (m.value > static_cast<uint64_t>(ConversionOutcome::kFailed) || !DecodeFileReport(m.text, report)) {
            report = FailedReport(files_[w.file].path, "its worker process sent a broken report");
          }
          FileDone(w, report);
        }
        break;
      case WorkerMessageType::kLockRefused:
        NoteSecretsNotLocked(static_cast<int>(m.value));
        break;
    }
  }

  void FileDone(Worker& w, const FileReport& report) {
    reporter_.Report(report);
    for (const std::string& key : keys_[w.file]) busyKeys_.erase(key);
    doneBytes_ += sizes_[w.file];
    ++filesDone_;
    --left_;
    w.file = -1;
    w.progress = 0;
  }

  // A worker that ended without being told to: the file it held failed,
  // and a new worker takes its place while files are left.
  void WorkerEnded(size_t which) {
    Worker w = workers_[which];
    workers_.erase(workers_.begin() + static_cast<long>(which));
    PlatformFinishWorker(w.channel);
    if (w.file >= 0) FileDone(w, FailedReport(files_[w.file].path, "the worker process converting it ended"));
    if (left_ > 0 && replacements_ < files_.size()) {
      ++replacements_;
      StartWorker();
    }
  }

  void DrawProgress() {
    if (!context_.reportProgress) return;
    const uint64_t now = PlatformSteadyMilliseconds();
    if (now - startMs_ < kShowAfterMs || now - drawnMs_ < static_cast<uint64_t>(kRedrawEveryMs)) return;
    drawnMs_ = now;
    uint64_t done = doneBytes_;
    for (const Worker& w : workers_) {
      if (w.file >= 0) done += std::min(w.progress, sizes_[w.file]);
    }
    ShowStatusLine(RunProgressText(filesDone_, files_.size(), done, totalBytes_, now - startMs_,
                                   PlatformStandardErrorColumns())
                       .c_str());
  }

  const std::vector<RunFile>& files_;
  Reporter& reporter_;
  WorkerContext context_;
  std::vector<std::vector<std::string>> keys_;
  std::vector<uint64_t> sizes_;
  std::vector<bool> waiting_;
  std::set<std::string> busyKeys_;
  std::vector<Worker> workers_;
  size_t left_ = 0;
  size_t replacements_ = 0;
  uint64_t totalBytes_ = 0;
  uint64_t doneBytes_ = 0;
  uint64_t filesDone_ = 0;
  uint64_t startMs_ = 0;
  uint64_t drawnMs_ = 0;
};

}  // namespace

bool ConvertInWorkers(RunContext& run, const std::vector<RunFile>& files, int workerCount, Reporter& reporter) {
  Pool pool(run, files, reporter);
  return pool.Run(workerCount);
}

}  // namespace kalshift::tool
