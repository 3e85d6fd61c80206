// The secret prompt: the key loop that edits and echoes a line (erasing,
// cursor keys, history, the length limit), and PromptSecret, which hands
// the line on.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestCommon.h"
#include "tool/ProgramInfo.h"
#include "tool/SecretInput.h"

using namespace kalshift::foundation;
using namespace kalshift::tool;

namespace {

// Plays a prepared list of key codes to the key loop and records its echo, so a test can check the
// screen output as well as the kept text.
class ScriptedConsole : public ConsoleLineIo {
 public:
  explicit ScriptedConsole(std::vector<int> keys) : keys_(std::move(keys)) {}
  // Once the script is used up, each further read gives -1, a failed read, so a script without
  // Enter ends the entry instead of running past the vector.
  int ReadKey() override { return next_ < keys_.size() ? keys_[next_++] : -1; }
  void Echo(char c) override { echo.push_back(c); }
  std::string echo;

 private:
  std::vector<int> keys_;
  size_t next_ = 0;
};

std::vector<int> Typed(const std::string& text) { return std::vector<int>(text.begin(), text.end()); }

std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr int kEnter = 13;
// Steps back, overwrites with a blank and steps back again, once for each erased character.
const std::string kErase = "\b \b";

// result is 1 for an accepted entry, 0 for a failed read with nothing entered, -1 for a read that
// fails inside a two-part key, or one of the kPrompt codes. text is what the buffer holds
// afterwards.
struct LineCase {
  const char* name;
  std::vector<int> keys;
  bool mask;
  int result;
  std::string text;
  std::string echo;
};

// Codes 0 and 224 announce a second code that is consumed with them: in {0, 8} the 8 is no
// backspace. 0x1E0 has the low byte 224 but is not taken for a prefix, so the test looks at the
// whole code. The Up and Down cases run on an empty history, so they erase the entry and recall
// nothing.
std::vector<LineCase> LineCases() {
  return {
      {"MaskedEcho", Typed("abcd") + std::vector<int>{kEnter}, true, 1, "abcd", "****"},
      {"PlainEcho", Typed("abcd") + std::vector<int>{kEnter}, false, 1, "abcd", "abcd"},
      {"LineFeedEnds", Typed("ab") + std::vector<int>{10, 'c'}, true, 1, "ab", "**"},
      {"ControlCStopsAndForgetsTheEntry", Typed("ab") + std::vector<int>{3, 'c'}, true, kPromptInterrupted, "", "**"},
      {"ControlBackslashQuitsAndForgetsTheEntry", Typed("ab") + std::vector<int>{28, 'c'}, true, kPromptQuit, "",
       "**"},
      {"ControlZIsNoCharacter", Typed("a") + std::vector<int>{26, 'b', kEnter}, true, 1, "ab", "**"},
      {"EnterOnEmptyEntry", {kEnter}, true, 1, "", ""},
      {"Backspace", Typed("abcd") + std::vector<int>{8, kEnter}, true, 1, "abc", "****" + kErase},
      {"ControlD", Typed("abc") + std::vector<int>{4, kEnter}, true, 1, "ab", "***" + kErase},
      {"LeftErases", Typed("abc") + std::vector<int>{224, 75, kEnter}, true, 1, "ab", "***" + kErase},
      {"DeleteErases", Typed("abc") + std::vector<int>{224, 83, kEnter}, true, 1, "ab", "***" + kErase},
      {"BackspaceOnEmptyIsSilent", std::vector<int>{8, 224, 75, 4, 'a', kEnter}, true, 1, "a", "*"},
      {"RightEchoesBlank", Typed("ab") + std::vector<int>{224, 77, 'c', kEnter}, true, 1, "abc", "** *"},
      {"UpClearsEntry", Typed("ab") + std::vector<int>{224, 72, 'c', kEnter}, true, 1, "c", "**" + kErase + kErase + "*"},
      {"DownClearsEntry", Typed("ab") + std::vector<int>{224, 80, kEnter}, true, 1, "", "**" + kErase + kErase},
      {"OtherExtendedCodeIgnored", Typed("a") + std::vector<int>{224, 71, kEnter}, true, 1, "a", "*"},
      {"FunctionKeyIgnored", std::vector<int>{0, 59, 'a', 0, 8, kEnter}, true, 1, "a", "*"},
      {"LiteralByteAbove255KeepsLowByte", std::vector<int>{0x1E0, 'b', kEnter}, true, 1, "\xe0" "b", "**"},
      {"FailureWithNothingTyped", {}, true, 0, "", ""},
      {"FailureAfterErasingAll", std::vector<int>{'a', 8}, true, 0, "", "*" + kErase},
      {"FailureAfterTextAccepts", Typed("ab"), true, 1, "ab", "**"},
      {"FailureAfterExtendedPrefix", Typed("ab") + std::vector<int>{224}, true, -1, "ab", "**"},
      {"FailureAfterIgnoredPrefix", std::vector<int>{0}, true, -1, "", ""},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LineCase; failures then show the case name instead of raw bytes.
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class KeyLoop : public ::testing::TestWithParam<LineCase> {};

TEST_P(KeyLoop, EditsAndEchoes) {
  const LineCase& c = GetParam();
  ScriptedConsole console(c.keys);
  ConsoleHistory history;
  // Zeroed because the loop takes text already in the buffer as the start of the entry.
  char buffer[1024] = {};
  EXPECT_EQ(ReadConsoleLine(console, history, buffer, c.mask, sizeof buffer), c.result);
  EXPECT_EQ(std::string(buffer), c.text);
  EXPECT_EQ(console.echo, c.echo);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyLoop, ::testing::ValuesIn(LineCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyLoopLimit, KeysBeyond1023CharactersAreDroppedWithoutEcho) {
  // Of the 1100 keys, 1023 fit beside the terminator and 77 are dropped. The backspace makes room
  // for one, which 'z' takes, and 'y' is dropped again.
  ScriptedConsole console(Typed(std::string(1100, 'k')) + std::vector<int>{8, 'z', 'y', kEnter});
  ConsoleHistory history;
  char buffer[1024];
  // The nonzero fill makes a missing terminator show: the text would run on into 0x55 bytes. The
  // first byte is then zeroed so that the entry starts empty.
  std::memset(buffer, 0x55, sizeof buffer);
  buffer[0] = '\0';
  ASSERT_EQ(ReadConsoleLine(console, history, buffer, true, sizeof buffer), 1);
  EXPECT_EQ(std::string(buffer), std::string(1022, 'k') + "z");
  EXPECT_EQ(console.echo, std::string(1023, '*') + kErase + "*");
}

TEST(KeyLoopLimit, StartsFromTextAlreadyInTheBuffer) {
  // The entry starts as "abc", which is not echoed. The backspace removes 'c', 'q' fills the third
  // place, and 'r' no longer fits in four bytes with the terminator.
  ScriptedConsole console(std::vector<int>{8, 'q', 'r', kEnter});
  ConsoleHistory history;
  char buffer[4] = {'a', 'b', 'c', 'd'};  // the last byte becomes the terminator
  ASSERT_EQ(ReadConsoleLine(console, history, buffer, false, sizeof buffer), 1);
  EXPECT_EQ(std::string(buffer), "abq");
  EXPECT_EQ(console.echo, kErase + "q");
}

TEST(KeyLoopHistory, UpWalksDownFromNewestAndDownWalksUpFromOldest) {
  ConsoleHistory history;
  history.entries[0] = "one";
  history.entries[1] = "two";
  auto run = [&history](std::vector<int> keys) {
    ScriptedConsole console(keys + std::vector<int>{kEnter});
    char buffer[64] = {};
    // Not an ASSERT, which returns without a value and would not compile in a lambda returning a
    // string.
    EXPECT_NE(ReadConsoleLine(console, history, buffer, false, sizeof buffer), 0);
    return std::string(buffer);
  };
  EXPECT_EQ(run({224, 72}), "two");
  EXPECT_EQ(history.previous, 0);
  EXPECT_EQ(run({224, 72}), "one");
  EXPECT_EQ(history.previous, -1);
  EXPECT_EQ(run({224, 72}), "two");
  // Down keeps its own position: after three Ups it still begins with the oldest entry.
  EXPECT_EQ(run({224, 80}), "one");
  EXPECT_EQ(run({224, 80}), "two");
  EXPECT_EQ(history.next, 0);  // slot 2 is empty: back to the start
  EXPECT_EQ(run({224, 80}), "one");
}

TEST(KeyLoopHistory, EntryTooLongForTheBufferIsNotRecalled) {
  ConsoleHistory history;
  history.entries[0] = "four";
  // Recalling "four" would need five bytes with the terminator. The typed 'a' is erased all the
  // same, so the entry ends up empty.
  ScriptedConsole console(std::vector<int>{'a', 224, 72, kEnter});
  char buffer[4] = {};
  ASSERT_EQ(ReadConsoleLine(console, history, buffer, true, sizeof buffer), 1);
  EXPECT_EQ(std::string(buffer), "");
  EXPECT_EQ(console.echo, "*" + kErase);
}

TEST(Prompt, ClearReplacesAndOtherwiseAppends) {
  ConsoleHistory history;
  UString out("old");
  ScriptedConsole first(Typed("new") + std::vector<int>{kEnter});
  EXPECT_EQ(PromptSecret(first, history, out, true, true), 1);
  EXPECT_EQ(StdString(out), "new");
  ScriptedConsole second(Typed("er") + std::vector<int>{kEnter});
  EXPECT_EQ(PromptSecret(second, history, out, true, false), 1);
  EXPECT_EQ(StdString(out), "newer");
}

// A prompt stopped by the user hands nothing on, however much was typed.
TEST(Prompt, StoppedEntryIsNotHandedOn) {
  for (int key : {3, 28}) {
    SCOPED_TRACE(key);
    ConsoleHistory history;
    UString out("old");
    ScriptedConsole console(Typed("secret") + std::vector<int>{key, kEnter});
    EXPECT_EQ(PromptSecret(console, history, out, true, true), key == 3 ? kPromptInterrupted : kPromptQuit);
    EXPECT_EQ(StdString(out), "");
  }
}

TEST(Prompt, ResultOfTheKeyLoopIsPassedOn) {
  ConsoleHistory history;
  UString out("old");
  ScriptedConsole nothing({});
  EXPECT_EQ(PromptSecret(nothing, history, out, true, true), 0);
  EXPECT_EQ(StdString(out), "");
  ScriptedConsole prefixOnly(Typed("ab") + std::vector<int>{0});
  // Unlike a stop by the user, a read that fails after a prefix still hands on the text typed so
  // far.
  EXPECT_EQ(PromptSecret(prefixOnly, history, out, true, true), -1);
  EXPECT_EQ(StdString(out), "ab");
}

}  // namespace
