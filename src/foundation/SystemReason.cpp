/*
 * Streams the platform's error text into the caller's string and returns it for chaining.
 */
#include "foundation/SystemReason.h"

#include "platform/SystemErrorText.h"

namespace kalshift::foundation {

UString& AppendSystemReason(UString& message, int error) {
  if (error != 0) message << ": " << platform::PlatformErrorText(error);
  return message;
}

}  // namespace kalshift::foundation
