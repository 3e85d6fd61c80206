// UTF-8 and UTF-16 at the edge of the Windows platform layer.  Inside the
// program every text, path included, is UTF-8; the system is reached through
// its wide (UTF-16) functions, so that every name the file system can hold
// works whatever the process's ANSI code page is.  No Windows type appears
// here.
#pragma once

#include <cstddef>
#include <string>

namespace kalshift::platform {

// `text` (UTF-8) as UTF-16 in *out.  0, or EILSEQ when `text` is not valid
// UTF-8 (or EINVAL when it is null).
[[nodiscard]] int WideFromUtf8(const char* text, std::wstring* out);

// What Utf8FromWide does with a surrogate that is not part of a pair: fail,
// or put U+FFFD in its place.
enum class WideInvalid { kFail, kReplace };

// The `length` UTF-16 units at `text` as UTF-8 in *out.  0, or EILSEQ when
// they hold a surrogate that is not part of a pair and `invalid` is kFail.
[[nodiscard]] int Utf8FromWide(const wchar_t* text, size_t length, std::string* out,
                               WideInvalid invalid = WideInvalid::kFail);

// The wide form of `path` for the file functions.  A path that may be too
// long for the system's plain forms (MAX_PATH, 260 characters, and less for
// a directory) is made absolute and given its long form: "\\?\C:\dir\name"
// for a drive path, "\\?\UNC\server\share\name" for a share, every '/' a
// '\' (the long form takes no '/', "." or "..").  A shorter one is only
// converted, so that the system reads it as it always has.  0 or an errno
// value.
[[nodiscard]] int WidePathFromUtf8(const char* path, std::wstring* out);

// The process's working directory as UTF-8 (as the system gives it: a
// plain full path).  0 or an errno value.
[[nodiscard]] int WindowsCurrentDirectory(std::string* out);

}  // namespace kalshift::platform
