#include "tool/RecoverV1FileSecret.h"

#include <openssl/crypto.h>

#include <string>

#include "crypto/RsaErrors.h"
#include "crypto/RsaKeyOperation.h"
#include "crypto/RsaPem.h"
#include "foundation/UString.h"
#include "foundation/WipedBytes.h"
#include "smart_card/CardDecrypt.h"
#include "smart_card/CardSettings.h"
#include "tool/FileMessage.h"
#include "tool/MigrateSettings.h"
#include "tool/Output.h"
#include "v1/KalmorV1Records.h"
#include "v1/V1DeriveKey.h"
#include "v1/V1Errors.h"
#include "v1/V1Hmac.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;
using namespace kalshift::smart_card;
using namespace kalshift::v1;

namespace kalshift::tool {

namespace {

// Room for an unwrapped key block: salt and secret.
constexpr uint32_t kUnwrapSpace = 2048;
constexpr uint32_t kSaltLength = 8;
// Salt and a secret of at least 8 bytes.
constexpr uint32_t kMinUnwrappedLength = 16;
// The block MAC's key derivation always runs 1000 iterations, whatever the
// iterations of the file's data.
constexpr uint32_t kBlockMacIterations = 1000;
constexpr uint32_t kBlockMacLength = 32;

// The first block of `name` with `keyType`; names are compared byte for
// byte.
const KalmorV1UserKeyBlock* FindUserBlock(const KalmorCache& cache, const UString& name, uint32_t keyType) {
  for (auto* n = cache.FirstUser(); n != nullptr; n = n->next) {
    if (n->element.Type() == keyType && n->element.UserName == name) return &n->element;
  }
  return nullptr;
}

// The RSA user's private key opens the wrapped key.  A key of another
// type (EC, Ed25519, RSA-PSS) cannot: the line says so.
bool UnwrapWithRsaKey(const MigrateSettings& s, const UString& name, const KalmorV1UserKeyBlock& block, uint8_t* plain,
                      uint32_t& plainLength, FileReport& report) {
  const int code = RsaPrivateDecrypt(s.rsaKeyBytes.Data(), s.rsaKeyBytes.Length(), block.WrappedKey.Data(),
                                     block.WrappedKey.Length(), plain, kUnwrapSpace, &plainLength, kRsaPkcs1Padding,
                                     s.RsaKeyPassphrase());
  if (code == RSA_NO_ERROR) return true;
  UString line;
  line << "RSA private key decrypt failed " << RsaErrorName(code);
  const std::string type = PrivateKeyTypeName(s.rsaKeyBytes.Data(), s.rsaKeyBytes.Length(), s.RsaKeyPassphrase());
  if (!type.empty() && type != "RSA") {
    line << ": " << PrintableName(s.rsaKeyPath) << " holds a key of type " << type.c_str() << ", not an RSA key";
  }
  report.FileError(name, line);
  report.Because(FileReason::kCredentialRefused);
  return false;
}

// The private key on the user's smart card opens the wrapped key.
bool UnwrapWithCard(CardSettings& card, const UString& name, const KalmorV1UserKeyBlock& block, uint8_t* plain,
                    uint32_t& plainLength, FileReport& report) {
  if (CardDecrypt(card, block.WrappedKey.Data(), block.WrappedKey.Length(), plain, kUnwrapSpace, &plainLength,
                  kCardPaddingPkcs1) == 0) {
    return true;
  }
  UString line;
  line << "Smart card private key decrypt failed for cert ID " << PrintableName(card.certificateId);
  report.FileError(name, line);
  report.FileErrorDetail(name, PrintableName(card.errorText));
  report.Because(FileReason::kCredentialRefused);
  return false;
}

// The block MAC, keyed from the unwrapped secret and salt, must match the
// one stored with the block.
bool BlockMacMatches(const KalmorV1UserKeyBlock& block, const uint8_t* salt, const ByteBuffer& secret) {
  WipedBytes<32> key{};
  WipedBytes<16> iv{};
  WipedBytes<kBlockMacLength> mac{};
  if (V1DeriveKey(secret.Data(), secret.Length(), salt, kSaltLength, key.Data(), key.Size(), iv.Data(), iv.Size(),
                  kBlockMacIterations) != AES_NO_ERROR) {
    return false;
  }
  if (V1Hmac(key.Data(), key.Size(), block.WrappedKey.Data(), block.WrappedKey.Length(), mac.Data(), mac.Size()) !=
      AES_NO_ERROR) {
    return false;
  }
  return block.BlockMac.Length() == kBlockMacLength &&
         CRYPTO_memcmp(mac.Data(), block.BlockMac.Data(), kBlockMacLength) == 0;
}

bool Recover(const MigrateSettings& s, CardSettings& card, KalmorCache& cache, const KalmorCache::Source& source,
             ByteBuffer& secret, FileReport& report) {
  const UString fileName = PrintableName(source.path);
  UString line;
  if (!cache.LoadUserList(source)) {
    report.FileErrorDetail(fileName, PrintableName(cache.ErrorText()));
    report.Because(FileReason::kCannotDecrypt);
    return false;
  }
  const bool byCard = !s.rsaKeyMode;
  const UString& name = byCard ? s.smartCardUserName : s.rsaUserName;
  const KalmorV1UserKeyBlock* block = FindUserBlock(cache, name, byCard ? kV1KeyTypeSmartCard : kV1KeyTypeRsa);
  if (block == nullptr) {
    line << "ERROR: User " << PrintableName(name) << " does not have access to " << fileName;
    report.Err(line);
    report.Because(FileReason::kNoUserKeyBlock);
    return false;
  }
  WipedBytes<kUnwrapSpace> plain{};
  uint32_t plainLength = 0;
  if (!(byCard ? UnwrapWithCard(card, fileName, *block, plain.Data(), plainLength, report)
               : UnwrapWithRsaKey(s, fileName, *block, plain.Data(), plainLength, report))) {
    return false;
  }
  if (plainLength < kMinUnwrappedLength || plainLength > kUnwrapSpace) {
    report.FileError(fileName, "Bad length for decrypted key");
    report.Because(FileReason::kCredentialRefused);
    return false;
  }
  // A key that does not belong to the block may still decrypt to some
  // plaintext (implicit rejection of PKCS#1 v1.5 padding): only the MAC
  // proves the secret right.
  if (secret.Assign(plain.Data() + kSaltLength, plainLength - kSaltLength) != 1 ||
      !BlockMacMatches(*block, plain.Data(), secret)) {
    line << "ERROR: Message authentication failed for the user key block in " << fileName;
    report.Err(line);
    report.Because(FileReason::kCredentialRefused);
    return false;
  }
  return true;
}

}  // namespace

bool RecoverV1FileSecret(const MigrateSettings& settings, CardSettings& card, KalmorCache& cache,
                         const KalmorCache::Source& source, ByteBuffer& secret, FileReport& report) {
  if (Recover(settings, card, cache, source, secret, report)) return true;
  secret.Release();
  return false;
}

}  // namespace kalshift::tool
