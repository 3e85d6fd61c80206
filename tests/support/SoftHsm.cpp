/*
 * Gives a test its own SoftHSM2 token store and drives it through command-line tools. The
 * constructor writes a configuration into the temporary directory and points SOFTHSM2_CONF at it,
 * both for this process and, through Environment(), for the tools. Token and key operations go
 * through Tool, which runs a program and turns a nonzero status into error_. Since Ready() is just
 * an empty error_ and nothing clears it, one failure makes the later token and key operations give
 * up at once. Keys travel between PEM and the tools as DER files in the temporary directory.
 */
#include "SoftHsm.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "Process.h"
#include "crypto/CryptoStartup.h"
#include "crypto/OpenSslHandles.h"

using namespace kalshift::crypto;

namespace {

const char kSoPin[] = "so-pin-87654321";

// The first of `candidates` that exists, or "".
std::string FirstExisting(std::initializer_list<const char*> candidates) {
  for (const char* path : candidates) {
    // R_OK asks for read permission, so a file that exists but cannot be read is passed over as
    // well.
    if (::access(path, R_OK) == 0) return path;
  }
  return {};
}

std::string SoftHsmUtil() { return FirstExisting({"/usr/bin/softhsm2-util", "/usr/local/bin/softhsm2-util"}); }
std::string Pkcs11Tool() { return FirstExisting({"/usr/bin/pkcs11-tool", "/usr/local/bin/pkcs11-tool"}); }

std::string BioBytes(BIO* bio) {
  char* data = nullptr;
  // The pointer refers to memory the BIO still owns, so the bytes are copied out before the
  // caller's handle frees it.
  long length = BIO_get_mem_data(bio, &data);
  return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

// The PEM private key as PKCS#8 DER and its public half as
// SubjectPublicKeyInfo DER, the forms pkcs11-tool writes to a token.
bool KeyDer(const std::string& privatePem, std::string& privateDer, std::string& publicDer) {
  BioHandle in(BIO_new_mem_buf(privatePem.data(), static_cast<int>(privatePem.size())));
  if (!in) return false;
  PkeyHandle key(PEM_read_bio_PrivateKey_ex(in.get(), nullptr, nullptr, nullptr, CryptoLibraryContext(), nullptr));
  BioHandle priv(BIO_new(BIO_s_mem()));
  BioHandle pub(BIO_new(BIO_s_mem()));
  if (!key || !priv || !pub) return false;
  // A null cipher and no passphrase give unencrypted PKCS#8, which the import can read without a
  // prompt.
  if (i2d_PKCS8PrivateKey_bio(priv.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) return false;
  if (i2d_PUBKEY_bio(pub.get(), key.get()) != 1) return false;
  privateDer = BioBytes(priv.get());
  publicDer = BioBytes(pub.get());
  return !privateDer.empty() && !publicDer.empty();
}

// SubjectPublicKeyInfo DER as a "PUBLIC KEY" PEM block, or "".
std::string PublicPemOfDer(const std::string& der) {
  // d2i_PUBKEY_ex advances the pointer it is given, hence a separate variable rather than
  // der.data() itself.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  PkeyHandle key(d2i_PUBKEY_ex(nullptr, &p, static_cast<long>(der.size()), CryptoLibraryContext(), nullptr));
  BioHandle out(BIO_new(BIO_s_mem()));
  if (!key || !out || PEM_write_bio_PUBKEY_ex(out.get(), key.get(), CryptoLibraryContext(), nullptr) != 1) return {};
  return BioBytes(out.get());
}

// The slot ID in softhsm2-util's "... is reassigned to slot N" line.
std::optional<unsigned long> ReassignedSlot(const std::string& out) {
  const std::string marker = "reassigned to slot ";
  size_t at = out.find(marker);
  if (at == std::string::npos) return std::nullopt;
  char* end = nullptr;
  const char* digits = out.c_str() + at + marker.size();
  unsigned long slot = std::strtoul(digits, &end, 10);
  // strtoul leaves `end` at the start when no digit follows the marker; this tells a missing
  // number from a real slot 0.
  if (end == digits) return std::nullopt;
  return slot;
}

// The slot whose token carries `label` in softhsm2-util --show-slots.
std::optional<unsigned long> SlotOfLabel(const std::string& showSlots, const std::string& label) {
  std::istringstream lines(showSlots);
  std::string line;
  // The listing names a slot first and its token's label further down, so the last "Slot N"
  // heading seen is the one a label belongs to. Labels before any heading are ignored.
  std::optional<unsigned long> slot;
  while (std::getline(lines, line)) {
    if (line.rfind("Slot ", 0) == 0) {
      slot = std::strtoul(line.c_str() + 5, nullptr, 10);
      continue;
    }
    const size_t at = line.find("Label:");
    if (at == std::string::npos || !slot) continue;
    std::string value = line.substr(at + 6);
    // Padding spaces are stripped on both sides: "   alice card   " becomes "alice card". A value
    // of spaces alone becomes empty, since npos erases everything here and npos + 1 wraps to 0 in
    // the next line, and so matches an empty `label`.
    value.erase(0, value.find_first_not_of(' '));
    value.erase(value.find_last_not_of(' ') + 1);
    if (value == label) return slot;
  }
  return std::nullopt;
}

}  // namespace

std::string SoftHsm::ModulePath() {
  return FirstExisting({"/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so",
                        "/usr/lib64/softhsm/libsofthsm2.so", "/usr/local/lib/softhsm/libsofthsm2.so"});
}

SoftHsm::SoftHsm() {
  // Kept as an optional so that the destructor can tell a variable that was unset from one that
  // was set to an empty value.
  if (const char* old = std::getenv("SOFTHSM2_CONF")) savedConf_ = old;
  std::filesystem::create_directories(dir_ / "tokens");
  configPath_ = dir_.Write("softhsm2.conf", "directories.tokendir = " + (dir_ / "tokens") +
                                                "\nobjectstore.backend = file\nlog.level = ERROR\n");
  ::setenv("SOFTHSM2_CONF", configPath_.c_str(), 1);
  if (ModulePath().empty() || SoftHsmUtil().empty() || Pkcs11Tool().empty()) {
    error_ = "SoftHSM2 (libsofthsm2.so, softhsm2-util) and OpenSC's pkcs11-tool are needed; "
             "scripts/setup.sh installs the Debian packages softhsm2 and opensc";
  }
}

SoftHsm::~SoftHsm() {
  // Runs before the members are destroyed, so the variable stops naming the configuration before
  // dir_ removes it.
  if (savedConf_) ::setenv("SOFTHSM2_CONF", savedConf_->c_str(), 1);
  else ::unsetenv("SOFTHSM2_CONF");
}

std::map<std::string, std::optional<std::string>> SoftHsm::Environment() const {
  return {{"SOFTHSM2_CONF", configPath_}};
}

bool SoftHsm::Tool(const std::string& program, const std::vector<std::string>& args, std::string* out) {
  ProcessOptions options;
  options.environment = Environment();
  options.workingDirectory = dir_.path();
  ProcessResult r = RunProgram(program, args, options);
  // Filled in before the status is checked, so the caller gets the output of a failed run too.
  if (out != nullptr) *out = r.out;
  if (r.status == 0) return true;
  std::ostringstream what;
  what << program;
  for (const std::string& a : args) what << ' ' << a;
  what << " ended with status " << r.status << ":\n" << r.out << r.err;
  error_ = what.str();
  return false;
}

std::vector<std::string> SoftHsm::TokenArgs(unsigned long slot, const std::string& pin) const {
  return {"--module", ModulePath(), "--slot", std::to_string(slot), "--login", "--pin", pin};
}

std::optional<unsigned long> SoftHsm::InitToken(const std::string& label, const std::string& pin) {
  if (!Ready()) return std::nullopt;
  std::string out;
  if (!Tool(SoftHsmUtil(), {"--init-token", "--free", "--label", label, "--so-pin", kSoPin, "--pin", pin}, &out)) {
    return std::nullopt;
  }
  // Initialising a token can move it to another slot, so the number comes from the tool's own
  // message; if that has no such line, the token is looked up by its label.
  if (std::optional<unsigned long> slot = ReassignedSlot(out)) return slot;
  return SlotOf(label);
}

bool SoftHsm::ImportKeyPair(unsigned long slot, const std::string& pin, const std::string& idHex,
                            const std::string& label, const TestRsaKeyPair& pair) {
  if (!Ready()) return false;
  std::string privateDer, publicDer;
  if (!KeyDer(pair.privatePem, privateDer, publicDer)) {
    error_ = "the test key cannot be written as DER";
    return false;
  }
  // pkcs11-tool takes objects from files, so both halves are written out first and removed again
  // whether or not the import works.
  const std::string privatePath = dir_.Write("import-private.der", privateDer);
  const std::string publicPath = dir_.Write("import-public.der", publicDer);
  std::vector<std::string> args = TokenArgs(slot, pin);
  args.insert(args.end(), {"--id", idHex, "--label", label, "--type", "privkey",
                           "--write-object", privatePath});
  bool ok = Tool(Pkcs11Tool(), args);
  std::filesystem::remove(privatePath);
  if (ok) {
    // Built afresh, because the list above already carries the options of the private key.
    args = TokenArgs(slot, pin);
    args.insert(args.end(), {"--id", idHex, "--label", label, "--type", "pubkey", "--write-object", publicPath});
    ok = Tool(Pkcs11Tool(), args);
  }
  std::filesystem::remove(publicPath);
  return ok;
}

std::string SoftHsm::GenerateKeyPair(unsigned long slot, const std::string& pin, const std::string& idHex,
                                     const std::string& label) {
  if (!Ready()) return {};
  std::vector<std::string> args = TokenArgs(slot, pin);
  args.insert(args.end(), {"--keypairgen", "--key-type", "rsa:2048", "--id", idHex, "--label", label});
  if (!Tool(Pkcs11Tool(), args)) return {};
  const std::string derPath = dir_ / "generated-public.der";
  // No login or PIN here: the public key is read as an object open to any session.
  args = {"--module", ModulePath(), "--slot", std::to_string(slot), "--read-object", "--type", "pubkey",
          "--id", idHex, "--output-file", derPath};
  if (!Tool(Pkcs11Tool(), args)) return {};
  // An unreadable output file yields no bytes, which fail to decode and end in the error below.
  std::string pem = PublicPemOfDer(ReadWholeFile(derPath));
  std::filesystem::remove(derPath);
  if (pem.empty()) error_ = "the token's public key is not a SubjectPublicKeyInfo";
  return pem;
}

std::optional<unsigned long> SoftHsm::SlotOf(const std::string& label) {
  std::string out;
  if (!Ready() || !Tool(SoftHsmUtil(), {"--show-slots"}, &out)) return std::nullopt;
  std::optional<unsigned long> slot = SlotOfLabel(out, label);
  // The whole listing goes into the message, so a failed test shows which labels were there.
  if (!slot) error_ = "no slot carries the token \"" + label + "\":\n" + out;
  return slot;
}
