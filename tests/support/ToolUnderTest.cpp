#include "ToolUnderTest.h"

#include <unistd.h>

#include <cstdlib>

#include "Terminal.h"

namespace {

// The Windows build when KALSHIFT_TEST_WINDOWS_BUILD names it.  The first
// call also gives this process the wine settings its children inherit: the
// wine prefix of this build (where the suite's wineserver runs) and no
// debugging output, unless the environment has its own.
std::string WindowsBuild() {
  static const std::string dir = [] {
    const char* value = std::getenv("KALSHIFT_TEST_WINDOWS_BUILD");
    if (value == nullptr || *value == '\0') return std::string();
    ::setenv("WINEPREFIX", KALSHIFT_WINE_PREFIX, 0);
    ::setenv("WINEDEBUG", "-all", 0);
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 0);
    return std::string(value);
  }();
  return dir;
}

// The wine loader itself rather than Debian's /usr/bin/wine script, which
// prints a hint about 32-bit wine on every start.
std::string Wine() {
  const char* wine = std::getenv("KALSHIFT_TEST_WINE");
  if (wine != nullptr && *wine != '\0') return wine;
  return ::access("/usr/lib/wine/wine64", X_OK) == 0 ? "/usr/lib/wine/wine64" : "/usr/bin/wine";
}

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

bool TestingWindowsBuild() { return !WindowsBuild().empty(); }

std::string ToolPath() { return TestingWindowsBuild() ? WindowsBuild() + "/kalshift.exe" : KALSHIFT_BINARY; }

std::string FaultsToolPath() {
  return TestingWindowsBuild() ? WindowsBuild() + "/kalshift_faults.exe" : KALSHIFT_FAULTS_BINARY;
}

std::string TestCardModulePath() {
  return TestingWindowsBuild() ? WindowsBuild() + "/kalshift_test_card.dll" : KALSHIFT_TEST_CARD_MODULE;
}

std::string NotPkcs11ModulePath() {
  return TestingWindowsBuild() ? WindowsBuild() + "/kalshift_test_not_pkcs11.dll" : KALSHIFT_TEST_NOT_PKCS11_MODULE;
}

std::string WindowsHelperPath() {
  return TestingWindowsBuild() ? WindowsBuild() + "/kalshift_windows_helper.exe" : std::string();
}

std::string SourceDirectory() { return KALSHIFT_SOURCE_DIR; }

std::vector<std::string> CommandFor(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> command;
  if (EndsWith(program, ".exe")) command.push_back(Wine());
  command.push_back(program);
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

std::vector<std::string> ShellArgsWithTool(const std::string& script) {
  std::vector<std::string> args = {"-c", script};
  for (const std::string& word : CommandFor(ToolPath(), {})) args.push_back(word);
  return args;
}

std::string ToolShellCommand() {
  std::string words;
  for (const std::string& word : CommandFor(ToolPath(), {})) words += (words.empty() ? "" : " ") + ShellQuote(word);
  return words;
}
