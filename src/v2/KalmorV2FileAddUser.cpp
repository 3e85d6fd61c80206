// Adding key slots to an existing KalmorV2File: the checks on the new
// slots, the RSA user's slot, and the rewrite that puts them on disk.
#include <openssl/evp.h>

#include <cstring>

#include "crypto/RsaKeyOperation.h"
#include "crypto/RsaPem.h"
#include "foundation/WipedBytes.h"
#include "v2/CryptoPolicy.h"
#include "v2/KalmorV2File.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;

namespace kalshift::v2 {

namespace {

// The operation name of the rewrite, which names its copy.
constexpr const char* kAddUserOperation = "add-user";
// The largest RSA key whose encryption of the file key fits a slot.
constexpr int kMaxRsaBits = static_cast<int>(kV2MaxSlotDataLength) * 8;

// The checks of an RSA user's public key for a new slot, and the file key
// `fileKey` encrypted under it into `wrapped`: 1, or 0 with the reason in
// `error`.
int WrapForRsaUser(const uint8_t* publicKeyPem, uint32_t length, PemPassphrase passphrase, const uint8_t* fileKey,
                   uint32_t fileKeyLength, WipedBytes<kV2MaxSlotDataLength>& wrapped, uint32_t& wrappedLength,
                   UString& error) {
  PkeyHandle key = LoadPublicKeyPem(publicKeyPem, length, passphrase);
  if (!key) {
    error << clear << "Cannot read the public RSA key";
    return 0;
  }
  // Plain RSA only: RSA-PSS keys are for signatures, and other types cannot
  // do RSA-OAEP at all.
  const int minimum = MinimumRsaBits();
  if (EVP_PKEY_is_a(key.get(), "RSA") != 1 || EVP_PKEY_get_bits(key.get()) < minimum) {
    error << clear << "The public key must be an RSA key of at least " << minimum << " bits";
    if (minimum > MinimumRsaBitsForPolicy(UString())) error << " (crypto policy " << CryptoPolicyName() << ")";
    return 0;
  }

  // The file key under the user's key.  A modulus above 8192 bits gives
  // more than a slot can hold, which the operation refuses; the message
  // then says which keys are taken.
  wrappedLength = 0;
  const int encrypted = RsaKeyOperation(kRsaPublicEncrypt, key.get(), kRsaOaepPadding, fileKey, fileKeyLength,
                                        wrapped.Data(), wrapped.Size(), &wrappedLength);
  const int bits = EVP_PKEY_get_bits(key.get());
  key.reset();
  if (!encrypted || wrappedLength == 0 || wrappedLength > wrapped.Size()) {
    error << clear << "RSA-OAEP encryption of the file key failed";
    if (bits > kMaxRsaBits) {
      error << ": the key has " << bits << " bits, and RSA keys of " << minimum << " to " << kMaxRsaBits
            << " bits are accepted";
    }
    return 0;
  }
  return 1;
}

// A slot's user name of `length` bytes: 1, or 0 with the reason in `error`.
int CheckSlotUserName(size_t length, UString& error) {
  if (length != 0 && length <= kV2MaxSlotNameLength) return 1;
  error << clear << "User names must be 1 to " << kV2MaxSlotNameLength << " characters";
  return 0;
}

}  // namespace

int KalmorV2File::AddRsaUser(const char* userName, const uint8_t* publicKeyPem, uint32_t length,
                             PemPassphrase passphrase) {
  if (!unlocked_) {
    SetError("The encrypted file is not unlocked");
    return 0;
  }
  WipedBytes<kV2MaxSlotDataLength> wrapped;
  uint32_t wrappedLength = 0;
  UString message;
  if (!WrapForRsaUser(publicKeyPem, length, passphrase, fileKey_.Data(), fileKey_.Size(), wrapped, wrappedLength,
                      message)) {
    SetError(message);
    return 0;
  }
  return AddKeySlot(RsaKey, userName, wrapped.Data(), wrappedLength);
}

int KalmorV2File::CheckRsaUser(const char* userName, const uint8_t* publicKeyPem, uint32_t length,
                               PemPassphrase passphrase, UString& error) {
  WipedBytes<kV2KeyLength> standIn;  // of the file key's length; its value does not matter
  standIn.Wipe();
  WipedBytes<kV2MaxSlotDataLength> wrapped;
  uint32_t wrappedLength = 0;
  if (!WrapForRsaUser(publicKeyPem, length, passphrase, standIn.Data(), standIn.Size(), wrapped, wrappedLength,
                      error)) {
    return 0;
  }
  return CheckSlotUserName(userName != nullptr ? std::strlen(userName) : 0, error);
}

int KalmorV2File::AddKeySlot(uint32_t kind, const char* userName, const uint8_t* data, uint32_t length) {
  if (data == nullptr || length == 0 || length > kV2MaxSlotDataLength) {
    SetError("Bad wrapped key length");
    return 0;
  }
  const char* name = userName != nullptr ? userName : "";
  const size_t nameLength = std::strlen(name);
  zqList<KeySlot> slots;
  KeySlot slot;
  // A name too long for a slot is refused by AddKeySlots; one that does
  // not even fit a length field is cut to a length that is refused too.
  const uint32_t kept =
      nameLength > kV2MaxSlotNameLength ? kV2MaxSlotNameLength + 1 : static_cast<uint32_t>(nameLength);
  if (!slot.Set(kind, reinterpret_cast<const uint8_t*>(name), kept, data, length) || slots.Add(slot) == nullptr) {
    SetError("Out of memory");
    return 0;
  }
  return AddKeySlots(slots);
}

int KalmorV2File::AddKeySlots(const zqList<KeySlot>& slots) {
  backupName_.Clear(false);
  if (!unlocked_) {
    SetError("The encrypted file is not unlocked");
    return 0;
  }
  UString message;
  for (const auto* node = slots.head; node != nullptr; node = node->next) {
    const KeySlot& slot = node->element;
    const uint32_t nameLength = slot.userName.Length();
    if (!CheckSlotUserName(nameLength, message)) {
      SetError(message);
      return 0;
    }
    if (slot.data.Length() == 0 || slot.data.Length() > kV2MaxSlotDataLength) {
      SetError("Bad wrapped key length");
      return 0;
    }
    if (slot.kind == HybridPart) continue;
    // A user has access of a kind through a slot of that kind, and for RSA
    // and cards also through the plain or the hybrid slot of the pair.
    const uint32_t base = static_cast<uint32_t>(BaseSlotKind(slot.kind));
    const uint32_t hybrid = static_cast<uint32_t>(HybridSlotKind(base));
    for (const auto* have = slots_.head; have != nullptr; have = have->next) {
      const uint32_t kind = have->element.kind;
      const bool sameAccess = kind == slot.kind || (base != 0 && (kind == base || kind == hybrid));
      if (!sameAccess || !have->element.HasUser(slot.userName.Text(), nameLength)) continue;
      message << "User " << slot.userName << " already has " << KeySlotKindName(base != 0 ? base : slot.kind)
              << " access to " << filePath_
              << " (remove the user first, or use --rekey to move the user to a hybrid slot)";
      SetError(message);
      return 0;
    }
  }
  if (slots.IsEmpty()) {
    SetError("No key slot to add");
    return 0;
  }

  // The new slots go behind the old ones, and away again unless the file
  // on disk now carries them.
  auto* const lastOld = slots_.tail;
  auto removeNew = [&] {
    while (slots_.tail != lastOld) {
      auto* node = slots_.tail;
      slots_.Remove(node);
      delete node;
    }
  };
  for (const auto* node = slots.head; node != nullptr; node = node->next) {
    if (slots_.Add(node->element) == nullptr) {
      removeNew();
      SetError("Out of memory");
      return 0;
    }
  }
  UString error;
  const int rewritten = RewriteKeySlots(kAddUserOperation, backupName_, error);
  if (!rewritten || checkOnly) removeNew();
  if (!rewritten) {
    message << clear << "The file was not changed: " << error;
    SetError(message);
    return 0;
  }
  return 1;
}

}  // namespace kalshift::v2
