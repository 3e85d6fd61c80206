// Writes an old-format file with the test writer, for tests that run the
// installed program from outside the build tree:
//   make_v1_file <output file> <password file> [rsa|card <user> <public key PEM file>]
// The password is the first line of the password file.  The plain data
// names the output file.  With a user, the file also holds that user's
// block: the file's secret wrapped under the public key.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "V1TestWriter.h"
#include "crypto/CryptoStartup.h"
#include "foundation/UString.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;

namespace {

std::string ReadWhole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  const bool withUser = argc == 6 && (std::strcmp(argv[3], "rsa") == 0 || std::strcmp(argv[3], "card") == 0);
  if (argc != 3 && !withUser) {
    std::fprintf(stderr, "usage: make_v1_file <output file> <password file> [rsa|card <user> <public key PEM file>]\n");
    return 2;
  }
  std::string password = ReadWhole(argv[2]);
  password = password.substr(0, password.find('\n'));
  if (password.empty()) {
    std::fprintf(stderr, "no password in %s\n", argv[2]);
    return 1;
  }
  V1WriteOptions options;
  options.secret = password;
  const char* slash = std::strrchr(argv[1], '/');
  std::string name = slash ? slash + 1 : argv[1];
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".kal") == 0) name.resize(name.size() - 4);
  options.storedName = name;
  if (withUser) {
    std::string publicKeyPem = ReadWhole(argv[5]);
    if (publicKeyPem.empty()) {
      std::fprintf(stderr, "cannot read the public key %s\n", argv[5]);
      return 1;
    }
    const uint32_t keyType = std::strcmp(argv[3], "rsa") == 0 ? 1 : 2;
    options.users.push_back({.userName = argv[4], .keyType = keyType, .publicKeyPem = publicKeyPem});
  }
  std::string plain;
  for (int i = 0; i < 40; ++i) plain += "Plain data of " + name + ", line " + std::to_string(i) + "\n";
  UString error;
  if (!StartCrypto(kFipsOff, {}, error)) {
    std::fprintf(stderr, "%s\n", error.Text());
    return 1;
  }
  std::string writeError;
  const bool ok = WriteV1File(argv[1], plain, options, &writeError);
  if (!ok) std::fprintf(stderr, "%s\n", writeError.c_str());
  StopCrypto();
  return ok ? 0 : 1;
}
