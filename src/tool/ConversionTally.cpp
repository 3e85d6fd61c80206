/*
 * Counts file outcomes and words the totals as one line.
 */
#include "tool/ConversionTally.h"

using namespace kalshift::foundation;

namespace kalshift::tool {

void ConversionTally::Add(ConversionOutcome outcome) {
  switch (outcome) {
    case ConversionOutcome::kConverted:
      ++converted;
      break;
    case ConversionOutcome::kSkipped:
      ++skipped;
      break;
    case ConversionOutcome::kFailed:
      ++failed;
      break;
  }
}

UString ConversionTally::SummaryLine() const {
  UString line;
  // A dry run changes only the opening words: 2, 1 and 0 give "Would convert 2, skipped 1, failed
  // 0".
  line << (dryRun ? "Would convert " : "Converted ") << converted << ", skipped " << skipped << ", failed " << failed;
  return line;
}

}  // namespace kalshift::tool
