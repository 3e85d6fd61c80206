// Help text, version report and the exit statuses around them, seen from
// outside the built binary.
#include <gtest/gtest.h>
#include <openssl/opensslv.h>

#include <sstream>
#include <string>
#include <vector>

#include "OpenSslTestConfig.h"
#include "Process.h"
#include "TempDir.h"
#include "smart_card/CardSettings.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> ExpectedVersionHead() {
  char number[32];
  std::snprintf(number, sizeof number, "%lx", static_cast<unsigned long>(OPENSSL_VERSION_NUMBER));
  return {"",
          "Kalmor Shift version 2026.110",
          "Release Date: 11/19/2026",
          "Copyright (c) The kalshift developers 2023-2026",
          "Produced by: The kalshift developers",
          "https://kalshift.example.org",
          "",
          "Encryption engine: Openssl",
          std::string("Version string: ") + OPENSSL_VERSION_TEXT,
          std::string("Version number: 0x") + number,
          "Converts file formats 2023103 and 2023102 to 2026102"};
}

std::string BuildLine() {
  return "OpenSSL build: OpenSSL " + std::to_string(OPENSSL_VERSION_MAJOR) + "." +
         std::to_string(OPENSSL_VERSION_MINOR) + "." + std::to_string(OPENSSL_VERSION_PATCH) + " LTS built in";
}

std::vector<std::string> ExpectedHelpTail(const std::string& name) {
  return {"",
          "Usage: " + name + " [switches] filename.enc",
          "Converts old encrypted files to the 2026102 format, in place unless --outdir is given",
          "Switches: -?  Display this help message and exit.",
          "          -d  Enable debugging output",
          "          -h  Display this help message and exit.",
          "          -o  Overwrite existing files in the output DIR",
          "          -R  Convert the encrypted files in a DIR and all its subdirectories",
          "          -v  Enable verbose messages to the console",
          "",
          "          --allow-unencrypted (Convert mode 0 test files that are not encrypted)",
          "          --check (Show the format of each file and exit, no key needed)",
          "          --debug (Turn on debugging and set optional level)",
          "          --fips (Use only the OpenSSL FIPS provider, cannot read old files)",
          "          --help (Display this help message and exit.",
          "          --iter=num (Key iterations used to encrypt the old files, default 1000)",
          "          --key=aes_key (Key file the old files were encrypted with)",
          "          --new-iter=num (PBKDF2 iterations for the new files, default 600000)",
          "          --no-fips (Do not use FIPS mode, needed on a system in FIPS mode)",
          "          --outdir=dir (Write the new files to this directory and keep the old files)",
          "          --password (Password the old files were encrypted with)",
          "          --rsa-key=file (Open the old files with a private RSA key)",
          "          --rsa-key-passphrase=pass (Passphrase for private RSA key, visible to other users, not "
          "recommended)",
          "          --rsa-key-passphrase-file=file (Read the private RSA key passphrase from a file only you can "
          "read)",
          "          --rsa-key-passphrase-fd=n (Read the private RSA key passphrase from open file descriptor n)",
          "          --password-file=file (Read the password from the first line of a file only you can read)",
          "          --password-fd=n (Read the password from the first line of open file descriptor n)",
          "          --rsa-key-username=name (Username that owns the private RSA key)",
          "          --verbose (Turn on verbose output)",
          "          --version (Display program version number)",
          "",
          "          --smartcard-cert (Open the old files with a smart card)",
          "          --smartcard-pin=pin (Smart card PIN, visible to other users, not recommended)",
          "          --smartcard-pin-file=file (Read the smart card PIN from a file only you can read)",
          "          --smartcard-pin-fd=n (Read the smart card PIN from open file descriptor n)",
          "          --smartcard-slot=N (Use only the card in PKCS#11 slot N, decimal or 0x hex)",
          "          --smartcard-allow-pin-count-low (Send the PIN when the card reports low PIN tries)",
          "          --smartcard-allow-final-try (Send the PIN when the card reports one PIN try left, a wrong PIN "
          "locks the card)",
          "          --smartcard-username=name (Username assigned to the smart card cert)",
          "          --smartcard-cert-id=01 (Set the ID number for the smartcard cert)",
          std::string("          --smartcard-provider=") + DefaultProviderPath() + " (Set the smartcard provider)",
          ""};
}

// Checks the version report at the start of `lines`; returns the index
// after it.
size_t ExpectVersionReport(const std::vector<std::string>& lines, const std::string& statusPrefix) {
  auto head = ExpectedVersionHead();
  EXPECT_GE(lines.size(), head.size() + 4);
  if (lines.size() < head.size() + 4) return lines.size();
  for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]) << "line " << i;
  size_t i = head.size();
  EXPECT_EQ(lines[i].rfind(statusPrefix, 0), 0u) << lines[i];
  EXPECT_EQ(lines[i + 1], BuildLine());
  i += 2;
  if (lines[i].rfind("Crypto policy: ", 0) == 0) ++i;
  EXPECT_EQ(lines[i], "");
  EXPECT_EQ(lines[i + 1], "Smart card enabled for pkcs11");
  return i + 2;
}

TEST(HelpText, NoArgumentsPrintsHelpWithDefaultNameAndFails) {
  ProcessResult r = RunTool({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  auto lines = Lines(r.out);
  size_t i = ExpectVersionReport(lines, "FIPS mode off, provider: ");
  std::vector<std::string> tail(lines.begin() + static_cast<long>(i), lines.end());
  EXPECT_EQ(tail, ExpectedHelpTail("kalshift"));
}

TEST(HelpText, EveryHelpSwitchShowsTheProgramPathAsInvoked) {
  for (const char* sw : {"-h", "-H", "-?", "--help", "--HELP", "--?", "-help"}) {
    ProcessResult r = RunTool({sw});
    EXPECT_EQ(r.status, 1) << sw;
    auto lines = Lines(r.out);
    size_t i = ExpectVersionReport(lines, "FIPS mode off, provider: ");
    std::vector<std::string> tail(lines.begin() + static_cast<long>(i), lines.end());
    EXPECT_EQ(tail, ExpectedHelpTail(ToolPath())) << sw;
  }
}

TEST(HelpText, LaterArgumentsAreNotLookedAt) {
  ProcessResult r = RunTool({"-h", "--bogus", "missing-file"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
}

TEST(VersionReport, PrintsTheReportAndFails) {
  for (const char* sw : {"--version", "--ver", "--VERSION"}) {
    ProcessResult r = RunTool({sw});
    EXPECT_EQ(r.status, 1) << sw;
    EXPECT_EQ(r.err, "");
    auto lines = Lines(r.out);
    size_t end = ExpectVersionReport(lines, "FIPS mode off, provider: ");
    EXPECT_EQ(end, lines.size()) << sw;
  }
}

TEST(VersionReport, FipsSwitchBeforeVersionUsesTheFipsProvider) {
  TempDir dir;
  ProcessOptions options;
  options.environment = FipsEnvironment(dir.path());
  ProcessResult r = RunTool({"--fips", "--version"}, options);
  EXPECT_EQ(r.status, 1);
  auto lines = Lines(r.out);
  ExpectVersionReport(lines, "FIPS mode on, provider: OpenSSL FIPS Provider");

  // Parsing stops at --version, so a later --fips has no effect: without the
  // FIPS configuration it would have failed to load the provider.
  ProcessOptions plain;
  plain.environment = {{"OPENSSL_CONF", std::nullopt}, {"KALMOR_FIPS", std::nullopt}};
  r = RunTool({"--version", "--fips"}, plain);
  ExpectVersionReport(Lines(r.out), "FIPS mode off, provider: ");
}

TEST(VersionReport, FipsChoiceFromTheEnvironment) {
  TempDir dir;
  ProcessOptions options;
  options.environment = FipsEnvironment(dir.path());
  options.environment["KALMOR_FIPS"] = "1";
  // KALMOR_FIPS=1 asks for FIPS mode unless --no-fips says never.
  ExpectVersionReport(Lines(RunTool({"--version"}, options).out), "FIPS mode on, provider: OpenSSL FIPS Provider");
  ExpectVersionReport(Lines(RunTool({"--no-fips", "--version"}, options).out),
                      "FIPS mode off, provider: OpenSSL Default Provider");
}

TEST(VersionReport, FailedFipsStartShowsTheBareErrorText) {
  TempDir dir;
  ProcessOptions options;
  options.environment = {{"OPENSSL_MODULES", dir.path()}, {"OPENSSL_CONF", std::nullopt}, {"KALMOR_FIPS", std::nullopt}};
  ProcessResult r = RunTool({"--fips", "--version"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\nFIPS mode: the OpenSSL FIPS provider could not be loaded. Install the FIPS provider and "
                       "run openssl fipsinstall, or use --no-fips\n  OPENSSL_CONF=(not set)\n  OPENSSL_MODULES=" +
                       dir.path() + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("ERROR: "), std::string::npos);
}

}  // namespace
