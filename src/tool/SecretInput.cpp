#include "tool/SecretInput.h"

#include <cstring>

#include "foundation/LockedBytes.h"
#include "foundation/SecureZero.h"
#include "foundation/SystemReason.h"
#include "platform/Console.h"
#include "platform/Descriptors.h"
#include "platform/InterruptCleanup.h"
#include "tool/Output.h"
#include "tool/ProgramInfo.h"

using namespace kalshift::platform;
using namespace kalshift::foundation;

namespace kalshift::tool {

namespace {

constexpr uint32_t kPromptBufferSize = 1024;
constexpr uint32_t kLineBufferSize = 4097;
constexpr uint32_t kLineReadLimit = 4096;  // a full read without a line feed is too long
constexpr uint32_t kMaxFdDigits = 6;

// The prompt on the terminal: keys from the controlling terminal in raw
// mode, from construction on (restored when the object goes), echo
// straight to standard error.
class TerminalLineIo final : public ConsoleLineIo {
 public:
  // Without a terminal ReadKey fails, and with it the prompt.
  TerminalLineIo() { (void)reader_.Open(); }
  int ReadKey() override { return reader_.ReadKey(); }
  void Echo(char c) override { PlatformWriteStandardError(&c, 1); }

 private:
  ConsoleKeyReader reader_;
};

// The entry being edited: buffer[0..length) followed by a NUL at all times.
class LineEditor {
 public:
  LineEditor(ConsoleLineIo& io, char* buffer, uint32_t size, bool mask)
      : io_(io), buffer_(buffer), size_(size), mask_(mask) {
    buffer_[size_ - 1] = '\0';
    while (buffer_[length_] != '\0') ++length_;
  }

  uint32_t Length() const { return length_; }

  void Add(char c) {
    if (length_ >= size_ - 1) return;  // full: the key is dropped without echo
    buffer_[length_++] = c;
    buffer_[length_] = '\0';
    io_.Echo(mask_ ? '*' : c);
  }

  void EraseLast() {
    if (length_ == 0) return;
    --length_;
    buffer_[length_] = '\0';
    EchoErase();
  }

  // Forgets the entry; what is on the screen stays.
  void Wipe() {
    SecureZero(buffer_, length_);
    length_ = 0;
    buffer_[0] = '\0';
  }

  void Recall(const UString& entry) {
    for (uint32_t i = 0; i < length_; ++i) EchoErase();
    SecureZero(buffer_, length_);
    length_ = 0;
    buffer_[0] = '\0';
    if (entry.Length() >= size_) return;
    const char* text = entry.Text();
    for (uint32_t i = 0; i < entry.Length(); ++i) {
      buffer_[i] = text[i];
      io_.Echo(mask_ ? '*' : text[i]);
    }
    length_ = entry.Length();
    buffer_[length_] = '\0';
  }

 private:
  void EchoErase() {
    io_.Echo('\b');
    io_.Echo(' ');
    io_.Echo('\b');
  }

  ConsoleLineIo& io_;
  char* buffer_;
  uint32_t size_;
  bool mask_;
  uint32_t length_ = 0;
};

// Up: walks from the newest stored entry towards slot 0.
void RecallPrevious(ConsoleHistory& history, LineEditor& line) {
  if (history.previous < 0) {
    history.previous = 0;
    for (int i = ConsoleHistory::kEntries - 1; i >= 0; --i) {
      if (!history.entries[i].IsEmpty()) {
        history.previous = i;
        break;
      }
    }
  }
  line.Recall(history.entries[history.previous]);
  --history.previous;
}

// Down: walks upwards from slot 0 and wraps at the first empty slot.
void RecallNext(ConsoleHistory& history, LineEditor& line) {
  if (history.next < 0 || history.next >= ConsoleHistory::kEntries) history.next = 0;
  line.Recall(history.entries[history.next]);
  ++history.next;
  if (history.next >= ConsoleHistory::kEntries || history.entries[history.next].IsEmpty()) {
    history.next = 0;
  }
}

bool AsciiPrefixNoCase(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    char c = *text;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *prefix) return false;  // also stops at the end of text
  }
  return true;
}

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Wipes out and sets it to count bytes, zero bytes included (text appends
// stop at a zero byte, so those go in one at a time).
bool SetBytes(UString& out, const char* bytes, uint32_t count) {
  out.Clear(true);
  uint32_t done = 0;
  while (done < count) {
    const void* zero = std::memchr(bytes + done, 0, count - done);
    uint32_t run = zero != nullptr ? static_cast<uint32_t>(static_cast<const char*>(zero) - (bytes + done))
                                   : count - done;
    if (run > 0) {
      if (out.Append(bytes + done, run) != run) break;
      done += run;
    } else {
      out << '\0';
      ++done;
    }
  }
  if (out.Length() == count) return true;
  out.Clear(true);
  return false;
}

}  // namespace

int ReadConsoleLine(ConsoleLineIo& io, ConsoleHistory& history, char* buffer, bool mask, uint32_t size) {
  // Without room for even the terminator there is no entry to edit.
  if (buffer == nullptr || size == 0) return 0;
  LineEditor line(io, buffer, size, mask);

  for (;;) {
    int key = io.ReadKey();
    if (key < 0) return line.Length() > 0 ? 1 : 0;

    switch (key) {
      case ConsoleKey::kCarriageReturn:
      case ConsoleKey::kLineFeed:
        return 1;

      // The user stops the run: nothing typed is kept, let alone used.
      case ConsoleKey::kControlC:
        line.Wipe();
        return kPromptInterrupted;
      case ConsoleKey::kControlBackslash:
        line.Wipe();
        return kPromptQuit;

      // The suspend key: no stop with a half-typed secret on the terminal.
      case ConsoleKey::kControlZ:
        break;

      case ConsoleKey::kPrefixIgnored:  // function keys and unknown sequences
        if (io.ReadKey() < 0) return -1;
        break;

      case ConsoleKey::kPrefixExtended: {
        int code = io.ReadKey();
        if (code < 0) return -1;
        switch (code) {
          case ConsoleKey::kUp: RecallPrevious(history, line); break;
          case ConsoleKey::kDown: RecallNext(history, line); break;
          case ConsoleKey::kLeft:
          case ConsoleKey::kDelete: line.EraseLast(); break;
          case ConsoleKey::kRight: io.Echo(' '); break;
          default: break;
        }
        break;
      }

      case ConsoleKey::kBackspace:
      case ConsoleKey::kControlD:
        line.EraseLast();
        break;

      default:
        line.Add(static_cast<char>(key & 0xFF));
        break;
    }
  }
}

int PromptSecret(ConsoleLineIo& io, ConsoleHistory& history, UString& out, bool mask, bool clear) {
  LockedBytes<kPromptBufferSize> entry;
  char* buffer = reinterpret_cast<char*>(entry.Data());
  RegisterSecretWipe(buffer, kPromptBufferSize);
  const int result = ReadConsoleLine(io, history, buffer, mask, kPromptBufferSize);
  if (clear) out.Clear(true);
  if (result != kPromptInterrupted && result != kPromptQuit) out.Append(buffer);
  entry.Wipe();
  UnregisterSecretWipe();
  return result;
}

int PromptSecret(const char* prompt, ConsoleHistory& history, UString& out, bool mask, bool clear) {
  // Raw input first: a key typed before the prompt text is out is then
  // neither echoed by the terminal nor lost.
  TerminalLineIo terminal;
  if (prompt != nullptr) OutText(prompt);
  return PromptSecret(terminal, history, out, mask, clear);
}

int ReadSecretSwitch(const char* name, const char* value, UString& out) {
  UString error;
  int result = (name != nullptr && std::strstr(name, "-fd") != nullptr)
                   ? ReadSecretFromFd(value, out, error)
                   : ReadSecretFromFile(value, out, error);
  if (result != 0) {
    UString line;
    line << "ERROR: " << error;
    ErrLine(line);
  }
  return result;
}

bool ParseFd(const char* value, int* fd) {
  if (value == nullptr || fd == nullptr) return false;
  size_t length = std::strlen(value);
  if (length == 0 || length > kMaxFdDigits) return false;
  if (std::strcmp(value, "-") == 0) {
    *fd = 0;
    return true;
  }
  int number = 0;
  for (size_t i = 0; i < length; ++i) {
    if (value[i] < '0' || value[i] > '9') return false;
    number = number * 10 + (value[i] - '0');
  }
  *fd = number;
  return true;
}

int ReadSecretFromFd(const char* value, UString& out, UString& error) {
  error.Clear(false);
  int fd = -1;
  if (!ParseFd(value, &fd)) {
    error << "Invalid file descriptor " << OrEmpty(value);
    return 1;
  }
  UString label;
  label << "file descriptor " << static_cast<uint32_t>(fd);
  return ReadFirstLine(fd, out, error, label.Text());
}

int OpenForReading(const char* path, UString& error, const char* kind) {
  int fd = PlatformOpenFile(path, false);
  if (fd < 0) {
    error.Clear(false);
    error << "Cannot open " << OrEmpty(kind) << " " << OrEmpty(path);
    AppendSystemReason(error, PlatformLastError());
  }
  return fd;
}

int ReadSecretFromFile(const char* path, UString& out, UString& error) {
  error.Clear(false);
  PlatformFd file(OpenForReading(path, error, "secret file"));
  if (file.Get() < 0) return 1;
  return ReadFirstLine(file.Get(), out, error, OrEmpty(path));
}

int ReadFirstLine(int fd, UString& out, UString& error, const char* label) {
  label = OrEmpty(label);
  LockedBytes<kLineBufferSize> line;
  uint8_t* buffer = line.Data();
  RegisterSecretWipe(buffer, kLineBufferSize);
  uint32_t count = 0;
  bool lineEnd = false;
  bool readError = false;
  while (count < kLineReadLimit) {
    uint8_t byte = 0;
    int r = PlatformReadByte(fd, &byte);
    if (r < 0) {
      readError = true;
      break;
    }
    if (r == 0) break;
    buffer[count++] = byte;
    if (byte == '\n') {
      lineEnd = true;
      break;
    }
  }

  int result = 1;
  uint32_t length = lineEnd ? count - 1 : count;
  if (length > 0 && buffer[length - 1] == '\r') --length;
  error.Clear(false);
  if (readError) {
    error << "Cannot read " << label;
  } else if (!lineEnd && count == kLineReadLimit) {
    error << label << " is too long";
  } else if (length == 0) {
    error << label << " is empty";
  } else {
    if (SetBytes(out, reinterpret_cast<const char*>(buffer), length)) {
      result = 0;
    } else {
      error << "Cannot read " << label;
    }
  }
  line.Wipe();
  UnregisterSecretWipe();
  return result;
}

void WarnSecretOnCommandLine(const char* sw, const char* alternatives) {
  UString line;
  line << "WARNING: " << OrEmpty(sw)
       << "=value puts the secret on the command line, where other users can read it. Use "
       << OrEmpty(alternatives) << " instead.";
  ErrLine(line);
}

void MaskSecretArgument(char* argument) {
  static const char* const kSecretPrefixes[] = {"password=", "rsa-key-passphrase=", "smartcard-pin="};
  if (argument == nullptr) return;
  // An accepted switch has its leading '-' overwritten with NUL.
  char* text = argument[0] == '\0' ? argument + 1 : argument;
  while (*text == '-') ++text;
  // The switch parser accepts any spelling of a name (--PASSWORD=...), so
  // the prefixes are compared ignoring case: every spelling is masked.
  for (const char* prefix : kSecretPrefixes) {
    if (!AsciiPrefixNoCase(text, prefix)) continue;
    for (char* p = text + std::strlen(prefix); *p != '\0'; ++p) *p = 'x';
    return;
  }
}

}  // namespace kalshift::tool
