/*
 * Puts a file's name into its message lines: the text is searched for the name as a separate word,
 * and the name is added only when that search fails.
 */
#include "tool/FileMessage.h"

#include <string_view>


using namespace kalshift::foundation;

namespace kalshift::tool {

namespace {

bool NamesFile(std::string_view text, std::string_view name) {
  if (name.empty()) return false;
  // The search resumes one character after a rejected hit, so a later match still counts: for
  // "a.kal" in "out/a.kal: a.kal", the hit at 4 follows '/' and fails, the one at 11 succeeds.
  for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const size_t end = at + name.size();
    const bool wordStart = at == 0 || text[at - 1] == ' ';
    const bool wordEnd = end == text.size() || text[end] == ' ' || text[end] == ':' || text[end] == ',';
    if (wordStart && wordEnd) return true;
  }
  return false;
}

}  // namespace

UString FileLine(const char* prefix, const UString& name, const UString& text) {
  UString line;
  line << prefix << name << ": " << text;
  return line;
}

UString FileDetailLine(const char* prefix, const UString& name, const UString& text) {
  if (!NamesFile(std::string_view(text.Text(), text.Length()), std::string_view(name.Text(), name.Length()))) {
    return FileLine(prefix, name, text);
  }
  UString line;
  line << prefix << text;
  return line;
}


}  // namespace kalshift::tool
