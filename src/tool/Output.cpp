#include "tool/Output.h"

#include <cstdio>

using namespace kalshift::foundation;

namespace kalshift::tool {

namespace {
void Put(std::FILE* stream, const char* text, size_t length, bool lineEnd) {
  if (length > 0) std::fwrite(text, 1, length, stream);
  if (lineEnd) std::fputc('\n', stream);
  std::fflush(stream);
}
size_t Len(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}
}  // namespace

void OutLine(const char* text) { Put(stdout, text, Len(text), true); }
void OutLine(const UString& text) { Put(stdout, text.Text(), text.Length(), true); }
void OutText(const char* text) { Put(stdout, text, Len(text), false); }
void ErrLine(const char* text) { Put(stderr, text, Len(text), true); }
void ErrLine(const UString& text) { Put(stderr, text.Text(), text.Length(), true); }

}  // namespace kalshift::tool
