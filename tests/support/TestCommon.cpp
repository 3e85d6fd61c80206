#include "TestCommon.h"

#include "crypto/CryptoStartup.h"

std::string StdString(const UString& s) { return std::string(s.Text(), s.Length()); }

void CryptoTest::SetUp() {
  UString error;
  ASSERT_EQ(StartCrypto(kFipsOff, error), 1) << StdString(error);
}

void CryptoTest::TearDown() { StopCrypto(); }
