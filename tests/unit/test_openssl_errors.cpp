// The OpenSSL error lines added to a message: the first eight entries of
// the error queue, each on a line of its own, and the queue drained.  Each
// case runs in a forked child, as the start-up tests do, so that no error
// queue state reaches the other tests.

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <string>
#include <vector>

#include "ForkRun.h"
#include "TestCommon.h"
#include "crypto/OpenSslErrors.h"
#include "foundation/UString.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;

namespace {

TEST(OpenSslErrors, FirstEightEntriesAreAppendedAndTheQueueIsDrained) {
  EXPECT_TRUE(ChildPassed(ForkRun([](ChildChecks& c) {
    ERR_clear_error();
    for (int i = 0; i < 12; ++i) {
      if (i % 2 == 0) {
        ERR_raise_data(ERR_LIB_USER, 100 + i, "entry %d", i);
      } else {
        ERR_raise(ERR_LIB_USER, 100 + i);
      }
    }
    UString error("head");
    AppendOpenSslErrors(error);
    const std::string text = StdString(error);
    c.Equal(ERR_peek_error(), 0ul, "queue after the call");
    if (!c.Check(text.rfind("head\n  ", 0) == 0, "appended after the existing text: " + text)) return;

    std::vector<std::string> lines;
    size_t at = 4;
    while (at < text.size()) {
      if (!c.Check(text.compare(at, 3, "\n  ") == 0, "line starts with a newline and two spaces: " + text)) return;
      size_t next = text.find("\n  ", at + 3);
      lines.push_back(text.substr(at + 3, next == std::string::npos ? std::string::npos : next - at - 3));
      at = next == std::string::npos ? text.size() : next;
    }
    if (!c.Equal(lines.size(), size_t{8}, "lines appended")) return;
    for (int i = 0; i < 8; ++i) {
      char expected[256];
      ERR_error_string_n(ERR_PACK(ERR_LIB_USER, 0, 100 + i), expected, sizeof expected);
      std::string want = expected;
      if (i % 2 == 0) want += " (entry " + std::to_string(i) + ")";
      c.Equal(lines[static_cast<size_t>(i)], want, "line " + std::to_string(i));
    }
  })));
}

TEST(OpenSslErrors, EmptyQueueAppendsNothing) {
  EXPECT_TRUE(ChildPassed(ForkRun([](ChildChecks& c) {
    ERR_clear_error();
    UString error("unchanged");
    AppendOpenSslErrors(error);
    c.Equal(StdString(error), "unchanged", "error text");
  })));
}

}  // namespace
