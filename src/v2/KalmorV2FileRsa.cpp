// Unlocking a KalmorV2File with an RSA user's private key.
#include <cstring>

#include "crypto/CryptoStartup.h"
#include "crypto/RsaKeyOperation.h"
#include "crypto/RsaPem.h"
#include "foundation/WipedBytes.h"
#include "v2/KalmorV2File.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;

namespace kalshift::v2 {

// Drops any earlier unlock first, so a failed attempt leaves the file locked. The first RSA slot
// matching the user name supplies the encrypted file key; later matches are not tried. A null user
// name is treated as an empty one.
int KalmorV2File::UnlockWithRsaKey(const char* userName, const uint8_t* pem, uint32_t pemLength,
                                   PemPassphrase passphrase) {
  unlocked_ = false;
  WipeFileKeys();
  const char* name = userName != nullptr ? userName : "";
  const uint32_t nameLength = static_cast<uint32_t>(std::strlen(name));

  // The user's slot.
  const KeySlot* slot = nullptr;
  for (const auto* node = slots_.head; node != nullptr; node = node->next) {
    if (node->element.kind == RsaKey && node->element.HasUser(name, nameLength)) {
      slot = &node->element;
      break;
    }
  }
  UString message;
  if (slot == nullptr) {
    message << "No RSA key slot for user " << name;
    SetError(message);
    return 0;
  }

  // The private key.
  PkeyHandle key = LoadPrivateKeyPem(pem, pemLength, passphrase);
  if (key == nullptr) {
    message << "Cannot read the private RSA key";
    // The traditional encrypted PEM format derives its key with MD5, which FIPS mode does not
    // allow, so the message points to PKCS#8 when a passphrase was given.
    if (passphrase.Given() && IsFipsMode()) {
      message << ". In FIPS mode a private key with a passphrase must be in PKCS#8 format, see README.txt";
    }
    SetError(message);
    return 0;
  }

  // The file key, exactly 32 bytes of it.
  WipedBytes<kV2MaxSlotDataLength> out;
  uint32_t outLength = 0;
  const int decrypted = RsaKeyOperation(kRsaPrivateDecrypt, key.get(), kRsaOaepPadding, slot->data.Data(),
                                        slot->data.Length(), out.Data(), out.Size(), &outLength);
  key.reset();
  // The output buffer has room for the largest slot, so the length has to be checked here:
  // UnlockWithFileKey takes a bare pointer and reads kV2KeyLength bytes from it.
  if (!decrypted || outLength != kV2KeyLength) {
    message << "The private RSA key for user " << name << " cannot open this file";
    SetError(message);
    return 0;
  }
  // Decrypting the slot is not enough to unlock: the key must still reproduce the stored header
  // MAC, and only then is unlocked_ set.
  return UnlockWithFileKey(out.Data());
}

}  // namespace kalshift::v2
