// A test fixture whose suite runs with the program's crypto started, in the
// non-FIPS mode the old format needs, and stopped after the suite.
#pragma once

#include <gtest/gtest.h>

class CryptoStartedTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
};
