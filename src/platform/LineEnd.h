// How lines of names end on this system.
#pragma once

namespace kalshift::platform {

#ifdef _WIN32
// Text made on Windows ends its lines with "\r\n", and no file name there
// can hold a carriage return (nor any other control character): a '\r' at
// the end of a line belongs to its line end.
inline constexpr bool kPlatformCarriageReturnEndsLine = true;
#else
// A carriage return is an ordinary byte of a file name; only '\n' ends a
// line.
inline constexpr bool kPlatformCarriageReturnEndsLine = false;
#endif

}  // namespace kalshift::platform
