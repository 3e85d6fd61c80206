// Path and directory functions of the foundation library.  Results: 0 means
// success unless stated otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kalshift::foundation {

[[nodiscard]] bool FileExists(const char* path);
[[nodiscard]] bool IsDirectory(const char* path);
// Separator conversions.  On POSIX a backslash is an ordinary character of
// a file name, so ToNativeSeparators leaves paths as they are there; on
// Windows it turns every '/' into '\'.
void ToBackslashes(char* path);
void ToSlashes(char* path);
void ToNativeSeparators(char* path);
char NativeSeparator();
// The two paths are the same text but for how each separator is written
// ('/' or '\' on Windows; on POSIX only '/' separates, so the texts must
// be equal).
[[nodiscard]] bool SamePathText(const char* a, const char* b);
[[nodiscard]] int ChangeDirectory(const char* path);              // 1 on failure
// 0 success, 1 failure; `systemError`, when given, receives the system's
// error number of the directory that could not be made (0 when there is
// none, as for an empty path).
[[nodiscard]] int MakeDirectoryTree(const char* path, int* systemError = nullptr);
[[nodiscard]] int RemoveFile(const char* path);                   // non-zero on failure
[[nodiscard]] int CurrentDirectory(char* buffer, uint32_t size);  // 1 on failure
// The longest file name (one path component) that the file systems in use
// take, in bytes.
constexpr size_t kLongestFileName = 255;
// How many of the first `length` bytes of `path` to keep so that its last
// component, followed by `suffixLength` more bytes, is no longer than
// kLongestFileName: `length` when it fits already, else the component is
// cut (never into the directory part, and never inside a UTF-8 character).
[[nodiscard]] size_t FittingNameLength(const char* path, size_t length, size_t suffixLength);
[[nodiscard]] bool DriveLetter(const char* path, char* letter);
[[nodiscard]] bool IsUncPath(const char* path);

struct DirectoryEntry {
  char name[256];
  uint32_t nameLength;
  uint32_t sizeLow;
  bool isDirectory;  // the entry itself, looked at inside the listed directory
};

struct DirectoryListing;  // opaque
// Changes the working directory into `path` (the caller restores it) and
// starts a listing of every entry, "." and ".." included.  Null on failure,
// with the working directory unchanged.
DirectoryListing* OpenDirectory(const char* path);
const DirectoryEntry* ReadDirectory(DirectoryListing* listing);  // null at the end
[[nodiscard]] int CloseDirectory(DirectoryListing* listing);     // -1 on failure
// Device and inode of the listed directory, so that a walk can list each
// directory once even when links lead back into the tree.
[[nodiscard]] bool ListingIdentity(const DirectoryListing* listing, uint64_t* device, uint64_t* inode);

}  // namespace kalshift::foundation
