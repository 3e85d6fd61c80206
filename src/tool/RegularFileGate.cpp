/*
 * Examines a path once and turns the result into open, skip or refuse, noting the reason and the
 * lines in the report.
 */
#include "tool/RegularFileGate.h"

#include "tool/Output.h"

using namespace kalshift::foundation;
using namespace kalshift::platform;

namespace kalshift::tool {

FileGate PassRegularFileGate(const char* path, const UString& name, bool foundByWalk, bool verbose,
                             FileReport& report, std::optional<PlatformFileFacts>* facts) {
  PlatformFileFacts found;
  const bool ok = PlatformExamineFile(path, &found) == 0;
  // Set before the first return, so that a caller's `facts` never keeps an earlier file's result.
  if (facts != nullptr) *facts = ok ? std::optional<PlatformFileFacts>(found) : std::nullopt;
  if (!ok || found.type == PlatformFileType::kRegular) return FileGate::kOpen;
  // Recorded even when a skip prints no line.
  report.Because(FileReason::kNotRegularFile);
  UString line;
  if (!foundByWalk) {
    line << "ERROR: " << name << " is not a regular file";
    report.Err(line);
    return FileGate::kRefused;
  }
  if (verbose) {
    line << "Skipping " << name << ", not a regular file";
    report.Err(line);
  }
  return FileGate::kSkipped;
}

}  // namespace kalshift::tool
