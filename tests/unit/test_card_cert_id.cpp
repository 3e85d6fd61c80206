// Certificate IDs in every accepted form, and the ones refused.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "smart_card/CertificateId.h"

using namespace kalshift::smart_card;

namespace {

// One text with everything the parser should make of it. slotGiven tells a missing slot from slot
// 0, as slot is 0 in both cases. Refused texts expect empty fields, so the parser must clear its
// output on failure too.
struct CertIdCase {
  std::string text;
  bool valid;
  std::string id;  // the expected ID bytes
  std::string label;
  int slotGiven;
  uint32_t slot;
};

// GoogleTest finds this function by the type of its argument and prints a case with it. The text
// is cut at 40 characters because some cases are over 250 long.
void PrintTo(const CertIdCase& c, std::ostream* os) { *os << '"' << c.text.substr(0, 40) << '"'; }

std::string IdOf(const CertIdSpec& certId) { return std::string(reinterpret_cast<const char*>(certId.id), certId.idLength); }

class CertIdTest : public ::testing::TestWithParam<CertIdCase> {};

TEST_P(CertIdTest, ParsesOrRefuses) {
  const CertIdCase& c = GetParam();
  CertIdSpec certId;
  certId.idLength = 99;  // must be reset by the parser
  ASSERT_EQ(ParseCertId(c.text.c_str(), &certId), c.valid) << c.text;
  EXPECT_EQ(IdOf(certId), c.id);
  EXPECT_EQ(std::string(certId.label), c.label);
  EXPECT_EQ(certId.slotGiven, c.slotGiven);
  EXPECT_EQ(certId.slot, c.slot);
}

std::string Repeat(const std::string& part, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += part;
  return s;
}

// What 256 hex digits of repeated ab decode to, the longest ID accepted.
const std::string k128Bytes(128, '\xAB');

// A slot may be decimal or hexadecimal, so 0x10 is 16, and one beyond 32 bits is clamped:
// 4294967296 gives 4294967295. A slot without an ID is accepted. In the pkcs11: form percent
// escapes are decoded, also in the label, where My%20Key becomes My Key.
INSTANTIATE_TEST_SUITE_P(
    Forms, CertIdTest,
    ::testing::Values(CertIdCase{"01", true, "\x01", "", 0, 0}, CertIdCase{"id_0A0b", true, "\x0A\x0B", "", 0, 0},
                      CertIdCase{"3:01", true, "\x01", "", 1, 3}, CertIdCase{"3:", true, "", "", 1, 3},
                      CertIdCase{"slot_0x10-label_Auth", true, "", "Auth", 1, 16},
                      CertIdCase{"slot_12-id_01", true, "\x01", "", 1, 12}, CertIdCase{"slot_7-", true, "", "", 1, 7},
                      CertIdCase{"4294967296:01", true, "\x01", "", 1, 4294967295u},
                      CertIdCase{"pkcs11:token=X;object=My%20Key;id=%01", true, "\x01", "My Key", 0, 0},
                      CertIdCase{"pkcs11:id=%01%aB?pin-value=1234", true, "\x01\xAB", "", 0, 0},
                      CertIdCase{"pkcs11:object=Auth;id=", true, "", "Auth", 0, 0},
                      CertIdCase{"pkcs11:id=" + std::string(128, 'x'), true, std::string(128, 'x'), "", 0, 0},
                      CertIdCase{"label_" + std::string(127, 'L'), true, "", std::string(127, 'L'), 0, 0},
                      CertIdCase{Repeat("ab", 128), true, k128Bytes, "", 0, 0}));

// Several cases lie just past a limit: a label of 128 characters where 127 pass, an ID of 129
// bytes where 128 pass, also as 258 hex digits. Others are near misses of accepted forms, such as
// slot_5 without the dash, an upper-case 0X, or an odd number of digits.
INSTANTIATE_TEST_SUITE_P(
    Refused, CertIdTest,
    ::testing::Values(CertIdCase{"", false, "", "", 0, 0}, CertIdCase{"0G", false, "", "", 0, 0},
                      CertIdCase{"012", false, "", "", 0, 0}, CertIdCase{"x:01", false, "", "", 0, 0},
                      CertIdCase{":01", false, "", "", 0, 0}, CertIdCase{"3x:01", false, "", "", 0, 0},
                      CertIdCase{"slot_-01", false, "", "", 0, 0}, CertIdCase{"slot_0X10-01", false, "", "", 0, 0},
                      CertIdCase{"slot_0x-01", false, "", "", 0, 0}, CertIdCase{"slot_5", false, "", "", 0, 0},
                      CertIdCase{"label_", false, "", "", 0, 0},
                      CertIdCase{"label_" + std::string(128, 'L'), false, "", "", 0, 0},
                      CertIdCase{std::string(258, 'a'), false, "", "", 0, 0},
                      CertIdCase{"pkcs11:token=X", false, "", "", 0, 0},
                      CertIdCase{"pkcs11:id=%0", false, "", "", 0, 0}, CertIdCase{"pkcs11:id=%zz", false, "", "", 0, 0},
                      CertIdCase{"pkcs11:slot-id=3;id=%01%", false, "", "", 0, 0},
                      CertIdCase{"pkcs11:object=" + std::string(128, 'L'), false, "", "", 0, 0},
                      CertIdCase{"pkcs11:id=" + std::string(129, 'x'), false, "", "", 0, 0}));

}  // namespace
