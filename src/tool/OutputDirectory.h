// The --outdir directory of a run, made once the whole command line is
// read: a dry run only says that it would make it.
#pragma once

#include "tool/MigrateSettings.h"

namespace kalshift::tool {

// True when the run has no --outdir or its directory is there (made now
// when missing, with every missing parent; in a dry run a line says it
// would be made).  False after an error line: the name is taken by a file,
// or the directory cannot be made.
[[nodiscard]] bool PrepareOutputDirectory(const MigrateSettings& s);

}  // namespace kalshift::tool
