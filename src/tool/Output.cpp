#include "tool/Output.h"

#include <cstring>
#include <string>

#include "foundation/SystemReason.h"
#include "platform/PathSeparator.h"
#include "platform/PipeMessages.h"
#include "platform/StandardStreams.h"

using namespace kalshift::foundation;
using namespace kalshift::platform;

namespace kalshift::tool {

namespace {

// Back to the line's start and erase it.
constexpr char kEraseLine[] = "\r\033[K";

// Process-wide: the process has one pair of standard streams, and at most
// one status line on its terminal.
LineRedirect g_redirect = nullptr;
std::string g_status;  // the status line shown, empty when none
bool g_statusShown = false;

// The first failed write of each stream, as the system's error number.
int g_outFailure = 0;
int g_errFailure = 0;

void WriteOnce(Stream stream, const std::string& bytes) {
  if (bytes.empty()) return;
  const int fd = stream == Stream::kOut ? kStandardOutput : kStandardError;
  const int error = PlatformWriteAll(fd, bytes.data(), bytes.size());
  int& failure = stream == Stream::kOut ? g_outFailure : g_errFailure;
  if (error != 0 && failure == 0) failure = error;
}

void Put(Stream stream, const char* text, size_t length, bool lineEnd) {
  if (g_redirect != nullptr) {
    g_redirect(stream, text, length, lineEnd);
    return;
  }
  WriteText(stream, text, length, lineEnd);
}

}  // namespace

void WriteText(Stream stream, const char* text, size_t length, bool lineEnd) {
  std::string bytes;
  bytes.reserve(length + 16 + (g_statusShown ? g_status.size() : 0));
  if (g_statusShown && stream == Stream::kOut) WriteOnce(Stream::kErr, kEraseLine);
  if (g_statusShown && stream == Stream::kErr) bytes += kEraseLine;
  bytes.append(text, length);
  if (lineEnd) bytes += '\n';
  if (stream == Stream::kOut) {
    WriteOnce(Stream::kOut, bytes);
    if (g_statusShown) WriteOnce(Stream::kErr, g_status);
    return;
  }
  if (g_statusShown) bytes += g_status;
  WriteOnce(Stream::kErr, bytes);
}

void OutLine(const char* text) { Put(Stream::kOut, text, std::strlen(text), true); }
void OutLine(const UString& text) { Put(Stream::kOut, text.Text(), text.Length(), true); }
void OutText(const char* text) { Put(Stream::kOut, text, std::strlen(text), false); }
void ErrLine(const char* text) { Put(Stream::kErr, text, std::strlen(text), true); }
void ErrLine(const UString& text) { Put(Stream::kErr, text.Text(), text.Length(), true); }
void WriteLine(Stream stream, const std::string& text) { Put(stream, text.data(), text.size(), true); }

namespace {

// The length of the UTF-8 sequence that starts `text` (at most `left`
// bytes), or 0 when no valid sequence starts there.
size_t Utf8SequenceLength(const unsigned char* text, size_t left) {
  const unsigned char lead = text[0];
  size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  if (length == 0 || length > left) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
  }
  // Overlong forms, surrogates and code points beyond U+10FFFF.
  if ((lead == 0xE0 && text[1] < 0xA0) || (lead == 0xED && text[1] > 0x9F) || (lead == 0xF0 && text[1] < 0x90) ||
      (lead == 0xF4 && text[1] > 0x8F)) {
    return 0;
  }
  return length;
}

void AppendEscape(UString& out, unsigned char byte) {
  static const char kHex[] = "0123456789abcdef";
  switch (byte) {
    case '\n': out << "\\n"; return;
    case '\t': out << "\\t"; return;
    case '\r': out << "\\r"; return;
    case '\\': out << "\\\\"; return;
    default: break;
  }
  out << '\\' << 'x' << kHex[byte >> 4] << kHex[byte & 0x0F];
}

// How many bytes from text[i] on are printed as they are: one printable
// ASCII character or one whole UTF-8 character, else 0 (the byte is
// escaped).  A backslash is printed as it is unless it could be read as
// the start of an escape: when the next byte is one of "ntrx\\" or is
// escaped itself.  Where the backslash is the path separator (Windows) it
// is never part of a name and always printed as it is.
size_t PlainLength(const unsigned char* text, size_t i, size_t length) {
  const unsigned char byte = text[i];
  if (byte == '\\' && kPlatformSeparator == '\\') return 1;
  if (byte == '\\') {
    if (i + 1 == length) return 1;
    const unsigned char next = text[i + 1];
    const bool escapeLike = next == 'n' || next == 't' || next == 'r' || next == 'x' || next == '\\';
    return !escapeLike && PlainLength(text, i + 1, length) != 0 ? 1 : 0;
  }
  if (byte >= 0x20 && byte < 0x7F) return 1;
  const size_t sequence = byte >= 0x80 ? Utf8SequenceLength(text + i, length - i) : 0;
  // U+0080 to U+009F are the C1 controls, which some terminals obey.
  const bool c1Control = sequence == 2 && byte == 0xC2 && text[i + 1] <= 0x9F;
  return c1Control ? 0 : sequence;
}

}  // namespace

bool IsUtf8(const char* text, size_t length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < length;) {
    const size_t sequence = bytes[i] < 0x80 ? 1 : Utf8SequenceLength(bytes + i, length - i);
    if (sequence == 0) return false;
    i += sequence;
  }
  return true;
}

UString PrintableName(const char* name) {
  UString out;
  if (name == nullptr) return out;
  const auto* text = reinterpret_cast<const unsigned char*>(name);
  const size_t length = std::strlen(name);
  for (size_t i = 0; i < length;) {
    const size_t plain = PlainLength(text, i, length);
    if (plain != 0) {
      out.Append(name + i, static_cast<uint32_t>(plain));
      i += plain;
      continue;
    }
    AppendEscape(out, text[i]);
    ++i;
  }
  return out;
}

UString PrintableName(const UString& name) { return PrintableName(name.Text()); }

void RedirectLines(LineRedirect redirect) { g_redirect = redirect; }

void ShowStatusLine(const char* text) {
  g_status = text;
  g_statusShown = true;
  WriteOnce(Stream::kErr, kEraseLine + g_status);
}

void EraseStatusLine() {
  if (!g_statusShown) return;
  g_statusShown = false;
  g_status.clear();
  WriteOnce(Stream::kErr, kEraseLine);
}

bool ReportFailedOutput() {
  if (g_outFailure != 0) {
    UString line;
    line << "ERROR: Error writing to standard output";
    AppendSystemReason(line, g_outFailure);
    ErrLine(line);
  }
  return g_outFailure != 0 || g_errFailure != 0;
}

}  // namespace kalshift::tool
