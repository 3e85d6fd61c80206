// File names at the limits, by the built binary: names up to the longest a
// file system takes are converted (their temporary files must fit too),
// and names that carry control characters are printed escaped.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "CryptoStartedTest.h"
#include "OldFileFixtures.h"
#include "Process.h"
#include "TempDir.h"
#include "TestBytes.h"
#include "TestRsaKeys.h"
#include "V1TestWriter.h"
#include "V2TestFiles.h"
#include "crypto/CryptoStartup.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;

namespace {

const char kPassword[] = "correct horse";
const char kConverted[] = " (2023103 to 2026102)\n";

std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A name of exactly `length` bytes ending in ".kal".
std::string NameOf(size_t length, char fill) { return std::string(length - 4, fill) + ".kal"; }

class FileNamesTest : public CryptoStartedTest {
 protected:
  void SetUp() override { dir.Write("pw.txt", std::string(kPassword) + "\n"); }

  ProcessResult Run(std::vector<std::string> args) {
    ProcessOptions options;
    options.workingDirectory = dir.path();
    args.insert(args.begin(), "--new-iter=1000");
    return RunTool(args, options);
  }
  TempDir dir;
};

TEST_F(FileNamesTest, NamesUpToTheLongestAreConvertedWithAPassword) {
  const std::string plain = Pattern(5000, 8);
  for (size_t length : {size_t{198}, size_t{200}, size_t{255}}) {
    const std::string name = NameOf(length, 'p');
    const std::string path = WriteOldFileIn(dir, name, plain, {}, kPassword);
    ProcessResult r = Run({"--password-file=pw.txt", name});
    EXPECT_EQ(r.status, 0) << length << "\n" << r.err;
    EXPECT_EQ(r.err, "Converted " + name + kConverted) << length;
    V2ReadResult v2 = ReadV2(path, kPassword);
    ASSERT_TRUE(v2.Ok()) << length << ": " << v2.error;
    EXPECT_TRUE(ToString(v2.data) == plain) << length;
    EXPECT_EQ(v2.name, name);
    EXPECT_FALSE(HasTemporaryFiles(dir.path())) << length;
  }
}

TEST_F(FileNamesTest, NamesUpToTheLongestAreConvertedWithAnRsaKey) {
  const char kSecret[] = "old file secret";
  dir.Write("alice.pem", SharedTestRsaKey(0).privatePem);
  const std::string plain = Pattern(4000, 5);
  std::set<std::string> expected = {"alice.pem", "pw.txt"};
  for (size_t length : {size_t{200}, size_t{255}}) {
    const std::string name = NameOf(length, 'r');
    V1WriteOptions options;
    options.users = {{.userName = "alice", .keyType = 1, .publicKeyPem = SharedTestRsaKey(0).publicPem}};
    const std::string path = WriteOldFileIn(dir, name, plain, options, kSecret);
    ProcessResult r = Run({"--rsa-key=alice.pem", "--rsa-key-username=alice", name});
    EXPECT_EQ(r.status, 0) << length << "\n" << r.err;
    EXPECT_EQ(r.err, "Converted " + name + kConverted) << length;
    const std::string bytes = ReadWholeFile(path);
    DecodedV2 byKey = DecodeV2WithRsaKey(bytes, "alice", SharedTestRsaKey(0).privatePem, "");
    ASSERT_TRUE(byKey.ok) << length << ": " << byKey.failure;
    EXPECT_TRUE(ToString(byKey.data) == plain) << length;
    EXPECT_TRUE(DecodeV2(bytes, kSecret).ok) << length;
    // Neither the temporary file nor the copy made to add the RSA user is
    // left.
    expected.insert(name);
    EXPECT_EQ(Listing(dir.path()), expected) << length;
  }
}

TEST_F(FileNamesTest, ControlCharactersInNamesArePrintedEscaped) {
  KALSHIFT_SKIP_ON_WINDOWS("Windows file names cannot hold control characters, and a backslash separates there");
  const std::string plain = Pattern(1000, 1);
  const std::string forged = "a\nConverted b.kal";
  const std::string colour = "\x1b[31mred.kal";
  const std::string slash = "back\\x1b.kal";  // a backslash that looks like an escape
  for (const std::string& name : {forged, colour, slash}) WriteOldFileIn(dir, name, plain, {}, kPassword);
  dir.Write("\x1b]0;title\x07.txt", "not encrypted");

  ProcessResult check = Run({"--check", forged, colour, slash});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out,
            "a\\nConverted b.kal: old format, convert with kalshift\n"
            "\\x1b[31mred.kal: old format, convert with kalshift\n"
            "back\\\\x1b.kal: old format, convert with kalshift\n");

  ProcessResult r = Run({"-v", "--password-file=pw.txt", forged, colour, slash, "\x1b]0;title\x07.txt", "gone\r.kal"});
  EXPECT_EQ(r.status, 1);
  for (const std::string& line : std::vector<std::string>{
           "Converting a\\nConverted b.kal from 2023103 to 2026102\n",
           "Converted a\\nConverted b.kal" + std::string(kConverted),
           "Converted \\x1b[31mred.kal" + std::string(kConverted),
           "Converted back\\\\x1b.kal" + std::string(kConverted),
           "ERROR: \\x1b]0;title\\x07.txt is not an kalmor encrypted file\n",
           "ERROR: Cannot open gone\\r.kal: No such file or directory\n",
       }) {
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  }
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
  EXPECT_EQ(r.err.find("\nConverted b.kal"), std::string::npos);
  for (const std::string& name : {forged, colour, slash}) EXPECT_TRUE(ReadV2(dir / name, kPassword).Ok()) << name;
}

}  // namespace
