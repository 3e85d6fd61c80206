#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>

#include "foundation/UString.h"

namespace {

constexpr uint32_t kNotFound = 0xFFFFFFFFu;

// True when every byte of the allocation behind `s` (content and terminator
// slot) is zero.
bool AllocationIsZero(const UString& s) {
  const char* p = s.Text();
  for (uint32_t i = 0; i <= s.Capacity(); ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// ------------------------------------------------------------ storage

TEST(UStringStorage, FreshStringHandsOutEmptyTextNotNull) {
  UString s;
  ASSERT_NE(s.Text(), nullptr);
  EXPECT_STREQ(s.Text(), "");
  ASSERT_NE(s.TextAt(7), nullptr);
  EXPECT_STREQ(s.TextAt(7), "");
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(s.Length(), 0u);
  EXPECT_EQ(s.Capacity(), 0u);

  UString fromNull(nullptr);
  EXPECT_STREQ(fromNull.Text(), "");
  EXPECT_EQ(fromNull.Assign(nullptr), 0);
}

TEST(UStringStorage, AllocatesExactlyAndReusesWhenItFits) {
  UString s("abcde");
  EXPECT_EQ(s.Capacity(), 5u);
  EXPECT_EQ(s.Append("fg"), 2u);
  EXPECT_EQ(s.Capacity(), 7u);
  EXPECT_STREQ(s.Text(), "abcdefg");

  const char* before = s.Text();
  EXPECT_EQ(s.Assign("xy"), 1);
  EXPECT_EQ(s.Text(), before);
  EXPECT_EQ(s.Capacity(), 7u);
  EXPECT_EQ(s.Length(), 2u);
  EXPECT_STREQ(s.Text(), "xy");
}

TEST(UStringStorage, CountLimitsAssignAndAppend) {
  UString s("abcdef", 3);
  EXPECT_STREQ(s.Text(), "abc");
  EXPECT_EQ(s.Append("defgh", 2), 2u);
  EXPECT_STREQ(s.Text(), "abcde");
  EXPECT_EQ(s.Append(""), 0u);
  EXPECT_EQ(s.Append(static_cast<const char*>(nullptr)), 0u);

  UString other("123456");
  EXPECT_EQ(s.Append(other, 2), 2u);
  EXPECT_EQ(s.Append(other, 100), 6u);
  EXPECT_STREQ(s.Text(), "abcde12123456");
  EXPECT_EQ(s.Append(UString()), 0u);
}

TEST(UStringStorage, TextAtClampsToLength) {
  UString s("hello");
  EXPECT_STREQ(s.TextAt(1), "ello");
  EXPECT_STREQ(s.TextAt(5), "");
  EXPECT_EQ(s.TextAt(99), s.Text() + 5);
}

TEST(UStringStorage, SourceInsideOwnBufferSurvivesGrowth) {
  UString s("abc");
  s.Append(s);
  EXPECT_STREQ(s.Text(), "abcabc");
  s.InsertAt(3, s.Text(), 3);
  EXPECT_STREQ(s.Text(), "abcabcabc");
  s.Assign(s.TextAt(6));
  EXPECT_STREQ(s.Text(), "abc");
  s = s.TextAt(1);
  EXPECT_STREQ(s.Text(), "bc");
}

// ------------------------------------------------------------ wipe

TEST(UStringWipe, ClearWithWipeZeroesWholeAllocationAndKeepsIt) {
  UString s("correct horse battery staple");
  // Shorter content leaves the old characters beyond the terminator; the
  // wipe must reach them too.
  s.Assign("pin");
  s.width = 5;
  s.fill = '*';
  s.numberFormat = 2;
  s.precision = 4;
  const char* before = s.Text();
  const uint32_t capacity = s.Capacity();
  ASSERT_EQ(capacity, 28u);

  s.Clear(true);

  EXPECT_EQ(s.Text(), before);
  EXPECT_EQ(s.Capacity(), capacity);
  EXPECT_EQ(s.Length(), 0u);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_TRUE(AllocationIsZero(s));
  EXPECT_EQ(s.numberFormat, 0);
  EXPECT_EQ(s.precision, 1);
  EXPECT_EQ(s.width, 0);
  EXPECT_EQ(s.fill, ' ');
}

TEST(UStringWipe, ClearWithoutWipeOnlyTerminates) {
  UString s("secret");
  s.width = 3;
  s.Clear(false);
  EXPECT_STREQ(s.Text(), "");
  EXPECT_EQ(s.Capacity(), 6u);
  EXPECT_EQ(s.width, 0);
  EXPECT_EQ(s.TextAt(0)[1], 'e');
}

TEST(UStringWipe, ClearOnUnallocatedStringIsHarmless) {
  UString s;
  s.Clear(true);
  EXPECT_STREQ(s.Text(), "");
  EXPECT_EQ(s.Capacity(), 0u);
}

// ------------------------------------------------------------ copy and move

TEST(UStringCopy, CopyConstructionTakesCharactersOnly) {
  UString a("abc");
  a.width = 6;
  a.fill = '0';
  a.numberFormat = 1;
  UString b(a);
  EXPECT_STREQ(b.Text(), "abc");
  EXPECT_NE(b.Text(), a.Text());
  EXPECT_EQ(b.width, 0);
  EXPECT_EQ(b.fill, ' ');
  EXPECT_EQ(b.numberFormat, 0);
}

TEST(UStringCopy, CopyAssignmentTakesFormatFieldsToo) {
  UString a("abc");
  a.width = 6;
  a.fill = '0';
  a.numberFormat = 1;
  a.precision = 3;
  UString b("something longer");
  b = a;
  EXPECT_STREQ(b.Text(), "abc");
  EXPECT_EQ(b.width, 6);
  EXPECT_EQ(b.fill, '0');
  EXPECT_EQ(b.numberFormat, 1);
  EXPECT_EQ(b.precision, 3);

  UString empty;
  b = empty;
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_STREQ(b.Text(), "");
}

TEST(UStringCopy, AssignmentFromTextResetsFormat) {
  UString s("old");
  s.width = 9;
  s.fill = '#';
  s = "new text";
  EXPECT_STREQ(s.Text(), "new text");
  EXPECT_EQ(s.width, 0);
  EXPECT_EQ(s.fill, ' ');
  s = static_cast<const char*>(nullptr);
  EXPECT_TRUE(s.IsEmpty());
}

TEST(UStringCopy, MoveLeavesSourceWithoutBuffer) {
  UString a("moved");
  const char* buffer = a.Text();
  UString b(std::move(a));
  EXPECT_EQ(b.Text(), buffer);
  EXPECT_STREQ(a.Text(), "");  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(a.Capacity(), 0u);

  UString c("x");
  c = std::move(b);
  EXPECT_STREQ(c.Text(), "moved");
  EXPECT_STREQ(b.Text(), "");  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(b.Capacity(), 0u);
}

// ------------------------------------------------------------ appends

struct NumberCase {
  uint8_t numberFormat;
  int8_t width;
  char fill;
  uint32_t value;
  const char* expected;
};

void PrintTo(const NumberCase& c, std::ostream* os) {
  *os << "format " << int{c.numberFormat} << " width " << int{c.width} << " fill '" << c.fill << "' value "
      << c.value;
}

class UStringNumberAppend : public testing::TestWithParam<NumberCase> {};

TEST_P(UStringNumberAppend, FormatsPadsAndAppends) {
  const NumberCase& c = GetParam();
  UString s("n=");
  s.numberFormat = c.numberFormat;
  s.width = c.width;
  s.fill = static_cast<uint8_t>(c.fill);
  s << c.value;
  EXPECT_EQ(std::string(s.Text()), std::string("n=") + c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UStringNumberAppend,
    testing::Values(NumberCase{0, 4, '0', 7, "0007"},             //
                    NumberCase{1, 0, ' ', 255, "FF"},             //
                    NumberCase{1, 6, ' ', 0xBEEF, "  BEEF"},      //
                    NumberCase{2, 0, ' ', 8, "10"},               //
                    NumberCase{0, 2, '0', 12345, "12345"},        // never truncated
                    NumberCase{0, -3, '0', 5, "5"},               // negative width: no padding
                    NumberCase{0, 0, ' ', 0xFFFFFFFFu, "4294967295"}));

TEST(UStringAppend, SignedThirtyTwoBitIsWrittenUnsigned) {
  UString s;
  s << -1;
  EXPECT_STREQ(s.Text(), "4294967295");
}

TEST(UStringAppend, SixtyFourBitValues) {
  UString s;
  s << UINT64_MAX << ' ' << int64_t{-5} << ' ' << size_t{42} << ' ' << -7LL << ' ' << int16_t{-1};
  EXPECT_STREQ(s.Text(), "18446744073709551615 -5 42 -7 4294967295");
  UString hex;
  hex.numberFormat = 1;
  hex.width = 12;
  hex.fill = '0';
  hex << uint64_t{0x1234567890ull};
  EXPECT_STREQ(hex.Text(), "001234567890");
}

TEST(UStringAppend, CharacterIsPaddedToWidth) {
  UString s;
  s.width = 3;
  s.fill = '.';
  s << 'x';
  EXPECT_STREQ(s.Text(), "..x");
  s.width = 1;
  s << 'y';
  EXPECT_STREQ(s.Text(), "..xy");
}

TEST(UStringAppend, ChainedAppendsAndClearManipulatorReplaceText) {
  UString error;
  error.width = 4;
  error << "old error " << UString("text");
  EXPECT_STREQ(error.Text(), "old error text");
  error << clear << "Count: " << 3u;
  EXPECT_STREQ(error.Text(), "Count: 3");  // width was reset by clear
}

TEST(UStringAppend, FloatingValueUsesPrecision) {
  UString s;
  s << 2.5;
  s.precision = -2;
  s << ' ' << 3.7;
  s.precision = 3;
  s << ' ' << 0.125;
  EXPECT_STREQ(s.Text(), "2.5 4 0.125");
}

// ------------------------------------------------------------ editing

TEST(UStringEdit, InsertAt) {
  UString s("abef");
  EXPECT_EQ(s.InsertAt(2, "cdXX", 2), 2u);
  EXPECT_STREQ(s.Text(), "abcdef");
  EXPECT_EQ(s.InsertAt(100, "!", 1), 1u);
  EXPECT_STREQ(s.Text(), "abcdef!");
  EXPECT_EQ(s.InsertAt(0, "", 1), 0u);
  EXPECT_EQ(s.InsertAt(0, "z", 0), 0u);
  EXPECT_EQ(s.InsertAt(0, nullptr, 1), 0u);
  EXPECT_STREQ(s.Text(), "abcdef!");

  UString fresh;
  EXPECT_EQ(fresh.InsertAt(5, "q", 1), 1u);
  EXPECT_STREQ(fresh.Text(), "q");
}

struct EraseCase {
  uint32_t position;
  uint32_t count;
  const char* expected;
  uint32_t removed;
};

void PrintTo(const EraseCase& c, std::ostream* os) {
  *os << "EraseAt(" << c.position << ", " << c.count << ")";
}

class UStringEraseAt : public testing::TestWithParam<EraseCase> {};

TEST_P(UStringEraseAt, RemovesWithinBounds) {
  const EraseCase& c = GetParam();
  UString s("abcdef");
  EXPECT_EQ(s.EraseAt(c.position, c.count), c.removed);
  EXPECT_STREQ(s.Text(), c.expected);
  EXPECT_EQ(s.Length(), std::string(c.expected).size());
}

INSTANTIATE_TEST_SUITE_P(Cases, UStringEraseAt,
                         testing::Values(EraseCase{2, 100, "ab", 4},      //
                                         EraseCase{6, 1, "abcdef", 0},    //
                                         EraseCase{1, 0, "abcdef", 0},    //
                                         EraseCase{1, 2, "adef", 2},      //
                                         EraseCase{0, 6, "", 6}));

struct FindCase {
  const char* subject;
  const char* pattern;
  uint32_t patternLength;
  uint32_t start;
  uint32_t expected;
};

void PrintTo(const FindCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.subject) << ".Find(" << testing::PrintToString(c.pattern) << ", "
      << c.patternLength << ", " << c.start << ")";
}

class UStringFind : public testing::TestWithParam<FindCase> {};

TEST_P(UStringFind, FindsFirstOccurrenceFromStart) {
  const FindCase& c = GetParam();
  UString s(c.subject);
  EXPECT_EQ(s.Find(c.pattern, c.patternLength, c.start), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UStringFind,
    testing::Values(FindCase{"name=value", "=", 0, 0, 4},                 //
                    FindCase{"name=value", "=", 0, 5, kNotFound},         //
                    FindCase{"a=b=c", "=", 0, 2, 3},                      //
                    FindCase{"name=value", "=vX", 2, 0, 4},               // prefix of the pattern
                    FindCase{"name=value", "=vX", 9, 0, kNotFound},       // too long: whole pattern
                    FindCase{"name=value", "", 0, 0, kNotFound},          //
                    FindCase{"name=value", nullptr, 0, 0, kNotFound},     //
                    FindCase{"abc", "abcd", 0, 0, kNotFound},             //
                    FindCase{"abcabc", "abc", 0, 1, 3},                   //
                    FindCase{"abc", "c", 0, 3, kNotFound},                //
                    FindCase{"", "a", 0, 0, kNotFound}));

TEST(UStringEdit, FindOnUnallocatedStringFails) {
  UString s;
  EXPECT_EQ(s.Find("a"), kNotFound);
}

TEST(UStringEdit, ChopFromAndThrough) {
  UString s("name=value");
  EXPECT_TRUE(s.ChopThrough("="));
  EXPECT_STREQ(s.Text(), "value");
  s = "name=value";
  EXPECT_TRUE(s.ChopFrom("="));
  EXPECT_STREQ(s.Text(), "name");
  s = "a::b::c";
  EXPECT_TRUE(s.ChopThrough("::"));
  EXPECT_STREQ(s.Text(), "b::c");
  EXPECT_FALSE(s.ChopFrom("#"));
  EXPECT_FALSE(s.ChopThrough("#"));
  EXPECT_STREQ(s.Text(), "b::c");
}

TEST(UStringEdit, TrimLeftAndRight) {
  UString s("  a b  ");
  EXPECT_EQ(s.TrimLeft(' '), 2u);
  EXPECT_EQ(s.TrimRight(' '), 2u);
  EXPECT_STREQ(s.Text(), "a b");
  EXPECT_EQ(s.TrimLeft('x'), 0u);

  UString blanks("///");
  EXPECT_EQ(blanks.TrimRight('/'), 3u);
  EXPECT_TRUE(blanks.IsEmpty());
  UString none;
  EXPECT_EQ(none.TrimLeft(' '), 0u);
}

TEST(UStringEdit, CaseMappingTouchesOnlyAsciiLetters) {
  UString s("Hello, World 1 \xE4");
  EXPECT_EQ(s.ToUpper(), 1);
  EXPECT_STREQ(s.Text(), "HELLO, WORLD 1 \xE4");
  EXPECT_EQ(s.ToLower(), 1);
  EXPECT_STREQ(s.Text(), "hello, world 1 \xE4");
  UString empty;
  EXPECT_EQ(empty.ToUpper(), 0);
  EXPECT_EQ(empty.ToLower(), 0);
}

TEST(UStringEdit, ToInt) {
  const std::pair<const char*, int32_t> cases[] = {
      {"  -42abc", -42}, {"+7", 7}, {"\t123 4", 123}, {"x1", 0}, {"", 0}, {"2147483647", 2147483647}, {"-", 0},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(UString(text).ToInt(), expected) << text;
  }
  EXPECT_EQ(UString().ToInt(), 0);
}

// ------------------------------------------------------------ comparison

struct CompareCase {
  const char* left;
  const char* right;
  int compare;
  int compareNoCase;
};

void PrintTo(const CompareCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.left) << " vs " << testing::PrintToString(c.right);
}

class UStringCompare : public testing::TestWithParam<CompareCase> {};

TEST_P(UStringCompare, ThreeWay) {
  const CompareCase& c = GetParam();
  UString left(c.left);
  EXPECT_EQ(left.Compare(c.right), c.compare);
  EXPECT_EQ(left.CompareNoCase(c.right), c.compareNoCase);
  UString right(c.right);
  EXPECT_EQ(left.Compare(right), c.compare);
  EXPECT_EQ(left.CompareNoCase(right), c.compareNoCase);
  EXPECT_EQ(right.Compare(left), -c.compare);
  EXPECT_EQ(left == c.right, c.compare == 0);
  EXPECT_EQ(left != right, c.compare != 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UStringCompare,
    testing::Values(CompareCase{"abc", "abcd", -1, -1},   //
                    CompareCase{"abcd", "abc", 1, 1},     //
                    CompareCase{"abc", "abc", 0, 0},      //
                    CompareCase{"ABC", "abc", -1, 0},     //
                    CompareCase{"abd", "ABC", 1, 1},      //
                    CompareCase{"[", "A", 1, -1},         // folding goes to lower case
                    CompareCase{"\x80", "a", -1, -1},     // 8-bit characters are signed
                    CompareCase{"", "", 0, 0},            //
                    CompareCase{"", "a", -1, -1}));

TEST(UStringCompareNull, NullTextEqualsOnlyEmpty) {
  UString fresh;
  EXPECT_EQ(fresh.Compare(static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(fresh.Compare(""), 0);
  EXPECT_EQ(fresh.Compare("a"), -1);
  EXPECT_TRUE(fresh == "");
  UString s("a");
  EXPECT_EQ(s.Compare(static_cast<const char*>(nullptr)), 1);
  EXPECT_EQ(s.CompareNoCase(static_cast<const char*>(nullptr)), 1);
  EXPECT_EQ(s.Compare(fresh), 1);
}

// ------------------------------------------------------------ streams

TEST(UStringStream, WritesCharactersUnchanged) {
  std::ostringstream out;
  out << UString("a\tb") << '|' << UString() << '|';
  EXPECT_EQ(out.str(), "a\tb||");
}

// ------------------------------------------------------------ wide

TEST(UStringWide, NarrowArgumentsAreSignExtended) {
  UStringw w;
  EXPECT_EQ(w.Assign("a\xE9"), 1);
  ASSERT_EQ(w.Length(), 2u);
  EXPECT_EQ(w.Text()[0], u'a');
  EXPECT_EQ(w.Text()[1], static_cast<char16_t>(0xFFE9));
  EXPECT_EQ(w.Text()[2], 0);
  EXPECT_EQ(w.Capacity(), 4u);  // bytes
  EXPECT_EQ(w.Append("bc"), 2u);
  EXPECT_EQ(w.Append(u"d"), 1u);
  EXPECT_EQ(w.Compare(u"a\xFFE9" u"bcd"), 0);
}

TEST(UStringWide, CompareAndWipe) {
  UStringw w(u"ABC");
  EXPECT_EQ(w.Compare(u"abc"), -1);
  EXPECT_EQ(w.CompareNoCase(u"abc"), 0);
  EXPECT_EQ(w.Compare(u"AB"), 1);
  EXPECT_EQ(w.Compare(static_cast<const char16_t*>(nullptr)), 1);

  UStringw copy(w);
  EXPECT_EQ(copy.Compare(u"ABC"), 0);

  const char16_t* before = w.Text();
  w.Assign(u"x");
  w.Clear(true);
  EXPECT_EQ(w.Text(), before);
  EXPECT_EQ(w.Capacity(), 6u);
  for (uint32_t i = 0; i <= 3; ++i) EXPECT_EQ(w.Text()[i], 0) << i;

  UStringw fresh;
  ASSERT_NE(fresh.Text(), nullptr);
  EXPECT_EQ(fresh.Text()[0], 0);
}

}  // namespace
