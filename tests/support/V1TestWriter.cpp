#include "V1TestWriter.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "TestCommon.h"
#include "crypto/HmacSha256Context.h"
#include "crypto/RsaErrors.h"
#include "crypto/RsaKeyOperation.h"
#include "v1/KalmorV1Records.h"
#include "v1/V1CipherSuite.h"
#include "v1/V1CryptBuffer.h"
#include "v1/V1DeriveKey.h"
#include "v1/V1Errors.h"
#include "v1/V1Hmac.h"
#include "v1/V1RandomBytes.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;
using namespace kalshift::v1;

namespace {

std::string RandomString(size_t count) {
  std::string bytes(count, '\0');
  if (count != 0 && V1RandomBytes(U8(bytes), U32(count)) != static_cast<int>(count)) return {};
  return bytes;
}

template <typename Record>
void Put(std::string& bytes, size_t offset, const Record& record) {
  std::memcpy(bytes.data() + offset, &record, sizeof record);
}

std::string AesError(const char* what, int code) { return std::string(what) + " failed with AES code " + std::to_string(code); }

// Seals `plain` with the suite; empty on failure with `error` set.
std::string Seal(V1CipherSuite& suite, const std::string& plain, const std::string& secret, int32_t mode,
                 uint32_t iterations, std::string* error) {
  std::string buffer = plain;
  buffer.resize(plain.size() + kV1SealRoom);
  uint32_t length = U32(plain.size());
  V1LocalScratch scratch;
  int code = V1EncryptBuffer(suite, U8(buffer), U32(buffer.size()), length, U8(secret), U32(secret.size()),
                             scratch.Areas(), mode, iterations);
  if (code != AES_NO_ERROR) {
    OPENSSL_cleanse(buffer.data(), buffer.size());
    if (error) *error = AesError("sealing", code);
    return {};
  }
  buffer.resize(length);
  return buffer;
}

// The plain file header: random filler, file header record, integrity record.
std::string PlainHeader(const V1WriteOptions& o, const std::string& integrityKey, uint64_t storedLength,
                        uint64_t plainLength, const uint8_t* tag) {
  std::string header = RandomString(kV1PlainHeaderSize);
  KalmorV1FileHeader record{};
  record.fileFormat = o.fileFormat;
  record.checkword = o.headerCheckword;
  record.mode = o.mode;
  const std::string name = o.storedName.value_or("");
  record.nameLength = o.nameLengthField.value_or(U32(name.size()));
  std::memcpy(record.storedName, name.data(), std::min<size_t>(name.size(), sizeof record.storedName));
  Put(header, 0, record);
  if (o.integrity) {
    KalmorV1IntegrityRecord integrity{};
    std::memcpy(integrity.magic, kV1IntegrityMagic, sizeof integrity.magic);
    std::memcpy(integrity.integrityKey, integrityKey.data(), sizeof integrity.integrityKey);
    integrity.storedDataLength = o.storedDataLengthField.value_or(storedLength);
    integrity.plainDataLength = o.plainDataLengthField.value_or(plainLength);
    if (tag != nullptr) std::memcpy(integrity.tag, tag, sizeof integrity.tag);
    Put(header, kV1IntegrityOffset, integrity);
  }
  if (o.integrityMagic) {
    std::string magic = *o.integrityMagic;
    magic.resize(kV1IntegrityMagicLength, '\0');
    header.replace(kV1IntegrityOffset, kV1IntegrityMagicLength, magic);
  }
  return header;
}

bool FillArea(const V1WriteOptions& o, std::string& area, std::vector<uint32_t>& offsets, std::string* error) {
  area = RandomString(o.areaLength);
  if (area.size() != o.areaLength) {
    *error = "no random bytes for the static data area";
    return false;
  }
  std::set<std::pair<std::string, uint32_t>> seen;
  uint32_t next = 0;
  for (const V1UserBlock& user : o.users) {
    if (!o.allowDuplicateUsers && !seen.insert({user.userName, user.keyType}).second) {
      *error = "user " + user.userName + " already has a block of key type " + std::to_string(user.keyType);
      return false;
    }
    std::string block = BuildV1UserBlock(user, o.secret, error);
    if (block.empty()) return false;
    const uint32_t at = user.areaOffset.value_or(next);
    if (static_cast<uint64_t>(at) + block.size() > area.size()) {
      *error = "user block of " + user.userName + " does not fit the static data area";
      return false;
    }
    area.replace(at, block.size(), block);
    offsets.push_back(at);
    next = at + U32(block.size());
  }
  return true;
}

}  // namespace

std::string EncodeBase64ForTest(const std::string& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), U8(bytes), static_cast<int>(bytes.size()));
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

std::string BuildV1UserBlock(const V1UserBlock& user, const std::string& secret, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  V1CipherSuite suite;
  std::string salt = RandomString(kV1WrapSaltLength);
  uint8_t key[kV1KeyBufferLength];
  uint8_t iv[kV1IvLength];
  int code = V1DeriveKey(suite, U8(secret), U32(secret.size()), U8(salt), U32(salt.size()), key, sizeof key, iv,
                         sizeof iv, kV1UserBlockIterations);
  if (code != AES_NO_ERROR) {
    *error = AesError("deriving the user block key", code);
    return {};
  }

  std::string wrapped;
  if (user.wrappedKey) {
    wrapped = *user.wrappedKey;
  } else {
    std::string plain = user.wrapPlain.value_or(salt + secret);
    wrapped.assign(8192, '\0');
    uint32_t length = 0;
    code = RsaPublicEncrypt(U8(user.publicKeyPem), U32(user.publicKeyPem.size()), U8(plain), U32(plain.size()),
                            U8(wrapped), U32(wrapped.size()), &length, kRsaPkcs1Padding, nullptr);
    OPENSSL_cleanse(plain.data(), plain.size());
    if (code != RSA_NO_ERROR) {
      OPENSSL_cleanse(key, sizeof key);
      *error = "wrapping the secret for " + user.userName + " failed with RSA code " + std::to_string(code);
      return {};
    }
    wrapped.resize(length);
  }
  uint8_t mac[kV1MacLength];
  code = V1Hmac(suite, key, sizeof key, U8(wrapped), U32(wrapped.size()), mac, sizeof mac);
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(iv, sizeof iv);
  if (code != AES_NO_ERROR) {
    *error = AesError("the user block MAC", code);
    return {};
  }
  if (user.corruptMac) mac[user.corruptMacByte % sizeof mac] ^= 0x10;

  const std::string name = user.storedName.value_or(EncodeBase64ForTest(user.userName));
  KalmorV1BlockHeader header{};
  header.checkword = kV1BlockCheckword;
  header.marker = kV1BlockMarker;
  header.keyType = user.keyType;
  header.constantWord = kV1BlockConstantWord;
  header.payloadLength = U32(wrapped.size()) + kV1BlockMacLength;
  header.wrappedKeyLength = user.wrappedKeyLengthField.value_or(U32(wrapped.size()));
  header.nameLength = user.nameLengthField.value_or(U32(name.size()));
  std::string filler = RandomString(kV1BlockFillerSize);
  std::memcpy(header.filler, filler.data(), sizeof header.filler);

  std::string block(sizeof header, '\0');
  Put(block, 0, header);
  block += wrapped;
  block.append(reinterpret_cast<const char*>(mac), sizeof mac);
  block += name;
  return block;
}

std::string SealV1Buffer(const std::string& plain, const std::string& secret, uint32_t iterations) {
  V1CipherSuite suite;
  return Seal(suite, plain, secret, -1, iterations, nullptr);
}

std::optional<std::string> OpenV1Buffer(const std::string& sealed, const std::string& secret, uint32_t iterations,
                                        int* code) {
  std::string buffer = sealed;
  uint32_t length = U32(buffer.size());
  V1LocalScratch scratch;
  const int result = V1DecryptBuffer(U8(buffer), length, U8(secret), U32(secret.size()), scratch.Areas(), -1,
                                     iterations);
  if (code) *code = result;
  if (result != AES_NO_ERROR) return std::nullopt;
  buffer.resize(length);
  return buffer;
}

V1WrittenFile BuildV1File(const std::string& plain, const V1WriteOptions& o) {
  V1WrittenFile out;
  V1CipherSuite suite;
  const uint32_t headerIterations = o.headerIterations.value_or(o.iterations);
  const int32_t chunkMode = static_cast<int32_t>(o.mode);
  const int32_t headerMode = chunkMode != 0 ? chunkMode : -1;  // the header is always sealed

  // 1. Static data header and area.
  KalmorV1StaticHeader staticHeader{};
  staticHeader.version = o.staticVersion;
  staticHeader.startCheckword = o.startCheckword;
  staticHeader.areaLength = o.areaLengthField.value_or(o.areaLength);
  staticHeader.areaOffset = o.areaOffset;
  const std::string filler = RandomString(kV1StaticFillerSize);
  std::memcpy(staticHeader.filler, filler.data(), sizeof staticHeader.filler);
  staticHeader.endCheckword = o.endCheckword;
  std::string area;
  if (!FillArea(o, area, out.blockOffsets, &out.error)) return out;

  const uint32_t gap = o.areaOffset > kV1StaticHeaderSize ? o.areaOffset - kV1StaticHeaderSize : 0;
  out.bytes.assign(kV1StaticHeaderSize, '\0');
  Put(out.bytes, 0, staticHeader);
  out.bytes += RandomString(gap);
  out.areaOffset = U32(out.bytes.size());
  out.areaLength = o.areaLength;
  out.bytes += area;

  // 2. Plain file header with zero integrity fields, sealed and written.
  out.integrityKey = o.integrity ? RandomString(kV1IntegrityKeyLength) : std::string();
  std::string header = PlainHeader(o, out.integrityKey, 0, 0, nullptr);
  std::string sealed = Seal(suite, header, o.secret, headerMode, headerIterations, &out.error);
  OPENSSL_cleanse(header.data(), header.size());
  if (sealed.empty()) return out;
  out.headerOffset = out.bytes.size();
  out.bytes += sealed;
  out.dataOffset = out.bytes.size();

  // 3. The data stream, fed into the integrity MAC as stored.
  HmacSha256Context integrityMac;
  if (o.integrity && !integrityMac.Init(U8(out.integrityKey), out.integrityKey.size())) {
    out.error = "integrity HMAC init failed";
    return out;
  }
  uint64_t storedLength = 0;
  for (size_t at = 0; at < plain.size(); at += kV1ChunkSize) {
    std::string chunk = plain.substr(at, kV1ChunkSize);
    std::string stored = chunkMode == 0 ? chunk : Seal(suite, chunk, o.secret, chunkMode, o.iterations, &out.error);
    OPENSSL_cleanse(chunk.data(), chunk.size());
    if (stored.empty()) return out;
    if (o.integrity && !integrityMac.Update(U8(stored), stored.size())) {
      out.error = "integrity HMAC update failed";
      return out;
    }
    out.chunkOffsets.push_back(out.bytes.size());
    out.bytes += stored;
    storedLength += stored.size();
  }

  // 4. The final header with lengths and tag, sealed again over the first.
  uint8_t tag[kV1IntegrityTagLength] = {};
  if (o.integrity) {
    LittleEndian64 lengths[2] = {storedLength, static_cast<uint64_t>(plain.size())};
    if (!integrityMac.Update(reinterpret_cast<const uint8_t*>(lengths), sizeof lengths) ||
        !integrityMac.Final(tag, sizeof tag)) {
      out.error = "integrity HMAC failed";
      return out;
    }
    if (o.corruptIntegrityTag) tag[o.corruptIntegrityTagByte % sizeof tag] ^= 0x01;
  }
  header = PlainHeader(o, out.integrityKey, storedLength, plain.size(), o.integrity ? tag : nullptr);
  sealed = Seal(suite, header, o.secret, headerMode, headerIterations, &out.error);
  out.plainHeader = header;
  OPENSSL_cleanse(header.data(), header.size());
  if (sealed.empty()) return out;
  out.bytes.replace(out.headerOffset, sealed.size(), sealed);
  return out;
}

bool WriteV1File(const std::string& path, const std::string& plain, const V1WriteOptions& options,
                 std::string* error) {
  V1WrittenFile file = BuildV1File(plain, options);
  if (!file.ok()) {
    if (error) *error = file.error;
    return false;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
  out.close();
  if (!out) {
    if (error) *error = "cannot write " + path;
    return false;
  }
  return true;
}
