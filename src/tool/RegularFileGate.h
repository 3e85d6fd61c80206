// The test every file of a run passes before it is opened: only regular
// files are read, since reading a FIFO or a device could wait for ever.
#pragma once

#include <optional>

#include "foundation/UString.h"
#include "platform/FileKind.h"
#include "tool/FileReport.h"

namespace kalshift::tool {

enum class FileGate { kOpen, kSkipped, kRefused };

// kOpen for a regular file (links followed) and for a path that cannot be
// examined, whose opening then fails and says so.  Anything else is refused
// with an ERROR line when named on the command line, and skipped (with a
// line under -v) when the walk of a directory found it.  `name` is the
// path as it is printed.  `facts`, when given, receives what the
// examination found, or nothing when the path could not be examined.
// `verbose`: -v was given.  The lines go to `report`.
[[nodiscard]] FileGate PassRegularFileGate(const char* path, const foundation::UString& name, bool foundByWalk,
                                           bool verbose, FileReport& report,
                                           std::optional<platform::PlatformFileFacts>* facts = nullptr);

}  // namespace kalshift::tool
