// Readers of key files and private RSA key files: the whole file up to a
// limit, refusals with their messages, and what they leave behind.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TempDir.h"
#include "TestBytes.h"
#include "TestCommon.h"
#include "crypto/RsaErrors.h"
#include "foundation/ByteBuffer.h"
#include "foundation/UString.h"
#include "v1/KeyFileReaders.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;
using namespace kalshift::v1;

namespace {

// Key bytes are a Pattern: NUL and line ends included, and no repetition
// with the readers' 1024-byte pieces, so that mistakes in copying show.

TEST(ReadKeyFile, WholeFileUpToTheLimitBecomesTheSecret) {
  TempDir dir;
  for (size_t size : {size_t{0}, size_t{1}, size_t{1024}, size_t{1025}, size_t{65536}}) {
    SCOPED_TRACE(size);
    const std::string bytes = Pattern(size);
    const std::string path = dir.Write("key", bytes);
    ByteBuffer secret;
    ASSERT_TRUE(secret.Assign("previous secret", 15));
    UString error("untouched");
    EXPECT_EQ(ReadKeyFile(path.c_str(), secret, error, 0), 0) << StdString(error);
    EXPECT_EQ(StdString(secret), bytes);
    EXPECT_EQ(StdString(error), "untouched");
  }
}

TEST(ReadKeyFile, FilesLongerThanTheLimitAreRefusedWithTheirLength) {
  TempDir dir;
  for (size_t size : {size_t{65537}, size_t{200000}}) {
    SCOPED_TRACE(size);
    const std::string path = dir.Write("key", Pattern(size));
    ByteBuffer secret;
    ASSERT_TRUE(secret.Assign("previous secret", 15));
    UString error("stale");
    EXPECT_EQ(ReadKeyFile(path.c_str(), secret, error, 0), -1);
    EXPECT_EQ(StdString(error), "Input key length long. Max key length is 65536 input key len is " + std::to_string(size));
    EXPECT_EQ(secret.Length(), 0u);
  }
}

TEST(ReadKeyFile, ExpectedLengthRefusesLongerFilesOnly) {
  struct Case {
    uint32_t expected;
    size_t size;
    std::optional<std::string> error;  // nullopt: accepted
  };
  const std::vector<Case> cases = {
      {10, 9, std::nullopt},
      {10, 10, std::nullopt},
      {10, 11, "Bad input key length  expecting 10 input key len is 11"},
      {0, 5000, std::nullopt},
  };
  TempDir dir;
  for (const Case& t : cases) {
    SCOPED_TRACE("expected " + std::to_string(t.expected) + ", size " + std::to_string(t.size));
    const std::string bytes = Pattern(t.size);
    const std::string path = dir.Write("key", bytes);
    ByteBuffer secret;
    UString error;
    int result = ReadKeyFile(path.c_str(), secret, error, t.expected);
    if (t.error) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(StdString(error), *t.error);
      EXPECT_EQ(secret.Length(), 0u);
    } else {
      EXPECT_EQ(result, 0) << StdString(error);
      EXPECT_EQ(StdString(secret), bytes);
    }
  }
}

TEST(ReadKeyFile, UnopenablePathsAreReportedAndWipeTheSecret) {
  TempDir dir;
  const std::pair<std::string, std::string> cases[] = {{dir / "missing.key", ": No such file or directory"},
                                                      {dir.MakeDir("a-directory"), ": Is a directory"}};
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path);
    ByteBuffer secret;
    ASSERT_TRUE(secret.Assign("previous secret", 15));
    UString error("stale");
    EXPECT_EQ(ReadKeyFile(path.c_str(), secret, error, 0), -1);
    EXPECT_EQ(StdString(error), "Error opening key file " + path + reason);
    EXPECT_EQ(secret.Length(), 0u);
  }
}

TEST(ReadRsaKeyFile, FileOfExactlyTheCapacityFitsAndOneMoreByteOverflows) {
  TempDir dir;
  for (uint32_t capacity : {65536u, 1024u, 1500u}) {
    SCOPED_TRACE(capacity);
    std::vector<uint8_t> buffer(capacity, 0xAA);
    int length = -5;
    int encrypted = -5;

    const std::string fits = Pattern(capacity);
    std::string path = dir.Write("fits.pem", fits);
    EXPECT_EQ(ReadRsaKeyFile(path.c_str(), buffer.data(), capacity, &length, &encrypted), RSA_NO_ERROR);
    EXPECT_EQ(length, static_cast<int>(capacity));
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), fits);

    path = dir.Write("too-long.pem", Pattern(capacity + 1));
    EXPECT_EQ(ReadRsaKeyFile(path.c_str(), buffer.data(), capacity, &length, &encrypted),
              RSA_ERROR_KEY_BUFFER_OVERFLOW);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(std::vector<uint8_t>(capacity, 0), buffer) << "the partial key is wiped";
  }
}

TEST(ReadRsaKeyFile, ShortFileLeavesTheRestOfTheBufferZeroed) {
  TempDir dir;
  const std::string pem = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
  const std::string path = dir.Write("key.pem", pem);
  std::vector<uint8_t> buffer(4096, 0xAA);
  int length = 0;
  EXPECT_EQ(ReadRsaKeyFile(path.c_str(), buffer.data(), 4096, &length, nullptr), RSA_NO_ERROR);
  ASSERT_EQ(length, static_cast<int>(pem.size()));
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + length), pem);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + length, buffer.end()), std::vector<uint8_t>(4096 - pem.size(), 0));
}

TEST(ReadRsaKeyFile, EncryptedMarkFollowsTheWordInEitherCase) {
  struct Case {
    std::string content;
    int expected;
  };
  const std::string body = "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n";
  std::string acrossPieces(1020, 'A');
  acrossPieces += "ENCRYPTED";  // the word straddles the first 1024-byte piece
  const std::vector<Case> cases = {
      {"-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIE\n-----END ENCRYPTED PRIVATE KEY-----\n", 1},
      {"Proc-Type: 4,encrypted\n" + body, 1},
      {"Proc-Type: 4,Encrypted\n" + body, 0},
      {body, 0},
      {std::string("\0\0binary\0ENCRYPTED", 19), 1},
      {acrossPieces, 1},
      {"", 0},
  };
  TempDir dir;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string path = dir.Write("key.pem", cases[i].content);
    std::vector<uint8_t> buffer(65536);
    int length = -1;
    int encrypted = -1;
    EXPECT_EQ(ReadRsaKeyFile(path.c_str(), buffer.data(), 65536, &length, &encrypted), RSA_NO_ERROR);
    EXPECT_EQ(length, static_cast<int>(cases[i].content.size()));
    EXPECT_EQ(encrypted, cases[i].expected);
  }
}

TEST(ReadRsaKeyFile, UnopenablePathsGiveKeyFileOpen) {
  TempDir dir;
  for (const std::string& path : {dir / "missing.pem", dir.MakeDir("a-directory")}) {
    SCOPED_TRACE(path);
    std::vector<uint8_t> buffer(64, 0xAA);
    int length = 7;
    EXPECT_EQ(ReadRsaKeyFile(path.c_str(), buffer.data(), 64, &length, nullptr), RSA_ERROR_KEY_FILE_OPEN);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0));
  }
}

TEST(ReadRsaKeyFile, IntoAByteBufferHoldsExactlyTheFileOrNothing) {
  TempDir dir;
  ByteBuffer key;
  ASSERT_TRUE(key.Assign("stale key", 9));
  int encrypted = -1;
  const std::string pem = "-----BEGIN ENCRYPTED PRIVATE KEY-----\n" + Pattern(1500);
  EXPECT_EQ(ReadRsaKeyFile(dir.Write("key.pem", pem).c_str(), key, 2048, &encrypted), RSA_NO_ERROR);
  EXPECT_EQ(StdString(key), pem);
  EXPECT_EQ(encrypted, 1);

  EXPECT_EQ(ReadRsaKeyFile(dir.Write("fits.pem", Pattern(2048)).c_str(), key, 2048, nullptr), RSA_NO_ERROR);
  EXPECT_EQ(StdString(key), Pattern(2048));

  EXPECT_EQ(ReadRsaKeyFile(dir.Write("big.pem", Pattern(2049)).c_str(), key, 2048, nullptr),
            RSA_ERROR_KEY_BUFFER_OVERFLOW);
  EXPECT_EQ(key.Length(), 0u);
  EXPECT_EQ(key.Data(), nullptr);
  ASSERT_TRUE(key.Assign("stale key", 9));
  EXPECT_EQ(ReadRsaKeyFile((dir / "missing.pem").c_str(), key, 2048, nullptr), RSA_ERROR_KEY_FILE_OPEN);
  EXPECT_EQ(key.Data(), nullptr);
}

}  // namespace
