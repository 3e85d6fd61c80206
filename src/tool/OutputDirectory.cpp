/*
 * Makes sure the output directory of a run exists, or in a dry run announces it, before files are
 * written there. A name already taken by a file is refused first, so a dry run fails on it too.
 */
#include "tool/OutputDirectory.h"

#include "foundation/Paths.h"
#include "foundation/SystemReason.h"
#include "foundation/UString.h"
#include "tool/Output.h"

using namespace kalshift::foundation;

namespace kalshift::tool {

bool PrepareOutputDirectory(const MigrateSettings& s) {
  const UString& directory = s.outputDir;
  if (directory.IsEmpty() || IsDirectory(directory.Text())) return true;
  UString line;
  if (FileExists(directory.Text())) {
    ErrLine("ERROR: Bad output DIR specified");
    line << directory << " is a file name";
    ErrLine(line);
    return false;
  }
  if (s.dryRun) {
    line << "Would create directory " << PrintableName(directory);
    ErrLine(line);
    return true;
  }
  int systemError = 0;
  // Success is believed only once the path really is a directory.
  if (MakeDirectoryTree(directory.Text(), &systemError) == 0 && IsDirectory(directory.Text())) return true;
  line << "ERROR: Error making directory " << directory;
  AppendSystemReason(line, systemError);
  ErrLine(line);
  return false;
}

}  // namespace kalshift::tool
