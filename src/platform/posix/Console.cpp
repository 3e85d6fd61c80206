#include "platform/Console.h"
#include "platform/Descriptors.h"
#include "platform/InterruptCleanup.h"
#include "platform/posix/PosixInterrupts.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace kalshift::platform {

namespace {

// How long the rest of an escape sequence may take to arrive.  A terminal
// sends a whole sequence at once; an Escape key pressed alone is followed
// by nothing.
constexpr int kSequenceWaitMs = 50;

constexpr int kEscape = 27;
constexpr int kDelByte = 127;
constexpr int kByteTimeout = -2;

int ArrowCode(int final) {
  switch (final) {
    case 'A': return ConsoleKey::kUp;
    case 'B': return ConsoleKey::kDown;
    case 'C': return ConsoleKey::kRight;
    case 'D': return ConsoleKey::kLeft;
    default: return -1;
  }
}

}  // namespace

ConsoleKeyReader::ConsoleKeyReader() = default;

ConsoleKeyReader::~ConsoleKeyReader() { Close(); }

bool ConsoleKeyReader::Open() {
  Close();
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  fd_ = fd;
  ownsFd_ = true;
  if (!EnterRawMode()) {
    Close();
    return false;
  }
  return true;
}

bool ConsoleKeyReader::Attach(int fd) {
  Close();
  if (fd < 0) return false;
  fd_ = fd;
  ownsFd_ = false;
  if (::isatty(fd) && !EnterRawMode()) {
    Close();
    return false;
  }
  return true;
}

struct ConsoleKeyReader::SavedMode {
  termios settings;
};

bool ConsoleKeyReader::EnterRawMode() {
  auto saved = std::make_unique<SavedMode>();
  if (::tcgetattr(fd_, &saved->settings) != 0) return false;
  termios raw = saved->settings;
  // Like cfmakeraw, except that output processing stays as it was, so that
  // everything else the program writes to the terminal looks as usual.
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSANOW keeps keys typed ahead; they belong to this entry.
  // Registered before the switch, so that a signal at any moment after it
  // gives the terminal back its settings.
  RegisterTerminalRestore(fd_, saved->settings);
  if (::tcsetattr(fd_, TCSANOW, &raw) != 0) {
    UnregisterTerminalRestore();
    return false;
  }
  saved_ = std::move(saved);
  return true;
}

void ConsoleKeyReader::Close() {
  if (fd_ >= 0 && saved_) {
    while (::tcsetattr(fd_, TCSANOW, &saved_->settings) != 0 && errno == EINTR) {
    }
    UnregisterTerminalRestore();
  }
  saved_.reset();
  if (fd_ >= 0 && ownsFd_) ::close(fd_);
  fd_ = -1;
  ownsFd_ = false;
  pending_ = -1;
}

int ConsoleKeyReader::ReadByte(int waitMs) {
  if (fd_ < 0) return -1;
  if (waitMs >= 0) {
    pollfd p{};
    p.fd = fd_;
    p.events = POLLIN;
    int r;
    do {
      r = ::poll(&p, 1, waitMs);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    if (r == 0) return kByteTimeout;
  }
  uint8_t b = 0;
  return PlatformReadByte(fd_, &b) == 1 ? b : -1;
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
  int b = ReadByte(-1);
  if (b < 0) return -1;
  if (b == kDelByte) return ConsoleKey::kBackspace;
  // Control-@ sends a NUL byte; it would end the text, so it is dropped
  // like a function key.
  if (b == 0) return Emit(ConsoleKey::kPrefixIgnored, 3);
  if (b == ConsoleKey::kPrefixExtended) return ConsoleKey::kLiteralByte + b;
  if (b == kEscape) return EscapeSequence();
  return b;
}

// Called after an ESC byte.  Cursor keys and Delete become the extended
// codes; every other sequence, an Alt combination and a lone Escape are
// consumed whole and reported with the ignored prefix.
int ConsoleKeyReader::EscapeSequence() {
  int c = ReadByte(kSequenceWaitMs);
  if (c < 0) return Emit(ConsoleKey::kPrefixIgnored, kEscape);

  if (c == 'O') {  // SS3: ESC O <final>, sent by terminals in application cursor mode
    int final = ReadByte(kSequenceWaitMs);
    if (final < 0) return Emit(ConsoleKey::kPrefixIgnored, c);
    int arrow = ArrowCode(final);
    if (arrow >= 0) return Emit(ConsoleKey::kPrefixExtended, arrow);
    return Emit(ConsoleKey::kPrefixIgnored, final);
  }

  if (c != '[') return Emit(ConsoleKey::kPrefixIgnored, c);

  // CSI: ESC [ <parameter bytes 0x30-0x3F> <intermediate bytes 0x20-0x2F> <final 0x40-0x7E>
  char parameters[8] = {};
  unsigned parameterCount = 0;
  bool plain = true;  // only parameter bytes, and few enough to keep
  for (;;) {
    int d = ReadByte(kSequenceWaitMs);
    if (d < 0) return Emit(ConsoleKey::kPrefixIgnored, c);
    if (d >= 0x30 && d <= 0x3F) {
      if (parameterCount < sizeof parameters - 1) {
        parameters[parameterCount++] = static_cast<char>(d);
      } else {
        plain = false;
      }
      continue;
    }
    if (d >= 0x20 && d <= 0x2F) {
      plain = false;
      continue;
    }
    // A final byte, or a byte no terminal sends inside a sequence: either
    // way the sequence ends here.
    if (plain && parameterCount == 0) {
      int arrow = ArrowCode(d);
      if (arrow >= 0) return Emit(ConsoleKey::kPrefixExtended, arrow);
    }
    if (plain && d == '~' && parameterCount == 1 && parameters[0] == '3') {
      return Emit(ConsoleKey::kPrefixExtended, ConsoleKey::kDelete);
    }
    return Emit(ConsoleKey::kPrefixIgnored, d);
  }
}

void PlatformWriteStandardError(const void* bytes, size_t count) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  while (count > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    count -= static_cast<size_t>(n);
  }
}

}  // namespace kalshift::platform
