/*
 * Fills a pipe before anyone reads it and closes what is still open on destruction.
 */
#include "FilledPipe.h"

#include <unistd.h>

#include <cstdlib>

#include "WriteAll.h"

FilledPipe::FilledPipe(const std::string& content, bool closeWriter) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  readFd = fds[0];
  writeFd = fds[1];
  if (!WriteAll(writeFd, content)) std::abort();
  if (closeWriter) CloseWriter();
}

FilledPipe::~FilledPipe() {
  CloseWriter();
  if (readFd >= 0) ::close(readFd);
}

void FilledPipe::CloseWriter() {
  if (writeFd >= 0) ::close(writeFd);
  // Makes a second call, such as the destructor's, do nothing.
  writeFd = -1;
}

// Blocks while a write end is still open.
std::string FilledPipe::Rest() const {
  std::string rest;
  char c;
  while (::read(readFd, &c, 1) == 1) rest.push_back(c);
  return rest;
}
