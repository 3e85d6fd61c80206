// The lockstep key derivation, V1DeriveKeyLanes, and the SHA-256 chains it
// runs side by side, against OpenSSL's EVP_BytesToKey (AES-256-CBC,
// SHA-256) in OpenSSL's default library context: secret lengths around the
// SHA-256 block boundaries and the longest key file, iteration counts from
// 1 to 100000, batches whose size does not divide into the lanes, and jobs
// that fail their checks among jobs that do not.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ReferenceCrypto.h"
#include "TestBytes.h"
#include "TestCommon.h"
#include "platform/Environment.h"
#include "v1/Sha256Lanes.h"
#include "v1/V1CipherSuite.h"
#include "v1/V1DeriveKey.h"
#include "v1/V1DeriveKeyLanes.h"
#include "v1/V1Errors.h"

using namespace kalshift::v1;

namespace {

class V1DeriveLanes : public CryptoTest {};

// EVP_BytesToKey's key and IV for `secret` and `salt` (none when empty).
KeyIv BytesToKey(const std::string& secret, const std::string& salt, uint32_t iterations) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  unsigned char key[32] = {}, iv[16] = {};
  const int length = EVP_BytesToKey(cipher, md, salt.empty() ? nullptr : U8(salt), U8(secret),
                                    static_cast<int>(secret.size()), static_cast<int>(iterations), key, iv);
  EVP_MD_free(md);
  EVP_CIPHER_free(cipher);
  if (length != 32) return {"<failed>", "<failed>"};
  return {StdString(key, 32), StdString(iv, 16)};
}

// One job with its own inputs and output buffers (key buffer 64 bytes,
// filled with 0xAA so that the zeros after the key show).
struct Job {
  std::string secret;
  std::string salt;
  std::string key = std::string(64, '\xAA');
  std::string iv = std::string(16, '\xBB');
  uint32_t keyLength = 64;
  uint32_t ivLength = 16;
};

std::vector<V1DeriveJob> Views(std::vector<Job>& jobs) {
  std::vector<V1DeriveJob> views(jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    Job& j = jobs[i];
    views[i] = {U8(j.secret), U32(j.secret.size()), j.salt.empty() ? nullptr : U8(j.salt), U32(j.salt.size()),
                U8(j.key),    j.keyLength,          U8(j.iv),                                    j.ivLength,
                -1};
  }
  return views;
}

const V1DeriveEngine kEngines[] = {V1DeriveEngine::kEvp, V1DeriveEngine::kShaLanes};
const char* EngineName(V1DeriveEngine e) { return e == V1DeriveEngine::kEvp ? "EVP" : "SHA lanes"; }

// Derives `jobs` in one call and checks every one against EVP_BytesToKey.
void ExpectBytesToKey(std::vector<Job>& jobs, uint32_t iterations, V1DeriveEngine engine) {
  std::vector<V1DeriveJob> views = Views(jobs);
  V1CipherSuite suite;
  ASSERT_EQ(V1DeriveKeyLanes(suite, views.data(), U32(views.size()), iterations, engine), AES_NO_ERROR);
  for (size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE("job " + std::to_string(i) + " of " + std::to_string(jobs.size()) + ", secret length " +
                 std::to_string(jobs[i].secret.size()));
    const KeyIv want = BytesToKey(jobs[i].secret, jobs[i].salt, iterations);
    EXPECT_EQ(views[i].code, AES_NO_ERROR);
    EXPECT_EQ(jobs[i].key.substr(0, 32), want.key);
    EXPECT_EQ(jobs[i].key.substr(32), std::string(32, '\0'));
    EXPECT_EQ(jobs[i].iv, want.iv);
  }
}

// Every secret length in one batch of twelve jobs (eight lanes and four),
// each secret with two salts, one of them none at all.
TEST_F(V1DeriveLanes, MatchesBytesToKeyForSecretLengthsAndIterationCounts) {
  const std::vector<size_t> lengths = {8, 55, 56, 64, 119, 65536};
  for (V1DeriveEngine engine : kEngines) {
    for (uint32_t iterations : {1u, 2u, 1000u}) {
      SCOPED_TRACE(std::string(EngineName(engine)) + ", " + std::to_string(iterations) + " iterations");
      std::vector<Job> jobs;
      for (size_t length : lengths) {
        const uint32_t seed = static_cast<uint32_t>(length);
        jobs.push_back({Pattern(length, seed), Pattern(8, seed + 1)});
        jobs.push_back({Pattern(length, seed + 2), length == 64 ? std::string() : Pattern(8, seed + 3)});
      }
      ExpectBytesToKey(jobs, iterations, engine);
    }
  }
}

TEST_F(V1DeriveLanes, MatchesBytesToKeyForALongChain) {
  for (V1DeriveEngine engine : kEngines) {
    SCOPED_TRACE(EngineName(engine));
    std::vector<Job> jobs = {{Pattern(8, 1), Pattern(8, 2)}, {Pattern(65536, 3), Pattern(8, 4)},
                             {Pattern(55, 5), Pattern(8, 6)}};
    ExpectBytesToKey(jobs, 100000, engine);
  }
}

// Every batch size from 1 to 17: all widths of lanes, and batches that
// leave a partial group after whole groups of eight.  An iteration count
// of 0 counts as 1.
TEST_F(V1DeriveLanes, EveryBatchSizeGivesEachJobItsOwnKey) {
  for (V1DeriveEngine engine : kEngines) {
    for (uint32_t count = 1; count <= 17; ++count) {
      for (uint32_t iterations : {0u, 3u}) {
        SCOPED_TRACE(std::string(EngineName(engine)) + ", " + std::to_string(count) + " jobs, " +
                     std::to_string(iterations) + " iterations");
        std::vector<Job> jobs;
        for (uint32_t i = 0; i < count; ++i) jobs.push_back({"chunk secret", Pattern(8, 100 * count + i)});
        ExpectBytesToKey(jobs, iterations, engine);
      }
    }
  }
}

// A job that V1DeriveKey would refuse gets V1DeriveKey's code and keeps its
// buffers untouched; the jobs around it derive as usual, and the call
// returns the code of the first job that failed.
TEST_F(V1DeriveLanes, RefusedJobsGetTheCodesOfASingleDerivation) {
  struct Case {
    const char* what;
    size_t secretLength;
    size_t saltLength;
    uint32_t keyLength;
    uint32_t ivLength;
    int code;
  };
  const std::vector<Case> refused = {
      {"7-byte secret", 7, 8, 64, 16, AES_ERROR_SECRET_MIN_LENGTH},
      {"9-byte salt", 8, 9, 64, 16, AES_ERROR_SALT_MAX_LENGTH},
      {"65-byte key buffer", 8, 8, 65, 16, AES_ERROR_KEY_MAX_LENGTH},
      {"31-byte key buffer", 8, 8, 31, 16, AES_ERROR_KEY_MAX_LENGTH},
      {"17-byte IV buffer", 8, 8, 64, 17, AES_ERROR_KEY_MAX_LENGTH},
  };
  for (V1DeriveEngine engine : kEngines) {
    SCOPED_TRACE(EngineName(engine));
    std::vector<Job> jobs;
    for (size_t i = 0; i < refused.size(); ++i) {
      jobs.push_back({Pattern(300, U32(i)), Pattern(8, U32(i) + 50)});  // derives
      const Case& c = refused[i];
      Job bad{Pattern(c.secretLength, 7), Pattern(c.saltLength, 8)};
      bad.key.resize(80, '\xAA');
      bad.iv.resize(20, '\xBB');
      bad.keyLength = c.keyLength;
      bad.ivLength = c.ivLength;
      jobs.push_back(bad);
    }
    std::vector<V1DeriveJob> views = Views(jobs);
    V1CipherSuite suite;
    EXPECT_EQ(V1DeriveKeyLanes(suite, views.data(), U32(views.size()), 5, engine), AES_ERROR_SECRET_MIN_LENGTH);
    for (size_t i = 0; i < refused.size(); ++i) {
      SCOPED_TRACE(refused[i].what);
      const Job& good = jobs[2 * i];
      const KeyIv want = BytesToKey(good.secret, good.salt, 5);
      EXPECT_EQ(views[2 * i].code, AES_NO_ERROR);
      EXPECT_EQ(good.key.substr(0, 32), want.key);
      EXPECT_EQ(good.iv, want.iv);

      const Job& bad = jobs[2 * i + 1];
      uint8_t key[80], iv[20];
      EXPECT_EQ(views[2 * i + 1].code,
                V1DeriveKey(U8(bad.secret), U32(bad.secret.size()), U8(bad.salt), U32(bad.salt.size()), key,
                            bad.keyLength, iv, bad.ivLength, 5));
      EXPECT_EQ(views[2 * i + 1].code, refused[i].code);
      EXPECT_EQ(bad.key, std::string(80, '\xAA'));
      EXPECT_EQ(bad.iv, std::string(20, '\xBB'));
    }
  }
}

// The chains themselves, straight on their 32-byte values, against SHA-256
// step by step, for every number of lanes.
TEST_F(V1DeriveLanes, ChainsMatchRepeatedSha256OnEveryLaneCount) {
  if (!Sha256LanesAvailable()) GTEST_SKIP() << "no SHA-256 instructions on this processor";
  for (uint32_t lanes = 1; lanes <= kSha256MaxLanes; ++lanes) {
    SCOPED_TRACE(std::to_string(lanes) + " lanes");
    std::string values = Pattern(32 * lanes, lanes);
    std::string want = values;
    Sha256ChainLanes(U8(values), lanes, 0);
    EXPECT_EQ(values, want) << "no step leaves the values";
    Sha256ChainLanes(U8(values), lanes, 37);
    for (uint32_t l = 0; l < lanes; ++l) {
      std::string v = want.substr(32 * l, 32);
      for (int s = 0; s < 37; ++s) v = Sha256(v);
      EXPECT_EQ(values.substr(32 * l, 32), v) << "lane " << l;
    }
  }
}

// The reader's engine: the EVP way when the environment forces it (the
// test suite runs once that way too), else the SHA lanes where the
// processor has them.
TEST_F(V1DeriveLanes, DefaultEngineFollowsTheEnvironmentAndTheProcessor) {
  const char* forced = kalshift::platform::PlatformGetEnv("KALSHIFT_V1_DERIVE");
  if (forced != nullptr && std::strcmp(forced, "evp") == 0) {
    EXPECT_EQ(V1DefaultDeriveEngine(), V1DeriveEngine::kEvp);
  } else {
    EXPECT_EQ(V1DefaultDeriveEngine(), Sha256LanesAvailable() ? V1DeriveEngine::kShaLanes : V1DeriveEngine::kEvp);
  }
}

}  // namespace
