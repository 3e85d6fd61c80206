#include "tool/DirectoryWalk.h"

#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "foundation/Paths.h"
#include "platform/SavedWorkingDirectory.h"
#include "tool/Output.h"

using namespace kalshift::foundation;
using namespace kalshift::platform;

namespace kalshift::tool {

struct VisitedDirectories {
  std::set<std::pair<uint64_t, uint64_t>> seen;
};

bool ListDirectory(const char* directory, UString& error, zqList<UString>& files, zqList<UString>& queue,
                   VisitedDirectories* visited) {
  // Opening a listing changes into the directory; the paths of the walk are
  // relative to where it started, so it goes back after every listing.
  SavedWorkingDirectory saved;
  if (saved.Save() != 0) {
    error << clear << "Error setting present working DIR";
    return false;
  }
  error << clear;

  DirectoryListing* listing = OpenDirectory(directory);
  if (listing == nullptr) {
    error << clear << "Error opening " << PrintableName(directory);
    // The failed open has not left `saved`; this only makes sure of it.
    (void)saved.Restore();
    return false;
  }

  bool listThis = true;
  uint64_t device = 0;
  uint64_t inode = 0;
  if (visited != nullptr && ListingIdentity(listing, &device, &inode)) {
    listThis = visited->seen.insert({device, inode}).second;
  }

  if (listThis) {
    // Entry paths are written with the system's own separator throughout.
    std::string base(directory);
    ToNativeSeparators(base.data());
    const bool endsWithSeparator = !base.empty() && base.back() == NativeSeparator();
    while (const DirectoryEntry* entry = ReadDirectory(listing)) {
      if (std::strcmp(entry->name, ".") == 0 || std::strcmp(entry->name, "..") == 0) continue;
      UString path(base.c_str());
      if (!endsWithSeparator) path << NativeSeparator();
      path << entry->name;
      if ((entry->isDirectory ? queue.Add(path) : files.Add(path)) == nullptr) {
        error << clear << "Out of memory listing " << PrintableName(directory);
        (void)CloseDirectory(listing);
        (void)saved.Restore();
        return false;
      }
    }
  }
  (void)CloseDirectory(listing);  // only read: nothing is lost

  if (saved.Restore() != 0) {
    error << clear << "Error resetting previous working DIR";
    return false;
  }
  return true;
}

bool WalkDirectory(const char* start, UString& error, zqList<UString>& files) {
  zqList<UString> queue;
  VisitedDirectories visited;
  if (!ListDirectory(start, error, files, queue, &visited)) return false;
  UString next;
  while (queue.TakeFirst(next)) {
    if (!ListDirectory(next.Text(), error, files, queue, &visited)) return false;
  }
  return true;
}

}  // namespace kalshift::tool
