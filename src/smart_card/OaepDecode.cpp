/*
 * Removes OAEP padding from a raw RSA block and hands back the message inside. The block is split
 * into a leading byte, a masked seed and a masked data block, and Mgf1Xor takes the masks off. The
 * checks on the result run as bit masks, all ones for true and zero for false, and are joined, so
 * a malformed block gives the same 0 whichever check failed.
 */
#include "smart_card/OaepDecode.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "crypto/CryptoStartup.h"
#include "crypto/OpenSslHandles.h"
#include "foundation/WipedBytes.h"

using namespace kalshift::crypto;
using namespace kalshift::foundation;

namespace kalshift::smart_card {

namespace {

constexpr uint32_t kHashLength = 32;
constexpr uint32_t kMaxBlock = 1024;

// All-ones when a == b, else zero, without a branch on the values.
uint32_t EqualMask(uint32_t a, uint32_t b) {
  // x | -x has its top bit set for each nonzero x, so unequal values give 0 - (1 ^ 1) = 0 and
  // equal ones 0 - (0 ^ 1) = all ones.
  const uint32_t x = a ^ b;
  return static_cast<uint32_t>(0) - (((x | (static_cast<uint32_t>(0) - x)) >> 31) ^ 1u);
}

uint32_t Select(uint32_t mask, uint32_t a, uint32_t b) { return (mask & a) | (~mask & b); }

// out[0..length) ^= MGF1-SHA-256(seed), the counter a 4-byte big-endian
// number from 0.
bool Mgf1Xor(const EVP_MD* md, const uint8_t* seed, uint32_t seedLength, uint8_t* out, uint32_t length) {
  DigestContextHandle ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  WipedBytes<kHashLength> mask{};
  for (uint32_t done = 0, counter = 0; done < length; ++counter) {
    const uint8_t c[4] = {static_cast<uint8_t>(counter >> 24), static_cast<uint8_t>(counter >> 16),
                          static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter)};
    unsigned int n = 0;
    if (EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 || EVP_DigestUpdate(ctx.get(), seed, seedLength) != 1 ||
        EVP_DigestUpdate(ctx.get(), c, sizeof c) != 1 || EVP_DigestFinal_ex(ctx.get(), mask.Data(), &n) != 1 ||
        n != kHashLength) {
      return false;
    }
    // The last hash is cut to what is left: 223 bytes take six whole hashes and 31 bytes of a
    // seventh.
    for (uint32_t i = 0; i < kHashLength && done < length; ++i) out[done++] ^= mask[i];
  }
  return true;
}

}  // namespace

int OaepDecodeSha256(const uint8_t* block, uint32_t blockLength, uint8_t* output, uint32_t outputSpace,
                     uint32_t* outputLength) {
  *outputLength = 0;
  if (block == nullptr || blockLength <= 2 * kHashLength + 1 || blockLength > kMaxBlock) return 0;
  DigestHandle md(EVP_MD_fetch(CryptoLibraryContext(), "SHA2-256", nullptr));
  if (!md) return 0;
  uint8_t emptyLabelHash[kHashLength];
  unsigned int hashLength = 0;
  if (EVP_Digest("", 0, emptyLabelHash, &hashLength, md.get(), nullptr) != 1 || hashLength != kHashLength) return 0;

  // EM = Y || maskedSeed || maskedDB
  const uint32_t dbLength = blockLength - kHashLength - 1;
  WipedBytes<kHashLength> seed{};
  WipedBytes<kMaxBlock> db{};
  std::memcpy(seed.Data(), block + 1, kHashLength);
  std::memcpy(db.Data(), block + 1 + kHashLength, dbLength);
  // The order matters: the seed's mask comes from the still masked data block, and the data
  // block's mask from the recovered seed.
  if (!Mgf1Xor(md.get(), db.Data(), dbLength, seed.Data(), kHashLength) ||
      !Mgf1Xor(md.get(), seed.Data(), kHashLength, db.Data(), dbLength)) {
    return 0;
  }

  // Every check is folded into `good` before the one decision below.
  uint32_t good = EqualMask(block[0], 0);
  good &= EqualMask(static_cast<uint32_t>(CRYPTO_memcmp(db.Data(), emptyLabelHash, kHashLength)), 0);
  uint32_t looking = ~0u;  // still in the zero padding before the 0x01
  uint32_t separator = 0;
  uint32_t stray = 0;  // a byte other than 0x00 before the 0x01
  // Runs to the end even after the 0x01 is found; clearing `looking` keeps later 0x01 bytes, which
  // belong to the message, from moving the separator.
  for (uint32_t i = kHashLength; i < dbLength; ++i) {
    const uint32_t isOne = EqualMask(db[i], 1);
    const uint32_t isZero = EqualMask(db[i], 0);
    separator = Select(looking & isOne, i, separator);
    stray |= looking & ~isOne & ~isZero;
    looking &= ~isOne;
  }
  // `looking` still set here means that no 0x01 was found.
  good &= ~looking & ~stray;
  // With a 256-byte block dbLength is 223, so a separator at 32 leaves 190 bytes.
  const uint32_t messageLength = dbLength - separator - 1;
  good &= ~(static_cast<uint32_t>(0) - static_cast<uint32_t>(messageLength > outputSpace));
  if (good == 0) return 0;
  std::memcpy(output, db.Data() + separator + 1, messageLength);
  *outputLength = messageLength;
  return 1;
}

}  // namespace kalshift::smart_card
