// The records of the report file (--report), one JSON object per line: a
// file's record as soon as the file is done, and the run's record at the
// end.  Names that are not valid UTF-8 are written as the console prints
// them, with their exact bytes in Base64 beside them ("path_base64"), so
// that every line is valid JSON and still says which file it was.
#pragma once

#include <cstdint>
#include <string>

#include "tool/ConversionTally.h"
#include "tool/FileReport.h"

namespace kalshift::tool {

// What happened to a file, as the record says it.
enum class FileAction { kConverted, kWouldConvert, kSkipped, kFailed, kLeftoverRemoved, kChecked };
inline constexpr int kFileActionCount = 6;

// Converted, or in a dry run would be.
inline bool Converts(FileAction action) {
  return action == FileAction::kConverted || action == FileAction::kWouldConvert;
}

// "converted", "would convert", "skipped", "failed", "leftover removed",
// "checked".
const char* FileActionName(FileAction action);

// The action of a file with `report` in a run of the given kind.
FileAction ActionOf(const FileReport& report, bool formatCheck, bool dryRun);

// The run as its last record tells it.
struct RunRecord {
  std::string version;     // the program's
  const char* credential;  // "password", "key file", "RSA key", "smart card", or null (--check)
  bool dryRun = false;
  bool formatCheck = false;
  uint64_t counts[kFileActionCount] = {};  // files by FileAction
  uint64_t plainBytes = 0;  // of the files converted (or that would be)
  double seconds = 0;       // the whole run's
};

// One line of JSON each, without the line end.
std::string FileRecordLine(const FileReport& report, FileAction action);
std::string RunRecordLine(const RunRecord& run);

}  // namespace kalshift::tool
