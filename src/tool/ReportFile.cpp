/*
 * Carries a report file from Create through WriteLine for each record to Finish. The first failure
 * sets failed_, which silences later errors, stops further writes and makes Finish return false.
 */
#include "tool/ReportFile.h"

#include "foundation/Paths.h"
#include "foundation/SystemReason.h"
#include "platform/Files.h"
#include "tool/Output.h"

using namespace kalshift::foundation;
using namespace kalshift::platform;

namespace kalshift::tool {

namespace {

// Read and write for the user, read for others, less the umask: a record of
// names and outcomes, no secret.
constexpr uint32_t kReportMode = 0644;

}  // namespace

bool ReportFile::Create(const UString& path) {
  path_ = path;
  PlatformResetLastError();
  file_ = FileHandle::CreateNew(path.Text(), kReportMode);
  if (file_ != nullptr) return true;
  // Read before the message is built, since the calls that follow could change the last error.
  const int systemError = PlatformLastError();
  UString line;
  line << "ERROR: Cannot make the report file " << PrintableName(path);
  AppendSystemReason(line, systemError);
  // Looked up only after the failure, to choose the words; the creation itself decides whether the
  // path was free.
  if (FileExists(path.Text()) || IsDirectory(path.Text())) line << "; a report is always written to a new file";
  ErrLine(line);
  return false;
}

void ReportFile::Failed(const char* what, int systemError) {
  if (failed_) return;
  failed_ = true;
  UString line;
  line << "ERROR: Cannot " << what << " the report file " << PrintableName(path_);
  AppendSystemReason(line, systemError);
  ErrLine(line);
}

void ReportFile::WriteLine(const std::string& record) {
  if (file_ == nullptr || failed_) return;
  std::string bytes = record;
  bytes += '\n';
  PlatformResetLastError();
  if (file_->Write(bytes.data(), bytes.size()) != bytes.size()) Failed("write", PlatformLastError());
}

bool ReportFile::Finish() {
  if (file_ == nullptr) return !failed_;
  PlatformResetLastError();
  if (!failed_ && file_->Flush() != 0) Failed("flush", PlatformLastError());
  PlatformResetLastError();
  // Closed even after an earlier failure; Failed then prints nothing more.
  if (file_->Close() != 0) Failed("close", PlatformLastError());
  // IsOpen is false from here on, and a second Finish returns the same result.
  file_.reset();
  return !failed_;
}

}  // namespace kalshift::tool
