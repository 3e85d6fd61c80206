// Card messages formatted into the 512 bytes of the settings' error text.
#pragma once

#include "smart_card/CardSettings.h"

namespace kalshift::smart_card {

// Formats the message (cut at 511 characters), stores it with `result` and
// returns `result`.
[[nodiscard]] int SetCardErrorFormat(CardSettings& settings, int result, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace kalshift::smart_card
