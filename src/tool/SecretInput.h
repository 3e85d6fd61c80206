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

// Reads one line from the console into out (emptied with a wipe first when
// clear is set).  Non-zero is success: 1 for a finished entry, -1 when the
// console failed right after a prefix code.  0 when the console could not
// deliver a key before anything was typed.
[[nodiscard]] int PromptSecret(foundation::UString& out, bool mask, bool clear);
[[nodiscard]] int PromptSecret(ConsoleLineIo& io, ConsoleHistory& history, foundation::UString& out, bool mask,
                               bool clear);

// The key loop behind the prompt.  Edits the NUL-terminated text already in
// buffer (at most size - 1 characters), echoing through io.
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
