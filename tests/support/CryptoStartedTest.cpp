/*
 * Starts crypto once before the suite's first test and stops it after the last, showing the error
 * text when start-up fails.
 */
#include "CryptoStartedTest.h"

#include "crypto/CryptoStartup.h"
#include "foundation/UString.h"

void CryptoStartedTest::SetUpTestSuite() {
  kalshift::foundation::UString error;
  ASSERT_TRUE(kalshift::crypto::StartCrypto(2, {}, error)) << error.Text();
}

void CryptoStartedTest::TearDownTestSuite() { kalshift::crypto::StopCrypto(); }
