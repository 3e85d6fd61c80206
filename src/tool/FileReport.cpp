/*
 * Each call adds at most one line to the report's standard-error lines, and an empty detail text
 * adds none.
 */
#include "tool/FileReport.h"

#include "tool/FileMessage.h"

using namespace kalshift::foundation;

namespace kalshift::tool {

void FileReport::FileError(const UString& name, const UString& text) { Err(FileLine("ERROR: ", name, text)); }

void FileReport::FileErrorDetail(const UString& name, const UString& text) {
  if (!text.IsEmpty()) Err(FileDetailLine("ERROR: ", name, text));
}

}  // namespace kalshift::tool
