#include "V2Fuzz.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/CryptoStartup.h"
#include "crypto/HmacSha256Context.h"
#include "crypto/OpenSslHandles.h"
#include "foundation/WipedBytes.h"
#include "v2/KalmorV2Format.h"
#include "v2/KalmorV2Header.h"
#include "v2/V2KeySchedule.h"

namespace kalshift::fuzz {

using namespace kalshift::v2;

int KeepingSink::Write(const uint8_t* data, uint32_t length) {
  bytes.insert(bytes.end(), data, data + length);
  return 1;
}

const uint8_t* V2FuzzFileKey() {
  // Not a secret: every seed is made with it.
  static const auto* key = [] {
    static uint8_t k[kV2KeyLength];
    std::memset(k, kV2FuzzFileKeyByte, sizeof k);
    return k;
  }();
  return key;
}

PlainV2Layout ReadPlainV2Layout(const std::vector<uint8_t>& file) {
  PlainV2Layout layout;
  if (file.size() < kV2HeaderLength) return layout;
  KalmorV2HeaderFields fields;
  if (CheckV2Header(file.data(), fields) != kV2HeaderOk) return layout;
  layout.headerOk = true;
  layout.recordSize = fields.recordSize;
  layout.slotAreaSize = fields.slotAreaSize;
  size_t at = V2DataOffset(fields.slotAreaSize);
  if (file.size() < at) return layout;
  while (file.size() - at >= kV2RecordLengthField) {
    const uint32_t length = LoadV2U32(file.data() + at);
    if (length < kV2AesBlock || length % kV2AesBlock != 0 || length > fields.recordSize + kV2AesBlock) break;
    const size_t size = size_t{length} + kV2RecordOverhead;
    if (file.size() - at < size) break;
    const bool final = file.size() - at == size;
    layout.records.push_back({at, length, final});
    const uint8_t* plain = file.data() + at + kV2RecordHead;
    const uint8_t pad = plain[length - 1];
    bool padded = pad >= 1 && pad <= kV2AesBlock;
    for (uint32_t i = 0; padded && i < pad; ++i) padded = plain[length - 1 - i] == pad;
    if (!padded) layout.paddingOk = false;
    at += size;
  }
  layout.complete = at == file.size();
  return layout;
}

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "v2 fuzz support: %s\n", what);
  std::abort();
}

}  // namespace

void SealPlainV2(std::vector<uint8_t>& file, const PlainV2Layout& layout) {
  if (!layout.headerOk || file.size() < V2DataOffset(layout.slotAreaSize)) return;
  const uint8_t* fileId = file.data() + kV2OffsetFileId;
  foundation::WipedBytes<kV2KeyLength> headerMacKey{}, dataKey{}, dataMacKey{};
  if (!DeriveFileKeys(V2FuzzFileKey(), fileId, headerMacKey.Data(), dataKey.Data(), dataMacKey.Data())) {
    Fail("subkeys");
  }
  if (!ComputeHeaderMac(headerMacKey.Data(), file.data(), file.data() + kV2HeaderLength, layout.slotAreaSize,
                        file.data() + kV2HeaderLength + layout.slotAreaSize)) {
    Fail("header MAC");
  }

  crypto::CipherHandle cipher(EVP_CIPHER_fetch(crypto::CryptoLibraryContext(), "AES-256-CBC", nullptr));
  crypto::CipherContextHandle context(EVP_CIPHER_CTX_new());
  crypto::HmacSha256Context mac;
  if (cipher == nullptr || context == nullptr || !mac.Init(dataMacKey.Data(), kV2KeyLength)) Fail("record keys");
  uint64_t number = 0;
  for (const PlainV2Layout::Record& r : layout.records) {
    uint8_t* record = file.data() + r.offset;
    uint8_t* body = record + kV2RecordHead;
    int produced = 0;
    if (EVP_EncryptInit_ex2(context.get(), cipher.get(), dataKey.Data(), record + kV2RecordLengthField, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
        EVP_EncryptUpdate(context.get(), body, &produced, body, static_cast<int>(r.length)) != 1 ||
        produced != static_cast<int>(r.length)) {
      Fail("record encryption");
    }
    uint8_t numberField[8];
    StoreV2U64(numberField, number++);
    const uint8_t finalFlag = r.final ? 1 : 0;
    if (!mac.Restart() || !mac.Update(fileId, kV2FileIdLength) || !mac.Update(numberField, sizeof numberField) ||
        !mac.Update(&finalFlag, 1) || !mac.Update(record, kV2RecordHead + size_t{r.length}) ||
        !mac.Final(body + r.length, kV2MacLength)) {
      Fail("record MAC");
    }
  }
}

bool ExpectedPlainV2(const std::vector<uint8_t>& plainFile, const PlainV2Layout& layout, std::string& name,
                     std::vector<uint8_t>& data) {
  name.clear();
  data.clear();
  for (size_t i = 0; i < layout.records.size(); ++i) {
    const PlainV2Layout::Record& r = layout.records[i];
    const uint8_t* plain = plainFile.data() + r.offset + kV2RecordHead;
    const uint32_t length = r.length - plain[r.length - 1];
    if (i == 0) {
      if (length < kV2NameRecordHead || LoadV2U32(plain) != kV2NameRecordTag) return false;
      const uint32_t n = LoadV2U32(plain + 4);
      if (n < 1 || n > kV2MaxStoredNameLength || n > length - kV2NameRecordHead) return false;
      name.assign(reinterpret_cast<const char*>(plain + kV2NameRecordHead), n);
    } else {
      data.insert(data.end(), plain, plain + length);
    }
  }
  return true;
}

}  // namespace kalshift::fuzz
