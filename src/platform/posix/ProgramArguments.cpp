/*
 * Takes the argument count and values as main received them, without converting them.
 */
#include "platform/ProgramArguments.h"

namespace kalshift::platform {

ProgramArguments::ProgramArguments(int argc, char** argv) : count_(argc), values_(argv) {}

}  // namespace kalshift::platform
