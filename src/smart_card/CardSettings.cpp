/*
 * Fills and changes the fixed-size text fields of the smart-card settings and reads slot numbers
 * from text. The constructor loads defaults, the setters then replace single fields, and text that
 * is too long is cut, except for a PIN, which is refused. SetCardError keeps the last message and
 * result, so a caller can record a failure and return its code in one statement.
 */
#include "smart_card/CardSettings.h"

#include <cstring>

#include "platform/PlatformFileProbe.h"

using namespace kalshift::platform;

namespace kalshift::smart_card {

namespace {

// Zeroes the whole field first, so nothing of an older, longer text remains and the copy ends in a
// zero as long as `keep` is below `fieldSize`. A null text leaves the field empty.
void CopyCut(char* field, uint32_t fieldSize, const char* text, uint32_t keep) {
  std::memset(field, 0, fieldSize);
  if (text == nullptr) return;
  size_t n = std::strlen(text);
  if (n > keep) n = keep;
  std::memcpy(field, text, n);
}

#ifdef _WIN32
// The vendors' install locations of their modules.
const char* const kProviderCandidates[] = {
    "C:\\Program Files\\HID Global\\ActivClient\\acpkcs211.dll",
    "C:\\Program Files\\ActivIdentity\\ActivClient\\acpkcs211.dll",
};
const char kProviderFallback[] = "C:\\Program Files\\OpenSC Project\\OpenSC\\pkcs11\\opensc-pkcs11.dll";
#else
const char* const kProviderCandidates[] = {
    "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so",
    "/usr/lib/x86_64-linux-gnu/pkcs11/opensc-pkcs11.so",
    "/usr/lib64/opensc-pkcs11.so",
    "/usr/lib/opensc-pkcs11.so",
    "/usr/lib/softhsm/libsofthsm2.so",
    "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so",
    "/usr/lib64/softhsm/libsofthsm2.so",
};
const char kProviderFallback[] = "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so";
#endif

}  // namespace

CardSettings::CardSettings() {
  CopyCut(errorText, kErrorField, "No smart card object errors reported", kErrorField - 1);
  CopyCut(certificateId, kCertIdField, DefaultCertificateId(), kCertIdField - 1);
  CopyCut(interfaceName, sizeof interfaceName, "pkcs11", sizeof interfaceName - 1);
  CopyCut(enginePath, kPathField, DefaultEnginePath(), kPathField - 1);
  CopyCut(providerPath, kPathField, DefaultProviderPath(), kPathField - 1);
}

void CardSettings::SetPin(const char* text) {
  // Wiped before the length check, so a refused PIN leaves an empty field, not the former PIN.
  WipePin();
  size_t n = text == nullptr ? 0 : std::strlen(text);
  if (n > kPinField - 1) {
    pinTooLong = 1;
    return;
  }
  pinTooLong = 0;
  if (n > 0) std::memcpy(pin.Data(), text, n);
}

void CardSettings::WipePin() { pin.Wipe(); }

void CardSettings::SetCertificateId(const char* id) { CopyCut(certificateId, kCertIdField, id, kCertIdField - 1); }
void CardSettings::SetEnginePath(const char* path) { CopyCut(enginePath, kPathField, path, kPathField - 1); }
void CardSettings::SetProviderPath(const char* path) { CopyCut(providerPath, kPathField, path, kPathField - 1); }

int CardSettings::SetCardError(const char* text, int result) {
  // A null text keeps the earlier message while the result still changes.
  if (text != nullptr) CopyCut(errorText, kErrorField, text, kErrorField - 1);
  lastResult = result;
  return result;
}

bool ParseSlotNumber(const char* text, uint32_t* slot) {
  if (text == nullptr || text[0] == '\0') return false;
  size_t n = std::strlen(text);
  if (n >= 21) return false;
  int base = 10;
  const char* p = text;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
    // A bare "0x" has no digits and is refused.
    if (*p == '\0') return false;
  }
  uint64_t value = 0;
  bool overflow = false;
  for (; *p != '\0'; ++p) {
    int digit;
    char c = *p;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    // Once past 32 bits the value stops growing, so it cannot wrap, but later characters are still
    // checked: "4294967296" gives 4294967295, while "4294967296z" is refused.
    if (!overflow) {
      value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
      if (value > 0xFFFFFFFFull) overflow = true;
    }
  }
  *slot = overflow ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
  return true;
}

const char* DefaultCertificateId() { return "01"; }

// The engine path is kept for the switch and the help text only; this build
// loads the PKCS#11 module directly.
const char* DefaultEnginePath() { return "/usr/lib/x86_64-linux-gnu/engines-3/pkcs11.so"; }

const char* DefaultProviderPath() {
  for (const char* candidate : kProviderCandidates) {
    if (PlatformCanOpenForReading(candidate)) return candidate;
  }
  // Not probed: a missing module shows up only when OpenProvider tries to load it.
  return kProviderFallback;
}

}  // namespace kalshift::smart_card
