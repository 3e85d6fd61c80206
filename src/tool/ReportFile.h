// The report file of a run (--report): made new at the start of the run,
// one line per record written whole with one write as soon as it is known
// (a run that is killed leaves the lines of the files done so far, each
// whole), and flushed to its device at the end.
#pragma once

#include <memory>
#include <string>

#include "foundation/FileHandle.h"
#include "foundation/UString.h"

namespace kalshift::tool {

class ReportFile {
 public:
  // Creates `path`, which must not exist yet: false with an "ERROR: " line
  // printed when it exists or cannot be made.
  [[nodiscard]] bool Create(const foundation::UString& path);
  [[nodiscard]] bool IsOpen() const { return file_ != nullptr; }
  // `record` and a line end.  The first failure is printed at once; the
  // lines after it are not written.
  void WriteLine(const std::string& record);
  // Flushes the file to its device and closes it.  False when any line
  // could not be written or the flush or close failed, with an "ERROR: "
  // line printed.
  [[nodiscard]] bool Finish();

 private:
  void Failed(const char* what, int systemError);

  std::unique_ptr<foundation::FileHandle> file_;
  foundation::UString path_;
  bool failed_ = false;
};

}  // namespace kalshift::tool
