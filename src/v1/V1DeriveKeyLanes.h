// Several v1 key derivations at once, each giving exactly what V1DeriveKey
// gives for the same arguments.  The derivations of different chunks are
// independent, and after the first digest of each chain every step is the
// digest of one 32-byte value; those steps run interleaved across the jobs
// on the processor's SHA-256 instructions (Sha256Lanes) where it has them.
// The first digest of each chain (secret || salt, and D1 || secret || salt,
// many blocks for a long key file) stays on the suite's EVP digest.
//
//   V1DeriveJob jobs[4] = ...;   // secret, salt, key and IV buffers each
//   V1DeriveKeyLanes(suite, jobs, 4, iterations);
//   jobs[i].code                 // as V1DeriveKey would return it
#pragma once

#include <cstdint>

namespace kalshift::v1 {

class V1CipherSuite;

// The arguments of one V1DeriveKey call and its result.
struct V1DeriveJob {
  const uint8_t* secret = nullptr;
  uint32_t secretLength = 0;
  const uint8_t* salt = nullptr;
  uint32_t saltLength = 0;
  uint8_t* keyBuffer = nullptr;
  uint32_t keyBufferLength = 0;
  uint8_t* ivBuffer = nullptr;
  uint32_t ivLength = 0;
  int code = 0;  // set by the derivation: an AES code
};

// The job of a crypt buffer's key: an 8-byte salt, a 32-byte key buffer
// and a 16-byte IV buffer.
V1DeriveJob V1ChunkDeriveJob(const uint8_t* secret, uint32_t secretLength, const uint8_t* salt, uint8_t* key,
                             uint8_t* iv);

// How the follow-up steps of the chains are computed.
enum class V1DeriveEngine {
  kEvp,        // one EVP digest after the other, as V1DeriveKey does
  kShaLanes,   // one-block compressions interleaved across the jobs; the
               // EVP way on a processor without the SHA instructions
};

// The engine of the reader: the SHA lanes where the processor has them,
// unless the environment variable KALSHIFT_V1_DERIVE is "evp", which
// forces the EVP way (for tests).  Decided on the first call.
V1DeriveEngine V1DefaultDeriveEngine();

// Derives the key and IV of each of the `count` jobs with `iterations`
// (0 counts as 1), checking each job's arguments in the order and with the
// codes of V1DeriveKey and setting its `code`.  Returns AES_NO_ERROR when
// every job succeeded, else the code of the first job that failed.  The
// intermediate digests are held only in storage that is wiped before the
// call returns.
[[nodiscard]] int V1DeriveKeyLanes(V1CipherSuite& suite, V1DeriveJob* jobs, uint32_t count, uint32_t iterations,
                                   V1DeriveEngine engine = V1DefaultDeriveEngine());

}  // namespace kalshift::v1
