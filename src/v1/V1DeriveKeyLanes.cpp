/*
 * Derives the keys and IVs of many jobs, either one by one through V1DeriveKey or in groups whose
 * hash chains run side by side. V1DeriveKeyLanes checks the jobs and gathers the good ones, and
 * DeriveOnLanes takes a group through the first digests, the chains and the copying of results.
 * Only the rehashing differs between the two ways, so both give the same keys. A job carries its
 * own result code, so a bad one does not stop the others.
 */
#include "v1/V1DeriveKeyLanes.h"

#include <cstring>

#include <openssl/evp.h>

#include "foundation/WipedBytes.h"
#include "platform/Environment.h"
#include "v1/KalmorV1Records.h"
#include "v1/Sha256Lanes.h"
#include "v1/V1CipherSuite.h"
#include "v1/V1DeriveKey.h"
#include "v1/V1DeriveSteps.h"
#include "v1/V1Errors.h"

using namespace kalshift::foundation;

namespace kalshift::v1 {

namespace {

// Up to kSha256MaxLanes jobs whose arguments have been checked.
void DeriveOnLanes(V1CipherSuite& suite, V1DeriveJob* const* jobs, const uint32_t* saltLengths, uint32_t count,
                   uint32_t iterations) {
  const EVP_MD* digest = nullptr;
  EVP_MD_CTX* context = nullptr;
  const int code = V1DeriveAlgorithms(suite, digest, context);
  if (code != AES_NO_ERROR) {
    // Without the algorithms no job of the group can run; the argument checks have already zeroed
    // the output buffers.
    for (uint32_t i = 0; i < count; ++i) jobs[i]->code = code;
    return;
  }

  const uint32_t more = iterations > 1 ? iterations - 1 : 0;
  // D1 and D2 of every lane, wiped however the call ends.
  WipedBytes<kV1DigestLength * kSha256MaxLanes> d1{};
  WipedBytes<kV1DigestLength * kSha256MaxLanes> d2{};
  bool started[kSha256MaxLanes] = {};
  for (uint32_t i = 0; i < count; ++i) {
    const V1DeriveJob& job = *jobs[i];
    // Lane i owns the 32 bytes at 32 * i, so lane 3 starts at byte 96; Sha256ChainLanes expects
    // the values packed like this.
    started[i] = V1DigestParts(context, digest, job.secret, job.secretLength, job.salt, saltLengths[i], nullptr, 0,
                               d1.Data() + kV1DigestLength * i);
  }
  // A lane whose first digest failed is hashed along, since the values must stay contiguous; its
  // false entry in `started` keeps the result from being used.
  Sha256ChainLanes(d1.Data(), count, more);
  for (uint32_t i = 0; i < count; ++i) {
    const V1DeriveJob& job = *jobs[i];
    started[i] = started[i] && V1DigestParts(context, digest, d1.Data() + kV1DigestLength * i, kV1DigestLength,
                                             job.secret, job.secretLength, job.salt, saltLengths[i],
                                             d2.Data() + kV1DigestLength * i);
  }
  Sha256ChainLanes(d2.Data(), count, more);
  // Starting the context again clears the state of the last hash from it.
  EVP_DigestInit_ex2(context, digest, nullptr);

  for (uint32_t i = 0; i < count; ++i) {
    V1DeriveJob& job = *jobs[i];
    if (!started[i]) {
      job.code = AES_ERROR_DERIVE_KEY_GEN_FAILED;
      continue;
    }
    std::memcpy(job.keyBuffer, d1.Data() + kV1DigestLength * i, kV1AesKeyLength);
    std::memcpy(job.ivBuffer, d2.Data() + kV1DigestLength * i, kV1IvLength);
    job.code = AES_NO_ERROR;
  }
}

}  // namespace

// The job keeps the pointers it is given, so secret, salt, `key` and `iv` must stay valid until it
// has run. `key` needs room for 32 bytes and `iv` for 16.
V1DeriveJob V1ChunkDeriveJob(const uint8_t* secret, uint32_t secretLength, const uint8_t* salt, uint8_t* key,
                             uint8_t* iv) {
  V1DeriveJob job;
  job.secret = secret;
  job.secretLength = secretLength;
  job.salt = salt;
  job.saltLength = kV1SaltLength;
  job.keyBuffer = key;
  job.keyBufferLength = kV1AesKeyLength;
  job.ivBuffer = iv;
  job.ivLength = kV1IvLength;
  return job;
}

V1DeriveEngine V1DefaultDeriveEngine() {
  // Chosen once, on the first call, so a later change of the environment variable has no effect.
  static const V1DeriveEngine engine = [] {
    const char* forced = platform::PlatformGetEnv("KALSHIFT_V1_DERIVE");
    // Only the exact text "evp" forces this engine; any other value leaves the choice to the
    // processor check.
    if (forced != nullptr && std::strcmp(forced, "evp") == 0) return V1DeriveEngine::kEvp;
    return Sha256LanesAvailable() ? V1DeriveEngine::kShaLanes : V1DeriveEngine::kEvp;
  }();
  return engine;
}

int V1DeriveKeyLanes(V1CipherSuite& suite, V1DeriveJob* jobs, uint32_t count, uint32_t iterations,
                     V1DeriveEngine engine) {
  // Null jobs count as an empty list, which returns AES_NO_ERROR.
  if (jobs == nullptr) count = 0;
  // Lanes asked for on a processor without the instructions fall back to single derivations with
  // the same results.
  if (engine != V1DeriveEngine::kShaLanes || !Sha256LanesAvailable()) {
    for (uint32_t i = 0; i < count; ++i) {
      V1DeriveJob& job = jobs[i];
      job.code = V1DeriveKey(suite, job.secret, job.secretLength, job.salt, job.saltLength, job.keyBuffer,
                             job.keyBufferLength, job.ivBuffer, job.ivLength, iterations);
    }
  } else {
    // The jobs that pass their checks, a group of lanes at a time.
    V1DeriveJob* group[kSha256MaxLanes];
    uint32_t saltLengths[kSha256MaxLanes];
    uint32_t filled = 0;
    for (uint32_t i = 0; i < count; ++i) {
      V1DeriveJob& job = jobs[i];
      // A copy, because the check may set it to 0 while the job keeps the length it came with.
      uint32_t saltLength = job.saltLength;
      job.code = V1CheckDeriveArguments(job.secret, job.secretLength, job.salt, saltLength, job.keyBuffer,
                                        job.keyBufferLength, job.ivBuffer, job.ivLength);
      if (job.code != AES_NO_ERROR) continue;
      group[filled] = &job;
      saltLengths[filled] = saltLength;
      // With 8 lanes, 20 good jobs run here as two groups of 8, and the last 4 run after the loop.
      if (++filled == kSha256MaxLanes) {
        DeriveOnLanes(suite, group, saltLengths, filled, iterations);
        filled = 0;
      }
    }
    if (filled != 0) DeriveOnLanes(suite, group, saltLengths, filled, iterations);
  }
  // Returns the first failure in job order; which other jobs failed can be read only from their
  // own codes.
  for (uint32_t i = 0; i < count; ++i) {
    if (jobs[i].code != AES_NO_ERROR) return jobs[i].code;
  }
  return AES_NO_ERROR;
}

}  // namespace kalshift::v1
