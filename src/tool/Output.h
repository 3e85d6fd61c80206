// Line output of the tool.  Every line is written whole and flushed; prompts
// are flushed without a line end.
#pragma once

#include "foundation/UString.h"

namespace kalshift::tool {

void OutLine(const char* text);
void OutLine(const foundation::UString& text);
void OutText(const char* text);  // no line end
void ErrLine(const char* text);
void ErrLine(const foundation::UString& text);

}  // namespace kalshift::tool
