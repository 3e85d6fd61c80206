// Sealing and opening of v2 records with the data key and data MAC key of
// one file.  The cipher and MAC are fetched and their contexts created once
// by Start; every record then only sets a new IV and restarts the MAC, so
// that nothing is fetched or allocated per record.
//
// Initialisation vectors come from the public generator, drawn for many
// records at a time; each is used for one record only.
//
// A record is: u32 ciphertext length L, 16-byte IV, L bytes of AES-256-CBC
// ciphertext (PKCS#7 padding), 32-byte MAC.  The MAC is HMAC-SHA256 over the
// file identifier, the record number (u64), the final flag (one byte) and
// the first 20 + L bytes of the record.
#pragma once

#include <cstdint>

#include "crypto/HmacSha256Context.h"
#include "crypto/OpenSslHandles.h"
#include "foundation/WipedBytes.h"
#include "v2/KalmorV2Format.h"

namespace kalshift::v2 {

class KMRecordCipher {
 public:
  enum Result {
    kOk = 0,
    kRandomFailed = 1,  // no IV could be drawn
    kCipherFailed = 2,  // the cipher failed (bad padding when opening)
    kMacFailed = 3,     // the MAC could not be computed
    kMacMismatch = 4,   // the stored MAC differs
  };

  // Records whose IVs are drawn with one call of the generator.
  static constexpr uint32_t kIvBatch = 256;

  KMRecordCipher() = default;
  ~KMRecordCipher() { Stop(); }
  KMRecordCipher(const KMRecordCipher&) = delete;
  KMRecordCipher& operator=(const KMRecordCipher&) = delete;

  // Fetches AES-256-CBC, creates its context keyed with `dataKey` for
  // encryption or decryption, and keys the MAC.  kCipherFailed or kMacFailed
  // when that fails (everything released).
  Result Start(const uint8_t dataKey[kV2KeyLength], const uint8_t dataMacKey[kV2KeyLength],
               const uint8_t fileId[kV2FileIdLength], bool encrypt);
  // Releases the contexts and wipes the copy of the file identifier.
  void Stop();
  // Whether the last Start was for encryption.
  bool Encrypting() const { return encrypt_; }
  bool Started() const { return context_ != nullptr; }

  // Sealing a record in steps, for plain data that arrives in pieces: BeginRecord
  // puts a fresh IV into `record`; Feed encrypts a piece into the record's
  // ciphertext at `ciphertextSoFar` (the sum of what Feed produced before);
  // EndRecord adds the padding block.  The ciphertext is then complete, and
  // FinishRecord, which may come later, stores the length field and the MAC
  // once the record's final flag is known.
  Result BeginRecord(uint8_t* record);
  Result Feed(const uint8_t* plain, uint32_t length, uint8_t* record, uint32_t ciphertextSoFar, uint32_t& produced);
  Result EndRecord(uint8_t* record, uint32_t ciphertextSoFar, uint32_t& produced);
  Result FinishRecord(uint64_t number, bool final, uint8_t* record, uint32_t ciphertextLength);

  // Checks the MAC of a record of ciphertext length L (the 20 + L bytes at
  // `record`, followed by the stored MAC) in constant time.
  Result Authenticate(uint64_t number, bool final, const uint8_t* record, uint32_t ciphertextLength);

  // Decrypts the ciphertext of an authenticated record into `plain`, which
  // has room for L bytes; `plainLength` becomes the plain length.
  Result Decrypt(const uint8_t* record, uint32_t ciphertextLength, uint8_t* plain, uint32_t& plainLength);

 private:
  // MAC of a record's first 20 + L bytes with its number and final flag.
  Result Mac(uint64_t number, bool final, const uint8_t* record, uint32_t bodyLength,
             uint8_t mac[kV2MacLength]);

  crypto::CipherHandle cipher_;
  crypto::CipherContextHandle context_;
  crypto::HmacSha256Context hmac_;
  foundation::WipedBytes<kV2FileIdLength> fileId_{};
  bool encrypt_ = true;
  foundation::WipedBytes<kIvBatch * kV2IvLength> ivs_{};
  uint32_t ivsLeft_ = 0;
};

}  // namespace kalshift::v2
