/*
 * Settles what one file is by a chain of tests, each returning or narrowing the choice for the
 * next: temporary name, regular-file gate, new-format magic, old format number. The answer goes to
 * the report as one standard-output line, failures as error lines with a reason.
 */
#include "tool/FormatCheck.h"

#include "foundation/SystemReason.h"
#include "foundation/TemporaryFileName.h"
#include "foundation/UString.h"
#include "tool/LeftoverFile.h"
#include "tool/Output.h"
#include "tool/RegularFileGate.h"
#include "v1/V1FormatNumber.h"
#include "v2/KalmorV2Magic.h"

using namespace kalshift::foundation;
using namespace kalshift::v1;
using namespace kalshift::v2;

namespace kalshift::tool {

bool CheckFile(const RunContext& run, const char* path, bool foundByWalk, FileReport& report) {
  report.facts.path = path;
  // Our own temporary files are reported as such, never as converted files.
  if (IsTemporaryFileName(path)) return CheckLeftover(path, run.settings.outputDir, report);
  const UString name = PrintableName(path);
  UString line;
  const FileGate gate = PassRegularFileGate(path, name, foundByWalk, run.program.verbose != 0, report);
  if (gate != FileGate::kOpen) return gate == FileGate::kSkipped;
  int systemError = 0;
  // Three outcomes: below 0 the file could not be opened and systemError holds the cause, 1 is the
  // new format, and anything else goes on to the old-format test.
  const int v2 = IsKalmorV2File(path, &systemError);
  if (v2 < 0) {
    line << "ERROR: Cannot open " << name;
    AppendSystemReason(line, systemError);
    report.Err(line);
    report.Because(FileReason::kCannotOpen);
    return false;
  }
  // Zero here means either the new format or neither format, so the v2 == 1 branch below has to be
  // tested first.
  const int32_t oldFormat = v2 == 1 ? 0 : OldFormatOf(path);
  if (v2 == 1) {
    line << name << ": " << kKalmorV2FileFormat << " format";
    report.facts.newFormat = kKalmorV2FileFormat;
  } else if (oldFormat != 0) {
    line << name << ": old format, convert with kalshift";
    report.facts.oldFormat = static_cast<uint32_t>(oldFormat);
  } else {
    line << name << ": not an kalmor encrypted file";
  }
  report.Out(line);
  return true;
}

}  // namespace kalshift::tool
