/*
 * Runs card decryptions in a forked child and brings their results back through a text file in a
 * temporary directory, since what the child changes in its own memory never reaches the parent.
 * The child writes a line for each operation and a closing mark line; the parent reads them into a
 * report and adds the card module's log. The checks further down judge such a report, and a helper
 * makes ciphertext with the public half of a test key.
 */
#include "CardDecryptRun.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <fstream>
#include <sstream>

#include "ForkRun.h"
#include "TempDir.h"
#include "TestCommon.h"
#include "TestRsaKeys.h"
#include "crypto/CryptoStartup.h"
#include "crypto/OpenSslHandles.h"
#include "smart_card/CardDecrypt.h"
#include "smart_card/CardLogin.h"

using namespace kalshift::crypto;
using namespace kalshift::smart_card;

namespace {

// The loop variable is unsigned so that bytes from 0x80 up give a valid index: 0xE9 yields 14 and
// 9, hence "e9". A signed char could be negative and index outside the table.
std::string ToHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    text.push_back(digits[c >> 4]);
    text.push_back(digits[c & 15]);
  }
  return text;
}

std::string FromHex(const std::string& text) {
  std::string bytes;
  // Takes two digits at a time, so "4f4b" becomes the bytes 0x4F and 0x4B. The bound i + 1 drops
  // an odd last digit, and empty text gives empty bytes.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace

CardRunReport RunCardDecrypts(const CardRunRequest& request) {
  TempDir dir;
  const std::string outcomePath = dir / "outcomes";
  const auto environment = TestCardEnvironment(request.card, dir.path());
  ForkResult fork = ForkRun([&](ChildChecks& checks) {
    // Applied inside the child, so the parent's own environment stays as it was.
    ApplyEnvironment(environment);
    CardSettings settings;
    settings.SetProviderPath(KALSHIFT_TEST_CARD_MODULE);
    settings.SetCertificateId("01");
    settings.SetPin("1234");
    // Comes after the defaults so that a request can override any of them; an empty function is
    // skipped, as calling it would throw.
    if (request.adjust) request.adjust(settings);
    std::ofstream out(outcomePath);
    for (int i = 0; i < request.operations; ++i) {
      std::string output(request.outputSpace, '\0');
      uint32_t length = 0;
      const int result = CardDecrypt(settings, U8(request.input), U32(request.input.size()), U8(output),
                                     request.outputSpace, &length, request.padding);
      // Cuts the buffer to the length the call reported; if the call leaves `length` alone, the
      // output is empty.
      output.resize(length);
      // One line per operation: result, error text and output, the last two in hex.
      out << result << " " << ToHex(settings.errorText) << " " << ToHex(output) << "\n";
    }
    out << "mark " << (PinFailureMarked() ? 1 : 0) << "\n";
    // A stream that failed on an earlier write stays failed, so this one check covers every line
    // above.
    checks.Check(static_cast<bool>(out.flush()), "outcome file written");
  });

  CardRunReport report;
  if (fork.status != 0) report.childReport = "child status " + std::to_string(fork.status) + ": " + fork.report;
  std::ifstream in(outcomePath);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string first, second, third;
    fields >> first >> second >> third;
    // The mark line is no outcome: without the `continue`, std::stoi would throw on the word
    // "mark".
    if (first == "mark") {
      report.pinFailureMarked = second == "1";
      continue;
    }
    CardOutcome outcome;
    outcome.result = std::stoi(first);
    outcome.errorText = FromHex(second);
    outcome.output = FromHex(third);
    report.outcomes.push_back(outcome);
  }
  report.log = ReadTestCardLog(dir / "card.log");
  return report;
}

// Returns an empty string when any step fails, so a caller can tell failure by emptiness. Every
// padding kind other than kCardPaddingOaep is treated as PKCS#1 v1.5.
std::string EncryptForTestCard(const std::string& plain, int padding, int keyIndex) {
  const std::string& pem = SharedTestRsaKey(keyIndex).publicPem;
  BioHandle bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  PkeyHandle key(PEM_read_bio_PUBKEY_ex(bio.get(), nullptr, nullptr, nullptr, CryptoLibraryContext(), nullptr));
  if (!key) return {};
  PkeyContextHandle ctx(EVP_PKEY_CTX_new_from_pkey(CryptoLibraryContext(), key.get(), nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1) return {};
  if (padding == kCardPaddingOaep) {
    // The padding mode must be set first, because OpenSSL accepts the OAEP digest only once OAEP
    // is chosen. Both digests are named because the default is SHA-1.
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx.get(), "SHA256", nullptr) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx.get(), "SHA256", nullptr) != 1) {
      return {};
    }
  } else if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    return {};
  }
  size_t length = 0;
  // With a null output the call only reports the largest size needed; the second call encrypts and
  // sets the actual length, to which the string is then cut.
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &length, U8(plain), plain.size()) != 1) return {};
  std::string encrypted(length, '\0');
  if (EVP_PKEY_encrypt(ctx.get(), U8(encrypted), &length, U8(plain), plain.size()) != 1) return {};
  encrypted.resize(length);
  return encrypted;
}

namespace {

// The one outcome of a clean child, or a failure saying why there is none.
::testing::AssertionResult OneOutcome(const CardRunReport& report) {
  // The child's failure is reported first, as it explains a wrong number of outcomes. The count
  // check below is what lets callers read outcomes[0].
  if (!report.childReport.empty()) return ::testing::AssertionFailure() << report.childReport;
  if (report.outcomes.size() != 1) {
    return ::testing::AssertionFailure() << report.outcomes.size() << " operations, expected 1";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult DecryptedTo(const CardRunReport& report, const std::string& plain) {
  if (::testing::AssertionResult one = OneOutcome(report); !one) return one;
  const CardOutcome& outcome = report.outcomes[0];
  if (outcome.result != 0) {
    return ::testing::AssertionFailure() << "result " << outcome.result << ": " << outcome.errorText;
  }
  if (outcome.output != plain) {
    return ::testing::AssertionFailure() << "output " << ToHex(outcome.output) << ", expected " << ToHex(plain);
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult EndedWith(const CardRunReport& report, int result, const std::string& errorText) {
  if (::testing::AssertionResult one = OneOutcome(report); !one) return one;
  const CardOutcome& outcome = report.outcomes[0];
  if (outcome.result != result || outcome.errorText != errorText) {
    return ::testing::AssertionFailure() << "result " << outcome.result << " [" << outcome.errorText
                                         << "], expected " << result << " [" << errorText << "]";
  }
  // Output is examined only for an expected failure; with an expected result of 0 it is ignored
  // here, and DecryptedTo compares it.
  if (result != 0 && !outcome.output.empty()) {
    return ::testing::AssertionFailure() << "a failure with output " << ToHex(outcome.output);
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult LogHasInOrder(const std::vector<std::string>& log,
                                         const std::vector<std::string>& expected) {
  // `next` is the first entry not yet found. A log line advances it by one at most, so repeated
  // entries need separate lines: for the log A, B, A, expecting A, A succeeds, while B, B stops at
  // 1. An empty expectation succeeds at once.
  size_t next = 0;
  for (const std::string& line : log) {
    if (next < expected.size() && line.rfind(expected[next], 0) == 0) ++next;
  }
  if (next == expected.size()) return ::testing::AssertionSuccess();
  std::string text = "missing in order: [" + expected[next] + "]; log:\n";
  for (const std::string& line : log) text += "  " + line + "\n";
  return ::testing::AssertionFailure() << text;
}

int LogCount(const std::vector<std::string>& log, const std::string& prefix) {
  int count = 0;
  // rfind from position 0 can match only at the start of the line; an empty prefix therefore
  // counts every line.
  for (const std::string& line : log) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return count;
}
