// The -R walk: collects every non-directory entry of a tree, breadth-first.
#pragma once

#include "foundation/UString.h"
#include "foundation/zqList.h"

namespace kalshift::tool {

// Appends every file of the whole tree under `start`; false with the reason
// in `error`.  Each directory (by device and inode) is listed once, so links
// that lead back into the tree do not make the walk loop.
[[nodiscard]] bool WalkDirectory(const char* start, foundation::UString& error,
                                 foundation::zqList<foundation::UString>& files);

struct VisitedDirectories;
[[nodiscard]] bool ListDirectory(const char* directory, foundation::UString& error,
                                 foundation::zqList<foundation::UString>& files,
                                 foundation::zqList<foundation::UString>& queue, VisitedDirectories* visited = nullptr);

}  // namespace kalshift::tool
