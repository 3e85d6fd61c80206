// Card operations against the test PKCS#11 module, run in a forked child
// (a failed login sets a run-wide mark that must not reach other tests),
// with their outcomes and the module's call log brought back to the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "TestCardModule.h"
#include "TestCommon.h"
#include "smart_card/CardSettings.h"

struct CardOutcome {
  int result = 1;  // CardDecrypt's result; 1: the call did not happen
  std::string errorText;
  std::string output;
};

struct CardRunReport {
  std::vector<CardOutcome> outcomes;  // one per operation
  bool pinFailureMarked = false;      // the run-wide mark after the last operation
  std::vector<std::string> log;       // the module's call log of all operations
  std::string childReport;            // empty when the child ran cleanly
};

struct CardRunRequest {
  TestCardConfig card;
  // Called on settings that already name the test module, certificate ID
  // "01" and the PIN "1234".
  std::function<void(kalshift::smart_card::CardSettings&)> adjust;
  std::string input;
  int padding = 1;
  int operations = 1;  // CardDecrypt calls in the same child, one after the other
  uint32_t outputSpace = 2048;
};

// Runs the request's CardDecrypt calls in a forked child.  The caller's
// process must have started crypto (the child inherits it).
CardRunReport RunCardDecrypts(const CardRunRequest& request);

// `plain` encrypted with the public half of SharedTestRsaKey(keyIndex):
// PKCS#1 v1.5 for padding kind 1, OAEP with SHA-256 and MGF1-SHA-256 for 4.
std::string EncryptForTestCard(const std::string& plain, int padding, int keyIndex = 0);

// Success when the child ran cleanly and made one operation that returned
// 0 with `plain` as its output.
::testing::AssertionResult DecryptedTo(const CardRunReport& report, const std::string& plain);
// Success when the child ran cleanly and made one operation that returned
// `result` with `errorText` (and, when it failed, no output).
::testing::AssertionResult EndedWith(const CardRunReport& report, int result, const std::string& errorText);

// Whether `expected` appears in `log` in this order (not necessarily
// adjacent); each entry matches a line that starts with it.
::testing::AssertionResult LogHasInOrder(const std::vector<std::string>& log,
                                         const std::vector<std::string>& expected);
// How many lines of `log` start with `prefix`.
int LogCount(const std::vector<std::string>& log, const std::string& prefix);
