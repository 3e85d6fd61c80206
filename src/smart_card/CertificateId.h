// The parsed form of a smart-card certificate ID: "01", "id_0A0B",
// "3:01", "slot_0x10-label_Auth", "pkcs11:object=My%20Key;id=%01" and so on.
#pragma once

#include <cstdint>

namespace kalshift::smart_card {

struct CertIdSpec {
  static constexpr uint32_t kMaxIdBytes = 128;
  static constexpr uint32_t kMaxLabel = 127;

  uint8_t id[kMaxIdBytes] = {};
  uint32_t idLength = 0;
  char label[kMaxLabel + 1] = {};
  int slotGiven = 0;
  uint32_t slot = 0;
};

// The certificate ID text → `certId` and true, or false (certId then zeroed).
[[nodiscard]] bool ParseCertId(const char* text, CertIdSpec* certId);

}  // namespace kalshift::smart_card
