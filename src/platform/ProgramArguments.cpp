/*
 * Wipes the owned argument text before its unique_ptr frees the memory.
 */
#include "platform/ProgramArguments.h"

#include "platform/PlatformWipeMemory.h"

namespace kalshift::platform {

ProgramArguments::~ProgramArguments() {
  if (text_) PlatformWipeMemory(text_.get(), textSize_);
}

}  // namespace kalshift::platform
