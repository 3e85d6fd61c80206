// The Windows system calls of PlatformDirectory (SystemDirectoryListing.h):
// FindFirstFileW on "<dir>\*", then FindNextFileW, each name given out as
// UTF-8.  The listing gives "."
// and ".." like readdir, except in the root directory of a drive, which has
// neither.  The identity of a directory is its volume serial number and file
// index.
#include "platform/SystemDirectoryListing.h"

#include "platform/windows/WindowsApi.h"

#include <cerrno>
#include <new>
#include <cwchar>
#include <string>

#include "platform/windows/WindowsErrors.h"
#include "platform/windows/WindowsPathCalls.h"
#include "platform/windows/WindowsFiles.h"
#include "platform/windows/WindowsPaths.h"

namespace kalshift::platform {

namespace {

struct Listing {
  HANDLE find = INVALID_HANDLE_VALUE;  // INVALID_HANDLE_VALUE: nothing (left) to list
  WIN32_FIND_DATAW entry{};
  std::string name;           // the entry's name as UTF-8
  bool entryPending = false;  // `entry` is the first one, not handed out yet
  std::string directory;      // as given, for examining entries and the identity
};

// The directory's own path with one separator at the end.
std::string WithSeparator(const char* path) {
  std::string dir = path;
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\' && dir.back() != ':') dir += '\\';
  return dir;
}

}  // namespace

int SystemOpenListing(const char* path, void** opened) {
  const DWORD attributes = Utf8GetFileAttributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastWindowsErrno();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ENOTDIR;
  auto* listing = new (std::nothrow) Listing;
  if (listing == nullptr) return ENOMEM;
  listing->directory = WithSeparator(path);
  std::wstring pattern;
  if (const int error = WidePathFromUtf8((listing->directory + "*").c_str(), &pattern)) {
    delete listing;
    return error;
  }
  listing->find = FindFirstFileW(pattern.c_str(), &listing->entry);
  if (listing->find == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // An empty drive root has no entry at all, not even "." and "..".
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_NO_MORE_FILES) {
      delete listing;
      return ErrnoFromWindowsError(code);
    }
  } else {
    listing->entryPending = true;
  }
  *opened = listing;
  return 0;
}

bool SystemNextEntry(void* stream, PlatformDirectoryItem* item) {
  auto* listing = static_cast<Listing*>(stream);
  if (listing->find == INVALID_HANDLE_VALUE) return false;
  if (listing->entryPending) {
    listing->entryPending = false;
  } else if (!FindNextFileW(listing->find, &listing->entry)) {
    return false;
  }
  const WIN32_FIND_DATAW& entry = listing->entry;
  // A name that is not valid UTF-16 (a lone surrogate, which NTFS allows)
  // has no UTF-8 form; it is given out with U+FFFD in its place and then
  // fails to open under that name, with the reason.
  (void)Utf8FromWide(entry.cFileName, std::wcslen(entry.cFileName), &listing->name, WideInvalid::kReplace);
  item->name = listing->name.c_str();
  item->isDirectory = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  item->size = item->isDirectory ? 0 : (static_cast<uint64_t>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
  if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // The entry describes the link itself: examine what it leads to.
    const std::string full = listing->directory + listing->name;
    WindowsFileFacts facts;
    item->size = 0;
    item->isDirectory = false;
    if (WindowsExamineName(full.c_str(), &facts) == 0) {
      item->isDirectory = (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      item->size = item->isDirectory ? 0 : static_cast<uint64_t>(facts.size);
    }
  }
  return true;
}

int SystemCloseListing(void* stream) {
  auto* listing = static_cast<Listing*>(stream);
  int result = 0;
  if (listing->find != INVALID_HANDLE_VALUE && !FindClose(listing->find)) result = LastWindowsErrno();
  delete listing;
  return result;
}

bool SystemListedIdentity(void* stream, uint64_t* device, uint64_t* inode) {
  const auto* listing = static_cast<const Listing*>(stream);
  // A handle of the directory itself (FILE_FLAG_BACKUP_SEMANTICS).
  WindowsFileFacts facts;
  if (WindowsExamineName(listing->directory.c_str(), &facts) != 0 || !facts.disk) return false;
  *device = facts.volume;
  *inode = facts.index;
  return true;
}

}  // namespace kalshift::platform
