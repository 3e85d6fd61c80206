// The switch parser on a command line: the input split at its NUL bytes
// into arguments, each one that begins with '-' handed to ParseSwitch and
// then masked as the run loop does, up to the first refused switch.  Other
// arguments (file names) are skipped, and nothing after the switches (the
// format check, the prompt, the conversion) runs.
//
// Switches act while they are parsed, so the target confines them:
// - it runs them in a directory of its scratch directory, which holds a
//   password file "pw", a key file "key", an RSA key file "rsa.pem" and an
//   empty file "empty", and is emptied of everything else after each input;
// - a path of --outdir, --key, --rsa-key or a -file switch that is absolute
//   or climbs with ".." is bent into that directory;
// - standard input is a file of the target's, and the number given to a -fd
//   switch is replaced by the target's own descriptor when it names another
//   open descriptor (a closed one is kept and fails as it should).
// The settings are reset after each input.  The tool's lines are dropped.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "crypto/CryptoStartup.h"
#include "smart_card/CardSettings.h"
#include "tool/MigrateSettings.h"
#include "tool/Output.h"
#include "tool/ProgramInfo.h"
#include "tool/RunContext.h"
#include "tool/SecretInput.h"
#include "tool/Switches.h"

using namespace kalshift;

namespace {

constexpr size_t kMaxArguments = 64;

void Discard(tool::Stream, const char*, size_t, bool) {}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "switches: %s\n", what);
  std::abort();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) Fail("cannot write a prepared file");
}

int OpenOrFail(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("cannot open a prepared file");
  return fd;
}

// The directory the switches run in and the descriptors they may read.
struct Sandbox {
  std::string dir = fuzz::ScratchDirectory() + "/switches";
  std::set<std::string> prepared{"pw", "key", "rsa.pem", "empty", "fd-line", "stdin-line"};
  int lineFd = -1;   // the target's descriptor for -fd switches
  int homeFd = -1;   // the working directory to return to

  Sandbox() {
    std::error_code ec;
    std::filesystem::create_directory(dir, ec);
    if (ec) Fail("cannot make the sandbox");
    WriteFile(dir + "/pw", "switch fuzz password\n");
    WriteFile(dir + "/key", std::string("\x01\x02\x00\x7f key file bytes \xff\n", 22));
    WriteFile(dir + "/rsa.pem",
              "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIBvTBXBgkqhkiG9w0BBQ0wSjApBgkqhkiG\n"
              "-----END ENCRYPTED PRIVATE KEY-----\n");
    WriteFile(dir + "/empty", "");
    WriteFile(dir + "/fd-line", "descriptor password\r\nsecond line\n");
    WriteFile(dir + "/stdin-line", "standard input password\n");
    lineFd = OpenOrFail(dir + "/fd-line");
    const int in = OpenOrFail(dir + "/stdin-line");
    if (dup2(in, 0) != 0) Fail("cannot replace standard input");
    close(in);
    homeFd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (homeFd < 0) Fail("cannot keep the working directory");
  }

  void Enter() const {
    if (lseek(0, 0, SEEK_SET) != 0 || lseek(lineFd, 0, SEEK_SET) != 0) Fail("cannot rewind");
    if (chdir(dir.c_str()) != 0) Fail("cannot enter the sandbox");
  }

  void Leave() const {
    if (fchdir(homeFd) != 0) Fail("cannot leave the sandbox");
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      if (prepared.count(entry.path().filename().string()) == 0) std::filesystem::remove_all(entry.path(), ec);
    }
  }
};

// The value as the parser sees it: blanks, then double quotes, then single
// quotes taken off both ends (a trailing run never takes the first one).
std::string TrimmedValue(std::string v) {
  for (char c : {' ', '"', '\''}) {
    size_t start = 0;
    while (start < v.size() && v[start] == c) ++start;
    v.erase(0, start);
    size_t keep = v.size();
    while (keep > 1 && v[keep - 1] == c) --keep;
    v.resize(keep);
  }
  return v;
}

// The argument with a path or descriptor that would leave the sandbox
// replaced (see the top of this file).
std::string Confine(const std::string& argument, const Sandbox& box) {
  const size_t eq = argument.find('=');
  if (eq == std::string::npos) return argument;
  std::string name = argument.substr(0, eq);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string value = TrimmedValue(argument.substr(eq + 1));
  bool changed = false;
  if (name.find("fd") != std::string::npos && value != "-" && !value.empty() && value.size() <= 6 &&
      std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const int fd = std::atoi(value.c_str());
    if (fd != 0 && fd != box.lineFd && fcntl(fd, F_GETFD) != -1) {
      value = std::to_string(box.lineFd);
      changed = true;
    }
  }
  if (name.find("outdir") != std::string::npos || name.find("key") != std::string::npos ||
      name.find("file") != std::string::npos) {
    if (!value.empty() && value[0] == '/') {
      value[0] = '_';
      changed = true;
    }
    for (size_t at = value.find(".."); at != std::string::npos; at = value.find("..", at)) {
      value[at + 1] = '_';
      changed = true;
    }
  }
  return changed ? argument.substr(0, eq + 1) + value : argument;
}

void StopCryptoAgain() {
  // --version starts the crypto provider, which the exit routine stops.
  crypto::StopCrypto();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tool::RedirectLines(Discard);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Sandbox box;
  std::vector<std::vector<char>> arguments;
  const char* text = reinterpret_cast<const char*>(data);
  for (size_t at = 0; at <= size && arguments.size() < kMaxArguments;) {
    const char* end = static_cast<const char*>(std::memchr(text + at, '\0', size - at));
    const size_t length = end != nullptr ? static_cast<size_t>(end - (text + at)) : size - at;
    const std::string argument = Confine(std::string(text + at, length), box);
    arguments.emplace_back(argument.begin(), argument.end());
    arguments.back().push_back('\0');
    at += length + 1;
  }

  // Every input parses into a run context of its own, as a run does.
  tool::RunContext run;
  const tool::SwitchTarget target{run.settings, run.card, run.program};
  box.Enter();
  for (std::vector<char>& buffer : arguments) {
    char* argument = buffer.data();
    // As the run loop: empty arguments are skipped, file names collected.
    if (argument[0] != '-') continue;
    const bool accepted = tool::ParseSwitch(argument, target);
    tool::MaskSecretArgument(argument);
    if (accepted && argument[0] != '\0') Fail("an accepted switch keeps its '-'");
    if (std::memchr(run.card.pin.Data(), '\0', smart_card::CardSettings::kPinField) == nullptr) {
      Fail("the PIN field lost its terminator");
    }
    if (!accepted) break;
  }
  box.Leave();
  StopCryptoAgain();
  return 0;
}
