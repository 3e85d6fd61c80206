// <windows.h> for the files of the Windows platform layer, without its
// rarely used parts and without the min and max macros that would break
// std::min and std::max.  Never included outside src/platform/windows.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX  // the C++ library may have defined it already
#define NOMINMAX
#endif
#include <windows.h>
