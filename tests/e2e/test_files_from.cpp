// Lists of names to convert (--files-from, --null) by the built binary:
// the names listed are converted exactly as written and nothing else, from
// a file or standard input; directories in a list are walked with -R
// wherever it stands; lists come after the names of the command line, in
// their order; a list behaves as its names on the command line; and the
// refusals before anything is converted.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ConversionTest.h"
#include "DirectoryListing.h"
#include "OldFileFixtures.h"
#include "Process.h"
#include "TempDir.h"
#include "TestBytes.h"
#include "V2TestFiles.h"

using namespace std::string_literals;

namespace {

const char kConverted[] = " (2023103 to 2026102)\n";

// A name to list, as the run prints it, and old files beside it whose names
// a list reader that trims, unquotes, splits or takes escapes would reach
// instead.
struct ListedName {
  std::string name;
  std::string printed;
  std::vector<std::string> nearMisses;
};

// Names every system takes.
const std::vector<ListedName>& PortableNames() {
  static const std::vector<ListedName> names = {
      {"with blank.kal", "with blank.kal", {"with", "blank.kal"}},
      {" leading blank.kal", " leading blank.kal", {"leading blank.kal"}},
      {"'single quoted'.kal", "'single quoted'.kal", {"single quoted.kal"}},
      {"-leading-dash.kal", "-leading-dash.kal", {"leading-dash.kal"}},
      {"-R", "-R", {}},
      {"--password=x.kal", "--password=x.kal", {}},
      {"sub dir/in sub.kal", "sub dir/in sub.kal", {"sub", "dir/in sub.kal"}},
      {"#hash & per%cent.kal", "#hash & per%cent.kal", {}},
  };
  return names;
}

// Names only a POSIX system takes: Windows file names hold no '"', no
// control character and no trailing blank, and '\' separates their parts.
const std::vector<ListedName>& PosixNames() {
  static const std::vector<ListedName> names = {
      {"trailing blank.kal ", "trailing blank.kal ", {"trailing blank.kal"}},
      {"\"double quoted\".kal", "\"double quoted\".kal", {"double quoted.kal"}},
      {"back\\slash.kal", "back\\slash.kal", {"backslash.kal", "slash.kal"}},
      {"tab\there.kal", "tab\\there.kal", {"tab", "here.kal"}},
      {"\xff\xfe not UTF-8.kal", "\\xff\\xfe not UTF-8.kal", {" not UTF-8.kal"}},
  };
  return names;
}

// Names that only a list of zero-ended names can hold.
const std::vector<ListedName>& NewlineNames() {
  static const std::vector<ListedName> names = {
      {"line\nbreak.kal", "line\\nbreak.kal", {"line", "break.kal"}},
      {"ends in a line end\n", "ends in a line end\\n", {"ends in a line end"}},
  };
  return names;
}

// How a run is given its list.
struct ListWay {
  const char* label;
  bool nullSeparated;
  bool standardInput;
  bool switchesAfterList;  // --null and the password after --files-from
};
void PrintTo(const ListWay& w, std::ostream* out) { *out << w.label; }

// The list of `names` with the terminator: an empty name first, two
// terminators in a row in the middle, and no terminator after the last.
std::string ListOf(const std::vector<ListedName>& names, char terminator) {
  std::string list(1, terminator);
  for (size_t i = 0; i < names.size(); ++i) {
    if (i != 0) list += terminator;
    if (i == names.size() / 2) list += terminator;
    list += names[i].name;
  }
  return list;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

class FilesFromTest : public ConversionTest {
 protected:
  void SetUp() override { dir.Write("pw.txt", std::string(kPassword) + "\n"); }

  // Writes every name and its near misses as old files of contents of
  // their own, runs with the list given `way`, and checks that exactly the
  // names listed were converted, in list order, and nothing else changed.
  void ConvertsExactlyTheListed(const std::vector<ListedName>& names, const ListWay& way) {
    std::vector<std::pair<std::string, std::string>> untouched;  // path, bytes
    std::vector<std::pair<std::string, std::string>> listed;     // path, plain
    uint32_t seed = 1;
    for (const ListedName& n : names) {
      const std::string plain = Pattern(1000 + seed, seed);
      ++seed;
      listed.emplace_back(MakeOld(n.name, plain), plain);
      for (const std::string& miss : n.nearMisses) {
        const std::string path = MakeOld(miss, Pattern(500, seed++));
        untouched.emplace_back(path, ReadWholeFile(path));
      }
    }
    const std::string list = ListOf(names, way.nullSeparated ? '\0' : '\n');
    ProcessOptions options;
    std::string listArgument = "--files-from=-";
    if (way.standardInput) {
      options.standardInput = list;
    } else {
      dir.Write("names.list", list);
      listArgument = "--files-from=names.list";
    }
    std::vector<std::string> args = {listArgument};
    std::vector<std::string> switches = {"--password-file=pw.txt"};
    if (way.nullSeparated) switches.push_back("--null");
    args.insert(way.switchesAfterList ? args.end() : args.begin(), switches.begin(), switches.end());
    const std::set<std::string> before = RelativePathsUnder(dir.path());

    const ProcessResult r = Run(args, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    std::string expected;
    for (const ListedName& n : names) expected += "Converted " + n.printed + kConverted;
    expected += "Converted " + std::to_string(names.size()) + ", skipped 0, failed 0\n";
    EXPECT_EQ(r.err, expected);
    for (const auto& [path, plain] : listed) {
      const DecodedV2 v2 = DecodeV2(ReadWholeFile(path), kPassword);
      ASSERT_TRUE(v2.ok) << path << ": " << v2.failure;
      EXPECT_TRUE(ToString(v2.data) == plain) << path;
    }
    for (const auto& [path, bytes] : untouched) EXPECT_EQ(ReadWholeFile(path), bytes) << path;
    EXPECT_EQ(RelativePathsUnder(dir.path()), before);
  }
};

class ListWays : public FilesFromTest, public ::testing::WithParamInterface<ListWay> {};

TEST_P(ListWays, ConvertExactlyTheNamesListed) { ConvertsExactlyTheListed(PortableNames(), GetParam()); }

// The bytes of names no Windows file name can hold: quotes, backslashes,
// trailing blanks, tabs, bytes that are not UTF-8, and with --null line
// ends.
TEST_P(ListWays, ConvertExactlyThePosixNamesListed) {
  KALSHIFT_SKIP_ON_WINDOWS("Windows file names hold no '\"', no control character and no trailing blank");
  std::vector<ListedName> names = PosixNames();
  if (GetParam().nullSeparated) names.insert(names.end(), NewlineNames().begin(), NewlineNames().end());
  ConvertsExactlyTheListed(names, GetParam());
}

INSTANTIATE_TEST_SUITE_P(FilesFrom, ListWays,
                         ::testing::Values(ListWay{"LinesInAFile", false, false, false},
                                           ListWay{"LinesOnStandardInput", false, true, false},
                                           ListWay{"ZeroEndedInAFile", true, false, true},
                                           ListWay{"ZeroEndedOnStandardInput", true, true, false}),
                         [](const ::testing::TestParamInfo<ListWay>& info) { return std::string(info.param.label); });

// Where a carriage return stands before a line end: a byte of the name on
// POSIX, part of the line end on Windows, where no name can hold one.
TEST_F(FilesFromTest, ACarriageReturnBeforeALineEndBelongsToTheNameOnlyWhereNamesHoldOne) {
  const std::string a = MakeOld("a.kal", "a");
  const std::string b = MakeOld("b.kal", "b");
  std::string aByReturn;
  std::string bByReturn;
  if (!TestingWindowsBuild()) {
    aByReturn = MakeOld("a.kal\r", "a with return");
    bByReturn = MakeOld("b.kal\r", "b with return");
  }
  const std::set<std::string> before = RelativePathsUnder(dir.path());
  ProcessOptions options;
  options.standardInput = "a.kal\r\nb.kal\r";
  const ProcessResult r = Run({"--password-file=pw.txt", "--files-from=-"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  if (TestingWindowsBuild()) {
    EXPECT_EQ(r.err,
              "Converted a.kal"s + kConverted + "Converted b.kal" + kConverted + "Converted 2, skipped 0, failed 0\n");
    EXPECT_TRUE(DecodeV2(ReadWholeFile(a), kPassword).ok);
    EXPECT_TRUE(DecodeV2(ReadWholeFile(b), kPassword).ok);
  } else {
    EXPECT_EQ(r.err, "Converted a.kal\\r"s + kConverted + "Converted b.kal\\r" + kConverted +
                         "Converted 2, skipped 0, failed 0\n");
    EXPECT_TRUE(DecodeV2(ReadWholeFile(aByReturn), kPassword).ok);
    EXPECT_TRUE(DecodeV2(ReadWholeFile(bByReturn), kPassword).ok);
    EXPECT_FALSE(DecodeV2(ReadWholeFile(a), kPassword).ok);
    EXPECT_FALSE(DecodeV2(ReadWholeFile(b), kPassword).ok);
  }
  EXPECT_EQ(RelativePathsUnder(dir.path()), before);
}

// A directory in a list is refused without -R, as on the command line, and
// walked with it, wherever -R stands; the names of the command line come
// first, then those of each list in turn, then the files the walks found.
TEST_F(FilesFromTest, DirectoriesInAListAreWalkedWithRecursionWhereverItStands) {
  for (const char* name : {"tree/a.kal", "tree/sub/b.kal", "listed.kal", "stdin.kal", "named.kal"}) {
    MakeOld(name, name);
  }
  dir.Write("first.list", "tree\nlisted.kal\n");
  ProcessOptions options;
  options.standardInput = "stdin.kal";
  const std::set<std::string> before = RelativePathsUnder(dir.path());
  const std::vector<std::string> list = {"--files-from=first.list", "--files-from=-", "named.kal"};

  std::vector<std::string> args = {"--password-file=pw.txt"};
  args.insert(args.end(), list.begin(), list.end());
  ProcessResult r = Run(args, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: tree is a directory, use -R to convert the files in it\n");
  EXPECT_EQ(r.out, "");
  for (const char* name : {"tree/a.kal", "tree/sub/b.kal", "listed.kal", "stdin.kal", "named.kal"}) {
    EXPECT_FALSE(DecodeV2(ReadWholeFile(dir / name), kPassword).ok) << name;
  }
  EXPECT_EQ(RelativePathsUnder(dir.path()), before);

  args.push_back("-R");
  r = Run(args, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Converted named.kal"s + kConverted + "Converted listed.kal" + kConverted + "Converted stdin.kal" +
                       kConverted + "Converted tree/a.kal" + kConverted + "Converted tree/sub/b.kal" + kConverted +
                       "Converted 5, skipped 0, failed 0\n");
  for (const char* name : {"tree/a.kal", "tree/sub/b.kal", "listed.kal", "stdin.kal", "named.kal"}) {
    const DecodedV2 v2 = DecodeV2(ReadWholeFile(dir / name), kPassword);
    ASSERT_TRUE(v2.ok) << name << ": " << v2.failure;
    EXPECT_EQ(ToString(v2.data), name);
  }
  EXPECT_EQ(RelativePathsUnder(dir.path()), before);
}

// Each refusal comes before anything is converted or made: status 1, its
// one line, and the tree as it was (no --outdir directory either).
TEST_F(FilesFromTest, RefusalsComeBeforeAnythingIsConverted) {
  MakeOld("a.kal", "a");
  dir.Write("good.list", "a.kal\n");
  dir.Write("zero.list", "a.kal\nb\0c.kal\n"s);
  dir.MakeDir("tree");
  const std::string both = " cannot both read standard input; give the list or the secret another way\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--files-from=missing.list"}, "ERROR: Cannot read the list missing.list: No such file or directory\n"},
      {{"--files-from=good.list", "--files-from=missing.list"},
       "ERROR: Cannot read the list missing.list: No such file or directory\n"},
      {{"--files-from=tree"}, "ERROR: Cannot read the list tree: Is a directory\n"},
      {{"--files-from=zero.list"},
       "ERROR: The list zero.list holds a zero byte in line 2; give --null for a list whose names end with a zero "
       "byte\n"},
      {{"--files-from=-", "--password-fd=0"}, "ERROR: --files-from=- and --password-fd=0" + both},
      {{"--password-fd=-", "--files-from=good.list", "--files-from=-"},
       "ERROR: --files-from=- and --password-fd=-" + both},
      {{"--password-file=pw.txt", "--rsa-key-passphrase-fd=0", "--files-from=-"},
       "ERROR: --files-from=- and --rsa-key-passphrase-fd=0" + both},
      {{"--password-file=pw.txt", "--files-from=-", "--smartcard-pin-fd=00"},
       "ERROR: --files-from=- and --smartcard-pin-fd=00" + both},
  };
  const std::string before = ReadWholeFile(dir / "a.kal");
  const std::set<std::string> paths = RelativePathsUnder(dir.path());
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    SCOPED_TRACE(args.front() + " " + args.back());
    if (args.front() != "--password-fd=-") args.insert(args.begin(), "--password-file=pw.txt");
    args.insert(args.begin(), "--outdir=out");
    ProcessOptions options;
    options.standardInput = std::string(kPassword) + "\na.kal\n";
    const ProcessResult r = Run(args, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadWholeFile(dir / "a.kal"), before);
    EXPECT_EQ(RelativePathsUnder(dir.path()), paths);
  }
}

// A list that names no file ends the run as a command line without names.
TEST_F(FilesFromTest, ListsWithoutANameEndTheRunAsNoNameDoes) {
  dir.Write("empty.list", "");
  dir.Write("blank.list", "\n\n\n");
  dir.Write("zeros.list", "\0\0\0"s);
  dir.MakeDir("empty dir");
  dir.Write("dirs.list", "empty dir\n");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--files-from=empty.list"},
                                             {"--files-from=blank.list", "--files-from=-"},
                                             {"--null", "--files-from=zeros.list"},
                                             {"-R", "--files-from=dirs.list"}}) {
    SCOPED_TRACE(args.back());
    std::vector<std::string> withPassword = args;
    withPassword.insert(withPassword.begin(), "--password-file=pw.txt");
    const ProcessResult r = Run(withPassword);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: No file name specified\n");
  }
}

// Existing, missing and already converted files, a directory and a file
// that is no old file: a list gives the run the same names as the command
// line would, and the run ends alike, with --check and with --jobs too.
TEST_F(FilesFromTest, AListBehavesAsItsNamesOnTheCommandLine) {
  const std::vector<std::string> names = {"a.kal",    "missing.kal", "plain.txt", "b.kal",
                                          "done.kal", "gone/c.kal",  "-R",        "d.kal"};
  struct Variant {
    std::vector<std::string> switches;
    bool completionOrder;  // worker processes report in the order they finish
  };
  for (const Variant& v : {Variant{{}, false}, Variant{{"--check"}, false}, Variant{{"--jobs=3"}, true}}) {
    SCOPED_TRACE(v.switches.empty() ? "one file after the other" : v.switches.front());
    ProcessResult results[2];
    std::set<std::string> after[2];
    for (int byList = 0; byList < 2; ++byList) {
      const TempDir run(dir.path());
      WriteOldFileIn(run, "a.kal", "a", {}, kPassword);
      WriteOldFileIn(run, "b.kal", "b", {}, kPassword);
      WriteOldFileIn(run, "d.kal", "d", {}, kPassword);
      WriteOldFileIn(run, "-R", "dash", {}, kPassword);
      run.Write("done.kal", kV2Magic + "rest");
      run.Write("plain.txt", "plain text\n");
      run.Write("pw.txt", std::string(kPassword) + "\n");
      std::vector<std::string> args = v.switches;
      args.push_back("--password-file=pw.txt");
      if (byList == 1) {
        std::string list;
        for (const std::string& name : names) list += name + "\n";
        run.Write("names.list", list);
        args.push_back("--files-from=names.list");
      } else {
        // "-R" is a switch on the command line: the file is named "./-R".
        for (const std::string& name : names) args.push_back(name == "-R" ? "./-R" : name);
      }
      results[byList] = RunConversion(tool, run.path(), args);
      after[byList] = RelativePathsUnder(run.path());
      after[byList].erase("names.list");
    }
    const ProcessResult& byArgs = results[0];
    const ProcessResult& byList = results[1];
    EXPECT_EQ(byList.status, 1);
    EXPECT_EQ(byList.status, byArgs.status);
    std::string expectedErr = byArgs.err;
    // The file named "-R" is printed as the command line names it.
    for (size_t at; (at = expectedErr.find("./-R")) != std::string::npos;) expectedErr.replace(at, 4, "-R");
    if (v.completionOrder) {
      EXPECT_EQ(Sorted(Lines(byList.err)), Sorted(Lines(expectedErr)));
      EXPECT_EQ(Sorted(Lines(byList.out)), Sorted(Lines(byArgs.out)));
    } else {
      EXPECT_EQ(byList.err, expectedErr);
      std::string expectedOut = byArgs.out;
      for (size_t at; (at = expectedOut.find("./-R")) != std::string::npos;) expectedOut.replace(at, 4, "-R");
      EXPECT_EQ(byList.out, expectedOut);
    }
    EXPECT_NE(byList.err.find("missing.kal"), std::string::npos) << byList.err;
    EXPECT_EQ(after[1], after[0]);
  }
}

}  // namespace
