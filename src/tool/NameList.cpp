/*
 * Reads a list in pieces of limited size and hands each name in it to a receiver. ReadNameList
 * opens the source, feeds every piece to the splitter's Take, and calls Finish once at the end of
 * input for a last name that has no terminator. The splitter keeps the bytes of an unfinished name
 * from one piece to the next, so a name may span several reads. The first result other than kDone
 * ends the reading; names handed over before it are not taken back.
 */
#include "tool/NameList.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "foundation/SystemReason.h"
#include "foundation/UString.h"
#include "platform/Descriptors.h"
#include "platform/Files.h"
#include "platform/LineEnd.h"
#include "tool/Output.h"

using namespace kalshift::foundation;
using namespace kalshift::platform;

namespace kalshift::tool {

namespace {

// The size of one read: a list of any length goes through this buffer.
constexpr uint32_t kReadPiece = 64 * 1024;

constexpr int kStandardInput = 0;

// Only the exact text "-" counts, so a file of that name can still be given as "./-".
bool IsStandardInput(const char* list) { return std::strcmp(list, "-") == 0; }

// "<article> list <name>", or "<article> list from standard input".
UString ListLabel(const char* article, const char* list) {
  UString label;
  label << article << " list ";
  if (IsStandardInput(list)) {
    label << "from standard input";
  } else {
    label << PrintableName(list);
  }
  return label;
}

bool Refuse(const char* list, const char* what, int systemError) {
  UString line;
  line << "ERROR: " << what << ListLabel("the", list);
  AppendSystemReason(line, systemError);
  ErrLine(line);
  return false;
}

// The message of a splitter's result other than kDone (kStopped has had
// its message from the receiver).
bool RefuseSplit(const char* list, const NameListSplitter& splitter, NameListResult result) {
  if (result == NameListResult::kOutOfMemory) return Refuse(list, "Out of memory reading ", 0);
  if (result == NameListResult::kZeroByteInLine) {
    UString line;
    line << "ERROR: " << ListLabel("The", list) << " holds a zero byte in line "
         << static_cast<uint32_t>(splitter.NameNumber() > UINT32_MAX ? UINT32_MAX : splitter.NameNumber())
         << "; give --null for a list whose names end with a zero byte";
    ErrLine(line);
  }
  return false;
}

}  // namespace

NameListSplitter::NameListSplitter(char terminator, bool carriageReturnEndsLine, NameReceiver& receiver)
    : terminator_(terminator),
      carriageReturnEndsLine_(carriageReturnEndsLine && terminator == '\n'),
      receiver_(receiver) {}

NameListResult NameListSplitter::Take(const char* bytes, size_t count) {
  const char* end = bytes + count;
  while (bytes < end) {
    const auto* found = static_cast<const char*>(std::memchr(bytes, terminator_, static_cast<size_t>(end - bytes)));
    const char* stop = found != nullptr ? found : end;
    // Only the bytes up to the next terminator are checked, so the names before a bad line have
    // already gone out: "a\nb\0c\n" hands over "a", then fails while NameNumber() is 2.
    if (terminator_ != '\0' && std::memchr(bytes, '\0', static_cast<size_t>(stop - bytes)) != nullptr) {
      return NameListResult::kZeroByteInLine;
    }
    try {
      pending_.append(bytes, static_cast<size_t>(stop - bytes));
    } catch (const std::bad_alloc&) {
      return NameListResult::kOutOfMemory;
    } catch (const std::length_error&) {
      return NameListResult::kOutOfMemory;
    }
    // The piece ended inside a name: its bytes wait in pending_ for the next Take or for Finish.
    if (found == nullptr) break;
    const NameListResult handed = Hand();
    if (handed != NameListResult::kDone) return handed;
    // Empty lines are counted too, which keeps NameNumber() equal to the line number in error
    // messages.
    ++terminators_;
    bytes = found + 1;
  }
  return NameListResult::kDone;
}

NameListResult NameListSplitter::Finish() { return Hand(); }

// Hands the pending name, if it is one, to the receiver and starts the next.
NameListResult NameListSplitter::Hand() {
  // The '\r' is looked for here and not in Take because it may arrive in one piece and its '\n' in
  // the next. A line holding only "\r\n" becomes empty here and is skipped below.
  if (carriageReturnEndsLine_ && !pending_.empty() && pending_.back() == '\r') pending_.pop_back();
  if (pending_.empty()) return NameListResult::kDone;
  // The pointer leads into pending_, which is cleared right after, so a receiver that keeps the
  // name has to copy it.
  const bool taken = receiver_.Receive(pending_.c_str());
  pending_.clear();
  return taken ? NameListResult::kDone : NameListResult::kStopped;
}

bool ReadNameList(const char* list, bool nullSeparated, NameReceiver& receiver) {
  int fd = kStandardInput;
  if (!IsStandardInput(list)) {
    fd = PlatformOpenFile(list, false);
    if (fd < 0) return Refuse(list, "Cannot read ", PlatformLastError());
  }
  // Standard input stays open; a list file is closed on every way out.
  const PlatformFd file(fd == kStandardInput ? -1 : fd);
  const std::unique_ptr<char[]> piece(new (std::nothrow) char[kReadPiece]);
  if (!piece) return Refuse(list, "Out of memory reading ", 0);
  NameListSplitter splitter(nullSeparated ? '\0' : '\n', kPlatformCarriageReturnEndsLine, receiver);
  for (;;) {
    const int64_t n = PlatformReadSome(fd, piece.get(), kReadPiece);
    if (n < 0) return Refuse(list, "Cannot read ", errno);
    if (n == 0) break;
    const NameListResult result = splitter.Take(piece.get(), static_cast<size_t>(n));
    if (result != NameListResult::kDone) return RefuseSplit(list, splitter, result);
  }
  const NameListResult result = splitter.Finish();
  if (result != NameListResult::kDone) return RefuseSplit(list, splitter, result);
  return true;
}

}  // namespace kalshift::tool
