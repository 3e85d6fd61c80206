// Lists of names to convert (--files-from): a file, or standard input, read
// to its end, its bytes split into names.  Each name ends with a line end
// ('\n'), or with --null with a zero byte; the last one may lack it.  Every
// other byte belongs to the name as it stands (blanks, quotes, backslashes,
// a leading '-'), except a '\r' before the line end where no file name can
// hold one (platform/LineEnd.h).  Empty names are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kalshift::tool {

// Takes each name of a list in turn.
class NameReceiver {
 public:
  virtual ~NameReceiver() = default;
  // `name` is not empty and holds no zero byte.  False stops the reading of
  // the list; the receiver has then said why.
  [[nodiscard]] virtual bool Receive(const char* name) = 0;
};

enum class NameListResult {
  kDone,            // every name so far went to the receiver
  kStopped,         // the receiver refused a name
  kOutOfMemory,     // a name could not be kept
  kZeroByteInLine,  // a zero byte in a list of lines (which wants --null)
};

// Splits the bytes of a list, given in pieces of any size, into names.
class NameListSplitter {
 public:
  // `terminator` ends a name: '\n' or '\0'.  With `carriageReturnEndsLine`
  // (and '\n') a '\r' at the end of a name is dropped with the line end.
  NameListSplitter(char terminator, bool carriageReturnEndsLine, NameReceiver& receiver);

  // The next bytes of the list; each name they finish goes to the receiver.
  // After any result but kDone the list is not to be read on.
  [[nodiscard]] NameListResult Take(const char* bytes, size_t count);
  // The end of the list: its last name, when that has no terminator.
  [[nodiscard]] NameListResult Finish();

  // The number of the name (the line) being read: 1 for the first.
  uint64_t NameNumber() const { return terminators_ + 1; }

 private:
  [[nodiscard]] NameListResult Hand();

  char terminator_;
  bool carriageReturnEndsLine_;
  NameReceiver& receiver_;
  std::string pending_;  // the bytes of the name not yet finished
  uint64_t terminators_ = 0;
};

// Reads the list `list` ("-": standard input, else a file) to its end and
// hands its names to `receiver`, with `nullSeparated` ended by a zero byte.
// False after an "ERROR: " line that names the list (and the system's
// reason), or when the receiver refused a name.
[[nodiscard]] bool ReadNameList(const char* list, bool nullSeparated, NameReceiver& receiver);

}  // namespace kalshift::tool
