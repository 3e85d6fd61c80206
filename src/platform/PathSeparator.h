// The separator of path components on this system.
#pragma once

namespace kalshift::platform {

#ifdef _WIN32
// Windows writes '\' and also takes '/'.
inline constexpr char kPlatformSeparator = '\\';
#else
// '/' is the only separator; a backslash is an ordinary character of a
// file name.
inline constexpr char kPlatformSeparator = '/';
#endif

// True for a character that separates path components here.
constexpr bool IsPlatformSeparator(char c) { return c == '/' || c == kPlatformSeparator; }

}  // namespace kalshift::platform
