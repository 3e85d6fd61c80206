/*
 * Computes SHA-256, HMAC, AES-256-CBC, a passphrase key derivation and OAEP masking from basic
 * OpenSSL calls, as expected values for tests. Sha256 is the base: DeriveByHand iterates it to get
 * the key and IV that AesByHand hands to AesCbc256, and Mgf1Sha256 stretches it into the masks of
 * OaepMaskByHand. Failures come back as values, an empty string, nullopt or "<failed>", so a
 * caller has to look at the result.
 */
#include "ReferenceCrypto.h"

#include <openssl/evp.h>

namespace {

const uint8_t* U8At(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

std::string Sha256(const std::string& data) {
  unsigned char out[32];
  size_t length = 0;
  if (EVP_Q_digest(nullptr, "SHA256", nullptr, data.data(), data.size(), out, &length) != 1) return {};
  return std::string(reinterpret_cast<const char*>(out), length);
}

std::string HmacSha256(const std::string& key, const std::string& message) {
  unsigned char out[32];
  size_t length = 0;
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(), U8At(message), message.size(),
                out, sizeof out, &length) == nullptr ||
      length != sizeof out) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(out), length);
}

Bytes HmacSha256(const Bytes& key, const Bytes& message) {
  return ToBytes(HmacSha256(ToString(key), ToString(message)));
}

std::optional<std::string> AesCbc256(const uint8_t* key, const uint8_t* iv, const uint8_t* in, size_t length,
                                     bool encrypt, bool padding) {
  // Padding can add up to one block: 16 bytes in give 32 out, so the buffer has 16 spare bytes.
  std::string out(length + 16, '\0');
  auto* to = reinterpret_cast<uint8_t*>(out.data());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, tail = 0;
  const bool ok = ctx != nullptr && EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0) == 1 &&
                  EVP_CipherUpdate(ctx, to, &n, in, static_cast<int>(length)) == 1 &&
                  EVP_CipherFinal_ex(ctx, to + n, &tail) == 1;
  // Freeing a null context is allowed, so this one call serves every outcome of the chain above.
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

KeyIv DeriveByHand(const std::string& secret, const std::string& salt, uint32_t n) {
  std::string d1 = Sha256(secret + salt);
  // Counting starts at 1 because the line above is the first hash; n = 3 hashes three times in
  // all.
  for (uint32_t i = 1; i < n; ++i) d1 = Sha256(d1);
  std::string d2 = Sha256(d1 + secret + salt);
  for (uint32_t i = 1; i < n; ++i) d2 = Sha256(d2);
  return {d1, d2.substr(0, 16)};
}

std::string AesByHand(const KeyIv& k, const std::string& data, bool encrypt, bool padding) {
  return AesCbc256(U8At(k.key), U8At(k.iv), U8At(data), data.size(), encrypt, padding).value_or("<failed>");
}

std::string Mgf1Sha256(const std::string& seed, size_t length) {
  std::string mask;
  for (uint32_t counter = 0; mask.size() < length; ++counter) {
    const char c[4] = {static_cast<char>(counter >> 24), static_cast<char>(counter >> 16),
                       static_cast<char>(counter >> 8), static_cast<char>(counter)};
    mask += Sha256(seed + std::string(c, sizeof c));
  }
  // Whole digests overshoot: length 40 takes two of them, 64 bytes, cut here to 40.
  mask.resize(length);
  return mask;
}

std::string OaepMaskByHand(const std::string& seed, const std::string& dataBlock) {
  std::string maskedDb = dataBlock;
  const std::string dbMask = Mgf1Sha256(seed, dataBlock.size());
  for (size_t i = 0; i < maskedDb.size(); ++i) maskedDb[i] ^= dbMask[i];
  std::string maskedSeed = seed;
  // The seed's mask comes from the already masked data block, so the two steps cannot be swapped.
  const std::string seedMask = Mgf1Sha256(maskedDb, seed.size());
  for (size_t i = 0; i < maskedSeed.size(); ++i) maskedSeed[i] ^= seedMask[i];
  return std::string(1, '\0') + maskedSeed + maskedDb;
}
