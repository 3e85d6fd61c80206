#include "tool/LeftoverFile.h"

#include <cstring>

#include "foundation/Paths.h"
#include "foundation/SystemReason.h"
#include "foundation/TemporaryFileName.h"
#include "foundation/UString.h"
#include "platform/FileKind.h"
#include "platform/FileLock.h"
#include "platform/FileOwnership.h"
#include "platform/Files.h"
#include "tool/Output.h"
#include "v2/KalmorV2Magic.h"

using namespace kalshift::platform;
using namespace kalshift::foundation;
using namespace kalshift::v2;

namespace kalshift::tool {

namespace {

void Line(FileReport& report, const char* before, const char* path, const char* after,
          bool toStandardOutput = false) {
  UString line;
  line << before << PrintableName(path) << after;
  if (toStandardOutput) {
    report.Out(line);
  } else {
    report.Err(line);
  }
}

// "ERROR: Cannot open " + path, with the system's reason.
void CannotOpen(FileReport& report, const char* path, int systemError) {
  UString line;
  line << "ERROR: Cannot open " << PrintableName(path);
  AppendSystemReason(line, systemError);
  report.Err(line);
}

enum class Finding {
  kGone,        // nothing there any more
  kCannotOpen,  // there, but it cannot be opened
  kNotRegular,
  kBusy,        // another process holds its lock
  kKept,        // a rule of LeftoverFile.h does not hold: `reason` tells which
  kRemovable,   // every rule holds; the file is held, locked
};

struct Examination {
  Finding finding = Finding::kCannotOpen;
  UString reason;
  FileLock lock;
};

// The reason, with the system's reason when there is one.
void Keep(Examination& e, const char* reason, int systemError = 0) {
  e.finding = Finding::kKept;
  e.reason << reason;
  AppendSystemReason(e.reason, systemError);
}

// Whether the file open under `fd` begins as every file written under our
// temporary names does: with the magic of a new-format file, or with as
// much of it as a file cut short holds (nothing at all included).  0 or the
// system error of the read.
int BeginsAsOurs(int fd, bool* ours) {
  uint8_t head[sizeof kKalmorV2Magic] = {};
  PlatformResetLastError();
  const uint64_t got = PlatformReadAt(fd, head, sizeof head, 0);
  if (got < sizeof head && PlatformLastError() != 0) return PlatformLastError();
  *ours = std::memcmp(head, kKalmorV2Magic, static_cast<size_t>(got)) == 0;
  return 0;
}

// The rules of LeftoverFile.h, in that order; the first that fails is the
// reason.  The file is locked exclusively when it is to be removed, else
// only shared, which is enough to see another process's lock.
void Examine(const char* path, bool exclusive, const UString& outputDir, Examination& e) {
  switch (e.lock.Open(path, exclusive)) {
    case FileLock::kNoFile:
      e.finding = FileExists(path) ? Finding::kCannotOpen : Finding::kGone;
      return;
    case FileLock::kNotRegular:
      e.finding = Finding::kNotRegular;
      return;
    case FileLock::kBusy:
      e.finding = Finding::kBusy;
      return;
    case FileLock::kUnsupported:
      return Keep(e, "the file system cannot lock it to tell whether a program is writing it");
    case FileLock::kLocked:
      break;
  }
  PlatformFileFacts name;
  if (const int error = PlatformExamineFile(path, &name)) return Keep(e, "it cannot be examined", error);
  if (name.isSymbolicLink) return Keep(e, "it is a symbolic link");
  if (!outputDir.IsEmpty()) return Keep(e, "a run with --outdir changes nothing where the old files are");
  UString target;
  PlatformFileFacts targetFacts;
  if (!TemporaryFileTarget(path, target) || PlatformExamineFile(target.Text(), &targetFacts) != 0 ||
      targetFacts.type != PlatformFileType::kRegular) {
    e.finding = Finding::kKept;
    e.reason << PrintableName(target) << ", the file it would have been made for, is not beside it";
    return;
  }
  PlatformOpenFileFacts held;
  if (const int error = PlatformExamineOpenFile(e.lock.Descriptor(), &held)) {
    return Keep(e, "it cannot be examined", error);
  }
  if (held.hardLinks == 0) return Keep(e, "it was removed or replaced while it was examined");
  if (held.hardLinks != 1) return Keep(e, "it has more than one name (hard links)");
  if (!held.ownedByProcessUser && !PlatformProcessIsSuperuser()) return Keep(e, "it belongs to another user");
  if (held.secondsSinceChange < 0) return Keep(e, "its modification time lies ahead of the clock");
  if (held.secondsSinceChange < kLeftoverQuietMinutes * 60) {
    e.finding = Finding::kKept;
    e.reason << "it was modified less than " << static_cast<uint32_t>(kLeftoverQuietMinutes) << " minutes ago";
    return;
  }
  bool ours = false;
  if (const int error = BeginsAsOurs(e.lock.Descriptor(), &ours)) return Keep(e, "it cannot be read", error);
  if (!ours) {
    e.finding = Finding::kKept;
    e.reason << "it does not begin as a " << kKalmorV2FileFormat << " file does";
    return;
  }
  // Last, so that a file put under the name while the rules were checked
  // is never the one removed.
  if (!e.lock.IsNamedBy(path)) return Keep(e, "it was replaced while it was examined");
  e.finding = Finding::kRemovable;
}

}  // namespace

ConversionOutcome HandleLeftover(const RunContext& run, const char* path, bool foundByWalk, FileReport& report) {
  const bool remove = run.settings.removeLeftovers != 0;
  report.Because(FileReason::kLeftover);
  Examination e;
  Examine(path, remove, run.settings.outputDir, e);
  UString line;
  switch (e.finding) {
    case Finding::kGone:
      if (foundByWalk) {
        if (run.program.verbose) Line(report, "Skipping ", path, ", a temporary file that its run has moved on");
        return ConversionOutcome::kSkipped;
      }
      [[fallthrough]];
    case Finding::kCannotOpen:
      CannotOpen(report, path, e.lock.OpenError());
      return ConversionOutcome::kFailed;
    case Finding::kNotRegular:
      Line(report, "Skipping ", path, ", named like a temporary file but not a regular file");
      return ConversionOutcome::kSkipped;
    case Finding::kBusy:
      Line(report, "Skipping ", path, ", it is being written by another process");
      return ConversionOutcome::kSkipped;
    case Finding::kKept:
      line << "NOTE: Keeping " << PrintableName(path) << ", named like a leftover of an interrupted run: " << e.reason;
      report.Err(line);
      return ConversionOutcome::kSkipped;
    case Finding::kRemovable:
      break;
  }
  if (!remove) {
    Line(report, "NOTE: ", path, " looks like a leftover of an interrupted run; --remove-leftovers removes it");
    return ConversionOutcome::kSkipped;
  }
  if (run.settings.dryRun) {
    Line(report, "Would remove ", path, ", left by an interrupted run");
    return ConversionOutcome::kSkipped;
  }
  if (const int error = PlatformRemoveFile(path)) {
    line << "ERROR: Cannot remove " << PrintableName(path) << ", left by an interrupted run";
    report.Err(AppendSystemReason(line, error));
    return ConversionOutcome::kFailed;
  }
  Line(report, "Removed ", path, ", left by an interrupted run");
  report.facts.leftoverRemoved = true;
  return ConversionOutcome::kSkipped;
}

bool CheckLeftover(const char* path, const UString& outputDir, FileReport& report) {
  Examination e;
  Examine(path, false, outputDir, e);
  UString line;
  switch (e.finding) {
    case Finding::kGone:
      Line(report, "", path, ": gone, a temporary file that its run has moved on", true);
      return true;
    case Finding::kCannotOpen:
      CannotOpen(report, path, e.lock.OpenError());
      return false;
    case Finding::kBusy:
      Line(report, "", path, ": being written by another process", true);
      return true;
    case Finding::kNotRegular:
      Line(report, "", path, ": named like a temporary file but not a regular file", true);
      return true;
    case Finding::kKept:
      line << PrintableName(path)
           << ": named like a leftover of an interrupted run, not a converted file; --remove-leftovers keeps it: "
           << e.reason;
      report.Out(line);
      return true;
    case Finding::kRemovable:
      break;
  }
  Line(report, "", path, ": looks like a leftover of an interrupted run, not a converted file; --remove-leftovers removes it",
       true);
  return true;
}

}  // namespace kalshift::tool
