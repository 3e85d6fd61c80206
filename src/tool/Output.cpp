#include "tool/Output.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace kalshift::foundation;

namespace kalshift::tool {

namespace {

// Back to the line's start and erase it.
constexpr char kEraseLine[] = "\r\033[K";

LineRedirect g_redirect = nullptr;
std::string g_status;  // the status line shown, empty when none
bool g_statusShown = false;

void WriteOnce(std::FILE* stream, const std::string& bytes) {
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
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
  if (g_statusShown && stream == Stream::kOut) WriteOnce(stderr, kEraseLine);
  if (g_statusShown && stream == Stream::kErr) bytes += kEraseLine;
  bytes.append(text, length);
  if (lineEnd) bytes += '\n';
  if (stream == Stream::kOut) {
    WriteOnce(stdout, bytes);
    if (g_statusShown) WriteOnce(stderr, g_status);
    return;
  }
  if (g_statusShown) bytes += g_status;
  WriteOnce(stderr, bytes);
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
  WriteOnce(stderr, kEraseLine + g_status);
}

void EraseStatusLine() {
  if (!g_statusShown) return;
  g_statusShown = false;
  g_status.clear();
  WriteOnce(stderr, kEraseLine);
}

}  // namespace kalshift::tool
