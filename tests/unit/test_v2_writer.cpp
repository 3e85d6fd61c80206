// KalmorV2File as a writer: files that an independent decoder opens, records
// split exactly at the record size whatever the WriteData calls, the header
// as laid out, the bounds of every setting, the temporary file and the final
// rename.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "DirectoryListing.h"
#include "ForkRun.h"
#include "TempDir.h"
#include "V2TestFiles.h"
#include "v2/KalmorV2File.h"

using namespace kalshift::v2;

namespace {

constexpr uint32_t R = 65536;
const std::string kSecret = "correct horse";

int Begin(KalmorV2File& w, const std::string& secret, const std::string& name, const std::string& out) {
  return w.BeginEncryption(reinterpret_cast<const uint8_t*>(secret.data()), static_cast<uint32_t>(secret.size()),
                           name.data(), static_cast<uint32_t>(name.size()), out.c_str());
}

class V2WriterTest : public V2CryptoTest {
 protected:
  TempDir dir;
};

// ---- Round trips ----

struct Split {
  const char* what;
  std::vector<size_t> cuts;
};

TEST_F(V2WriterTest, RoundTripsIndependentOfHowTheDataIsCut) {
  const size_t sizes[] = {0, 1, R - 1, R, R + 1, 3 * R * 16 + 12345};  // up to a little over 3 MiB
  const Split splits[] = {
      {"one call", {}},        {"single bytes", {1}},   {"7 bytes", {7}},
      {"R - 1", {R - 1}},      {"R", {R}},              {"R + 1", {R + 1}},
      {"mixed", {3, R * 2 + 5, 1, 100000, 17}},
  };
  const std::string name = "reports/2025/summary.txt";
  int file = 0;
  for (size_t size : sizes) {
    const Bytes data = PatternBytes(size, static_cast<uint32_t>(size));
    // The records every split must produce: R bytes each, the rest final.
    std::vector<uint32_t> expectedPlain = {static_cast<uint32_t>(8 + name.size())};
    for (size_t at = 0; at + R < size; at += R) expectedPlain.push_back(R);
    expectedPlain.push_back(size == 0 ? 0 : static_cast<uint32_t>(size - (size - 1) / R * R));
    uint64_t expectedSize = 160 + 2048;
    for (uint32_t n : expectedPlain) expectedSize += 16 * (n / 16 + 1) + 52;

    for (const Split& split : splits) {
      if (split.cuts == std::vector<size_t>{1} && size > 2 * R) continue;  // slow and adds nothing
      SCOPED_TRACE(std::to_string(size) + " bytes, " + split.what);
      const std::string path = dir / ("out" + std::to_string(file++));
      ASSERT_EQ(WriteV2(path, kSecret, name, data, split.cuts), "");

      const std::string bytes = ReadWholeFile(path);
      EXPECT_EQ(bytes.size(), expectedSize);
      DecodedV2 decoded = DecodeV2(bytes, kSecret);
      ASSERT_TRUE(decoded.ok) << decoded.failure;
      EXPECT_EQ(decoded.recordPlainLengths, expectedPlain);
      EXPECT_EQ(decoded.storedName, name);
      EXPECT_TRUE(decoded.data == data);

      V2ReadResult read = ReadV2(path, kSecret);
      ASSERT_TRUE(read.Ok()) << read.error;
      EXPECT_TRUE(read.data == data);
      EXPECT_EQ(read.bytesDone, size);
      EXPECT_EQ(read.name, name);
    }
  }
}

TEST_F(V2WriterTest, EmptyDataGivesNameRecordAndOneEmptyFinalRecord) {
  const std::string path = dir / "empty";
  KalmorV2File w;
  w.iterations = 1000;
  w.slotAreaSize = 2048;
  const std::string name(20, 'n');  // L0 = 16 * ((8 + 20) / 16 + 1) = 32
  ASSERT_EQ(Begin(w, kSecret, name, path), 1);
  ASSERT_EQ(w.FinishEncryption(), 1) << StdString(w.ErrorText());
  const std::string bytes = ReadWholeFile(path);
  EXPECT_EQ(bytes.size(), 160u + 2048 + (32 + 52) + 68);
  std::vector<RecordSpan> spans = RecordSpans(bytes);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].length, 32u);
  EXPECT_EQ(spans[1].length, 16u);
}

TEST_F(V2WriterTest, HeaderIsLaidOutAsDocumented) {
  const std::string path = dir / "h";
  KalmorV2File w;
  w.iterations = 1234;
  w.slotAreaSize = 4000;
  ASSERT_EQ(Begin(w, kSecret, "n", path), 1);
  ASSERT_EQ(w.FinishEncryption(), 1);
  const std::string b = ReadWholeFile(path);
  ASSERT_GE(b.size(), 4160u + 32);
  EXPECT_EQ(b.substr(0, 8), std::string("KALMOR\x1A\x04", 8));
  const std::pair<size_t, uint32_t> words[] = {{8, 2026102}, {12, 128}, {16, 0},  {20, 1},
                                               {24, 1234},   {28, 1},   {32, R}, {36, 4000}};
  for (auto [offset, value] : words) EXPECT_EQ(GetU32(b, offset), value) << "offset " << offset;
  EXPECT_EQ(b.substr(88, 40), std::string(40, '\0'));
  EXPECT_NE(b.substr(40, 32), std::string(32, '\0'));
  EXPECT_NE(b.substr(72, 16), std::string(16, '\0'));

  // One password-or-key slot, first in the area, 40 bytes of wrapped key.
  DecodedV2 d = DecodeV2(b, kSecret);
  ASSERT_TRUE(d.ok) << d.failure;
  ASSERT_EQ(d.slots.size(), 1u);
  EXPECT_EQ(d.slots[0].kind, 1u);
  EXPECT_EQ(d.slots[0].name, "");
  EXPECT_EQ(d.slots[0].data.size(), 40u);
  EXPECT_EQ(b.substr(128 + 56, 4000 - 56), std::string(4000 - 56, '\0'));

  // Salt, file identifier, IVs and the file key are fresh for every file.
  const std::string path2 = dir / "h2";
  ASSERT_EQ(WriteV2(path2, kSecret, "n", {}, {}, 1234, 4000), "");
  const std::string b2 = ReadWholeFile(path2);
  EXPECT_NE(b.substr(40, 32), b2.substr(40, 32));
  EXPECT_NE(b.substr(72, 16), b2.substr(72, 16));
  EXPECT_NE(b.substr(128, 56), b2.substr(128, 56));
}

// ---- Settings and arguments ----

TEST_F(V2WriterTest, BoundsOfSecretIterationsSlotAreaAndName) {
  const std::string secretError = "The password or key must be 8 to 65536 bytes";
  const std::string iterError = "Key iterations must be 1000 to 10000000";
  const std::string areaError = "The key slot area must be 2048 to 65535 bytes";
  const std::string nameError = "File name longer than 4096 bytes, use a shorter path or --decrypted-outfile";
  struct Case {
    const char* what;
    size_t secretLength;
    uint32_t iterations;
    uint32_t slotArea;
    size_t nameLength;
    std::string error;  // "" when accepted
  };
  const Case cases[] = {
      {"7-byte secret", 7, 1000, 2048, 5, secretError},
      {"8-byte secret", 8, 1000, 2048, 5, ""},
      {"65536-byte secret", 65536, 1000, 2048, 5, ""},
      {"65537-byte secret", 65537, 1000, 2048, 5, secretError},
      {"999 iterations", 8, 999, 2048, 5, iterError},
      {"10000001 iterations", 8, 10000001, 2048, 5, iterError},
      {"slot area 2047", 8, 1000, 2047, 5, areaError},
      {"slot area 2048", 8, 1000, 2048, 5, ""},
      {"slot area 65535", 8, 1000, 65535, 5, ""},
      {"slot area 65536", 8, 1000, 65536, 5, areaError},
      {"name of 4096 bytes", 8, 1000, 2048, 4096, ""},
      {"name of 4097 bytes", 8, 1000, 2048, 4097, nameError},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir here;
    const std::string out = here / ("f" + std::to_string(n++));
    const std::string secret(c.secretLength, 's');
    const std::string name(c.nameLength, 'a');
    KalmorV2File w;
    w.iterations = c.iterations;
    w.slotAreaSize = c.slotArea;
    const int begun = Begin(w, secret, name, out);
    if (!c.error.empty()) {
      EXPECT_EQ(begun, 0);
      EXPECT_EQ(StdString(w.ErrorText()), c.error);
      EXPECT_TRUE(FileNamesIn(here.path()).empty()) << "nothing is created";
      continue;
    }
    ASSERT_EQ(begun, 1) << StdString(w.ErrorText());
    const Bytes data = PatternBytes(100);
    ASSERT_EQ(w.WriteData(data.data(), 100), 1);
    ASSERT_EQ(w.FinishEncryption(), 1) << StdString(w.ErrorText());
    V2ReadResult r = ReadV2(out, secret);
    ASSERT_TRUE(r.Ok()) << r.error;
    EXPECT_EQ(r.name, name);
    EXPECT_TRUE(r.data == data);
    EXPECT_EQ(GetU32(ReadWholeFile(out), 36), c.slotArea);
  }
}

TEST_F(V2WriterTest, MissingNameOrOutputPath) {
  KalmorV2File w;
  w.iterations = 1000;
  EXPECT_EQ(Begin(w, kSecret, "", dir / "x"), 0);
  EXPECT_EQ(StdString(w.ErrorText()), "Null file name");
  EXPECT_EQ(Begin(w, kSecret, "n", ""), 0);
  EXPECT_EQ(StdString(w.ErrorText()), "Null file name");
  EXPECT_EQ(w.BeginEncryption(reinterpret_cast<const uint8_t*>(kSecret.data()), 13, "n", 1, nullptr), 0);
  EXPECT_EQ(StdString(w.ErrorText()), "Null file name");
  EXPECT_TRUE(FileNamesIn(dir.path()).empty());
}

TEST_F(V2WriterTest, WriteAndFinishNeedAStartedEncryption) {
  KalmorV2File w;
  const uint8_t byte = 1;
  EXPECT_EQ(w.WriteData(&byte, 1), 0);
  EXPECT_EQ(StdString(w.ErrorText()), "Encryption was not started");
  EXPECT_EQ(w.FinishEncryption(), 0);
  EXPECT_EQ(StdString(w.ErrorText()), "Encryption was not started");

  // Nor after a finished one.
  w.iterations = 1000;
  ASSERT_EQ(Begin(w, kSecret, "n", dir / "done"), 1);
  ASSERT_EQ(w.FinishEncryption(), 1);
  EXPECT_EQ(w.WriteData(&byte, 1), 0);
  EXPECT_EQ(StdString(w.ErrorText()), "Encryption was not started");
}

// ---- Temporary file, rename, abort ----

TEST_F(V2WriterTest, WritesUnderAnExclusiveOwnerOnlyTemporaryName) {
  const std::string out = dir / "target.bin";
  KalmorV2File w;
  w.iterations = 1000;
  ASSERT_EQ(Begin(w, kSecret, "n", out), 1);
  const Bytes data = PatternBytes(3 * R);
  ASSERT_EQ(w.WriteData(data.data(), static_cast<uint32_t>(data.size())), 1);

  std::set<std::string> names = FileNamesIn(dir.path());
  ASSERT_EQ(names.size(), 1u);
  const std::string temp = *names.begin();
  const std::string prefix = "target.bin.kalmor_";
  ASSERT_EQ(temp.size(), prefix.size() + 16 + 4);
  EXPECT_EQ(temp.substr(0, prefix.size()), prefix);
  EXPECT_EQ(temp.substr(temp.size() - 4), ".tmp");
  EXPECT_EQ(temp.substr(prefix.size(), 16).find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(StdString(w.TemporaryPath()), dir / temp);
  struct stat st;
  ASSERT_EQ(::stat((dir / temp).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_EQ(w.FinishEncryption(), 1);
  EXPECT_EQ(FileNamesIn(dir.path()), std::set<std::string>{"target.bin"});
  EXPECT_TRUE(ReadV2(out, kSecret).data == data);
}

TEST_F(V2WriterTest, ExistingOutputIsKeptUnlessReplaceIsSet) {
  const std::string out = dir.Write("out.kal", "old contents");
  const Bytes data = PatternBytes(1000);
  {
    KalmorV2File w;
    w.iterations = 1000;
    ASSERT_EQ(Begin(w, kSecret, "n", out), 1);
    ASSERT_EQ(w.WriteData(data.data(), 1000), 1);
    EXPECT_EQ(w.FinishEncryption(), 0);
    EXPECT_EQ(StdString(w.ErrorText()), "Output file " + out + " exists, use -o to overwrite");
    EXPECT_EQ(ReadWholeFile(out), "old contents");
    EXPECT_EQ(FileNamesIn(dir.path()), std::set<std::string>{"out.kal"});
    EXPECT_EQ(w.TemporaryPath().Length(), 0u);
  }
  KalmorV2File w;
  w.iterations = 1000;
  w.replaceOutput = true;
  ASSERT_EQ(Begin(w, kSecret, "n", out), 1);
  ASSERT_EQ(w.WriteData(data.data(), 1000), 1);
  ASSERT_EQ(w.FinishEncryption(), 1) << StdString(w.ErrorText());
  EXPECT_TRUE(ReadV2(out, kSecret).data == data);
  EXPECT_EQ(FileNamesIn(dir.path()), std::set<std::string>{"out.kal"});
}

TEST_F(V2WriterTest, FailedRenameNamesBothPathsAndRemovesTheTemporaryFile) {
  // The output path is an existing directory: rename cannot replace it.
  const std::string out = dir.MakeDir("adir");
  KalmorV2File w;
  w.iterations = 1000;
  w.replaceOutput = true;
  ASSERT_EQ(Begin(w, kSecret, "n", out), 1);
  const std::string temp = StdString(w.TemporaryPath());
  EXPECT_EQ(w.FinishEncryption(), 0);
  EXPECT_EQ(StdString(w.ErrorText()), "Error renaming " + temp + " to " + out + ": Is a directory");
  EXPECT_FALSE(PathExists(temp));
}

TEST_F(V2WriterTest, AbortDestructionAndRestartLeaveNothingBehind) {
  const Bytes data = PatternBytes(2 * R + 3);
  {
    KalmorV2File w;
    w.iterations = 1000;
    ASSERT_EQ(Begin(w, kSecret, "n", dir / "a"), 1);
    ASSERT_EQ(w.WriteData(data.data(), static_cast<uint32_t>(data.size())), 1);
    w.AbortEncryption();
    EXPECT_TRUE(FileNamesIn(dir.path()).empty());
    w.AbortEncryption();  // again, harmless
    EXPECT_EQ(w.FinishEncryption(), 0);
  }
  {
    KalmorV2File w;
    w.iterations = 1000;
    ASSERT_EQ(Begin(w, kSecret, "n", dir / "b"), 1);
    ASSERT_EQ(w.WriteData(data.data(), static_cast<uint32_t>(data.size())), 1);
    ASSERT_EQ(FileNamesIn(dir.path()).size(), 1u);
  }
  EXPECT_TRUE(FileNamesIn(dir.path()).empty()) << "destruction removes the temporary file";
  {
    // A second BeginEncryption abandons the first file.
    KalmorV2File w;
    w.iterations = 1000;
    ASSERT_EQ(Begin(w, kSecret, "n", dir / "c"), 1);
    const std::string first = StdString(w.TemporaryPath());
    ASSERT_EQ(Begin(w, kSecret, "n", dir / "d"), 1);
    EXPECT_FALSE(PathExists(first));
    ASSERT_EQ(w.FinishEncryption(), 1);
  }
  EXPECT_EQ(FileNamesIn(dir.path()), std::set<std::string>{"d"});
}

// A write that fails part-way (here: past the file size limit, as on a full
// disk) leaves records missing; the file must not be finishable afterwards.
TEST_F(V2WriterTest, AFailedWriteAbandonsTheFile) {
  const std::string out = dir / "full.bin";
  const Bytes data = PatternBytes(4 << 20);
  const ForkResult r = ForkRun([&](ChildChecks& c) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1 << 20, 1 << 20};
    if (!c.Check(::setrlimit(RLIMIT_FSIZE, &limit) == 0, "setrlimit")) return;
    KalmorV2File w;
    w.iterations = 1000;
    if (!c.Equal(Begin(w, kSecret, "n", out), 1, "BeginEncryption")) return;
    c.Equal(w.WriteData(data.data(), static_cast<uint32_t>(data.size())), 0, "WriteData past the limit");
    c.Contains(StdString(w.ErrorText()), "Error writing to " + out, "WriteData's message");
    c.Check(w.TemporaryPath().IsEmpty(), "the temporary file is given up");
    c.Equal(w.FinishEncryption(), 0, "FinishEncryption after the failure");
  });
  EXPECT_TRUE(ChildPassed(r));
  EXPECT_TRUE(FileNamesIn(dir.path()).empty());
}

TEST_F(V2WriterTest, TemporaryFileThatCannotBeCreated) {
  const std::string out = dir / "missing-dir/out";
  KalmorV2File w;
  w.iterations = 1000;
  EXPECT_EQ(Begin(w, kSecret, "n", out), 0);
  const std::string error = StdString(w.ErrorText());
  EXPECT_EQ(error.substr(0, 15 + out.size() + 8), "Error creating " + out + ".kalmor_") << error;
}

}  // namespace
