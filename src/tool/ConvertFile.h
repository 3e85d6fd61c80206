// Conversion of one old-format file.
#pragma once

#include "tool/RunContext.h"

namespace kalshift::tool {

enum class ConversionOutcome { kConverted, kSkipped, kFailed };

// The file converted, skipped without error, or failed, with the settings,
// the credential and the card of `run`; the conversion prints its own
// lines.
[[nodiscard]] ConversionOutcome ConvertFileOutcome(RunContext& run, const char* path, bool foundByWalk);

}  // namespace kalshift::tool
