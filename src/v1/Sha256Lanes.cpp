#include "v1/Sha256Lanes.h"

#include "foundation/SecureZero.h"
#include "platform/CpuFeatures.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KALSHIFT_SHA256_LANES 1
#endif

namespace kalshift::v1 {

#ifdef KALSHIFT_SHA256_LANES

namespace {

#define KALSHIFT_SHA_TARGET __attribute__((target("sha,ssse3,sse4.1")))

alignas(16) constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// One step on `L` chains.  The message of a step is the value of its chain:
// words 0-7 the digest of the step before (held in m0, m1 with word 0 in
// the lowest element), word 8 the padding bit, word 15 the length of 256
// bits.  The state runs in the element order of the SHA instructions
// (A B E F and C D G H from the highest element down) and starts from the
// initial hash value every step, since each value is hashed on its own.
template <uint32_t L>
KALSHIFT_SHA_TARGET inline void Step(__m128i (&m0)[L], __m128i (&m1)[L]) {
  const __m128i initialAbef = _mm_set_epi32(0x6a09e667, static_cast<int>(0xbb67ae85), 0x510e527f,
                                            static_cast<int>(0x9b05688c));
  const __m128i initialCdgh = _mm_set_epi32(0x3c6ef372, static_cast<int>(0xa54ff53a), 0x1f83d9ab, 0x5be0cd19);
  const __m128i padding = _mm_set_epi32(0, 0, 0, static_cast<int>(0x80000000));
  const __m128i length = _mm_set_epi32(256, 0, 0, 0);

  __m128i abef[L], cdgh[L], m2[L], m3[L];
#pragma GCC unroll 8
  for (uint32_t l = 0; l < L; ++l) {
    abef[l] = initialAbef;
    cdgh[l] = initialCdgh;
    m2[l] = padding;
    m3[l] = length;
  }
  __m128i* const quads[4] = {m0, m1, m2, m3};

#pragma GCC unroll 16
  for (int q = 0; q < 16; ++q) {
    const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(&kRoundConstants[4 * q]));
    __m128i* const w = quads[q & 3];
    const __m128i* const next = quads[(q + 1) & 3];
    const __m128i* const third = quads[(q + 2) & 3];
    const __m128i* const last = quads[(q + 3) & 3];
#pragma GCC unroll 8
    for (uint32_t l = 0; l < L; ++l) {
      if (q >= 4) {
        // Words 4q..4q+3 of the schedule from the four quads before them.
        const __m128i sum = _mm_add_epi32(_mm_sha256msg1_epu32(w[l], next[l]), _mm_alignr_epi8(last[l], third[l], 4));
        w[l] = _mm_sha256msg2_epu32(sum, last[l]);
      }
      __m128i message = _mm_add_epi32(w[l], k);
      cdgh[l] = _mm_sha256rnds2_epu32(cdgh[l], abef[l], message);
      message = _mm_shuffle_epi32(message, 0x0E);
      abef[l] = _mm_sha256rnds2_epu32(abef[l], cdgh[l], message);
    }
  }

#pragma GCC unroll 8
  for (uint32_t l = 0; l < L; ++l) {
    abef[l] = _mm_add_epi32(abef[l], initialAbef);
    cdgh[l] = _mm_add_epi32(cdgh[l], initialCdgh);
    // Back to word order: A B C D and E F G H from the lowest element up.
    m0[l] = _mm_shuffle_epi32(_mm_unpackhi_epi64(cdgh[l], abef[l]), 0x1B);
    m1[l] = _mm_shuffle_epi32(_mm_unpacklo_epi64(cdgh[l], abef[l]), 0x1B);
  }
}

// Kept out of line, so that the stack it used lies below its caller's
// frame, where WipeStackOfLastChain reaches it.
template <uint32_t L>
KALSHIFT_SHA_TARGET __attribute__((noinline)) void Chain(uint8_t* values, uint32_t steps) {
  // Big-endian words of the digest bytes, and back.
  const __m128i byteSwap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  __m128i m0[L], m1[L];
  for (uint32_t l = 0; l < L; ++l) {
    m0[l] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + 32 * l)), byteSwap);
    m1[l] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + 32 * l + 16)), byteSwap);
  }
  for (uint32_t s = 0; s < steps; ++s) Step<L>(m0, m1);
  for (uint32_t l = 0; l < L; ++l) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + 32 * l), _mm_shuffle_epi8(m0[l], byteSwap));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + 32 * l + 16), _mm_shuffle_epi8(m1[l], byteSwap));
  }
}

// The chains keep their states in vector registers and spill what does not
// fit to the stack, key material among it.  Called right after a chain
// from the same frame, this zeroes the stack where the chain's frame was
// (a few hundred bytes for eight lanes).
__attribute__((noinline)) void WipeStackOfLastChain() {
  uint8_t area[2048];
  foundation::SecureZero(area, sizeof area);
}

}  // namespace

bool Sha256LanesAvailable() { return platform::PlatformCpuHasSha256(); }

void Sha256ChainLanes(uint8_t* values, uint32_t lanes, uint32_t steps) {
  switch (lanes) {
    case 1: Chain<1>(values, steps); break;
    case 2: Chain<2>(values, steps); break;
    case 3: Chain<3>(values, steps); break;
    case 4: Chain<4>(values, steps); break;
    case 5: Chain<5>(values, steps); break;
    case 6: Chain<6>(values, steps); break;
    case 7: Chain<7>(values, steps); break;
    case 8: Chain<8>(values, steps); break;
    default: return;
  }
  WipeStackOfLastChain();
}

#else

bool Sha256LanesAvailable() { return false; }

void Sha256ChainLanes(uint8_t*, uint32_t, uint32_t) {}

#endif

}  // namespace kalshift::v1
