/*
 * Turns a file's report and the run's totals into JSON records of one line each. ActionOf settles
 * the action, which FileRecordLine then takes along with the report. Names go through PutName, so
 * that bytes that are not UTF-8 survive, and both records end in Dump. The ordered JSON type keeps
 * keys as inserted, so the order of the assignments is the order in the line.
 */
#include "tool/ReportRecords.h"

#include <nlohmann/json.hpp>

#include "foundation/Base64.h"
#include "tool/Output.h"

using namespace kalshift::foundation;
using json = nlohmann::ordered_json;

namespace kalshift::tool {

namespace {

// `bytes` under `key`: as they are when they are UTF-8, else as printed and
// in Base64 under `key` + "_base64".  Null for an empty text when
// `emptyIsNull`.
void PutName(json& record, const char* key, const std::string& bytes, bool emptyIsNull) {
  if (bytes.empty() && emptyIsNull) {
    record[key] = nullptr;
    return;
  }
  if (IsUtf8(bytes.data(), bytes.size())) {
    record[key] = bytes;
    return;
  }
  // The printed form is for reading; the Base64 beside it, such as "path_base64" for "path", keeps
  // the exact bytes.
  const UString printed = PrintableName(bytes.c_str());
  record[key] = std::string(printed.Text(), printed.Length());
  record[std::string(key) + "_base64"] = EncodeBase64(bytes.data(), bytes.size());
}

// Null keeps "not known" apart from a real zero.
json NumberOrNull(uint64_t value, bool known) { return known ? json(value) : json(nullptr); }

// Any byte that is not UTF-8 in a text made by the program becomes U+FFFD:
// the line stays valid JSON whatever a system message held.
std::string Dump(const json& record) { return record.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

const char* FileActionName(FileAction action) {
  switch (action) {
    case FileAction::kConverted: return "converted";
    case FileAction::kWouldConvert: return "would convert";
    case FileAction::kSkipped: return "skipped";
    case FileAction::kFailed: return "failed";
    case FileAction::kLeftoverRemoved: return "leftover removed";
    case FileAction::kChecked: return "checked";
  }
  // Reached only by a value that matches no case.
  return "failed";
}

FileAction ActionOf(const FileReport& report, bool formatCheck, bool dryRun) {
  // The order matters: a failure stays a failure under a format check or a dry run, and a check
  // hides whether the outcome was converted or skipped.
  if (report.outcome == ConversionOutcome::kFailed) return FileAction::kFailed;
  if (formatCheck) return FileAction::kChecked;
  if (report.outcome == ConversionOutcome::kConverted) return dryRun ? FileAction::kWouldConvert : FileAction::kConverted;
  return report.facts.leftoverRemoved ? FileAction::kLeftoverRemoved : FileAction::kSkipped;
}

std::string FileRecordLine(const FileReport& report, FileAction action) {
  const FileFacts& f = report.facts;
  const bool converts = Converts(action);
  json record;
  record["record"] = "file";
  PutName(record, "path", f.path, false);
  PutName(record, "output", f.outputPath, true);
  record["action"] = FileActionName(action);
  const char* reason = FileReasonName(f.reason);
  // A reason is written only for an action that does not convert, even if the facts hold one.
  record["reason"] = reason != nullptr && !converts ? json(reason) : json(nullptr);
  // Made as an array at once, so that a file without messages gives [] and not null.
  json messages = json::array();
  for (const ReportLine& line : report.Lines()) messages.push_back(line.text);
  record["messages"] = std::move(messages);
  record["old_format"] = NumberOrNull(f.oldFormat, f.oldFormat != 0);
  record["new_format"] = NumberOrNull(f.newFormat, f.newFormat != 0);
  // A negative count turns into a huge number in the cast, but is then dropped for null; 0 stays
  // 0, as for an empty file.
  record["plain_bytes"] = NumberOrNull(static_cast<uint64_t>(f.plainBytes), f.plainBytes >= 0);
  record["seconds"] = f.seconds;
  json users = json::array();
  for (const UserToAddBack& user : f.usersToAddBack) {
    json entry;
    entry["type"] = user.smartCard ? "smart card user" : "RSA user";
    PutName(entry, "name", user.name, false);
    users.push_back(std::move(entry));
  }
  record["users_to_add_back"] = std::move(users);
  if (converts) {
    PutName(record, "rsa_user_carried", f.rsaUserCarried, true);
  } else {
    record["rsa_user_carried"] = nullptr;
  }
  // Three states: negative is null, 1 is true, any other value is false.
  record["integrity_record"] = f.integrityRecord < 0 ? json(nullptr) : json(f.integrityRecord == 1);
  return Dump(record);
}

std::string RunRecordLine(const RunRecord& run) {
  json record;
  record["record"] = "summary";
  record["version"] = run.version;
  record["credential"] = run.credential != nullptr ? json(run.credential) : json(nullptr);
  record["dry_run"] = run.dryRun;
  record["check"] = run.formatCheck;
  json counts;
  // The loop index serves as both enum value and position in run.counts, so the actions must be
  // numbered from 0 without gaps. A value without its own name would come out as "failed" and
  // overwrite that count.
  for (int i = 0; i < kFileActionCount; ++i) counts[FileActionName(static_cast<FileAction>(i))] = run.counts[i];
  record["counts"] = std::move(counts);
  record["plain_bytes"] = run.plainBytes;
  record["seconds"] = run.seconds;
  return Dump(record);
}

}  // namespace kalshift::tool
