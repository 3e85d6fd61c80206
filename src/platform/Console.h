// Raw key input from the controlling terminal, and unbuffered echo on
// standard error.
//
// Keys come out as the codes of a PC console key reader: a plain key gives
// its byte, an editing key gives a prefix code followed by a second code.
// Terminal escape sequences are translated into that form, so that the line
// editor above never sees an escape sequence.
#pragma once

#include <cstddef>
#include <memory>

namespace kalshift::platform {

namespace ConsoleKey {
// Prefix of a key that has no meaning for line editing; the next code is to
// be read and dropped.
constexpr int kPrefixIgnored = 0;
// Prefix of an editing key; the next code is one of the codes below.
constexpr int kPrefixExtended = 224;
constexpr int kUp = 72;
constexpr int kDown = 80;
constexpr int kLeft = 75;
constexpr int kRight = 77;
constexpr int kDelete = 83;

constexpr int kBackspace = 8;
constexpr int kControlC = 3;
constexpr int kControlD = 4;
constexpr int kControlZ = 26;
constexpr int kControlBackslash = 28;
constexpr int kCarriageReturn = 13;
constexpr int kLineFeed = 10;

// A typed data byte that would otherwise read as a prefix (0xE0, which is
// also a UTF-8 lead byte) comes out as kLiteralByte + the byte; its low
// byte is the character.
constexpr int kLiteralByte = 0x100;
}  // namespace ConsoleKey

class ConsoleKeyReader {
 public:
  ConsoleKeyReader();
  ~ConsoleKeyReader();
  ConsoleKeyReader(const ConsoleKeyReader&) = delete;
  ConsoleKeyReader& operator=(const ConsoleKeyReader&) = delete;

  // Opens the controlling terminal (/dev/tty, not standard input) and
  // switches it to raw input: no echo, no line buffering, no signal keys.
  // false when the process has no terminal; ReadKey then fails at once.
  [[nodiscard]] bool Open();
  // Reads keys from a descriptor that stays open and owned by the caller.
  // A terminal is switched to raw input as in Open; anything else (a pipe)
  // is read as it is.
  [[nodiscard]] bool Attach(int fd);
  // Restores the terminal settings and closes an opened terminal.  Also run
  // by the destructor, so every way out of a read restores the terminal.
  void Close();

  // The next key code, or -1 when no key can be delivered (no terminal, end
  // of input, read error).
  [[nodiscard]] int ReadKey();

 private:
  [[nodiscard]] bool EnterRawMode();
  // A byte, -1 at end of input or on error, -2 when waitMs passed without
  // input (waitMs < 0 waits for ever).
  [[nodiscard]] int ReadByte(int waitMs);
  [[nodiscard]] int EscapeSequence();
  [[nodiscard]] int Emit(int prefix, int code);
  // Windows: the next key of the console.
  [[nodiscard]] int ReadConsoleKey();

  int fd_ = -1;
  bool ownsFd_ = false;
  // The terminal settings to restore; what they hold is the platform's own.
  struct SavedMode;
  std::unique_ptr<SavedMode> saved_;
  int pending_ = -1;
};

// Writes bytes to standard error at once, bypassing any stream buffer.
void PlatformWriteStandardError(const void* bytes, size_t count);

}  // namespace kalshift::platform
