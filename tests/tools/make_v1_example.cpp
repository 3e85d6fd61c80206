// Writes the sample old-format file of examples/ with the test writer:
//   make_v1_example <output file> <password file> [<card user> <public key PEM file>]
// With a card user, the file also holds a smart-card user block for that
// user: the file's secret wrapped under the public key of the user's card.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "V1TestWriter.h"
#include "crypto/CryptoStartup.h"
#include "foundation/UString.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: make_v1_example <output file> <password file> [<card user> <public key PEM file>]\n");
    return 2;
  }
  std::string cardKeyPem;
  if (argc == 5) {
    std::ifstream in(argv[4], std::ios::binary);
    cardKeyPem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (cardKeyPem.empty()) {
      std::fprintf(stderr, "cannot read the public key %s\n", argv[4]);
      return 1;
    }
  }
  UString error;
  if (!StartCrypto(kFipsOff, {}, error)) {
    std::fprintf(stderr, "%s\n", error.Text());
    return 1;
  }
  const std::string password = "example password";
  std::string plain =
      "Quarterly report\n"
      "================\n\n"
      "This is the sample document of kalshift's examples directory. It was\n"
      "encrypted in the old kalmor format (2023103) with the password in\n"
      "password.txt, and kalshift converts it to the 2026102 format.\n";
  V1WriteOptions options;
  options.secret = password;
  options.storedName = "report.txt";
  if (argc == 5) options.users.push_back({.userName = argv[3], .keyType = 2, .publicKeyPem = cardKeyPem});
  std::string writeError;
  bool ok = WriteV1File(argv[1], plain, options, &writeError);
  if (ok) {
    std::ofstream(argv[2], std::ios::trunc) << password << "\n";
  } else {
    std::fprintf(stderr, "%s\n", writeError.c_str());
  }
  StopCrypto();
  return ok ? 0 : 1;
}
