/*
 * Turns the text of a certificate ID into ID bytes, a label and an optional slot number. Text
 * starting with "pkcs11:" goes to the URI reader; other text first gives up its slot prefix, and
 * what is left is read as a label or as hex digits. The helpers write straight into the caller's
 * CertIdSpec, so ParseCertId zeroes it before parsing and again after a failure.
 */
#include "smart_card/CertificateId.h"

#include <cstring>

namespace kalshift::smart_card {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes text[0..length) into out (at most `space` bytes).
bool PercentDecode(const char* text, size_t length, uint8_t* out, uint32_t space, uint32_t* outLength) {
  uint32_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    uint8_t byte = static_cast<uint8_t>(text[i]);
    if (text[i] == '%') {
      if (i + 2 >= length) return false;  // '%' needs two characters after it
      int high = HexDigit(text[i + 1]);
      int low = high < 0 ? -1 : HexDigit(text[i + 2]);
      if (low < 0) return false;
      byte = static_cast<uint8_t>(high * 16 + low);
      i += 2;
    }
    if (n >= space) return false;
    out[n++] = byte;
  }
  *outLength = n;
  return true;
}

// The path attributes of a PKCS#11 URI: "id=" and "object=".
bool ParseUri(const char* text, CertIdSpec* certId) {
  const char* p = text;
  bool found = false;
  while (*p != '\0' && *p != '?') {
    const char* end = p;
    while (*end != '\0' && *end != ';' && *end != '?') ++end;
    const size_t length = static_cast<size_t>(end - p);
    // An empty "id=" or "object=" does not count as found, and unknown attributes are passed over.
    if (length > 3 && std::strncmp(p, "id=", 3) == 0) {
      if (!PercentDecode(p + 3, length - 3, certId->id, CertIdSpec::kMaxIdBytes, &certId->idLength)) return false;
      found = true;
    } else if (length > 7 && std::strncmp(p, "object=", 7) == 0) {
      uint32_t labelLength = 0;
      if (!PercentDecode(p + 7, length - 7, reinterpret_cast<uint8_t*>(certId->label), CertIdSpec::kMaxLabel,
                         &labelLength)) {
        return false;
      }
      // PercentDecode writes at most 127 bytes here, which leaves the 128th for the zero.
      certId->label[labelLength] = '\0';
      found = true;
    }
    // Steps over ';' but stays on '?' or the end, which stops the loop.
    p = *end == ';' ? end + 1 : end;
  }
  return found;
}

// A slot number of the "slot_" prefix: decimal, or hexadecimal after a
// lower-case "0x".  Values beyond 32 bits become 4294967295.
const char* ParseNumber(const char* p, bool hexAllowed, uint32_t* value) {
  int base = 10;
  if (hexAllowed && p[0] == '0' && p[1] == 'x') {
    base = 16;
    p += 2;
  }
  uint64_t v = 0;
  const char* start = p;
  for (;; ++p) {
    int digit = base == 16 ? HexDigit(*p) : (*p >= '0' && *p <= '9' ? *p - '0' : -1);
    if (digit < 0) break;
    // v is at most 4294967295 before each step, so the product fits 64 bits; beyond that it is
    // frozen and the remaining digits are only consumed.
    if (v <= 0xFFFFFFFFull) v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  if (p == start) return nullptr;
  *value = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
  return p;
}

bool ParseSlotAndRest(const char* text, CertIdSpec* certId, const char** rest) {
  *rest = text;
  if (std::strncmp(text, "slot_", 5) == 0) {
    const char* end = ParseNumber(text + 5, true, &certId->slot);
    // "slot_0x10-label_Auth" gives slot 16 and leaves "label_Auth".
    if (end == nullptr || *end != '-') return false;
    certId->slotGiven = 1;
    *rest = end + 1;
  } else if (const char* colon = std::strchr(text, ':'); colon != nullptr) {
    const char* end = ParseNumber(text, false, &certId->slot);
    // The digits must run right up to the colon: "3:01" gives slot 3 and leaves "01", while
    // "3x:01" is refused.
    if (end != colon) return false;
    certId->slotGiven = 1;
    *rest = colon + 1;
  }
  return true;
}

bool ParseIdOrLabel(const char* rest, CertIdSpec* certId) {
  if (std::strncmp(rest, "label_", 6) == 0) {
    const size_t n = std::strlen(rest + 6);
    // A label cut short would name another object: refused.
    if (n == 0 || n > CertIdSpec::kMaxLabel) return false;
    // No terminator is copied: ParseCertId zeroed the label, which has one byte more than
    // kMaxLabel.
    std::memcpy(certId->label, rest + 6, n);
    return true;
  }
  if (std::strncmp(rest, "id_", 3) == 0) rest += 3;
  const size_t digits = std::strlen(rest);
  // An empty rest passes with no ID bytes, so "3:" gives a slot alone.
  if (digits % 2 != 0 || digits > 2 * CertIdSpec::kMaxIdBytes) return false;
  for (size_t i = 0; i < digits; i += 2) {
    const int high = HexDigit(rest[i]);
    const int low = HexDigit(rest[i + 1]);
    if (high < 0 || low < 0) return false;
    // idLength starts at 0, so "0A0B" stores 10 and 11 and ends at 2.
    certId->id[certId->idLength++] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

bool Parse(const char* text, CertIdSpec* certId) {
  if (text == nullptr || text[0] == '\0') return false;
  if (std::strncmp(text, "pkcs11:", 7) == 0) return ParseUri(text + 7, certId);
  const char* rest = nullptr;
  return ParseSlotAndRest(text, certId, &rest) && ParseIdOrLabel(rest, certId);
}

}  // namespace

bool ParseCertId(const char* text, CertIdSpec* certId) {
  *certId = CertIdSpec{};
  if (Parse(text, certId)) return true;
  *certId = CertIdSpec{};
  return false;
}

}  // namespace kalshift::smart_card
