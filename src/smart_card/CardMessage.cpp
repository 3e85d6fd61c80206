/*
 * Builds the whole message in a local buffer first, so that SetCardError receives finished,
 * terminated text even when vsnprintf cut it.
 */
#include "smart_card/CardMessage.h"

#include <cstdarg>
#include <cstdio>

namespace kalshift::smart_card {

int SetCardErrorFormat(CardSettings& settings, int result, const char* format, ...) {
  char message[CardSettings::kErrorField];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  return settings.SetCardError(message, result);
}

}  // namespace kalshift::smart_card
