/*
 * Checks UString, a growable byte string with a 32-bit length and capacity, through its public
 * calls alone. Each test builds its own strings, so they share no state and may run in any order.
 * Storage is watched from outside: Text() gives the buffer's address, Capacity() its room without
 * the terminator, and comparing both before and after a call shows whether a buffer was reused,
 * moved or replaced. Erasing, finding and comparing run from tables of cases, where a struct holds
 * one case, PrintTo names it in a failure and a parameterized test applies it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

#include "foundation/UString.h"

using namespace kalshift::foundation;

namespace {

// Find's answer when nothing matches. It is the largest 32-bit value, so a test of "position <
// length" rejects it too.
constexpr uint32_t kNotFound = 0xFFFFFFFFu;

// True when every byte of the allocation behind `s` (content and terminator
// slot) is zero.
bool AllocationIsZero(const UString& s) {
  // The bound is inclusive because an allocation has Capacity() + 1 bytes, the last for the
  // terminator. A string without an allocation has capacity 0, so just the terminator of its empty
  // text is read.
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
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(s.Length(), 0u);
  EXPECT_EQ(s.Capacity(), 0u);

  // A null text counts as empty in the constructor. Assign reports it with 0, where a real text
  // gives 1 (see the next test).
  UString fromNull(nullptr);
  EXPECT_STREQ(fromNull.Text(), "");
  EXPECT_EQ(fromNull.Assign(nullptr), 0);
}

TEST(UStringStorage, AllocatesExactlyAndReusesWhenItFits) {
  UString s("abcde");
  EXPECT_EQ(s.Capacity(), 5u);
  // Append returns the number of bytes added, not the new length. Capacity grows to exactly what
  // is needed, 5 + 2 = 7, with no slack for later appends.
  EXPECT_EQ(s.Append("fg"), 2u);
  EXPECT_EQ(s.Capacity(), 7u);
  EXPECT_STREQ(s.Text(), "abcdefg");

  const char* before = s.Text();
  EXPECT_EQ(s.Assign("xy"), 1);
  // The same address proves that no new buffer was made: 2 characters fit in 7, and the capacity
  // does not shrink to the shorter text.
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
  // A count beyond the source is cut to its length: 100 asked, 6 appended. The text is then
  // "abcde" + "12" + "123456".
  EXPECT_EQ(s.Append(other, 100), 6u);
  EXPECT_STREQ(s.Text(), "abcde12123456");
  EXPECT_EQ(s.Append(UString()), 0u);
}

TEST(UStringStorage, AssignBytesTakesZeroBytesToo) {
  // Byte strings read from files (user names, stored names) may hold zero
  // bytes; a text assignment would stop at the first one.
  const std::string cases[] = {std::string("a\0b", 3), std::string("\0", 1), std::string("name\0\0", 6),
                               std::string(300, '\0'), std::string("plain"), std::string()};
  // The empty case still returns 1, since its data pointer is not null. The return value therefore
  // tells a null source from an empty one, not a zero count.
  for (const std::string& bytes : cases) {
    UString s("some earlier text");
    EXPECT_EQ(s.AssignBytes(bytes.data(), static_cast<uint32_t>(bytes.size())), 1);
    ASSERT_EQ(s.Length(), bytes.size());
    EXPECT_EQ(std::string(s.Text(), s.Length()), bytes);
    EXPECT_EQ(s.Text()[s.Length()], '\0') << "still terminated";
  }
  UString s("text");
  // A null source is refused even with a count of 3, yet the earlier text is gone afterwards: the
  // string ends up empty, not unchanged.
  EXPECT_EQ(s.AssignBytes(nullptr, 3), 0);
  EXPECT_EQ(s.Length(), 0u);
}

TEST(UStringStorage, SourceInsideOwnBufferSurvivesGrowth) {
  UString s("abc");
  // Growing from 3 to 6 bytes needs a new buffer while the source still lies in the old one, so
  // the old one may be released only after the bytes are copied. The next append does the same
  // with a pointer into the middle.
  s.Append(s);
  EXPECT_STREQ(s.Text(), "abcabc");
  s.Append(s.Text() + 3, 3);
  EXPECT_STREQ(s.Text(), "abcabcabc");
  // Here the text gets shorter and moves down within its own buffer. In the assignment below, "bc"
  // moves by one byte, so source and target overlap and the copy must allow for that.
  s.Assign(s.Text() + 6);
  EXPECT_STREQ(s.Text(), "abc");
  s = s.Text() + 1;
  EXPECT_STREQ(s.Text(), "bc");
}

// ------------------------------------------------------------ wipe

TEST(UStringWipe, ClearWithWipeZeroesWholeAllocationAndKeepsIt) {
  UString s("correct horse battery staple");
  // Shorter content leaves the old characters beyond the terminator; the
  // wipe must reach them too.
  s.Assign("pin");
  const char* before = s.Text();
  const uint32_t capacity = s.Capacity();
  // The capacity is still that of the first text, 28 characters, although the content is now
  // "pin". The wipe has to cover 29 bytes, not 3.
  ASSERT_EQ(capacity, 28u);

  s.Clear(true);

  EXPECT_EQ(s.Text(), before);
  EXPECT_EQ(s.Capacity(), capacity);
  EXPECT_EQ(s.Length(), 0u);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_TRUE(AllocationIsZero(s));
}

TEST(UStringWipe, ClearWithoutWipeOnlyTerminates) {
  UString s("secret");
  s.Clear(false);
  EXPECT_STREQ(s.Text(), "");
  EXPECT_EQ(s.Capacity(), 6u);
  // Only the first byte became the terminator. The rest of "secret" stays readable in the buffer,
  // so a caller that holds sensitive text must pass true.
  EXPECT_EQ(s.Text()[1], 'e');
}

TEST(UStringWipe, ClearOnUnallocatedStringIsHarmless) {
  UString s;
  s.Clear(true);
  EXPECT_STREQ(s.Text(), "");
  EXPECT_EQ(s.Capacity(), 0u);
}

// ------------------------------------------------------------ copy and move

TEST(UStringCopy, CopyConstructionHasABufferOfItsOwn) {
  UString a("abc");
  UString b(a);
  EXPECT_STREQ(b.Text(), "abc");
  EXPECT_NE(b.Text(), a.Text());
}

TEST(UStringCopy, CopyAssignmentReplacesTheText) {
  UString a("abc");
  UString b("something longer");
  b = a;
  EXPECT_STREQ(b.Text(), "abc");

  UString empty;
  // The source never had a buffer, so there is nothing to copy, but the old text must go all the
  // same.
  b = empty;
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_STREQ(b.Text(), "");
}

TEST(UStringCopy, AssignmentFromText) {
  UString s("old");
  s = "new text";
  EXPECT_STREQ(s.Text(), "new text");
  s = static_cast<const char*>(nullptr);
  EXPECT_TRUE(s.IsEmpty());
}

TEST(UStringCopy, MoveLeavesSourceWithoutBuffer) {
  UString a("moved");
  const char* buffer = a.Text();
  UString b(std::move(a));
  // The move hands over the buffer itself, with the same address, instead of copying. The source
  // returns to the state of a fresh string: capacity 0 and an empty text that can still be read.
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

TEST(UStringAppend, NumbersAreDecimal) {
  UString s("n=");
  s << 7u << ' ' << 12345 << ' ' << 0xFFFFFFFFu;
  EXPECT_STREQ(s.Text(), "n=7 12345 4294967295");
}

TEST(UStringAppend, SignedIntegersAreWrittenAsUnsignedThirtyTwoBit) {
  UString s;
  // Each value is widened to 32 bits with its sign and then read as unsigned: -2 becomes
  // 0xFFFFFFFE, which is 4294967294. An int8_t is written as a number, unlike a char, which is
  // appended as a byte.
  s << -1 << ' ' << int16_t{-1} << ' ' << int8_t{-2};
  EXPECT_STREQ(s.Text(), "4294967295 4294967295 4294967294");
}

TEST(UStringAppend, CharacterAppendsOneByteAZeroByteToo) {
  UString s("x");
  s << 'y' << '\0' << 'z';
  ASSERT_EQ(s.Length(), 4u);
  EXPECT_EQ(std::string(s.Text(), 4), std::string("xy\0z", 4));
}

TEST(UStringAppend, ChainedAppendsAndClearManipulatorReplaceText) {
  UString error;
  error << "old error " << UString("text");
  EXPECT_STREQ(error.Text(), "old error text");
  // The manipulator empties the string in mid-chain, so what follows replaces the old message
  // instead of extending it.
  error << clear << "Count: " << 3u;
  EXPECT_STREQ(error.Text(), "Count: 3");
}

// ------------------------------------------------------------ editing

struct EraseCase {
  uint32_t position;
  uint32_t count;
  const char* expected;
  uint32_t removed;
};

// GoogleTest finds PrintTo through the type of its argument, so it must stay in the same namespace
// as the struct.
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

// A count past the end is cut: from position 2 only 4 characters remain of the 100 asked for. A
// position equal to the length removes nothing and is no error.
INSTANTIATE_TEST_SUITE_P(Cases, UStringEraseAt,
                         testing::Values(EraseCase{2, 100, "ab", 4},      //
                                         EraseCase{6, 1, "abcdef", 0},    //
                                         EraseCase{1, 0, "abcdef", 0},    //
                                         EraseCase{1, 2, "adef", 2},      //
                                         EraseCase{0, 6, "", 6}));

struct FindCase {
  const char* subject;
  const char* pattern;
  // How many characters of the pattern to use. 0 means all of them, and a number above its length
  // is cut to it.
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

// With length 2, "=vX" is searched as "=v" and found at 4. The start is a position in the subject
// and the result counts from the subject's beginning, not from the start: "=" in "a=b=c" from 2 is
// found at 3. Empty and null patterns match nowhere.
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

TEST(UStringEdit, ChopFrom) {
  UString s("name=value");
  EXPECT_TRUE(s.ChopFrom("="));
  EXPECT_STREQ(s.Text(), "name");
  s = "a::b::c";
  // The cut is made at the first match and takes the pattern with it, so "a::b::c" leaves "a".
  // Without a match the text stays and the result is false.
  EXPECT_TRUE(s.ChopFrom("::"));
  EXPECT_STREQ(s.Text(), "a");
  EXPECT_FALSE(s.ChopFrom("#"));
  EXPECT_STREQ(s.Text(), "a");
}

TEST(UStringEdit, TrimLeft) {
  UString s("  a b  ");
  EXPECT_EQ(s.TrimLeft(' '), 2u);
  EXPECT_STREQ(s.Text(), "a b  ");
  EXPECT_EQ(s.TrimLeft('x'), 0u);

  UString blanks("///");
  EXPECT_EQ(blanks.TrimLeft('/'), 3u);
  EXPECT_TRUE(blanks.IsEmpty());
  UString none;
  EXPECT_EQ(none.TrimLeft(' '), 0u);
}

TEST(UStringEdit, CaseMappingTouchesOnlyAsciiLetters) {
  UString s("Hello, World 1 \xE4");
  EXPECT_EQ(s.ToUpper(), 1);
  // The byte 0xE4 lies outside ASCII and must pass unchanged, whatever the locale would make of
  // it.
  EXPECT_STREQ(s.Text(), "HELLO, WORLD 1 \xE4");
  EXPECT_EQ(s.ToLower(), 1);
  EXPECT_STREQ(s.Text(), "hello, world 1 \xE4");
  UString empty;
  EXPECT_EQ(empty.ToUpper(), 0);
  EXPECT_EQ(empty.ToLower(), 0);
}

// ------------------------------------------------------------ comparison

struct CompareCase {
  const char* left;
  const char* right;
  int compare;
};

void PrintTo(const CompareCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.left) << " vs " << testing::PrintToString(c.right);
}

class UStringCompare : public testing::TestWithParam<CompareCase> {};

TEST_P(UStringCompare, ThreeWay) {
  const CompareCase& c = GetParam();
  UString left(c.left);
  EXPECT_EQ(left.Compare(c.right), c.compare);
  UString right(c.right);
  EXPECT_EQ(left.Compare(right), c.compare);
  // Swapping the sides must exactly negate the result, so Compare has to return -1, 0 or 1 and not
  // just some negative or positive number.
  EXPECT_EQ(right.Compare(left), -c.compare);
  EXPECT_EQ(left == c.right, c.compare == 0);
  EXPECT_EQ(left != right, c.compare != 0);
}

// Order goes by character value and case counts: "[" (91) comes after "A" (65), though it would
// come before "a" (97) if letters were lowered first. As signed values, 0x80 is -128 and sorts
// before "a".
INSTANTIATE_TEST_SUITE_P(
    Cases, UStringCompare,
    testing::Values(CompareCase{"abc", "abcd", -1},   //
                    CompareCase{"abcd", "abc", 1},    //
                    CompareCase{"abc", "abc", 0},     //
                    CompareCase{"ABC", "abc", -1},    //
                    CompareCase{"abd", "ABC", 1},     //
                    CompareCase{"[", "A", 1},         //
                    CompareCase{"\x80", "a", -1},     // 8-bit characters are signed
                    CompareCase{"", "", 0},           //
                    CompareCase{"", "a", -1}));

TEST(UStringCompareNull, NullTextEqualsOnlyEmpty) {
  UString fresh;
  // Null compares like the empty text, also against a string that has no buffer yet.
  EXPECT_EQ(fresh.Compare(static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(fresh.Compare(""), 0);
  EXPECT_EQ(fresh.Compare("a"), -1);
  EXPECT_TRUE(fresh == "");
  UString s("a");
  EXPECT_EQ(s.Compare(static_cast<const char*>(nullptr)), 1);
  EXPECT_EQ(s.Compare(fresh), 1);
}

}  // namespace
