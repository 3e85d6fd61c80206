// Names in any script and paths longer than the old limit of Windows (260
// characters), by the built binary: a file named in Greek, Japanese, with an
// emoji or with a combining accent is found by a walk and by its name on the
// command line, converted under its own name (the name stored in the new
// file is the same), and printed as it is, byte for byte.  On Windows these
// reach the system through its wide functions; on Linux they are bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ConversionTest.h"
#include "DirectoryListing.h"
#include "OldFileFixtures.h"
#include "TestBytes.h"
#include "ToolUnderTest.h"
#include "V2TestFiles.h"

namespace {

const char kConverted[] = " (2023103 to 2026102)";

// One name of each kind: Latin with a precomposed letter, Greek, Japanese,
// an emoji (outside the Basic Multilingual Plane: a surrogate pair in
// UTF-16), and "café" with the accent as a combining character (U+0301)
// after a plain "e", which must not be turned into the precomposed é.
const std::vector<std::string>& Names() {
  static const std::vector<std::string> names = {
      "M\xC3\xBCller.kal",                                                    // Müller
      "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC.kal",  // Ελληνικά
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE5\xA0\xB1\xE5\x91\x8A.kal",  // 日本語の報告
      "emoji_\xF0\x9F\x98\x80.kal",                                           // emoji_😀
      "cafe\xCC\x81.kal",                                                     // café, combining
  };
  return names;
}

std::set<std::string> LinesOf(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

class UnicodeNamesTest : public ConversionTest {
 protected:
  void SetUp() override { dir.Write("pw.txt", std::string(kPassword) + "\n"); }

  // Old files of every name in `directory` (relative to the test
  // directory), each holding its own plain data.
  void MakeTree(const std::string& directory) {
    std::filesystem::create_directories(dir.path() + "/" + directory);
    for (size_t i = 0; i < Names().size(); ++i) {
      WriteOldFileIn(dir, directory + "/" + Names()[i], PlainOf(i), {}, kPassword);
    }
  }

  static std::string PlainOf(size_t i) { return Pattern(3000 + 100 * i, static_cast<uint32_t>(i + 1)); }

  // Every file of the tree is in the new format, under its own name, with
  // its own data, and nothing else is left beside it.
  void ExpectConvertedTree(const std::string& directory) const {
    for (size_t i = 0; i < Names().size(); ++i) {
      SCOPED_TRACE(Names()[i]);
      const V2ReadResult v2 = ReadV2(dir.path() + "/" + directory + "/" + Names()[i], kPassword);
      ASSERT_TRUE(v2.Ok()) << v2.error;
      EXPECT_TRUE(ToString(v2.data) == PlainOf(i));
      EXPECT_EQ(v2.name, Names()[i]);
    }
    EXPECT_FALSE(HasTemporaryFiles(dir.path() + "/" + directory));
    EXPECT_EQ(FileNamesIn(dir.path() + "/" + directory), std::set<std::string>(Names().begin(), Names().end()));
  }

  static std::set<std::string> ConvertedLines(const std::string& directory) {
    std::set<std::string> lines;
    for (const std::string& name : Names()) lines.insert("Converted " + directory + "/" + name + kConverted);
    return lines;
  }
};

TEST_F(UnicodeNamesTest, TreeOfNamesInEveryScriptIsConvertedByAWalk) {
  MakeTree("tree");
  const ProcessResult r = Run({"--password-file=pw.txt", "-R", "tree"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // In the order the directory lists them; the summary after them is
  // checked elsewhere.
  const std::set<std::string> got = LinesOf(r.err);
  for (const std::string& line : ConvertedLines("tree")) EXPECT_EQ(got.count(line), 1u) << line << "\nin:\n" << r.err;
  ExpectConvertedTree("tree");
}

TEST_F(UnicodeNamesTest, NamesInEveryScriptAreConvertedWhenNamed) {
  MakeTree("named");
  std::vector<std::string> args = {"--password-file=pw.txt"};
  for (const std::string& name : Names()) args.push_back("named/" + name);
  const ProcessResult r = Run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  std::string expected;
  for (const std::string& name : Names()) expected += "Converted named/" + name + kConverted + "\n";
  // The files named are converted in the order given.
  EXPECT_EQ(r.err.substr(0, expected.size()), expected);
  ExpectConvertedTree("named");
}

// --check prints each name as it is (the exact UTF-8 bytes), before and
// after the conversion, and a converted file reads as the new format.
TEST_F(UnicodeNamesTest, CheckPrintsNamesInEveryScriptAsTheyAre) {
  MakeTree("checked");
  std::vector<std::string> args = {"--check"};
  for (const std::string& name : Names()) args.push_back("checked/" + name);
  std::string before;
  std::string after;
  for (const std::string& name : Names()) {
    before += "checked/" + name + ": old format, convert with kalshift\n";
    after += "checked/" + name + ": 2026102 format\n";
  }
  ProcessResult r = Run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, before);

  std::vector<std::string> convert = {"--password-file=pw.txt", "-R", "checked"};
  ASSERT_EQ(Run(convert).status, 0);
  r = Run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, after);
}

// Paths of 300 and 1,000 characters, through nested directories whose names
// are in several scripts: converted when named, by a walk, and checked.
TEST_F(UnicodeNamesTest, LongPathsAreConverted) {
  const std::string name = Names()[2];
  for (const size_t length : {size_t{300}, size_t{1000}}) {
    SCOPED_TRACE(length);
    // Directory names of 60 characters (up to 180 bytes), as many as it
    // takes; the whole relative path is `length` characters.
    const std::string top = "deep" + std::to_string(length);
    std::string relative = top;
    size_t characters = top.size() + 1 + 12;  // the name: 8 characters and ".kal"
    const std::string segment = "\xCE\xB1" + std::string(58, 'd') + "\xCE\xB2";  // α…β, 60 characters
    while (characters + 61 <= length) {
      relative += "/" + segment;
      characters += 61;
    }
    // The rest in plain letters, one directory.
    if (characters < length) {
      relative += "/" + std::string(length - characters - 1, 'r');
      characters = length;
    }
    ASSERT_EQ(characters, length);
    const std::string file = relative + "/" + name;
    const std::string plain = Pattern(20000, static_cast<uint32_t>(length));
    std::filesystem::create_directories(dir.path() + "/" + relative);
    WriteOldFileIn(dir, file, plain, {}, kPassword);

    ProcessResult r = Run({"--password-file=pw.txt", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Converted " + file + kConverted);
    V2ReadResult v2 = ReadV2(dir.path() + "/" + file, kPassword);
    ASSERT_TRUE(v2.Ok()) << v2.error;
    EXPECT_TRUE(ToString(v2.data) == plain);
    EXPECT_EQ(v2.name, name);
    EXPECT_FALSE(HasTemporaryFiles(dir.path() + "/" + relative));

    r = Run({"--check", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, file + ": 2026102 format\n");

    // The same tree once more, the old file written anew and found by a walk.
    std::filesystem::remove(dir.path() + "/" + file);
    WriteOldFileIn(dir, file, plain, {}, kPassword);
    r = Run({"--password-file=pw.txt", "-R", top});
    if (TestingWindowsBuild()) {
      // A walk changes into each directory it lists, and a working directory
      // of Windows holds fewer than 260 characters: the walk stops at the
      // first directory beyond that, names it, and converts nothing.
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err.rfind("ERROR: Error opening " + top, 0), 0u) << r.err;
      EXPECT_FALSE(ReadV2(dir.path() + "/" + file, kPassword).Ok());
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Converted " + file + kConverted);
    v2 = ReadV2(dir.path() + "/" + file, kPassword);
    ASSERT_TRUE(v2.Ok()) << v2.error;
    EXPECT_EQ(v2.name, name);
  }
}

}  // namespace
