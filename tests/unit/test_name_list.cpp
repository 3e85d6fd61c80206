// Lists of names (--files-from): where a name ends, which bytes belong to
// it, names cut across the pieces the list is read in, empty names, a zero
// byte where lines are expected, a receiver that stops the reading, and a
// list longer than many reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TempDir.h"
#include "tool/NameList.h"

using namespace kalshift::tool;
using namespace std::string_literals;

namespace {

// Keeps every name; refuses the one named `refuse`.
class Names final : public NameReceiver {
 public:
  bool Receive(const char* name) override {
    received.emplace_back(name);
    return received.back() != refuse;
  }
  std::vector<std::string> received;
  std::string refuse = "\x01never";
};

struct SplitCase {
  const char* name;
  char terminator;
  bool carriageReturnEndsLine;
  std::string list;
  std::vector<std::string> names;
  NameListResult result = NameListResult::kDone;
  uint64_t nameNumber = 0;  // where the splitter stands at the end (0: not checked)
};

std::vector<SplitCase> SplitCases() {
  return {
      {"LineEnds", '\n', false, "a\nb\n", {"a", "b"}},
      {"LastNameWithoutLineEnd", '\n', false, "a\nlast name", {"a", "last name"}},
      {"EmptyNamesSkipped", '\n', false, "\n\na\n\n\nb\n\n", {"a", "b"}},
      {"EmptyList", '\n', false, "", {}},
      {"OnlyLineEnds", '\n', false, "\n\n\n", {}},
      {"EveryOtherByteKept",
       '\n',
       false,
       "  blanks around  \n\"double\" 'single'\nback\\slash\\\n-R\n--password=x\n\t tab\n\xff\xfe\x80.kal\n",
       {"  blanks around  ", "\"double\" 'single'", "back\\slash\\", "-R", "--password=x", "\t tab",
        "\xff\xfe\x80.kal"}},
      {"CarriageReturnKept", '\n', false, "a\r\nb\r", {"a\r", "b\r"}},
      {"CarriageReturnEndsLine", '\n', true, "a\r\nb\r\n\r\nc\r", {"a", "b", "c"}},
      {"OnlyTheLastCarriageReturnEndsLine", '\n', true, "a\r\r\n\rb\n", {"a\r", "\rb"}},
      {"ZeroBytes", '\0', false, "a\nb\0c d\0\0\0e"s, {"a\nb", "c d", "e"}},
      {"ZeroBytesKeepCarriageReturns", '\0', true, "a\r\0\r\n\0"s, {"a\r", "\r\n"}},
      {"ZeroByteInALine", '\n', false, "a\nb\n\nc\0d\ne\n"s, {"a", "b"}, NameListResult::kZeroByteInLine, 4},
      {"ZeroByteAtTheEnd", '\n', false, "a\0"s, {}, NameListResult::kZeroByteInLine, 1},
  };
}

void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.name; }

// Feeds `list` in pieces of `piece` bytes, then ends it.
NameListResult Split(const SplitCase& c, size_t piece, Names& names, uint64_t& nameNumber) {
  NameListSplitter splitter(c.terminator, c.carriageReturnEndsLine, names);
  NameListResult result = NameListResult::kDone;
  for (size_t at = 0; at < c.list.size() && result == NameListResult::kDone; at += piece) {
    result = splitter.Take(c.list.data() + at, std::min(piece, c.list.size() - at));
  }
  if (result == NameListResult::kDone) result = splitter.Finish();
  nameNumber = splitter.NameNumber();
  return result;
}

class SplitNames : public ::testing::TestWithParam<SplitCase> {};

// Wherever the pieces cut the list, the same names come out.
TEST_P(SplitNames, AreTheSameInPiecesOfAnySize) {
  const SplitCase& c = GetParam();
  for (size_t piece : {c.list.size() + 1, size_t{1}, size_t{2}, size_t{3}, size_t{7}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    Names names;
    uint64_t nameNumber = 0;
    EXPECT_EQ(Split(c, piece, names, nameNumber), c.result);
    EXPECT_EQ(names.received, c.names);
    if (c.nameNumber != 0) {
      EXPECT_EQ(nameNumber, c.nameNumber);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(NameList, SplitNames, ::testing::ValuesIn(SplitCases()),
                         [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST(NameList, AReceiverThatRefusesANameStopsTheList) {
  for (const std::string list : {"a\nstop\nb\n", "a\nstop"}) {
    Names names;
    names.refuse = "stop";
    NameListSplitter splitter('\n', false, names);
    NameListResult result = splitter.Take(list.data(), list.size());
    if (result == NameListResult::kDone) result = splitter.Finish();
    EXPECT_EQ(result, NameListResult::kStopped);
    EXPECT_EQ(names.received, (std::vector<std::string>{"a", "stop"}));
  }
}

// A list many reads long, its names cut by the reads at every place, one
// longer than a read, and a last name without its terminator.
TEST(NameList, AListOfAnyLengthIsReadToItsEnd) {
  for (const bool nullSeparated : {false, true}) {
    SCOPED_TRACE(nullSeparated ? "--null" : "lines");
    const char terminator = nullSeparated ? '\0' : '\n';
    std::vector<std::string> expected;
    std::string list;
    for (int i = 0; i < 60000; ++i) {
      expected.push_back("dir " + std::to_string(i % 97) + "/file-" + std::to_string(i) + ".kal");
      list += expected.back() + terminator;
      if (i == 30000) {
        expected.push_back(std::string(200000, 'L'));
        list += expected.back() + terminator + terminator;
      }
    }
    expected.push_back("last");
    list += "last";
    ASSERT_GT(list.size(), 10u * 64 * 1024);
    TempDir dir;
    const std::string path = dir.Write("list", list);
    Names names;
    EXPECT_TRUE(ReadNameList(path.c_str(), nullSeparated, names));
    EXPECT_TRUE(names.received == expected) << names.received.size() << " names";
  }
}

}  // namespace
