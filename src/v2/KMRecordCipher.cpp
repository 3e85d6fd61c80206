/*
 * Encrypts and authenticates single records in the caller's buffers. When sealing, plain data
 * passes through one cipher context into the record, so a record must be ended before the next
 * begins; the MAC has its own context and needs only the finished bytes, which is why it can wait.
 * When opening, the caller runs Authenticate first and Decrypt only after kOk, as Decrypt looks at
 * no MAC itself.
 */
#include "v2/KMRecordCipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>

#include "crypto/CryptoStartup.h"
#include "crypto/RandomBytes.h"
#include "foundation/SecureZero.h"
#include "v2/V2KeySchedule.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;

namespace kalshift::v2 {

KMRecordCipher::Result KMRecordCipher::Start(const uint8_t dataKey[kV2KeyLength],
                                             const uint8_t dataMacKey[kV2KeyLength],
                                             const uint8_t fileId[kV2FileIdLength], bool encrypt) {
  Stop();
  encrypt_ = encrypt;
  cipher_.reset(EVP_CIPHER_fetch(CryptoLibraryContext(), "AES-256-CBC", nullptr));
  context_.reset(EVP_CIPHER_CTX_new());
  // The lengths are compared before keying because the init call reads as many key bytes as the
  // cipher asks for. The IV stays null here; each record sets its own.
  if (cipher_ == nullptr || context_ == nullptr ||
      EVP_CIPHER_get_key_length(cipher_.get()) != static_cast<int>(kV2KeyLength) ||
      EVP_CIPHER_get_iv_length(cipher_.get()) != static_cast<int>(kV2IvLength) ||
      EVP_CipherInit_ex2(context_.get(), cipher_.get(), dataKey, nullptr, encrypt ? 1 : 0, nullptr) != 1) {
    Stop();
    return kCipherFailed;
  }
  if (!hmac_.Init(dataMacKey, kV2KeyLength)) {
    Stop();
    return kMacFailed;
  }
  std::memcpy(fileId_.Data(), fileId, kV2FileIdLength);
  return kOk;
}

void KMRecordCipher::Stop() {
  context_.reset();  // the context wipes its key schedule when freed
  cipher_.reset();
  hmac_.Free();
  fileId_.Wipe();
  ivs_.Wipe();
  // Must go with the wipe: a count left above zero would make BeginRecord hand out all-zero IVs
  // after the next Start.
  ivsLeft_ = 0;
}

KMRecordCipher::Result KMRecordCipher::Mac(uint64_t number, bool final, const uint8_t* record,
                                           uint32_t bodyLength, uint8_t mac[kV2MacLength]) {
  // The prefix ties a record to its file, its place and its final flag, so a record that is moved,
  // taken from another file or passed off as the last one fails the check.
  uint8_t prefix[kV2FileIdLength + 8 + 1];
  std::memcpy(prefix, fileId_.Data(), kV2FileIdLength);
  StoreV2U64(prefix + kV2FileIdLength, number);
  prefix[kV2FileIdLength + 8] = final ? 1 : 0;
  if (!hmac_.Restart() || !hmac_.Update(prefix, sizeof prefix) || !hmac_.Update(record, bodyLength) ||
      !hmac_.Final(mac, kV2MacLength)) {
    return kMacFailed;
  }
  return kOk;
}

KMRecordCipher::Result KMRecordCipher::BeginRecord(uint8_t* record) {
  if (context_ == nullptr || !encrypt_) return kCipherFailed;
  if (ivsLeft_ == 0) {
    if (!RandomBytes(ivs_.Data(), ivs_.Size(), false)) return kRandomFailed;
    ivsLeft_ = kIvBatch;
  }
  // IVs are taken from the back of the batch: after a refill the count drops from 256 to 255, and
  // the IV at offset 255 * 16 = 4080 goes first.
  --ivsLeft_;
  uint8_t* iv = record + kV2RecordLengthField;
  uint8_t* drawn = ivs_.Data() + ivsLeft_ * kV2IvLength;
  std::memcpy(iv, drawn, kV2IvLength);
  SecureZero(drawn, kV2IvLength);
  // A new IV on the keyed context: the key schedule is kept.
  if (EVP_CipherInit_ex2(context_.get(), nullptr, nullptr, iv, 1, nullptr) != 1) return kCipherFailed;
  return kOk;
}

// CBC gives out whole blocks and the context keeps the rest: 20 bytes produce 16, and 12 more then
// produce another 16. So `produced` may be 0 on success, and the length limit leaves room for a
// held block in the int count.
KMRecordCipher::Result KMRecordCipher::Feed(const uint8_t* plain, uint32_t length, uint8_t* record,
                                            uint32_t ciphertextSoFar, uint32_t& produced) {
  produced = 0;
  if (length == 0) return kOk;
  if (context_ == nullptr || length > INT_MAX - kV2AesBlock) return kCipherFailed;
  int n = 0;
  if (EVP_CipherUpdate(context_.get(), record + kV2RecordHead + ciphertextSoFar, &n, plain,
                       static_cast<int>(length)) != 1) {
    return kCipherFailed;
  }
  produced = static_cast<uint32_t>(n);
  return kOk;
}

KMRecordCipher::Result KMRecordCipher::EndRecord(uint8_t* record, uint32_t ciphertextSoFar, uint32_t& produced) {
  produced = 0;
  int tail = 0;
  if (context_ == nullptr || EVP_CipherFinal_ex(context_.get(), record + kV2RecordHead + ciphertextSoFar, &tail) != 1) {
    return kCipherFailed;
  }
  produced = static_cast<uint32_t>(tail);
  return kOk;
}

KMRecordCipher::Result KMRecordCipher::FinishRecord(uint64_t number, bool final, uint8_t* record,
                                                    uint32_t ciphertextLength) {
  // Stored before the MAC is computed, since the MAC covers it. With L = 48 the body is 68 bytes
  // and the MAC fills bytes 68 to 99.
  StoreV2U32(record, ciphertextLength);
  const uint32_t body = kV2RecordHead + ciphertextLength;
  return Mac(number, final, record, body, record + body);
}

KMRecordCipher::Result KMRecordCipher::Authenticate(uint64_t number, bool final, const uint8_t* record,
                                                    uint32_t ciphertextLength) {
  if (context_ == nullptr) return kMacFailed;
  WipedBytes<kV2MacLength> mac;
  const uint32_t body = kV2RecordHead + ciphertextLength;
  Result r = Mac(number, final, record, body, mac.Data());
  if (r == kOk && CRYPTO_memcmp(mac.Data(), record + body, kV2MacLength) != 0) r = kMacMismatch;
  return r;
}

KMRecordCipher::Result KMRecordCipher::Decrypt(const uint8_t* record, uint32_t ciphertextLength,
                                               uint8_t* plain, uint32_t& plainLength) {
  plainLength = 0;
  if (context_ == nullptr || encrypt_ || ciphertextLength > INT_MAX) return kCipherFailed;
  const uint8_t* iv = record + kV2RecordLengthField;
  int n = 0;
  int tail = 0;
  if (EVP_CipherInit_ex2(context_.get(), nullptr, nullptr, iv, 0, nullptr) != 1 ||
      EVP_CipherUpdate(context_.get(), plain, &n, record + kV2RecordHead,
                       static_cast<int>(ciphertextLength)) != 1 ||
      EVP_CipherFinal_ex(context_.get(), plain + n, &tail) != 1) {
    // Update may already have written plain data when Final rejects the padding, so the whole
    // output range is cleared.
    SecureZero(plain, ciphertextLength);
    return kCipherFailed;
  }
  plainLength = static_cast<uint32_t>(n + tail);
  return kOk;
}

}  // namespace kalshift::v2
