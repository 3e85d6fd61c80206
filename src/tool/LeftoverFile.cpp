#include "tool/LeftoverFile.h"

#include "foundation/Paths.h"
#include "foundation/UString.h"
#include "platform/FileLock.h"
#include "tool/Output.h"
#include "tool/ProgramInfo.h"

using namespace kalshift::platform;
using namespace kalshift::foundation;

namespace kalshift::tool {

namespace {

void Line(const char* before, const char* path, const char* after, bool toStandardOutput = false) {
  UString line;
  line << before << PrintableName(path) << after;
  if (toStandardOutput) {
    OutLine(line);
  } else {
    ErrLine(line);
  }
}

}  // namespace

ConversionOutcome HandleLeftover(const char* path, bool foundByWalk) {
  FileLock lock;
  switch (lock.Open(path, true)) {
    case FileLock::kNoFile:
      if (foundByWalk && !FileExists(path)) {
        if (Program().verbose) Line("Skipping ", path, ", a temporary file that its run has moved on");
        return ConversionOutcome::kSkipped;
      }
      Line("ERROR: Cannot open ", path, "");
      return ConversionOutcome::kFailed;
    case FileLock::kNotRegular:
      Line("Skipping ", path, ", named like a temporary file but not a regular file");
      return ConversionOutcome::kSkipped;
    case FileLock::kBusy:
      Line("Skipping ", path, ", it is being written by another process");
      return ConversionOutcome::kSkipped;
    case FileLock::kUnsupported:
      Line("Skipping ", path, ", left by an interrupted run or being written: the file system cannot lock it to tell");
      return ConversionOutcome::kSkipped;
    case FileLock::kLocked:
      break;
  }
  // Replaced since it was opened: whoever put the new file there has it.
  if (!lock.IsNamedBy(path)) {
    Line("Skipping ", path, ", it is being written by another process");
  } else if (RemoveFile(path) == 0) {
    Line("Removed ", path, ", left by an interrupted run");
  } else {
    Line("Cannot remove ", path, ", left by an interrupted run");
  }
  return ConversionOutcome::kSkipped;
}

bool CheckLeftover(const char* path) {
  FileLock lock;
  switch (lock.Open(path, false)) {
    case FileLock::kNoFile:
      if (!FileExists(path)) {
        Line("", path, ": gone, a temporary file that its run has moved on", true);
        return true;
      }
      Line("ERROR: Cannot open ", path, "");
      return false;
    case FileLock::kBusy:
      Line("", path, ": being written by another process", true);
      return true;
    case FileLock::kNotRegular:
      Line("", path, ": named like a temporary file but not a regular file", true);
      return true;
    default:
      Line("", path, ": left by an interrupted run, not a converted file", true);
      return true;
  }
}

}  // namespace kalshift::tool
