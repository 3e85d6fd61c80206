/*
 * Runs the old-format reader on a file and holds its report against the file's own bytes, and
 * reseals changed files so that their MACs match again. AreaOf gives both halves the layout: the
 * static data area, the sealed header right behind it, then data chunks up to the end of the file.
 * Resealing changes the string in memory, so it has to come before those bytes are written to the
 * path the reader opens. FixV1BlockMac changes bytes inside the area and SealV1FuzzBuffers bytes
 * behind it, so neither undoes the other.
 */
#include "V1Fuzz.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "FuzzSupport.h"
#include "TestRsaKeys.h"
#include "crypto/HashSink.h"
#include "crypto/HmacSha256Context.h"
#include "crypto/RsaErrors.h"
#include "crypto/RsaKeyOperation.h"
#include "foundation/Base64.h"
#include "foundation/ByteBuffer.h"
#include "foundation/LittleEndian.h"
#include "foundation/WipedBytes.h"
#include "tool/MigrateSettings.h"
#include "tool/Output.h"
#include "tool/RecoverV1FileSecret.h"
#include "v1/KalmorCache.h"
#include "v1/KalmorV1Records.h"
#include "v1/V1CipherSuite.h"
#include "v1/V1CryptBuffer.h"
#include "v1/V1FormatNumber.h"
#include "v1/V1DeriveKey.h"
#include "v1/V1Errors.h"
#include "v1/V1Hmac.h"

namespace kalshift::fuzz {

using foundation::WipedBytes;

namespace {

// The conversion's reader sizes (tool/ConvertFile.cpp).
constexpr int kConversionBuckets = 1024;
constexpr int kFewBuckets = 2;
constexpr uint32_t kConversionAreaSize = 16384;

void DropLine(tool::Stream, const char*, size_t, bool) {}

const uint8_t* Bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }
uint8_t* Bytes(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

// Builds the value from the highest byte down, so neither host byte order nor alignment matters:
// the bytes 01 02 00 00 give 0x0201, which is 513. The caller must have checked that four bytes
// exist at `at`.
uint32_t Le32(const std::string& s, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
  return value;
}

// Offset and length of the static data area as the reader takes them from
// the static data header; false when the reader refuses them or the area
// does not lie within the file.
bool AreaOf(const std::string& file, uint32_t& offset, uint32_t& length) {
  // Must come before the two reads below, which do not check bounds themselves.
  if (file.size() < v1::kV1StaticHeaderSize) return false;
  length = Le32(file, offsetof(v1::KalmorV1StaticHeader, areaLength));
  offset = Le32(file, offsetof(v1::KalmorV1StaticHeader, areaOffset));
  // The sum is taken in 64 bits so that two 32-bit values cannot wrap round and pass as lying
  // within the file.
  return length >= v1::kV1MinAreaLength && length <= v1::kV1MaxAreaLength && offset >= v1::kV1MinAreaOffset &&
         offset <= v1::kV1MaxAreaOffset && uint64_t{offset} + length <= file.size();
}

// Plain length behind the PKCS#7 padding of a slot; 0 for bad padding.
uint32_t PaddedPlainLength(const uint8_t* slot, uint32_t length) {
  // Needs a length above zero, as the last byte is read first. A 32-byte slot ending in five bytes
  // of value 5 gives 27; if one of those five differs, the result is 0. A single block made up of
  // padding alone gives 0 as well.
  const uint8_t pad = slot[length - 1];
  if (pad == 0 || pad > v1::kV1AesBlockLength) return 0;
  for (uint32_t i = length - pad; i < length; ++i) {
    if (slot[i] != pad) return 0;
  }
  return length - pad;
}

// Encrypts the slot of the crypt buffer of `length` bytes at `buffer` (no
// padding added: the slot holds it) and writes its MAC, both with the keys
// of the fixed secret and the buffer's salt.  False, buffer untouched, when
// no reader would get as far as the key derivation.
bool SealSlot(v1::V1CipherSuite& suite, uint8_t* buffer, uint32_t length) {
  using namespace v1;
  // The minimum is tested first because the subtraction is unsigned and would wrap for a buffer
  // shorter than the overhead.
  if (length < kV1MinCryptBufferLength || (length - kV1CryptOverhead) % kV1AesBlockLength != 0) return false;
  if (buffer[0] == 0 && buffer[1] == 0 && buffer[2] == 0 && buffer[3] == 0) return false;
  WipedBytes<kV1KeyBufferLength> key;
  WipedBytes<kV1IvLength> iv;
  // Key and IV both come from the salt stored behind the marker, so the salt must stay as it is
  // for a reader to derive the same pair. The `- 1` leaves the terminating zero out of the secret.
  if (V1DeriveKey(suite, Bytes(kV1FuzzSecret), sizeof kV1FuzzSecret - 1, buffer + kV1MarkerLength, kV1SaltLength,
                  key.Data(), key.Size(), iv.Data(), iv.Size(), kV1FuzzIterations) != AES_NO_ERROR) {
    return false;
  }
  uint8_t* slot = buffer + kV1CiphertextOffset;
  const int slotLength = static_cast<int>(length - kV1CryptOverhead);
  EVP_CIPHER_CTX* context = suite.CipherContext();
  int written = 0;
  // With padding switched off and a whole number of blocks, the update call puts out exactly
  // slotLength bytes, so no final call is needed. Input and output are the same memory, which
  // OpenSSL allows when they coincide exactly.
  if (suite.Cipher() == nullptr || context == nullptr ||
      EVP_EncryptInit_ex2(context, suite.Cipher(), key.Data(), iv.Data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(context, 0) != 1 ||
      EVP_EncryptUpdate(context, slot, &written, slot, slotLength) != 1 || written != slotLength) {
    return false;
  }
  // The MAC covers the ciphertext, so it can only be computed after the encryption above; it is
  // stored directly behind the slot.
  return V1Hmac(suite, key.Data(), key.Size(), slot, static_cast<uint32_t>(slotLength), slot + slotLength,
                kV1MacLength) == AES_NO_ERROR;
}

[[noreturn]] void Violated(const char* what) {
  std::fprintf(stderr, "old-format reader: %s\n", what);
  std::abort();
}

// The integrity record of the file header, opened with `secret` as the
// reader opened it.
bool OpenHeaderRecord(const std::string& file, uint32_t areaOffset, uint32_t areaLength, const uint8_t* secret,
                      uint32_t secretLength, v1::KalmorV1IntegrityRecord& record) {
  using namespace v1;
  const size_t headerAt = size_t{areaOffset} + areaLength;
  if (headerAt + kV1SealedHeaderSize > file.size()) return false;
  WipedBytes<kV1SealedHeaderSize> header;
  // Decryption overwrites the buffer it is given, so it works on a copy and the caller's file
  // bytes stay sealed.
  std::memcpy(header.Data(), file.data() + headerAt, header.Size());
  uint32_t length = header.Size();
  V1LocalScratch scratch;
  // `length` goes in as the sealed size and comes back as the plain size, which is why it is
  // compared again after the call.
  if (V1DecryptBuffer(header.Data(), length, secret, secretLength, scratch.Areas(), -1, kV1FuzzIterations) !=
          AES_NO_ERROR ||
      length != kV1PlainHeaderSize) {
    return false;
  }
  // The plaintext now starts at the front of the buffer, so the record's offset counts from there.
  // In SealV1FuzzBuffers the plain header still sits in its slot, and kV1CiphertextOffset is added
  // first.
  std::memcpy(&record, header.Data() + kV1IntegrityOffset, sizeof record);
  return HasV1IntegrityMagic(record);
}

}  // namespace

void StartV1Fuzzing() {
  static const bool started = [] {
    StartCryptoOnce();
    tool::RedirectLines(DropLine);
    return true;
  }();
  (void)started;
}

std::unique_ptr<v1::KalmorCache> MakeV1Reader(uint8_t flags) {
  auto reader = std::make_unique<v1::KalmorCache>(
      (flags & kV1FuzzFewBuckets) != 0 ? kFewBuckets : kConversionBuckets, kConversionAreaSize);
  // Has to be the count SealSlot derives its keys with, or resealed buffers would not open.
  reader->Iterations = kV1FuzzIterations;
  reader->SetAllowUnencrypted((flags & kV1FuzzAllowUnencrypted) != 0 ? 1 : 0);
  return reader;
}

int DecryptV1File(v1::KalmorCache& reader, const char* path, const std::string& file, const uint8_t* secret,
                  uint32_t secretLength, uint8_t flags) {
  using namespace v1;
  crypto::HashSink sink;
  uint32_t format = 0;
  const int ok = reader.DecryptToSink(path, secret, secretLength, format, &sink);
  uint8_t digest[crypto::HashSink::kDigestLength];
  // Final runs only after a success, and the digest itself is not compared; what counts is that
  // the sink can still be finished.
  if (ok && !sink.Final(digest)) Violated("the sink failed after a success");
  if (!ok) {
    if (reader.ErrorText().IsEmpty()) Violated("a failure without message");
    return 0;
  }
  if (format != static_cast<uint32_t>(kKalmorV1Format2023102) &&
      format != static_cast<uint32_t>(kKalmorV1Format2023103)) {
    Violated("a success with an unknown file format");
  }
  if (reader.StoredName().Length() > kV1MaxStoredNameLength) Violated("a stored name above 288 bytes");
  // Two separate counts of the same bytes, one kept by the sink and one by the reader.
  if (sink.byteCount != reader.BytesDelivered()) Violated("delivered bytes the sink did not get");
  if (reader.Mode == 0 && (flags & kV1FuzzAllowUnencrypted) == 0) Violated("a mode-0 file read without leave");
  uint32_t areaOffset = 0;
  uint32_t areaLength = 0;
  if (!AreaOf(file, areaOffset, areaLength)) Violated("a success with a bad static data header");
  const uint64_t dataAt = uint64_t{areaOffset} + areaLength + kV1SealedHeaderSize;
  // The first test keeps the subtraction from wrapping. With the data starting at 18000 in a file
  // of 20000 bytes, the reader must report exactly 2000 bytes read.
  if (dataAt > file.size() || reader.BytesRead() != file.size() - dataAt) Violated("a success without the whole stream");
  if (reader.Mode == 0 && reader.BytesDelivered() != reader.BytesRead()) Violated("mode 0 changed the data");
  if (reader.IntegrityPresent()) {
    KalmorV1IntegrityRecord record;
    if (!OpenHeaderRecord(file, areaOffset, areaLength, secret, secretLength, record)) Violated("an integrity record that does not open");
    // BytesRead was tied to the file's size above, so this also ties the record's stored length to
    // the real stream.
    if (record.storedDataLength != reader.BytesRead() || record.plainDataLength != reader.BytesDelivered()) {
      Violated("a success with lengths other than the integrity record's");
    }
  }
  return 1;
}

void RecoverAndDecryptV1File(const char* path, const std::string& file, const std::string& name, uint8_t flags) {
  tool::MigrateSettings s;
  smart_card::CardSettings card;  // not used: the RSA user's key opens the block
  s.smartCardMode = 0;
  s.rsaKeyMode = 1;
  if (!s.rsaKeyBytes.Assign(kFixedTestRsaPrivatePem, sizeof kFixedTestRsaPrivatePem - 1)) return;
  s.rsaPassphrase.Clear(true);
  s.rsaUserName.Assign(name.c_str(), static_cast<uint32_t>(name.size()));

  // The conversion recovers the secret on the reader that then decrypts.
  std::unique_ptr<v1::KalmorCache> reader = MakeV1Reader(flags);
  foundation::ByteBuffer secret;
  tool::FileReport report;
  // A refusal is an ordinary outcome for a changed file, so it ends the run without a check.
  if (!tool::RecoverV1FileSecret(s, card, *reader, path, secret, report)) return;
  if (secret.Length() < v1::kV1MinSecretLength) Violated("a recovered secret below 8 bytes");
  (void)DecryptV1File(*reader, path, file, secret.Data(), secret.Length(), flags);
}

// The order of steps matters: mode and integrity key are read from the header while it is plain,
// the chunks are sealed and fed to the tag, the tag is written into the plain header, and the
// header is sealed last. Sealing it earlier would turn those fields into ciphertext and leave the
// tag outside the header's MAC. The string is not resized, so the pointers into it stay valid
// throughout.
void SealV1FuzzBuffers(std::string& file) {
  using namespace v1;
  uint32_t areaOffset = 0;
  uint32_t areaLength = 0;
  if (!AreaOf(file, areaOffset, areaLength)) return;
  const size_t headerAt = size_t{areaOffset} + areaLength;
  if (headerAt + kV1SealedHeaderSize > file.size()) return;
  const size_t dataAt = headerAt + kV1SealedHeaderSize;
  uint8_t* header = Bytes(file) + headerAt;
  uint8_t* plainHeader = header + kV1CiphertextOffset;
  const uint32_t mode = Le32(file, headerAt + kV1CiphertextOffset + offsetof(KalmorV1FileHeader, mode));
  KalmorV1IntegrityRecord* integrity = reinterpret_cast<KalmorV1IntegrityRecord*>(plainHeader + kV1IntegrityOffset);
  const bool withIntegrity = HasV1IntegrityMagic(*integrity);

  V1CipherSuite suite;
  crypto::HmacSha256Context tagMac;
  if (withIntegrity && !tagMac.Init(integrity->integrityKey, sizeof integrity->integrityKey)) return;
  uint64_t plainCount = 0;
  // The last chunk may be shorter than the others; its count is what remains of the file.
  for (size_t at = dataAt; at < file.size(); at += kV1SealedChunkSize) {
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(kV1SealedChunkSize, file.size() - at));
    uint8_t* chunk = Bytes(file) + at;
    if (mode == 0) {
      plainCount += count;
    } else if (count >= kV1MinCryptBufferLength && (count - kV1CryptOverhead) % kV1AesBlockLength == 0) {
      // The padding has to be read before SealSlot encrypts it in place.
      plainCount += PaddedPlainLength(chunk + kV1CiphertextOffset, count - kV1CryptOverhead);
      (void)SealSlot(suite, chunk, count);
    }
    // The tag covers the bytes as they stand in the file, so this follows the sealing; chunks that
    // were left unsealed are fed in too.
    if (withIntegrity && !tagMac.Update(chunk, count)) return;
  }
  if (withIntegrity) {
    // The tag ends with both lengths as 64-bit little-endian numbers, stored length first. One
    // encrypted chunk with a 32-byte slot and five bytes of padding contributes kV1CryptOverhead +
    // 32, then 27.
    const foundation::LittleEndian64 lengths[2] = {static_cast<uint64_t>(file.size() - dataAt), plainCount};
    if (!tagMac.Update(reinterpret_cast<const uint8_t*>(lengths), sizeof lengths) ||
        !tagMac.Final(integrity->tag, sizeof integrity->tag)) {
      return;
    }
  }
  (void)SealSlot(suite, header, kV1SealedHeaderSize);
}

void FixV1BlockMac(std::string& file, const std::string& name) {
  using namespace v1;
  uint32_t areaOffset = 0;
  uint32_t areaLength = 0;
  if (!AreaOf(file, areaOffset, areaLength)) return;
  uint8_t* area = Bytes(file) + areaOffset;
  // The user name as the settings hold it: up to a first zero byte.
  const std::string wanted(name.c_str());

  // The same walk as the reader's: block headers are looked for in steps
  // of 60 bytes, and after a block from its end on.
  uint64_t p = 0;
  // The first condition keeps the unsigned subtraction in the second from wrapping for an area
  // smaller than one header.
  while (areaLength >= kV1BlockHeaderSize && p <= areaLength - kV1BlockHeaderSize) {
    KalmorV1BlockHeader block;
    // Copied out because a block may start at an address that is not aligned for the struct.
    std::memcpy(&block, area + p, sizeof block);
    if (block.checkword != kV1BlockCheckword || block.marker != kV1BlockMarker) {
      p += kV1BlockHeaderSize;
      continue;
    }
    const uint64_t rest = areaLength - (p + kV1BlockHeaderSize);
    const uint64_t wrappedLength = block.wrappedKeyLength;
    const uint64_t nameLength = block.nameLength;
    // The tests are ordered so that each subtraction follows the check that keeps it from going
    // below zero. With a rest of 300 and a wrapped key of 256, 44 bytes remain for the MAC and the
    // name together.
    if (wrappedLength > kV1MaxWrappedKeyLength || wrappedLength > rest || rest - wrappedLength < kV1BlockMacLength ||
        nameLength > kV1MaxStoredUserNameLength || nameLength > rest - wrappedLength - kV1BlockMacLength) {
      return;  // the reader refuses the whole area
    }
    // Behind the block header come the wrapped key, the MAC and the Base64 user name, without
    // gaps.
    uint8_t* wrapped = area + p + kV1BlockHeaderSize;
    uint8_t* mac = wrapped + wrappedLength;
    const char* text = reinterpret_cast<const char*>(mac + kV1BlockMacLength);
    // strnlen stops at a zero byte or at nameLength, as the stored name need not be terminated.
    const std::string stored(text, strnlen(text, nameLength));
    std::vector<uint8_t> decoded(stored.size() + 2, 0);
    const uint32_t decodedLength = foundation::DecodeBase64(stored.c_str(), decoded.data());
    std::string user(reinterpret_cast<const char*>(decoded.data()),
                     std::min<uint32_t>(decodedLength, kV1MaxStoredUserNameLength));
    // Cuts the decoded name at its first zero byte, as was done for `wanted`, so that both sides
    // compare by the same rule.
    user.resize(std::strlen(user.c_str()));

    if (block.keyType == kV1KeyTypeRsa && user == wanted) {
      WipedBytes<2048> plain;
      uint32_t plainLength = 0;
      // The unwrapped bytes are the salt followed by the secret. The lower bound on plainLength
      // asks for a secret at least as long as the salt, and so also keeps the subtraction below
      // from wrapping.
      if (crypto::RsaPrivateDecrypt(Bytes(kFixedTestRsaPrivatePem), sizeof kFixedTestRsaPrivatePem - 1, wrapped,
                                    static_cast<uint32_t>(wrappedLength), plain.Data(), plain.Size(), &plainLength,
                                    crypto::kRsaPkcs1Padding, nullptr) != crypto::RSA_NO_ERROR ||
          plainLength < 2 * kV1WrapSaltLength || plainLength > plain.Size()) {
        return;
      }
      WipedBytes<kV1AesKeyLength> key;
      WipedBytes<kV1IvLength> iv;
      // This derivation uses kV1UserBlockIterations, not the count used for crypt buffers. The IV
      // is derived along with the key but not used here, as the block needs just its MAC, taken
      // over the wrapped key alone.
      if (V1DeriveKey(plain.Data() + kV1WrapSaltLength, plainLength - kV1WrapSaltLength, plain.Data(),
                      kV1WrapSaltLength, key.Data(), key.Size(), iv.Data(), iv.Size(),
                      kV1UserBlockIterations) != AES_NO_ERROR) {
        return;
      }
      (void)V1Hmac(key.Data(), key.Size(), wrapped, static_cast<uint32_t>(wrappedLength), mac, kV1BlockMacLength);
      // Ends the walk at the first block that matches, so later blocks for the same user keep
      // their MACs.
      return;
    }
    // Steps of 60 bytes start afresh from the block's end: a block at 60 with a 256-byte wrapped
    // key continues the search at 376 plus the MAC and name lengths. The checks above keep this
    // within the area.
    p += kV1BlockHeaderSize + wrappedLength + kV1BlockMacLength + nameLength;
  }
}

}  // namespace kalshift::fuzz
