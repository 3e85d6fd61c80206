// How paths are printed: every byte that could end a line, move the cursor
// or start a terminal sequence is escaped, and the escaping can be undone
// without doubt (a backslash that could start an escape is doubled).

#include <gtest/gtest.h>

#include <string>

#include "tool/Output.h"

using kalshift::tool::PrintableName;

namespace {

std::string Printed(const std::string& name) {
  const kalshift::foundation::UString printed = PrintableName(name.c_str());
  return std::string(printed.Text(), printed.Length());
}

TEST(PrintableName, ControlBytesAndBackslashesAreEscapedTextIsKept) {
  const struct {
    std::string name;
    std::string printed;
  } cases[] = {
      {"dir/plain name.kal", "dir/plain name.kal"},
      {"a\nConverted b.kal", "a\\nConverted b.kal"},
      {"\x1b[31mred.kal", "\\x1b[31mred.kal"},
      {"tab\there\rcr", "tab\\there\\rcr"},
      // A backslash is doubled only where it could start an escape.
      {"back\\slash", "back\\slash"},
      {"already\\x1b", "already\\\\x1b"},  // not to be confused with an escaped ESC
      {"\\n\\t\\r", "\\\\n\\\\t\\\\r"},
      {"two\\\\", "two\\\\\\"},      // the first before a backslash, the last at the end
      {"before\\\nnewline", "before\\\\\\nnewline"},  // before an escaped byte
      {"before\\\xc3\xa9", "before\\\xc3\xa9"},   // before a whole UTF-8 character
      {"end\\", "end\\"},
      {"bell\x07 del\x7f", "bell\\x07 del\\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91"},  // UTF-8 stays
      {"csi\xc2\x9b" "2J", "csi\\xc2\\x9b" "2J"},  // U+009B, the C1 control sequence introducer
      {"raw\x9b" "2J", "raw\\x9b" "2J"},          // the same as a single byte
      {"latin1 caf\xe9.kal", "latin1 caf\\xe9.kal"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},          // a character cut short
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(Printed(c.name), c.printed) << c.printed;
  EXPECT_EQ(Printed(""), "");
  EXPECT_EQ(PrintableName(static_cast<const char*>(nullptr)).Length(), 0u);
}

TEST(PrintableName, EveryByteBelowSpaceIsEscaped) {
  for (int byte = 1; byte < 0x20; ++byte) {
    const std::string printed = Printed(std::string(1, static_cast<char>(byte)));
    ASSERT_GE(printed.size(), 2u) << byte;
    EXPECT_EQ(printed[0], '\\') << byte;
    for (char ch : printed) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << byte;
  }
}

}  // namespace
