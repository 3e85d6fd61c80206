// Help text, version report and the exit statuses around them, seen from
// outside the built binary.
#include <gtest/gtest.h>
#include <openssl/opensslv.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "OpenSslTestConfig.h"
#include "Process.h"
#include "TempDir.h"
#include "ToolUnderTest.h"
#include "smart_card/CardSettings.h"

using namespace kalshift::smart_card;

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

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The help text after the version report, as kept in help_text.golden beside
// this file.  There {program} stands for the program name as invoked and
// {provider} for the default PKCS#11 module, which depends on what is
// installed.
std::string ExpectedHelpTail(const std::string& name) {
  const std::string path = SourceDirectory() + "/tests/e2e/help_text.golden";
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.is_open()) << "cannot read " << path;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ReplaceAll(text, "{program}", name);
  // The Windows program under wine finds none of the vendors' modules.
  ReplaceAll(text, "{provider}",
             TestingWindowsBuild() ? "C:/Program Files/OpenSC Project/OpenSC/pkcs11/opensc-pkcs11.dll"
                                   : DefaultProviderPath());
  return text;
}

// What follows the first `count` lines of `text`.
std::string TextAfterLines(const std::string& text, size_t count) {
  size_t at = 0;
  for (size_t i = 0; i < count && at != std::string::npos; ++i) {
    at = text.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  return at == std::string::npos ? std::string() : text.substr(at);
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
  size_t i = ExpectVersionReport(Lines(r.out), "FIPS mode off, provider: ");
  EXPECT_EQ(TextAfterLines(r.out, i), ExpectedHelpTail("kalshift"));
}

TEST(HelpText, EveryHelpSwitchShowsTheProgramPathAsInvoked) {
  // Wine starts a Windows program under the drive letter of the root.
  const std::string invoked = TestingWindowsBuild() ? "Z:" + ToolPath() : ToolPath();
  for (const char* sw : {"-h", "-H", "-?", "--help", "--HELP", "--?", "-help"}) {
    ProcessResult r = RunTool({sw});
    EXPECT_EQ(r.status, 1) << sw;
    size_t i = ExpectVersionReport(Lines(r.out), "FIPS mode off, provider: ");
    EXPECT_EQ(TextAfterLines(r.out, i), ExpectedHelpTail(invoked)) << sw;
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
