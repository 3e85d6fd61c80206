// DecodeBase64, the lenient Base64 decoder: with or without padding,
// characters outside the alphabet skipped, a zero byte after the output.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "foundation/Base64.h"

using namespace kalshift::foundation;

namespace {

// The expected bytes are a std::string because they may contain zeros: "AAAA" decodes to three of
// them.
struct Base64Case {
  const char* text;
  std::string expected;
};

void PrintTo(const Base64Case& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

class DecodeBase64Cases : public testing::TestWithParam<Base64Case> {};

TEST_P(DecodeBase64Cases, DecodesAndTerminates) {
  const Base64Case& c = GetParam();
  uint8_t out[64];
  // The filler differs from the terminator, so both a missing zero byte and a write beyond it show
  // up. The longest result here is 13 bytes, which leaves ample room in the 64 for the two bytes
  // checked after it.
  std::memset(out, 0xEE, sizeof out);
  const uint32_t n = DecodeBase64(c.text, out);
  // Stops the test on a wrong count, because n is used as an index into the buffer below.
  ASSERT_EQ(n, c.expected.size());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.expected);
  // The terminator is written but not counted in the returned length; even empty input gets one.
  EXPECT_EQ(out[n], 0);
  EXPECT_EQ(out[n + 1], 0xEE);  // nothing written past the zero byte
}

// Only whole bytes are delivered. "YW" carries 12 bits, which give "a" and four bits that are
// dropped, while "Y" has just 6 bits and gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeBase64Cases,
    testing::Values(Base64Case{"YWJj", "abc"},                                  //
                    Base64Case{"YWI=", "ab"},                                   //
                    Base64Case{"YQ==", "a"},                                    //
                    Base64Case{"YW", "a"},                                      //
                    Base64Case{"Y", ""},                                        //
                    Base64Case{"", ""},                                         //
                    Base64Case{"YW Jj", "abc"},                                 //
                    Base64Case{"YWJj\r\nZGVm", "abcdef"},                       //
                    Base64Case{"+/+/", std::string("\xFB\xFF\xBF", 3)},         //
                    Base64Case{"AAAA", std::string("\0\0\0", 3)},               //
                    Base64Case{"SsO2cmcgTcO8bGxlcg==", "J\xC3\xB6rg M\xC3\xBCller"}));

}  // namespace
