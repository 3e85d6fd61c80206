#include "tool/RegularFileGate.h"

#include "platform/FileKind.h"
#include "tool/Output.h"
#include "tool/ProgramInfo.h"

using namespace kalshift::foundation;
using namespace kalshift::platform;

namespace kalshift::tool {

FileGate PassRegularFileGate(const char* path, const UString& name, bool foundByWalk) {
  PlatformFileFacts facts;
  if (PlatformExamineFile(path, &facts) != 0 || facts.type == PlatformFileType::kRegular) return FileGate::kOpen;
  UString line;
  if (!foundByWalk) {
    line << "ERROR: " << name << " is not a regular file";
    ErrLine(line);
    return FileGate::kRefused;
  }
  if (Program().verbose) {
    line << "Skipping " << name << ", not a regular file";
    ErrLine(line);
  }
  return FileGate::kSkipped;
}

}  // namespace kalshift::tool
