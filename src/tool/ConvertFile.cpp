#include "tool/ConvertFile.h"

#include "foundation/UString.h"
#include "tool/Output.h"
#include "tool/ProgramInfo.h"
#include "v1/V1FormatNumber.h"
#include "v2/KalmorV2Magic.h"

bool ConvertFile(const char* path, bool foundByWalk) {
  UString line;
  int v2 = IsKalmorV2File(path);
  if (v2 < 0) {
    line << "ERROR: Cannot open " << path;
    ErrLine(line);
    return false;
  }
  if (v2 == 1) {
    line << "Skipping " << path << ", already in the " << kKalmorV2FileFormat << " format";
    ErrLine(line);
    return true;
  }
  if (OldFormatOf(path) == 0) {
    if (foundByWalk) {
      if (Program().verbose) {
        line << "Skipping " << path << ", not an kalmor encrypted file";
        ErrLine(line);
      }
      return true;
    }
    line << "ERROR: " << path << " is not an kalmor encrypted file";
    ErrLine(line);
    return false;
  }
  // The old-format reader and the new-format writer are not part of this
  // build yet.
  line << "ERROR: Cannot decrypt " << path;
  ErrLine(line);
  ErrLine("ERROR: Old-format files cannot be converted by this build yet");
  return false;
}
