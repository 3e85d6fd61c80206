// Conversion of one old-format file.
#pragma once

// True when the file was converted or skipped without error.
bool ConvertFile(const char* path, bool foundByWalk);
