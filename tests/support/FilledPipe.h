// A pipe with content already in it, for code that reads from a file
// descriptor.  The write end is closed once the content is in (unless asked
// to stay open), so a reader sees the end of input after the content.  The
// content must fit into the pipe (64 KiB on Linux): nobody reads it yet.
#pragma once

#include <string>

class FilledPipe {
 public:
  // Aborts the test program when the pipe cannot be made or filled.
  explicit FilledPipe(const std::string& content, bool closeWriter = true);
  ~FilledPipe();
  FilledPipe(const FilledPipe&) = delete;
  FilledPipe& operator=(const FilledPipe&) = delete;

  void CloseWriter();
  // What is left to read, up to the end of input.
  std::string Rest() const;

  int readFd = -1;
  int writeFd = -1;  // -1 once closed
};
