// The smart-card settings of a run: provider module path, certificate ID,
// slot choice, PIN and the PIN-policy overrides, and the last error.
#pragma once

#include <cstdint>

#include "foundation/LockedBytes.h"

namespace kalshift::smart_card {

class CardSettings {
 public:
  static constexpr uint32_t kPinField = 32;
  static constexpr uint32_t kCertIdField = 256;
  static constexpr uint32_t kPathField = 255;
  static constexpr uint32_t kErrorField = 512;

  CardSettings();
  CardSettings(const CardSettings&) = delete;
  CardSettings& operator=(const CardSettings&) = delete;

  int lastResult = 0;
  int pinTooLong = 0;
  int slotChosen = 0;
  uint32_t slot = 0;
  int allowLowPinCount = 0;
  int allowFinalTry = 0;
  uint32_t tokenFlags = 0;
  int tokenFlagsKnown = 0;
  char errorText[kErrorField] = {};
  foundation::LockedBytes<kPinField> pin;  // zero-terminated
  char certificateId[kCertIdField] = {};
  char interfaceName[32] = {};
  char enginePath[kPathField] = {};
  char providerPath[kPathField] = {};

  // Clears the PIN field; a PIN of more than 31 characters sets pinTooLong
  // and stores nothing.
  void SetPin(const char* text);
  void WipePin();
  void SetCertificateId(const char* id);   // at most 255 characters kept
  void SetEnginePath(const char* path);    // at most 254 characters kept
  void SetProviderPath(const char* path);  // at most 254 characters kept
  // Stores the text when given and the code; returns the code.
  [[nodiscard]] int SetCardError(const char* text, int result);
};

// Decimal, or hexadecimal after "0x"/"0X"; 1 to 20 characters.
[[nodiscard]] bool ParseSlotNumber(const char* text, uint32_t* slot);

const char* DefaultCertificateId();
const char* DefaultEnginePath();
// The first module of the usual locations that can be opened for reading.
const char* DefaultProviderPath();


}  // namespace kalshift::smart_card
