// Secret input: the masked console prompt, the readers of secrets given by
// file or by open file descriptor, and the handling of secrets given on the
// command line.
#pragma once

#include <cstdint>

#include "foundation/UString.h"

namespace kalshift::tool {

struct ConsoleHistory;

// Where the console prompt takes its keys from and where it echoes them.
// The program uses the terminal (TerminalLineIo in SecretInput.cpp); tests
// feed key codes of their own.
class ConsoleLineIo {
 public:
  virtual ~ConsoleLineIo() = default;
  // The next key code (see platform/Console.h), or -1 when the console
  // cannot deliver one.
  [[nodiscard]] virtual int ReadKey() = 0;
  // Shows one character at once.
  virtual void Echo(char c) = 0;
};

// Results of the prompt when the user stopped the run there: Control-C
// (the interrupt key) and Control-\ (the quit key, as the terminal's
// SIGQUIT).  The entry is wiped and nothing of it is handed on.
constexpr int kPromptInterrupted = -2;
constexpr int kPromptQuit = -3;

// Reads one line from the console into out (emptied with a wipe first when
// clear is set).  1 for a finished entry, -1 when the console failed right
// after a prefix code (both count as success), 0 when the console could
// not deliver a key before anything was typed, or kPromptInterrupted or
// kPromptQuit.  The terminal's echo is switched off before `prompt` (may
// be null) is printed on standard output, so that nothing typed ahead or
// while it appears is shown; what was typed ahead is kept as the start of
// the entry.  Lines entered are kept in `history`.
[[nodiscard]] int PromptSecret(const char* prompt, ConsoleHistory& history, foundation::UString& out, bool mask,
                               bool clear);
[[nodiscard]] int PromptSecret(ConsoleLineIo& io, ConsoleHistory& history, foundation::UString& out, bool mask,
                               bool clear);

// The key loop behind the prompt.  Edits the NUL-terminated text already in
// buffer (at most size - 1 characters), echoing through io.  Control-Z is
// no character of the entry and does nothing.
[[nodiscard]] int ReadConsoleLine(ConsoleLineIo& io, ConsoleHistory& history, char* buffer, bool mask, uint32_t size);

// Reads the secret of a -file or -fd switch (name in lower case, without the
// leading dashes).  0 on success; otherwise prints "ERROR: " + the reason
// and returns non-zero.
[[nodiscard]] int ReadSecretSwitch(const char* name, const char* value, foundation::UString& out);

// 0 on success, 1 with the reason in error.
[[nodiscard]] int ReadSecretFromFd(const char* value, foundation::UString& out, foundation::UString& error);
[[nodiscard]] int ReadSecretFromFile(const char* path, foundation::UString& out, foundation::UString& error);
// Reads the first line of fd (at most 4095 bytes, without the line end and
// one carriage return before it) into out.  label names the source in the
// error text.  0 on success, 1 on failure.  The descriptor stays open.
[[nodiscard]] int ReadFirstLine(int fd, foundation::UString& out, foundation::UString& error, const char* label);

// "-" is standard input; otherwise one to six decimal digits.
[[nodiscard]] bool ParseFd(const char* value, int* fd);

// Opens a file read-only.  The descriptor, or -1 with
// "Cannot open " + kind + " " + path in error.
[[nodiscard]] int OpenForReading(const char* path, foundation::UString& error, const char* kind);

// Warns on standard error that the secret of switch sw (e.g. "--password")
// was given on the command line, naming the switches to use instead.
void WarnSecretOnCommandLine(const char* sw, const char* alternatives);

// Overwrites with 'x' the value of a secret switch in the argument memory.
// The first character may already be NUL (an accepted switch); the
// argument then goes on after it.
void MaskSecretArgument(char* argument);

}  // namespace kalshift::tool
