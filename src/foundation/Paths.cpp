#include "foundation/Paths.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "platform/DirectoryListing.h"
#include "platform/Files.h"
#include "platform/PathOperations.h"
#include "platform/PathSeparator.h"

using namespace kalshift::platform;

namespace kalshift::foundation {

namespace {

constexpr size_t kMaxTreePath = 1023;

// A writable copy of `path` with native separators; null when out of memory.
std::unique_ptr<char[]> NativeCopy(const char* path) {
  size_t n = std::strlen(path);
  std::unique_ptr<char[]> copy(new (std::nothrow) char[n + 1]);
  if (copy == nullptr) return nullptr;
  std::memcpy(copy.get(), path, n + 1);
  ToNativeSeparators(copy.get());
  return copy;
}

void FillEntry(const PlatformDirectoryItem& item, DirectoryEntry* entry) {
  size_t n = std::strlen(item.name);
  if (n >= sizeof(entry->name)) n = sizeof(entry->name) - 1;
  std::memcpy(entry->name, item.name, n);
  entry->name[n] = '\0';
  entry->nameLength = static_cast<uint32_t>(n);
  entry->sizeLow = static_cast<uint32_t>(item.size & 0xFFFFFFFFu);
  entry->isDirectory = item.isDirectory;
}

}  // namespace

struct DirectoryListing {
  PlatformDirectory directory;
  uint32_t handedOut = 0;
  DirectoryEntry entry{};
};

bool FileExists(const char* path) {
  return path != nullptr && PlatformQueryPath(path) != PlatformPathKind::Missing;
}

bool IsDirectory(const char* path) {
  return path != nullptr && PlatformQueryPath(path) == PlatformPathKind::Directory;
}

void ToBackslashes(char* path) {
  if (path == nullptr) return;
  for (; *path != '\0'; ++path) {
    if (*path == '/') *path = '\\';
  }
}

void ToSlashes(char* path) {
  if (path == nullptr) return;
  for (; *path != '\0'; ++path) {
    if (*path == '\\') *path = '/';
  }
}

// On POSIX '/' is the only separator and a backslash an ordinary character
// of a file name, left alone; on Windows every '/' becomes '\'.
void ToNativeSeparators(char* path) {
  if constexpr (kPlatformSeparator == '\\') ToBackslashes(path);
  else (void)path;
}

char NativeSeparator() { return kPlatformSeparator; }

bool SamePathText(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (*a != *b && !(IsPlatformSeparator(*a) && IsPlatformSeparator(*b))) return false;
  }
  return *a == *b;
}

int ChangeDirectory(const char* path) {
  if (path == nullptr) return 1;
  std::unique_ptr<char[]> native = NativeCopy(path);
  if (native == nullptr || !FileExists(native.get())) return 1;
  return PlatformChangeDirectory(native.get()) == 0 ? 0 : 1;
}

int MakeDirectoryTree(const char* path, int* systemError) {
  int ignored = 0;
  int& error = systemError != nullptr ? *systemError : ignored;
  error = 0;
  if (path == nullptr) return 1;
  size_t length = std::strlen(path);
  if (length == 0) return 1;
  if (length > kMaxTreePath) {
    error = ENAMETOOLONG;
    return 1;
  }

  char copy[kMaxTreePath + 1];
  std::memcpy(copy, path, length + 1);
  ToNativeSeparators(copy);
  if (FileExists(copy)) return 0;
  const char separator = NativeSeparator();

  // Every parent, from the outermost; a leading separator (the root) is no
  // parent of its own.
  for (size_t i = 1; i < length; ++i) {
    if (copy[i] != separator) continue;
    copy[i] = '\0';
    if (!FileExists(copy)) {
      int r = PlatformMakeDirectory(copy);
      // Created meanwhile by someone else: the walk goes on, and a file in
      // the way makes the next step fail.
      if (r != 0 && !IsDirectory(copy)) {
        error = r;
        return 1;
      }
    }
    copy[i] = separator;
  }

  if (length > 1 && copy[length - 1] == separator) copy[length - 1] = '\0';
  if (FileExists(copy)) return 0;
  error = PlatformMakeDirectory(copy);
  return error == 0 ? 0 : 1;
}

int RemoveFile(const char* path) {
  if (!FileExists(path)) return 1;
  return PlatformRemoveFile(path) == 0 ? 0 : 1;
}

int CurrentDirectory(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 1;
  std::memset(buffer, 0, size);
  if (PlatformCurrentDirectory(buffer, size) != 0) {
    buffer[0] = '\0';
    return 1;
  }
  return 0;
}

size_t FittingNameLength(const char* path, size_t length, size_t suffixLength) {
  if (path == nullptr) return 0;
  size_t start = length;
  while (start > 0 && path[start - 1] != NativeSeparator()) --start;
  const size_t room = suffixLength < kLongestFileName ? kLongestFileName - suffixLength : 0;
  if (length - start <= room) return length;
  size_t keep = start + room;
  // Back to the first byte of a character, so that no UTF-8 sequence is
  // left incomplete.
  while (keep > start && (static_cast<unsigned char>(path[keep]) & 0xC0) == 0x80) --keep;
  return keep;
}

bool DriveLetter(const char* path, char* letter) {
  if (path == nullptr || path[0] == '\0' || path[1] != ':') return false;
  if (letter != nullptr) *letter = path[0];
  return true;
}

bool IsUncPath(const char* path) {
  return path != nullptr && path[0] == '\\' && path[1] == '\\';
}

DirectoryListing* OpenDirectory(const char* path) {
  if (path == nullptr) return nullptr;
  std::unique_ptr<char[]> native = NativeCopy(path);
  if (native == nullptr || !IsDirectory(native.get())) return nullptr;
  std::unique_ptr<DirectoryListing> listing(new (std::nothrow) DirectoryListing);
  if (listing == nullptr) return nullptr;
  // The stream is opened before the working directory changes, so that a
  // directory that cannot be listed leaves the working directory alone.
  if (listing->directory.Open(native.get()) != 0) return nullptr;
  PlatformDirectoryItem first;
  if (!listing->directory.Next(&first)) return nullptr;
  FillEntry(first, &listing->entry);
  if (ChangeDirectory(native.get()) != 0) return nullptr;
  return listing.release();
}

const DirectoryEntry* ReadDirectory(DirectoryListing* listing) {
  if (listing == nullptr) return nullptr;
  if (listing->handedOut > 0) {
    PlatformDirectoryItem item;
    if (!listing->directory.Next(&item)) return nullptr;
    FillEntry(item, &listing->entry);
  }
  ++listing->handedOut;
  return &listing->entry;
}

int CloseDirectory(DirectoryListing* listing) {
  if (listing == nullptr) return -1;
  // A failed close still releases the stream, so the record goes either way.
  const int closed = listing->directory.Close();
  delete listing;
  return closed == 0 ? 0 : -1;
}

bool ListingIdentity(const DirectoryListing* listing, uint64_t* device, uint64_t* inode) {
  if (listing == nullptr) return false;
  return listing->directory.Identity(device, inode);
}

}  // namespace kalshift::foundation
