// The -R walk: collects every non-directory entry of a tree, breadth-first.
#pragma once

#include "foundation/UString.h"
#include "foundation/zqList.h"

// Appends every file of the whole tree under `start`; false with the reason
// in `error`.  Each directory (by device and inode) is listed once, so links
// that lead back into the tree do not make the walk loop.
bool WalkDirectory(const char* start, UString& error, zqList<UString>& files);

struct VisitedDirectories;
bool ListDirectory(const char* directory, UString& error, zqList<UString>& files, zqList<UString>& queue,
                   VisitedDirectories* visited = nullptr);
