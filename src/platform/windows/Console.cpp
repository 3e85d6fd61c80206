// Keys from the console are read as the console's own input records
// (ReadConsoleInputW), so that a typed character arrives whole whatever the
// console's code page: it comes out as its UTF-8 bytes, one code each, as a
// POSIX terminal gives them.  The editing keys come out as the PC key codes:
// the prefix 224 followed by the key's code; any other key without a
// character as the prefix 0 followed by its code, and a key that only
// changes others (Shift, Ctrl, Alt, Caps Lock) not at all.  While the reader
// is open the console input has no echo, no line buffering and no Ctrl+C
// event (Ctrl+C reads as the key 3), as a POSIX terminal in raw mode; its
// mode comes back on Close, and also when a console event ends the process.
//
// A descriptor given to Attach that is not a console (a pipe) is read byte
// by byte as it is.  Only the two bytes that would read as prefixes are
// changed, as on POSIX: 0xE0 comes out as kLiteralByte + 0xE0, and a NUL
// byte, which would end the text, is dropped like a function key.
#include "platform/Console.h"

#include "platform/windows/WindowsApi.h"
#include <io.h>

#include <cerrno>
#include <cstdint>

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
  // The UTF-8 bytes of the last character not handed out yet.
  unsigned char bytes[4] = {};
  int byteCount = 0;
  int nextByte = 0;
  wchar_t highSurrogate = 0;  // the first half of a pair, waiting for the second
};

namespace {

// The PC key code of an editing key, or 0.
int EditingKeyCode(WORD virtualKey) {
  switch (virtualKey) {
    case VK_UP:
      return ConsoleKey::kUp;
    case VK_DOWN:
      return ConsoleKey::kDown;
    case VK_LEFT:
      return ConsoleKey::kLeft;
    case VK_RIGHT:
      return ConsoleKey::kRight;
    case VK_DELETE:
      return ConsoleKey::kDelete;
    default:
      return 0;
  }
}

bool IsModifier(WORD virtualKey) {
  switch (virtualKey) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
      return true;
    default:
      return false;
  }
}

// The UTF-8 bytes of `code` (at most U+10FFFF) into `out`; their count.
int Utf8Bytes(uint32_t code, unsigned char* out) {
  if (code < 0x80) {
    out[0] = static_cast<unsigned char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (code >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (code >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | (code >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (code & 0x3F));
  return 4;
}

// A byte of a character as a key code: 0xE0 would read as the prefix.
int DataByte(unsigned char b) { return b == ConsoleKey::kPrefixExtended ? ConsoleKey::kLiteralByte + b : b; }

}  // namespace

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
    // The console itself: read as after Open.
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
// changed is still read, with its echo and line editing.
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

int ConsoleKeyReader::ReadConsoleKey() {
  SavedMode& console = *saved_;
  if (console.nextByte < console.byteCount) return DataByte(console.bytes[console.nextByte++]);
  for (;;) {
    INPUT_RECORD record{};
    DWORD read = 0;
    if (!::ReadConsoleInputW(console.console, &record, 1, &read)) return -1;
    if (read == 0 || record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    const wchar_t c = key.uChar.UnicodeChar;
    if (c == 0) {
      if (IsModifier(key.wVirtualKeyCode)) continue;
      const int editing = EditingKeyCode(key.wVirtualKeyCode);
      if (editing != 0) return Emit(ConsoleKey::kPrefixExtended, editing);
      return Emit(ConsoleKey::kPrefixIgnored, key.wVirtualKeyCode);
    }
    uint32_t code = c;
    if (c >= 0xD800 && c <= 0xDBFF) {
      console.highSurrogate = c;  // the second half is the next record
      continue;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) {
      if (console.highSurrogate == 0) continue;  // half a pair: no character
      code = 0x10000 + ((static_cast<uint32_t>(console.highSurrogate) - 0xD800) << 10) + (c - 0xDC00);
    }
    console.highSurrogate = 0;
    console.byteCount = Utf8Bytes(code, console.bytes);
    console.nextByte = 1;
    return DataByte(console.bytes[0]);
  }
}

int ConsoleKeyReader::ReadKey() {
  if (pending_ >= 0) {
    int code = pending_;
    pending_ = -1;
    return code;
  }
  if (saved_) return ReadConsoleKey();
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
