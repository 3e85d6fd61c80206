// Conversion of one old-format file.
#pragma once

namespace kalshift::tool {

enum class ConversionOutcome { kConverted, kSkipped, kFailed };

// The file converted, skipped without error, or failed; the conversion
// prints its own lines.
[[nodiscard]] ConversionOutcome ConvertFileOutcome(const char* path, bool foundByWalk);
// True when the file was converted or skipped without error.
[[nodiscard]] bool ConvertFile(const char* path, bool foundByWalk);

}  // namespace kalshift::tool
