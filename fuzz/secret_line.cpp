// The reader of a secret's first line, through ReadSecretSwitch as the
// switches call it: the input is the content of a password file
// (--password-file) and of a pipe (--password-fd on a pipe, as for standard
// input).  The reader takes one byte per read, so an execution costs a few
// thousand system calls; the two ways share everything after the open.
//
// Both must agree with each other and with the rule the target
// computes itself: the bytes before the first line feed within the first
// 4096 bytes, less one carriage return at their end, refused when empty or
// when 4096 bytes come without a line feed.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "foundation/UString.h"
#include "tool/Output.h"
#include "tool/SecretInput.h"

using namespace kalshift;

namespace {

// Bytes the reader reads at most: a line of 4095 bytes and its line feed.
constexpr size_t kReadLimit = 4096;

void Discard(tool::Stream, const char*, size_t, bool) {}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "secret_line: %s\n", what);
  std::abort();
}

struct Outcome {
  int result = 1;
  std::string secret;
};

Outcome Expected(const uint8_t* data, size_t size) {
  Outcome o;
  const size_t window = std::min(size, kReadLimit);
  const void* lineFeed = window > 0 ? std::memchr(data, '\n', window) : nullptr;
  if (lineFeed == nullptr && window == kReadLimit) return o;  // too long
  size_t length = lineFeed != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(lineFeed) - data) : window;
  if (length > 0 && data[length - 1] == '\r') --length;
  if (length == 0) return o;  // empty
  o.result = 0;
  o.secret.assign(reinterpret_cast<const char*>(data), length);
  return o;
}

Outcome Read(const char* name, const char* value) {
  Outcome o;
  foundation::UString out;
  o.result = tool::ReadSecretSwitch(name, value, out);
  o.secret.assign(out.Text(), out.Length());
  out.Clear(true);
  return o;
}

void Check(const Outcome& got, const Outcome& expected, const char* way) {
  if (got.result != expected.result || (got.result == 0 && got.secret != expected.secret)) Fail(way);
}

// A descriptor closed when it goes.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tool::RedirectLines(Discard);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::FuzzInputFile input("secret_line.txt");
  const char* path = input.Write(data, size);
  const Outcome expected = Expected(data, size);

  Check(Read("password-file", path), expected, "file differs from the rule");

  // A pipe holds 64 KiB, more than the reader ever takes.
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) Fail("no pipe");
  Fd readEnd{ends[0]};
  {
    Fd writeEnd{ends[1]};
    const size_t count = std::min(size, kReadLimit + 1);
    if (count > 0 && write(writeEnd.fd, data, count) != static_cast<ssize_t>(count)) Fail("cannot fill the pipe");
  }
  Check(Read("password-fd", std::to_string(readEnd.fd).c_str()), expected, "pipe differs from the rule");
  return 0;
}
