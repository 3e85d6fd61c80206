// Line output of the tool.  Every line is written whole, with one write,
// and flushed; prompts are flushed without a line end.  Lines of several
// processes on one stream therefore never mix within a line.
//
// Standard error may carry one status line (the progress of a long run on a
// terminal): it stays below the other lines, which are written above it,
// and is rewritten in place.
#pragma once

#include <cstddef>
#include <string>

#include "foundation/UString.h"

namespace kalshift::tool {

void OutLine(const char* text);
void OutLine(const foundation::UString& text);
void OutText(const char* text);  // no line end
void ErrLine(const char* text);
void ErrLine(const foundation::UString& text);

// `name` (a path, or a text that holds one) as it is printed: control
// characters, C1 controls and bytes that are not UTF-8 are written as
// escapes ("\n", "\t", "\r", "\x1b"), so that a file name cannot start a
// line of its own or drive a terminal.  A backslash that could be read as
// the start of an escape (one before "n", "t", "r", "x", a backslash or an
// escape) is written "\\", any other stays as it is: every printed name
// stands for exactly one byte sequence, and a name like "odd\dir" prints as
// it is.  On Windows, where the backslash separates the parts of a path,
// it is always printed as it is.
foundation::UString PrintableName(const char* name);
foundation::UString PrintableName(const foundation::UString& name);

// True when `text` (`length` bytes) is valid UTF-8 (no overlong forms, no
// surrogates, nothing beyond U+10FFFF).
[[nodiscard]] bool IsUtf8(const char* text, size_t length);

// The streams of WriteText and of a redirection.
enum class Stream { kOut = 1, kErr = 2 };

// A whole line of `text` (every byte of it) to `stream`, as OutLine and
// ErrLine write theirs.
void WriteLine(Stream stream, const std::string& text);

// Writes text, with a line end when asked, to the stream itself, whatever
// redirection is set.
void WriteText(Stream stream, const char* text, size_t length, bool lineEnd);

// Hands every line of the functions above to `redirect` instead of the
// streams (a worker passes its lines to its parent); nullptr ends it.
using LineRedirect = void (*)(Stream stream, const char* text, size_t length, bool lineEnd);
void RedirectLines(LineRedirect redirect);

// Shows `text` as the status line, in place of the one shown before.
void ShowStatusLine(const char* text);
// Removes the status line from the screen, if one is shown.
void EraseStatusLine();

// True when a line could not be written to either stream (a closed pipe, a
// full device); a failure of standard output is then reported on standard
// error.  A run whose output was lost does not end with success.
[[nodiscard]] bool ReportFailedOutput();

}  // namespace kalshift::tool
