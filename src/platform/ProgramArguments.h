// The program's command-line arguments as UTF-8 texts, the form every text
// has inside the program.
#pragma once

#include <cstddef>
#include <memory>

namespace kalshift::platform {

class ProgramArguments {
 public:
  // On POSIX the arguments are `argv` itself (the bytes the system passed;
  // a secret masked in them is masked where other processes see it).  On
  // Windows they are read from the wide command line and converted, so that
  // a name outside the ANSI code page arrives whole; the run-time library's
  // narrow copy in `argv` is wiped, and so is every wide copy.
  ProgramArguments(int argc, char** argv);
  // Wipes the converted copy.
  ~ProgramArguments();
  ProgramArguments(const ProgramArguments&) = delete;
  ProgramArguments& operator=(const ProgramArguments&) = delete;

  [[nodiscard]] int Count() const { return count_; }
  // Count() writable texts and a null pointer.
  [[nodiscard]] char** Values() const { return values_; }

 private:
  int count_ = 0;
  char** values_ = nullptr;
  std::unique_ptr<char*[]> pointers_;  // Windows: the converted texts
  std::unique_ptr<char[]> text_;
  size_t textSize_ = 0;
};

}  // namespace kalshift::platform
