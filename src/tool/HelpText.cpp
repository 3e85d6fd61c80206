/*
 * Prints the version report and the switch list line by line to standard output. PrintHelp begins
 * with the whole of PrintVersion, which starts the crypto library to report its real status, so
 * asking for help does that too. Most lines are fixed text; those that carry a number, a default
 * or a path are composed in one reused UString. The policy line is built apart from the printing,
 * so that it can also be made for a policy name passed in.
 */
#include "tool/HelpText.h"

#include <openssl/opensslv.h>

#include <cstdio>

#include "crypto/CryptoStartup.h"
#include "smart_card/CardSettings.h"
#include "tool/Output.h"
#include "tool/MigrateSettings.h"
#include "tool/ProgramInfo.h"
#include "v1/V1FormatNumber.h"
#include "v2/CryptoPolicy.h"
#include "v2/KalmorV2Magic.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;
using namespace kalshift::v1;
using namespace kalshift::v2;
using namespace kalshift::smart_card;

namespace kalshift::tool {

UString CryptoPolicyTextForPolicy(const UString& policyName) {
  UString text;
  if (policyName.IsEmpty()) return text;
  // The bit count is looked up for the name passed in, not for the policy of the running system,
  // so the two halves of the line belong together.
  text << "Crypto policy: " << policyName << " (kalmor reads it itself; new RSA access needs keys of at least "
       << static_cast<uint32_t>(MinimumRsaBitsForPolicy(policyName)) << " bits)";
  return text;
}

// PrintVersion asks for this only after StartCrypto has succeeded.
UString CryptoPolicyText() { return CryptoPolicyTextForPolicy(CryptoPolicyName()); }

void PrintVersion(const ProgramInfo& p, int fipsMode, const CardSettings& card) {
  OutLine("");
  UString line;
  line << p.title << " version " << p.versionText;
  OutLine(line);
  // `clear` empties the line first; without it each composed line would still begin with the text
  // of the ones before it.
  line << clear << "Release Date: " << p.releaseDate;
  OutLine(line);
  line << clear << p.makerNotice << " " << p.noticeYears;
  OutLine(line);
  line << clear << "Produced by: " << p.makerName;
  OutLine(line);
  OutLine(p.webAddress);
  OutLine("");
  OutLine("Encryption engine: Openssl");
  // This macro and the number below come from the OpenSSL headers, so they tell what the program
  // was built against, not which library is loaded at run time.
  line << clear << "Version string: " << OPENSSL_VERSION_TEXT;
  OutLine(line);
  char number[32];
  // An unsigned long has at most 16 hex digits, so 32 bytes hold it with its terminator. The 0x is
  // added when the line is composed: a value of 0x30000020 is formatted as 30000020 and shown as
  // 0x30000020.
  std::snprintf(number, sizeof number, "%lx", static_cast<unsigned long>(OPENSSL_VERSION_NUMBER));
  line << clear << "Version number: 0x" << number;
  OutLine(line);
  line << clear << "Converts file formats " << kKalmorV1Format2023103 << " and " << kKalmorV1Format2023102 << " to "
              << kKalmorV2FileFormat;
  OutLine(line);
  UString error;
  // A failed start does not end the report: its error text takes the place of the status and
  // policy lines, and the smart card line still follows. The function returns nothing, so a caller
  // learns of the failure only from the output.
  if (StartCrypto(fipsMode, p.packageDirectory, error)) {
    OutLine(CryptoStatusText());
    UString policy = CryptoPolicyText();
    // Without a policy name the text is empty, and the line is left out rather than printed blank.
    if (!policy.IsEmpty()) OutLine(policy);
  } else {
    OutLine(error);
  }
  OutLine("");
  line << clear << "Smart card enabled for " << card.interfaceName;
  OutLine(line);
}

// `fipsMode` and `card` serve only the version report at the top; the switch list does not depend
// on them.
void PrintHelp(const ProgramInfo& program, int fipsMode, const CardSettings& card) {
  PrintVersion(program, fipsMode, card);
  UString line;
  OutLine("");
  line << "Usage: " << program.name << " [switches] " << "filename.enc";
  OutLine(line);
  line << clear << "Converts old encrypted files to the " << kKalmorV2FileFormat << " format, in place unless --outdir is given";
  OutLine(line);
  // The switches stand in two arrays because the lines with computed defaults have to be printed
  // between them and after them. A switch with fixed text needs only a new entry here or in kLong,
  // at the place where it should appear.
  static const char* const kShort[] = {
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
      "          --dry-run (Check every file as a conversion would, and change nothing)",
      "          --files-from=list (Also convert the files named in a list, one per line; - for standard input)",
      "          --fips (Use only the OpenSSL FIPS provider, cannot read old files)",
      "          --help (Display this help message and exit.",
  };
  for (const char* l : kShort) OutLine(l);
  // The default is taken from the constant that also initialises oldIterations, so the help
  // follows a change there; at 1000 the line ends in "default 1000)".
  line << clear << "          --iter=num (Key iterations used to encrypt the old files, default "
       << static_cast<uint32_t>(MigrateSettings::kDefaultOldIterations) << ")";
  OutLine(line);
  OutLine("          --jobs=N (Convert in N worker processes, 0 for one per processor, default 1)");
  OutLine("          --key=aes_key (Key file the old files were encrypted with)");
  // Composed like --iter above, from the constant behind newIterations; at 600000 it ends in
  // "default 600000)".
  line << clear << "          --new-iter=num (PBKDF2 iterations for the new files, default "
       << static_cast<uint32_t>(MigrateSettings::kDefaultNewIterations) << ")";
  OutLine(line);
  // The --smartcard-allow-final-try entry is two adjacent literals joined into one line; a comma
  // between them would print it as two.
  static const char* const kLong[] = {
      "          --no-fips (Do not use FIPS mode, needed on a system in FIPS mode)",
      "          --null (The names in --files-from lists end with a zero byte, as find -print0 writes them)",
      "          --outdir=dir (Write the new files to this directory and keep the old files)",
      "          --password (Password the old files were encrypted with)",
      "          --remove-leftovers (Remove what interrupted runs left under their temporary names, see README)",
      "          --report=file (Write a JSON Lines record of every file and of the run to this new file)",
      "          --rsa-key=file (Open the old files with a private RSA key)",
      "          --rsa-key-passphrase=pass (Passphrase for private RSA key, visible to other users, not recommended)",
      "          --rsa-key-passphrase-file=file (Read the private RSA key passphrase from a file only you can read)",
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
      ("          --smartcard-allow-final-try (Send the PIN when the card reports one PIN try left, a wrong PIN "
       "locks the card)"),
      "          --smartcard-username=name (Username assigned to the smart card cert)",
  };
  for (const char* l : kLong) OutLine(l);
  // This line and the next show what the default functions return, not the values held in `card`.
  line << clear << "          --smartcard-cert-id=" << DefaultCertificateId()
       << " (Set the ID number for the smartcard cert)";
  OutLine(line);
  line << clear << "          --smartcard-provider=" << DefaultProviderPath() << " (Set the smartcard provider)";
  OutLine(line);
  OutLine("");
}

}  // namespace kalshift::tool
