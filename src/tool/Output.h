// Line output of the tool.  Every line is written whole and flushed; prompts
// are flushed without a line end.
#pragma once

#include "foundation/UString.h"

void OutLine(const char* text);
void OutLine(const UString& text);
void OutText(const char* text);  // no line end
void ErrLine(const char* text);
void ErrLine(const UString& text);
