// A Windows program that the end-to-end tests run under the same wine server
// as kalshift.exe, for what a Linux test process cannot do to a Windows
// program:
//
//   kalshift_windows_helper lock <file>
//     Takes the lock a converting run takes on <file> (exclusive, through the
//     platform layer's FileLock), writes "locked" and a line end to standard
//     output, and holds it until its standard input ends.  Status 0, or 1
//     with the reason on standard error when the lock cannot be taken.
//   kalshift_windows_helper fd <number> <file> <program> [arguments...]
//     Opens <file> for reading as the run-time library's descriptor
//     <number> and runs <program> with the arguments, which inherits it as
//     the same number (the run-time library passes its descriptors on to a
//     program it starts); ends with that program's status.
#include <fcntl.h>
#include <io.h>
#include <process.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/FileLock.h"

using kalshift::platform::FileLock;

namespace {

int Usage() {
  std::fprintf(stderr, "usage: kalshift_windows_helper lock <file> | fd <number> <file> <program> [arguments...]\n");
  return 2;
}

int HoldLock(const char* path) {
  FileLock lock;
  const FileLock::Result result = lock.Open(path, true);
  if (result != FileLock::kLocked) {
    std::fprintf(stderr, "kalshift_windows_helper: cannot lock %s (result %d, error %d)\n", path,
                 static_cast<int>(result), lock.OpenError());
    return 1;
  }
  std::fputs("locked\n", stdout);
  std::fflush(stdout);
  char buffer[256];
  while (::_read(0, buffer, sizeof buffer) > 0) {
  }
  return 0;
}

// A word as the run-time library's parser of a command line reads it back:
// _spawnv joins the arguments with blanks, unquoted.
std::string Quoted(const char* word) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (const char* p = word; *p != '\0'; ++p) {
    if (*p == '\\') {
      ++backslashes;
      continue;
    }
    out.append(*p == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += *p;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

int RunWithDescriptor(int number, const char* path, int argc, char** argv) {
  const int opened = ::_open(path, _O_RDONLY | _O_BINARY);
  if (opened < 0) {
    std::perror(path);
    return 1;
  }
  if (opened != number) {
    if (::_dup2(opened, number) != 0) {
      std::perror("_dup2");
      return 1;
    }
    ::_close(opened);
  }
  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i) words.push_back(Quoted(argv[i]));
  std::vector<const char*> args;
  for (const std::string& word : words) args.push_back(word.c_str());
  args.push_back(nullptr);
  std::fflush(nullptr);
  const intptr_t status = ::_spawnv(_P_WAIT, argv[0], args.data());
  if (status < 0) {
    std::perror(argv[0]);
    return 1;
  }
  return static_cast<int>(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "lock") == 0) return HoldLock(argv[2]);
  if (argc >= 5 && std::strcmp(argv[1], "fd") == 0) return RunWithDescriptor(std::atoi(argv[2]), argv[3], argc - 4, argv + 4);
  return Usage();
}
