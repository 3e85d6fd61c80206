#include "TestCommon.h"

#include "crypto/CryptoStartup.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;

std::string StdString(const UString& s) { return std::string(s.Text(), s.Length()); }

std::string StdString(const ByteBuffer& b) { return b.Length() != 0 ? StdString(b.Data(), b.Length()) : std::string(); }

std::string StdString(const uint8_t* bytes, size_t length) {
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

void CryptoTest::SetUp() {
  UString error;
  ASSERT_EQ(StartCrypto(kFipsOff, {}, error), 1) << StdString(error);
}

void CryptoTest::TearDown() { StopCrypto(); }
