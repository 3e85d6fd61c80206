// Keys from the console come from the run-time library's _getch, which
// already gives the PC key codes: a plain key its character, an editing or
// function key the prefix 0 or 224 followed by a second code.  No escape
// sequences to translate here.  While the reader is open the console input
// has no echo, no line buffering and no Ctrl+C event (Ctrl+C reads as the
// key 3), as a POSIX terminal in raw mode; its mode comes back on Close, and
// also when a console event ends the process.
//
// A descriptor given to Attach that is not a console (a pipe) is read byte
// by byte as it is.  Only the two bytes that would read as prefixes are
// changed, as on POSIX: 0xE0 comes out as kLiteralByte + 0xE0, and a NUL
// byte, which would end the text, is dropped like a function key.
#include "platform/Console.h"

#include "platform/windows/WindowsApi.h"
#include <conio.h>
#include <io.h>

#include <cerrno>

#include "platform/windows/WindowsInterrupts.h"

namespace kalshift::platform {

namespace {

// The input mode flags that make the console cook its input.  Virtual
// terminal input would turn the editing keys into escape sequences.
constexpr DWORD kCookedInput =
    ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT;

}  // namespace

struct ConsoleKeyReader::SavedMode {
  HANDLE console = INVALID_HANDLE_VALUE;
  bool ownsConsole = false;  // opened by Open, closed by Close
  DWORD mode = 0;            // the input mode before the switch
  bool switched = false;
};

ConsoleKeyReader::ConsoleKeyReader() = default;

ConsoleKeyReader::~ConsoleKeyReader() { Close(); }

bool ConsoleKeyReader::Open() {
  Close();
  const HANDLE console = ::CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return false;
  auto saved = std::make_unique<SavedMode>();
  saved->console = console;
  saved->ownsConsole = true;
  saved_ = std::move(saved);
  if (!EnterRawMode()) {
    Close();
    return false;
  }
  return true;
}

bool ConsoleKeyReader::Attach(int fd) {
  Close();
  if (fd < 0) return false;
  const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (::GetConsoleMode(h, &mode)) {
    // The console itself: read through _getch, as after Open.
    auto saved = std::make_unique<SavedMode>();
    saved->console = h;
    saved_ = std::move(saved);
    if (!EnterRawMode()) {
      Close();
      return false;
    }
    return true;
  }
  fd_ = fd;
  ownsFd_ = false;
  return true;
}

// Fails when the handle is no console.  A console whose mode cannot be
// changed is still read: _getch switches to raw input for each key itself.
bool ConsoleKeyReader::EnterRawMode() {
  DWORD mode = 0;
  if (!saved_ || !::GetConsoleMode(saved_->console, &mode)) return false;
  saved_->mode = mode;
  // Registered before the switch, so that an event at any moment after it
  // gives the console back its mode.
  RegisterConsoleRestore(saved_->console, mode);
  if (::SetConsoleMode(saved_->console, mode & ~kCookedInput)) {
    saved_->switched = true;
  } else {
    UnregisterConsoleRestore();
  }
  return true;
}

void ConsoleKeyReader::Close() {
  if (saved_) {
    if (saved_->switched) {
      ::SetConsoleMode(saved_->console, saved_->mode);
      UnregisterConsoleRestore();
    }
    if (saved_->ownsConsole) ::CloseHandle(saved_->console);
  }
  saved_.reset();
  fd_ = -1;
  ownsFd_ = false;
  pending_ = -1;
}

// Only the descriptor path reads bytes, and always waits (waitMs < 0).
int ConsoleKeyReader::ReadByte(int waitMs) {
  (void)waitMs;
  if (fd_ < 0) return -1;
  unsigned char b = 0;
  for (;;) {
    const int n = ::_read(fd_, &b, 1);
    if (n == 1) return b;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

int ConsoleKeyReader::Emit(int prefix, int code) {
  pending_ = code;
  return prefix;
}

int ConsoleKeyReader::ReadKey() {
  if (pending_ >= 0) {
    int code = pending_;
    pending_ = -1;
    return code;
  }
  if (saved_) {
    // _getch keeps the second code of a prefixed key for the next call.
    const int key = ::_getch();
    return key < 0 || key > 0xFF ? -1 : key;
  }
  const int b = ReadByte(-1);
  if (b < 0) return -1;
  if (b == 0) return Emit(ConsoleKey::kPrefixIgnored, 3);
  if (b == ConsoleKey::kPrefixExtended) return ConsoleKey::kLiteralByte + b;
  return b;
}

void PlatformWriteStandardError(const void* bytes, size_t count) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  while (count > 0) {
    const unsigned piece = count > 0x40000000u ? 0x40000000u : static_cast<unsigned>(count);
    const int n = ::_write(2, p, piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    count -= static_cast<size_t>(n);
  }
}

}  // namespace kalshift::platform
