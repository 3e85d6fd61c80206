#include "tool/FormatCheck.h"

#include "foundation/TemporaryFileName.h"
#include "foundation/UString.h"
#include "tool/LeftoverFile.h"
#include "tool/Output.h"
#include "v1/V1FormatNumber.h"
#include "v2/KalmorV2Magic.h"

using namespace kalshift::foundation;
using namespace kalshift::v1;
using namespace kalshift::v2;

namespace kalshift::tool {

bool CheckFile(const char* path) {
  if (IsTemporaryFileName(path)) return CheckLeftover(path);
  int v2 = IsKalmorV2File(path);
  UString line;
  if (v2 < 0) {
    line << "ERROR: Cannot open " << path;
    ErrLine(line);
    return false;
  }
  if (v2 == 1) {
    line << path << ": " << kKalmorV2FileFormat << " format";
  } else if (OldFormatOf(path) != 0) {
    line << path << ": old format, convert with kalshift";
  } else {
    line << path << ": not an kalmor encrypted file";
  }
  OutLine(line);
  return true;
}

}  // namespace kalshift::tool
