#include "tool/Output.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "foundation/SystemReason.h"
#include "platform/PipeMessages.h"

using namespace kalshift::foundation;
using namespace kalshift::platform;

namespace kalshift::tool {

namespace {

// Back to the line's start and erase it.
constexpr char kEraseLine[] = "\r\033[K";

LineRedirect g_redirect = nullptr;
std::string g_status;  // the status line shown, empty when none
bool g_statusShown = false;

// The first failed write of each stream, as the system's error number.
int g_outFailure = 0;
int g_errFailure = 0;

void WriteOnce(Stream stream, const std::string& bytes) {
  if (bytes.empty()) return;
  const int fd = stream == Stream::kOut ? STDOUT_FILENO : STDERR_FILENO;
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
