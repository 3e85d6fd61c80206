// How the conversion of one file ended.
#pragma once

namespace kalshift::tool {

enum class ConversionOutcome { kConverted, kSkipped, kFailed };

}  // namespace kalshift::tool
