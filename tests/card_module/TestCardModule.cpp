// A PKCS#11 module for tests: a few cards whose answers a test sets.
//
// At C_Initialize the module reads its settings from the file named by
// KALSHIFT_TEST_CARD_CONFIG (key=value lines, written by the test support's
// WriteTestCardConfig); every call appends one line to the file named by
// KALSHIFT_TEST_CARD_LOG, so that a test can see what the program asked of
// the card.  RSA private-key operations are real (OpenSSL).
//
// Settings (numbers decimal or 0x-hexadecimal; lists comma-separated):
//   initialize_result, get_function_list_result   forced results
//   pin                       the correct user PIN
//   wrong_pin_result          C_Login's answer to a wrong user PIN
//   login_result              forced result of every CKU_USER login
//   context_login_result      forced result of every CKU_CONTEXT_SPECIFIC login
//   refuse_mechanisms         C_DecryptInit answers CKR_MECHANISM_INVALID
//   decrypt_result            forced result of C_Decrypt ...
//   decrypt_result_mechanism  ... only for operations of this mechanism
//   operation_stays_active    1: a failed C_Decrypt leaves the operation active
//   raw_drop_leading_zeros    1: CKM_RSA_X_509 results lose their leading zero bytes
//   slot=<id>                 starts the settings of one token:
//     token_label, token_flags, min_pin, max_pin, token_info_fails,
//     flags_after_wrong_pin (added to the flags by a wrong PIN),
//     key_id (hexadecimal), key_label, key_pem_line (one line of the
//     PKCS#8 PEM each), always_authenticate, always_authenticate_fails
#include <p11-kit/pkcs11.h>

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ---- settings ----

struct TokenSettings {
  // FindToken compares this number with the slot a caller names. If two tokens carry the same one,
  // the first in the settings file answers for both.
  CK_SLOT_ID slotId = 0;
  std::string label;
  // The default describes a usable card: initialised, PIN set, login required. A token_flags line
  // replaces the whole set, so it must repeat the defaults it wants to keep.
  CK_FLAGS flags = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED | CKF_RNG;
  // Both limits are merely reported by C_GetTokenInfo. LoginResult compares the PIN itself and
  // does not check its length against them.
  CK_ULONG minPin = 4;
  CK_ULONG maxPin = 8;
  bool tokenInfoFails = false;
  // CK_FLAGS bits that LoginResult ORs into the token's live flags after a wrong PIN, so the next
  // C_GetTokenInfo can show, for example, a low try count.
  CK_FLAGS flagsAfterWrongPin = 0;
  // Without a key_id line the key still has a non-empty identifier, the single byte 01.
  std::string keyId = std::string(1, '\x01');
  std::string keyLabel;
  // Holds the PEM text rebuilt from the key_pem_line settings, with a newline after each. While it
  // is empty the token has no key, and so no objects.
  std::string keyPem;
  bool alwaysAuthenticate = false;
  bool alwaysAuthenticateFails = false;
};

// Settings that apply to the whole module, plus the list of tokens. The defaults give a module
// that answers normally but has no slots.
struct ModuleSettings {
  CK_RV initializeResult = CKR_OK;
  CK_RV getFunctionListResult = CKR_OK;
  std::string pin = "1234";
  CK_RV wrongPinResult = CKR_PIN_INCORRECT;
  // A forced result needs its own flag because CKR_OK is a result a test may want to force. The
  // value alone could not tell "unset" from "forced to succeed".
  bool forceLogin = false;
  CK_RV loginResult = CKR_OK;
  bool forceContextLogin = false;
  CK_RV contextLoginResult = CKR_OK;
  std::vector<CK_MECHANISM_TYPE> refusedMechanisms;
  bool forceDecrypt = false;
  CK_RV decryptResult = CKR_OK;
  // While this is false, a forced decrypt result applies to whichever mechanism is in use. With it
  // set, operations of other mechanisms run normally, so a test can let one mechanism fail and the
  // next succeed.
  bool decryptResultForOneMechanism = false;
  CK_MECHANISM_TYPE decryptResultMechanism = 0;
  bool operationStaysActive = false;
  bool rawDropLeadingZeros = true;
  std::vector<TokenSettings> tokens;
};

// Base 0 lets strtoul choose by prefix: "0x20" and "32" both give 32, while a leading zero means
// octal, so "010" gives 8. Text that is not a number gives 0, which reads as false or CKR_OK.
unsigned long Number(const std::string& text) { return std::strtoul(text.c_str(), nullptr, 0); }

// Splits at commas and skips empty items: "0x1,,0x3" gives 1 and 3. An empty value gives an empty
// list.
std::vector<unsigned long> Numbers(const std::string& text) {
  std::vector<unsigned long> values;
  std::stringstream stream(text);
  std::string item;
  while (std::getline(stream, item, ',')) {
    if (!item.empty()) values.push_back(Number(item));
  }
  return values;
}

std::string HexBytes(const std::string& hex) {
  std::string bytes;
  // Takes two digits at a time: "0a1b" gives the bytes 0a and 1b. The bound i + 1 < size leaves
  // out an unpaired last digit.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  }
  return bytes;
}

// Keys that match nothing here are ignored, which matters because ApplySetting passes module
// settings through this function too once a slot has been started.
void ApplyTokenSetting(TokenSettings& token, const std::string& key, const std::string& value) {
  if (key == "token_label") token.label = value;
  if (key == "token_flags") token.flags = Number(value);
  if (key == "min_pin") token.minPin = Number(value);
  if (key == "max_pin") token.maxPin = Number(value);
  if (key == "token_info_fails") token.tokenInfoFails = Number(value) != 0;
  if (key == "flags_after_wrong_pin") token.flagsAfterWrongPin = Number(value);
  if (key == "key_id") token.keyId = HexBytes(value);
  if (key == "key_label") token.keyLabel = value;
  // The one setting that accumulates: a PEM text spans several lines, and the settings file holds
  // one value per line. The newline that the line reader removed is put back.
  if (key == "key_pem_line") token.keyPem += value + "\n";
  if (key == "always_authenticate") token.alwaysAuthenticate = Number(value) != 0;
  if (key == "always_authenticate_fails") token.alwaysAuthenticateFails = Number(value) != 0;
}

// Order in the file matters. A slot line opens a new token, and later token settings go to the
// token opened last. Token settings ahead of the first slot line have no effect.
void ApplySetting(ModuleSettings& s, const std::string& key, const std::string& value) {
  if (key == "slot") {
    s.tokens.emplace_back();
    s.tokens.back().slotId = Number(value);
    return;
  }
  // There is no return after this call, so module-wide settings are still recognised after a slot
  // line.
  if (!s.tokens.empty()) ApplyTokenSetting(s.tokens.back(), key, value);
  if (key == "initialize_result") s.initializeResult = Number(value);
  if (key == "get_function_list_result") s.getFunctionListResult = Number(value);
  if (key == "pin") s.pin = value;
  if (key == "wrong_pin_result") s.wrongPinResult = Number(value);
  if (key == "login_result") {
    s.forceLogin = true;
    s.loginResult = Number(value);
  }
  if (key == "context_login_result") {
    s.forceContextLogin = true;
    s.contextLoginResult = Number(value);
  }
  if (key == "refuse_mechanisms") s.refusedMechanisms = Numbers(value);
  if (key == "decrypt_result") {
    s.forceDecrypt = true;
    s.decryptResult = Number(value);
  }
  if (key == "decrypt_result_mechanism") {
    s.decryptResultForOneMechanism = true;
    s.decryptResultMechanism = Number(value);
  }
  if (key == "operation_stays_active") s.operationStaysActive = Number(value) != 0;
  if (key == "raw_drop_leading_zeros") s.rawDropLeadingZeros = Number(value) != 0;
}

// Reads the file afresh on each call, so a test can rewrite it between loads. Without the
// variable, or with a file that cannot be opened, the defaults are returned.
ModuleSettings ReadSettings() {
  ModuleSettings s;
  const char* path = std::getenv("KALSHIFT_TEST_CARD_CONFIG");
  if (path == nullptr) return s;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Splitting at the first '=' keeps later ones in the value, which base64 padding needs:
    // "key_pem_line=QUI=" gives the value "QUI=". Lines without '=' are skipped, such as blank
    // ones.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    ApplySetting(s, line.substr(0, eq), line.substr(eq + 1));
  }
  return s;
}

// ---- call log ----

void Log(const std::string& line) {
  // Logging is optional and does not change any answer: with no path, or a file that cannot be
  // opened, the call carries on silently.
  const char* path = std::getenv("KALSHIFT_TEST_CARD_LOG");
  if (path == nullptr || *path == '\0') return;
  // Binary: the log reads the same whichever system wrote it.
  std::FILE* file = std::fopen(path, "ab");
  if (file == nullptr) return;
  std::fprintf(file, "%s\n", line.c_str());
  // Closing after each line puts it in the file before the call returns, so a test can read the
  // log while the module is still loaded.
  std::fclose(file);
}

std::string Hex(unsigned long value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", value);
  return text;
}

// The PIN as the log shows it: printable characters as they are, others as \xNN.
std::string PinText(const unsigned char* pin, CK_ULONG length) {
  // A null PIN is logged differently from an empty one, so a test can tell a PIN pad login (null)
  // from an empty PIN, which leaves nothing after "pin=".
  if (pin == nullptr) return "(null)";
  std::string text;
  for (CK_ULONG i = 0; i < length; ++i) {
    // The backslash is escaped as well, as \x5c, so that an escape in the log cannot be confused
    // with typed characters. The PIN "12" followed by a newline appears as 12\x0a.
    if (pin[i] >= 32 && pin[i] < 127 && pin[i] != '\\') {
      text.push_back(static_cast<char>(pin[i]));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", pin[i]);
      text += escaped;
    }
  }
  return text;
}

// ---- state ----

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// The live form of a TokenSettings. The settings are a copy that LoginResult changes when a PIN is
// wrong, and C_Initialize builds the tokens anew, which clears such changes.
struct Token {
  TokenSettings settings;
  Pkey key{nullptr, EVP_PKEY_free};
  // Belongs to the token and not to a session: one login serves all sessions open on the same
  // token, as PKCS#11 requires.
  bool loggedIn = false;
};

// One open session, with at most one search and one decryption in progress. The two are
// independent of each other.
struct Session {
  CK_SESSION_HANDLE handle = 0;
  // An index into ModuleState::tokens. It stays valid because that list changes only in
  // C_Initialize and C_Finalize, and both also clear the sessions.
  size_t token = 0;
  bool findActive = false;
  // The handles matched by C_FindObjectsInit, with foundNext as the position of the next one to
  // hand out. A login made after the search began does not add to them.
  std::vector<CK_OBJECT_HANDLE> found;
  size_t foundNext = 0;
  bool decryptActive = false;
  CK_MECHANISM_TYPE mechanism = 0;
  CK_OBJECT_HANDLE key = 0;
  // Set by a CKU_CONTEXT_SPECIFIC login and valid for the current decryption alone. DecryptInit
  // and the end of the operation clear it.
  bool contextAuthorized = false;
};

// Everything that the C functions share between calls. Most of them check initialized first and
// answer CKR_CRYPTOKI_NOT_INITIALIZED without touching the rest.
struct ModuleState {
  bool initialized = false;
  ModuleSettings settings;
  std::vector<Token> tokens;
  std::vector<Session> sessions;
  // Handles count up from 1, since 0 is CK_INVALID_HANDLE. A closed session's number is not given
  // out again before the next C_Initialize, so a stale handle is recognised.
  CK_SESSION_HANDLE nextSession = 1;
  // The module's own OpenSSL context, kept apart from the default context of the program that
  // loads it into the same process.
  OSSL_LIB_CTX* libraryContext = nullptr;
  OSSL_PROVIDER* provider = nullptr;
};

// A function-local static is built on first use, so it exists by the time any entry point needs
// it. Nothing locks it: calls into the module must not overlap.
ModuleState& State() {
  static ModuleState state;
  return state;
}

// Releases in reverse order of creation: keys, then provider, then context. Setting the pointers
// to null makes a second call harmless, which Initialize relies on when it runs after Finalize.
void FreeCrypto(ModuleState& m) {
  m.tokens.clear();  // the keys belong to the library context
  if (m.provider != nullptr) OSSL_PROVIDER_unload(m.provider);
  if (m.libraryContext != nullptr) OSSL_LIB_CTX_free(m.libraryContext);
  m.provider = nullptr;
  m.libraryContext = nullptr;
}

// Returns an empty pointer when there is no text or OpenSSL cannot read it. DecodeObject then
// finds no objects on the token, so a bad key shows up as an empty card and not as a failed
// C_Initialize.
Pkey LoadPrivateKey(OSSL_LIB_CTX* context, const std::string& pem) {
  Pkey key(nullptr, EVP_PKEY_free);
  if (pem.empty()) return key;
  // The BIO reads from the string's own memory without copying it, so the text must outlive the
  // BIO. It does: the BIO is freed before this function returns.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return key;
  key.reset(PEM_read_bio_PrivateKey_ex(bio, nullptr, nullptr, nullptr, context, nullptr));
  BIO_free(bio);
  return key;
}

// Object handles: token index i holds its private key as 100 * (i + 1) + 1
// and its public key as 100 * (i + 1) + 2.
constexpr CK_OBJECT_HANDLE kPrivateKeyOffset = 1;
constexpr CK_OBJECT_HANDLE kPublicKeyOffset = 2;

// Token 0 has handles 101 and 102, token 1 has 201 and 202. The + 1 keeps handles away from 0, the
// invalid handle, and the hundreds keep the tokens' handles distinct.
CK_OBJECT_HANDLE ObjectHandle(size_t token, CK_OBJECT_HANDLE offset) { return 100 * (token + 1) + offset; }

// Finds a token by its slot number, which need not equal its position. Callers that go on to work
// with sessions or object handles ask for the position through index.
Token* FindToken(CK_SLOT_ID slot, size_t* index = nullptr) {
  auto& tokens = State().tokens;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].settings.slotId == slot) {
      if (index != nullptr) *index = i;
      return &tokens[i];
    }
  }
  return nullptr;
}

// The pointer refers into the sessions vector, so it must not be used after a session has been
// added or removed.
Session* FindSession(CK_SESSION_HANDLE handle) {
  for (auto& session : State().sessions) {
    if (session.handle == handle) return &session;
  }
  return nullptr;
}

// ---- objects and their attributes ----

std::string BigNumber(EVP_PKEY* key, const char* name) {
  BIGNUM* value = nullptr;
  // On success OpenSSL allocates the number and the caller has to free it. On failure the
  // attribute value becomes empty.
  if (EVP_PKEY_get_bn_param(key, name, &value) != 1) return {};
  // BN_num_bytes leaves out leading zeros and BN_bn2bin writes the highest byte first, the form
  // PKCS#11 uses for big integers. The exponent 65537 becomes 01 00 01.
  std::string bytes(static_cast<size_t>(BN_num_bytes(value)), '\0');
  BN_bn2bin(value, reinterpret_cast<unsigned char*>(bytes.data()));
  BN_free(value);
  return bytes;
}

// Gives the value's bytes exactly as they lie in memory, because PKCS#11 passes numbers and
// booleans as native C types. T has to be the attribute's exact type, as the length is compared
// too.
template <typename T>
std::string Bytes(T value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// The value of `type` on the object, false when the object has no such attribute.
bool AttributeValue(size_t tokenIndex, CK_OBJECT_HANDLE offset, CK_ATTRIBUTE_TYPE type, std::string* value) {
  const Token& token = State().tokens[tokenIndex];
  const bool isPrivate = offset == kPrivateKeyOffset;
  // GetAttributeValue and the matching in FindObjectsInit both take their values from here, so a
  // search finds an object by the same bytes that a query of it returns.
  switch (type) {
    case CKA_CLASS:
      *value = Bytes<CK_OBJECT_CLASS>(isPrivate ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY);
      return true;
    case CKA_KEY_TYPE:
      *value = Bytes<CK_KEY_TYPE>(CKK_RSA);
      return true;
    case CKA_TOKEN:
      *value = Bytes<CK_BBOOL>(CK_TRUE);
      return true;
    case CKA_PRIVATE:
      *value = Bytes<CK_BBOOL>(isPrivate ? CK_TRUE : CK_FALSE);
      return true;
    // Both halves of the pair report the same identifier, so a caller can go from the public key,
    // visible before login, to its private key.
    case CKA_ID:
      *value = token.settings.keyId;
      return true;
    case CKA_LABEL:
      *value = token.settings.keyLabel;
      return true;
    case CKA_DECRYPT:
      *value = Bytes<CK_BBOOL>(isPrivate ? CK_TRUE : CK_FALSE);
      return true;
    case CKA_ALWAYS_AUTHENTICATE:
      // Returning false makes the attribute look absent, which the caller sees as
      // CKR_ATTRIBUTE_TYPE_INVALID. That differs from a card that has the attribute and answers
      // CK_FALSE.
      if (!isPrivate || token.settings.alwaysAuthenticateFails) return false;
      *value = Bytes<CK_BBOOL>(token.settings.alwaysAuthenticate ? CK_TRUE : CK_FALSE);
      return true;
    case CKA_MODULUS:
      *value = BigNumber(token.key.get(), OSSL_PKEY_PARAM_RSA_N);
      return true;
    case CKA_PUBLIC_EXPONENT:
      *value = BigNumber(token.key.get(), OSSL_PKEY_PARAM_RSA_E);
      return true;
    // Whatever is not listed counts as absent, the private exponent included.
    default:
      return false;
  }
}

// Decodes an object handle; false for a handle no token of the session's slot holds.
bool DecodeObject(const Session& session, CK_OBJECT_HANDLE object, CK_OBJECT_HANDLE* offset) {
  const Token& token = State().tokens[session.token];
  // A token whose key did not load has no objects at all, so the attribute code can rely on a key
  // being there.
  if (!token.key) return false;
  // Before login the private key's handle is treated as unknown, even if the caller remembers it.
  // A handle of another token, such as 201 in a session on token 0, fails both comparisons.
  if (object == ObjectHandle(session.token, kPrivateKeyOffset) && token.loggedIn) {
    *offset = kPrivateKeyOffset;
    return true;
  }
  if (object == ObjectHandle(session.token, kPublicKeyOffset)) {
    *offset = kPublicKeyOffset;
    return true;
  }
  return false;
}

// ---- RSA ----

CK_RV RsaDecrypt(const Token& token, CK_MECHANISM_TYPE mechanism, const unsigned char* input, CK_ULONG inputLength,
                 std::string* plain) {
  const size_t modulusBytes = static_cast<size_t>(EVP_PKEY_get_size(token.key.get()));
  // RSA input must be exactly as long as the modulus, 256 bytes for a 2048-bit key. A shorter
  // input is refused and not padded with zeros.
  if (inputLength != modulusBytes) return CKR_ENCRYPTED_DATA_LEN_RANGE;
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(State().libraryContext, token.key.get(), nullptr), EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1) return CKR_DEVICE_ERROR;
  // CKM_RSA_PKCS is the case left when neither test below applies. DecryptInit has already turned
  // away mechanisms other than these three.
  int padding = RSA_PKCS1_PADDING;
  if (mechanism == CKM_RSA_PKCS_OAEP) padding = RSA_PKCS1_OAEP_PADDING;
  if (mechanism == CKM_RSA_X_509) padding = RSA_NO_PADDING;
  if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1) return CKR_DEVICE_ERROR;
  // These fixed names match what OaepParametersSupported accepts. Allowing another hash there
  // means passing it through to here.
  if (mechanism == CKM_RSA_PKCS_OAEP && (EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx.get(), "SHA256", nullptr) != 1 ||
                                         EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx.get(), "SHA256", nullptr) != 1)) {
    return CKR_DEVICE_ERROR;
  }
  // With implicit rejection OpenSSL would report success and return made-up bytes for bad padding,
  // and the caller would not see CKR_ENCRYPTED_DATA_INVALID. The result is ignored, so a library
  // that does not know the option still decrypts.
  if (mechanism == CKM_RSA_PKCS) {
    // A wrong padding is an error here, not OpenSSL's implicit rejection.
    (void)EVP_PKEY_CTX_ctrl_str(ctx.get(), "rsa_pkcs1_implicit_rejection", "0");
  }
  std::string out(modulusBytes, '\0');
  // Goes in as the space available and comes back as the number of bytes written, which is less
  // than the modulus length once padding has been removed.
  size_t length = out.size();
  if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length, input, inputLength) != 1) {
    return CKR_ENCRYPTED_DATA_INVALID;
  }
  out.resize(length);
  if (mechanism == CKM_RSA_X_509 && State().settings.rawDropLeadingZeros) {
    // A raw result of 256 bytes that starts 00 02 comes out as 255 bytes starting with 02. When
    // all bytes are zero nothing is found, and the result is empty.
    const size_t zeros = out.find_first_not_of('\0');
    out.erase(0, zeros == std::string::npos ? out.size() : zeros);
  }
  *plain = out;
  return CKR_OK;
}

// Accepts one combination: SHA-256 for both hash and MGF1, with an empty label. The size is
// checked before the cast, so the fields are read only from a structure of the expected length.
bool OaepParametersSupported(const CK_MECHANISM* mechanism) {
  if (mechanism->pParameter == nullptr || mechanism->ulParameterLen != sizeof(CK_RSA_PKCS_OAEP_PARAMS)) return false;
  const auto* p = static_cast<const CK_RSA_PKCS_OAEP_PARAMS*>(mechanism->pParameter);
  return p->hashAlg == CKM_SHA256 && p->mgf == CKG_MGF1_SHA256 && p->source == CKZ_DATA_SPECIFIED &&
         p->ulSourceDataLen == 0;
}

// Mechanism list, mechanism info and C_DecryptInit all ask this, so a refused mechanism is missing
// from the first and invalid in the other two.
bool Refused(CK_MECHANISM_TYPE mechanism) {
  for (CK_MECHANISM_TYPE refused : State().settings.refusedMechanisms) {
    if (refused == mechanism) return true;
  }
  return false;
}

// PKCS#11 text fields have a fixed width, are filled with blanks and carry no terminating zero.
// "test card" in a 16-byte field is followed by 7 blanks, and longer text is cut at the field's
// end.
void CopyPadded(unsigned char* field, size_t size, const std::string& text) {
  std::memset(field, ' ', size);
  std::memcpy(field, text.data(), text.size() < size ? text.size() : size);
}

// ---- the functions ----

CK_RV Initialize(void* /*args*/) {
  ModuleState& m = State();
  // A module that stayed loaded (or was never finalised) starts afresh.
  FreeCrypto(m);
  // Settings come before the tokens, which are built from them. The earlier tokens and their keys
  // are already gone at this point, so no old key outlives its context.
  m.settings = ReadSettings();
  Log("C_Initialize");
  m.sessions.clear();
  m.nextSession = 1;
  // Context and provider must exist before the loop, because LoadPrivateKey decodes each key
  // inside this context.
  m.libraryContext = OSSL_LIB_CTX_new();
  m.provider = OSSL_PROVIDER_load(m.libraryContext, "default");
  for (const TokenSettings& settings : m.settings.tokens) {
    Token token;
    token.settings = settings;
    token.key = LoadPrivateKey(m.libraryContext, settings.keyPem);
    // Has to be a move, since the token owns its key through a unique_ptr.
    m.tokens.push_back(std::move(token));
  }
  m.initialized = true;
  // A forced result changes the answer and nothing else: the tokens have been set up as usual by
  // then.
  return m.settings.initializeResult;
}

CK_RV Finalize(void* reserved) {
  Log("C_Finalize");
  ModuleState& m = State();
  if (reserved != nullptr) return CKR_ARGUMENTS_BAD;
  if (!m.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  FreeCrypto(m);
  // Sessions refer to tokens by index, and FreeCrypto has just emptied the token list.
  m.sessions.clear();
  m.initialized = false;
  return CKR_OK;
}

CK_RV GetInfo(CK_INFO* info) {
  Log("C_GetInfo");
  if (!State().initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (info == nullptr) return CKR_ARGUMENTS_BAD;
  std::memset(info, 0, sizeof *info);
  info->cryptokiVersion = {2, 40};
  CopyPadded(info->manufacturerID, sizeof info->manufacturerID, "kalshift tests");
  CopyPadded(info->libraryDescription, sizeof info->libraryDescription, "test card module");
  info->libraryVersion = {1, 0};
  return CKR_OK;
}

// Declared ahead because MakeFunctionList stores its address while its own body calls
// MakeFunctionList.
CK_RV GetFunctionList(CK_FUNCTION_LIST** list);

CK_RV GetSlotList(CK_BBOOL /*tokenPresent*/, CK_SLOT_ID* list, CK_ULONG* count) {
  Log("C_GetSlotList");
  ModuleState& m = State();
  if (!m.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (count == nullptr) return CKR_ARGUMENTS_BAD;
  const CK_ULONG n = m.tokens.size();
  // The usual two-step call: a null list asks for the number, and a second call with enough room
  // gets the slots. A buffer that is too small also gets the number, so the caller can try again.
  if (list == nullptr) {
    *count = n;
    return CKR_OK;
  }
  if (*count < n) {
    *count = n;
    return CKR_BUFFER_TOO_SMALL;
  }
  for (CK_ULONG i = 0; i < n; ++i) list[i] = m.tokens[i].settings.slotId;
  *count = n;
  return CKR_OK;
}

CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info) {
  Log("C_GetSlotInfo slot=" + std::to_string(slot));
  if (!State().initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (FindToken(slot) == nullptr) return CKR_SLOT_ID_INVALID;
  if (info == nullptr) return CKR_ARGUMENTS_BAD;
  std::memset(info, 0, sizeof *info);
  CopyPadded(info->slotDescription, sizeof info->slotDescription, "test reader");
  CopyPadded(info->manufacturerID, sizeof info->manufacturerID, "kalshift tests");
  info->flags = CKF_TOKEN_PRESENT | CKF_HW_SLOT | CKF_REMOVABLE_DEVICE;
  return CKR_OK;
}

CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
  Log("C_GetTokenInfo slot=" + std::to_string(slot));
  if (!State().initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  const Token* token = FindToken(slot);
  if (token == nullptr) return CKR_SLOT_ID_INVALID;
  if (info == nullptr) return CKR_ARGUMENTS_BAD;
  // Comes after the slot and argument checks, so a test sees the device error for a valid request.
  // Slot listing and slot info still work for such a token.
  if (token->settings.tokenInfoFails) return CKR_DEVICE_ERROR;
  std::memset(info, 0, sizeof *info);
  CopyPadded(info->label, sizeof info->label, token->settings.label);
  CopyPadded(info->manufacturerID, sizeof info->manufacturerID, "kalshift tests");
  CopyPadded(info->model, sizeof info->model, "test card");
  // The slot number in decimal serves as serial number, which lets a caller tell two tokens with
  // the same label apart.
  CopyPadded(info->serialNumber, sizeof info->serialNumber, std::to_string(slot));
  // These are the live flags, including those added by a wrong PIN since C_Initialize.
  info->flags = token->settings.flags;
  info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
  info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
  info->ulMinPinLen = token->settings.minPin;
  info->ulMaxPinLen = token->settings.maxPin;
  info->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
  info->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
  info->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
  info->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
  return CKR_OK;
}

// Mechanism list and info are both driven by this table. DecryptInit names the same three itself
// and RsaDecrypt chooses their padding, so a new mechanism has to be added in all these places.
const CK_MECHANISM_TYPE kMechanisms[] = {CKM_RSA_PKCS, CKM_RSA_X_509, CKM_RSA_PKCS_OAEP};

CK_RV GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE* list, CK_ULONG* count) {
  Log("C_GetMechanismList slot=" + std::to_string(slot));
  if (!State().initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (FindToken(slot) == nullptr) return CKR_SLOT_ID_INVALID;
  if (count == nullptr) return CKR_ARGUMENTS_BAD;
  // Refused mechanisms are left out before counting, so the reported count matches what is copied.
  std::vector<CK_MECHANISM_TYPE> offered;
  for (CK_MECHANISM_TYPE mechanism : kMechanisms) {
    if (!Refused(mechanism)) offered.push_back(mechanism);
  }
  if (list != nullptr && *count < offered.size()) {
    *count = offered.size();
    return CKR_BUFFER_TOO_SMALL;
  }
  if (list != nullptr) std::memcpy(list, offered.data(), offered.size() * sizeof offered[0]);
  *count = offered.size();
  return CKR_OK;
}

CK_RV GetMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info) {
  Log("C_GetMechanismInfo slot=" + std::to_string(slot) + " mechanism=" + Hex(type));
  if (!State().initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (FindToken(slot) == nullptr) return CKR_SLOT_ID_INVALID;
  if (info == nullptr) return CKR_ARGUMENTS_BAD;
  bool known = false;
  for (CK_MECHANISM_TYPE mechanism : kMechanisms) known = known || mechanism == type;
  if (!known || Refused(type)) return CKR_MECHANISM_INVALID;
  // Fixed figures for the caller to read. The configured key is not checked against them.
  info->ulMinKeySize = 1024;
  info->ulMaxKeySize = 4096;
  info->flags = CKF_HW | CKF_DECRYPT;
  return CKR_OK;
}

CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void* /*application*/, CK_NOTIFY /*notify*/,
                  CK_SESSION_HANDLE* handle) {
  ModuleState& m = State();
  size_t index = 0;
  CK_RV rv = CKR_OK;
  // The first failing check decides the result. The log line is written after the checks, unlike
  // in most functions here, so that it can show either the new session's number or the error.
  if (!m.initialized) {
    rv = CKR_CRYPTOKI_NOT_INITIALIZED;
  } else if (FindToken(slot, &index) == nullptr) {
    rv = CKR_SLOT_ID_INVALID;
  } else if (!(flags & CKF_SERIAL_SESSION)) {
    rv = CKR_SESSION_PARALLEL_NOT_SUPPORTED;
  } else if (handle == nullptr) {
    rv = CKR_ARGUMENTS_BAD;
  }
  if (rv != CKR_OK) {
    Log("C_OpenSession slot=" + std::to_string(slot) + " failed=" + Hex(rv));
    return rv;
  }
  Session session;
  session.handle = m.nextSession++;
  session.token = index;
  m.sessions.push_back(session);
  *handle = session.handle;
  Log("C_OpenSession slot=" + std::to_string(slot) + " session=" + std::to_string(session.handle));
  return CKR_OK;
}

CK_RV CloseSession(CK_SESSION_HANDLE handle) {
  Log("C_CloseSession session=" + std::to_string(handle));
  ModuleState& m = State();
  if (!m.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  const Session* session = FindSession(handle);
  if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
  // Copied before the erase, after which the session pointer no longer refers to this session.
  const size_t token = session->token;
  std::erase_if(m.sessions, [handle](const Session& s) { return s.handle == handle; });
  // Closing the token's last session ends its login.
  bool othersOpen = false;
  for (const Session& s : m.sessions) othersOpen = othersOpen || s.token == token;
  if (!othersOpen) m.tokens[token].loggedIn = false;
  return CKR_OK;
}

CK_RV CloseAllSessions(CK_SLOT_ID slot) {
  Log("C_CloseAllSessions slot=" + std::to_string(slot));
  ModuleState& m = State();
  if (!m.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  size_t index = 0;
  if (FindToken(slot, &index) == nullptr) return CKR_SLOT_ID_INVALID;
  // Sessions on other tokens stay open and keep their login.
  std::erase_if(m.sessions, [index](const Session& s) { return s.token == index; });
  m.tokens[index].loggedIn = false;
  return CKR_OK;
}

CK_RV GetSessionInfo(CK_SESSION_HANDLE handle, CK_SESSION_INFO* info) {
  Log("C_GetSessionInfo session=" + std::to_string(handle));
  if (!State().initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  const Session* session = FindSession(handle);
  if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
  if (info == nullptr) return CKR_ARGUMENTS_BAD;
  const Token& token = State().tokens[session->token];
  info->slotID = token.settings.slotId;
  // The state follows the token's login, so a session opened after another one logged in reports
  // the user state at once.
  info->state = token.loggedIn ? CKS_RO_USER_FUNCTIONS : CKS_RO_PUBLIC_SESSION;
  info->flags = CKF_SERIAL_SESSION;
  info->ulDeviceError = 0;
  return CKR_OK;
}

// Decides the answer to a login. It may change the token's flags, but recording a successful login
// is left to Login. The order of the checks decides which error wins.
CK_RV LoginResult(Session& session, CK_USER_TYPE user, const unsigned char* pin, CK_ULONG length) {
  ModuleState& m = State();
  Token& token = m.tokens[session.token];
  if (user != CKU_USER && user != CKU_CONTEXT_SPECIFIC) return CKR_USER_TYPE_INVALID;
  // Forced results come before the remaining checks, so they are returned whatever the PIN, and
  // the PIN does not touch the flags.
  if (user == CKU_USER && m.settings.forceLogin) return m.settings.loginResult;
  if (user == CKU_CONTEXT_SPECIFIC && m.settings.forceContextLogin) return m.settings.contextLoginResult;
  // A context-specific login authorises an operation that has already begun, so C_DecryptInit has
  // to come first.
  if (user == CKU_CONTEXT_SPECIFIC && !session.decryptActive) return CKR_OPERATION_NOT_INITIALIZED;
  if (user == CKU_USER && token.loggedIn) return CKR_USER_ALREADY_LOGGED_IN;
  // Checked before the PIN is compared: on a locked token even the right PIN is refused.
  if (token.settings.flags & CKF_USER_PIN_LOCKED) return CKR_PIN_LOCKED;
  const bool pinPad = (token.settings.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0;
  // A null PIN is allowed only with length 0 and on a token whose flags announce a PIN pad. If
  // such a token is given a PIN anyway, it is compared like any other.
  if (pin == nullptr && !(pinPad && length == 0)) return CKR_ARGUMENTS_BAD;
  if (pin != nullptr && std::string(reinterpret_cast<const char*>(pin), length) != m.settings.pin) {
    token.settings.flags |= token.settings.flagsAfterWrongPin;
    // Makes the lock last: the wrong PIN itself returns CKR_PIN_LOCKED, and later unforced logins
    // stop at the lock check above until C_Initialize rebuilds the token.
    if (m.settings.wrongPinResult == CKR_PIN_LOCKED) token.settings.flags |= CKF_USER_PIN_LOCKED;
    return m.settings.wrongPinResult;
  }
  // The PIN pad's user always types the right PIN.
  return CKR_OK;
}

CK_RV Login(CK_SESSION_HANDLE handle, CK_USER_TYPE user, unsigned char* pin, CK_ULONG length) {
  // Logged before any check, so a test can see which PIN the program sent even when the login
  // fails.
  Log("C_Login user=" + std::to_string(user) + " pin=" + PinText(pin, length));
  if (!State().initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  Session* session = FindSession(handle);
  if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
  const CK_RV rv = LoginResult(*session, user, pin, length);
  // "Already logged in" stands for another application's login to the token.
  if ((rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) && user == CKU_USER) {
    State().tokens[session->token].loggedIn = true;
  }
  // Authorises this session's current decryption and leaves the token's login state as it was.
  if (rv == CKR_OK && user == CKU_CONTEXT_SPECIFIC) session->contextAuthorized = true;
  return rv;
}

CK_RV Logout(CK_SESSION_HANDLE handle) {
  Log("C_Logout");
  if (!State().initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  const Session* session = FindSession(handle);
  if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
  Token& token = State().tokens[session->token];
  if (!token.loggedIn) return CKR_USER_NOT_LOGGED_IN;
  // Ends the login for all sessions on the token. From here on the private key's handle no longer
  // decodes.
  token.loggedIn = false;
  return CKR_OK;
}

CK_RV GetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* attributes,
                        CK_ULONG count) {
  std::string line = "C_GetAttributeValue object=" + std::to_string(object);
  // The requested types are logged before the arguments are checked, hence the null test in the
  // loop condition.
  for (CK_ULONG i = 0; attributes != nullptr && i < count; ++i) line += " " + Hex(attributes[i].type);
  Log(line);
  if (!State().initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  const Session* session = FindSession(handle);
  if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
  CK_OBJECT_HANDLE offset = 0;
  if (!DecodeObject(*session, object, &offset)) return CKR_OBJECT_HANDLE_INVALID;
  if (attributes == nullptr && count > 0) return CKR_ARGUMENTS_BAD;
  CK_RV rv = CKR_OK;
  // One failing attribute does not stop the loop: the others still receive their values, as
  // PKCS#11 asks, and the failing one is marked by its length.
  for (CK_ULONG i = 0; i < count; ++i) {
    std::string value;
    CK_ATTRIBUTE& attribute = attributes[i];
    if (!AttributeValue(session->token, offset, attribute.type, &value)) {
      attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
      // An absent attribute overrides an earlier CKR_BUFFER_TOO_SMALL, while the test further down
      // keeps a short buffer from overriding this. The result is therefore the same in whichever
      // order the two attributes are asked for.
      rv = CKR_ATTRIBUTE_TYPE_INVALID;
    } else if (attribute.pValue == nullptr) {
      // A null pointer asks for the size alone, 256 for the modulus of a 2048-bit key.
      attribute.ulValueLen = value.size();
    } else if (attribute.ulValueLen < value.size()) {
      attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
      if (rv == CKR_OK) rv = CKR_BUFFER_TOO_SMALL;
    } else {
      std::memcpy(attribute.pValue, value.data(), value.size());
      attribute.ulValueLen = value.size();
    }
  }
  return rv;
}

CK_RV FindObjectsInit(CK_SESSION_HANDLE handle, CK_ATTRIBUTE* search, CK_ULONG count) {
  std::string line = "C_FindObjectsInit";
  for (CK_ULONG i = 0; search != nullptr && i < count; ++i) {
    // The length is compared before the value is read as a CK_ULONG, so a shorter buffer is not
    // read past its end. Other attributes are logged by type only.
    if (search[i].type == CKA_CLASS && search[i].pValue != nullptr && search[i].ulValueLen == sizeof(CK_ULONG)) {
      line += " class=" + std::to_string(*static_cast<const CK_ULONG*>(search[i].pValue));
    } else {
      line += " " + Hex(search[i].type);
    }
  }
  Log(line);
  if (!State().initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  Session* session = FindSession(handle);
  if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
  // A session holds one search at a time, and C_FindObjectsFinal must end it before the next
  // begins, even if all results were fetched.
  if (session->findActive) return CKR_OPERATION_ACTIVE;
  if (search == nullptr && count > 0) return CKR_ARGUMENTS_BAD;
  session->findActive = true;
  session->found.clear();
  session->foundNext = 0;
  // Like a real token: the private key is seen only after the user's login.
  for (CK_OBJECT_HANDLE offset : {kPrivateKeyOffset, kPublicKeyOffset}) {
    CK_OBJECT_HANDLE decoded = 0;
    // Without a login this skips the private key, and the search still succeeds, just with fewer
    // results or none.
    if (!DecodeObject(*session, ObjectHandle(session->token, offset), &decoded)) continue;
    bool matches = true;
    // An object matches when it has each listed attribute with the same length and the same bytes.
    // An empty template skips the loop and so matches both keys.
    for (CK_ULONG i = 0; i < count && matches; ++i) {
      std::string value;
      matches = AttributeValue(session->token, offset, search[i].type, &value) &&
                value.size() == search[i].ulValueLen &&
                (value.empty() || std::memcmp(value.data(), search[i].pValue, value.size()) == 0);
    }
    if (matches) session->found.push_back(ObjectHandle(session->token, offset));
  }
  return CKR_OK;
}

CK_RV FindObjects(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE* objects, CK_ULONG maxCount, CK_ULONG* count) {
  Log("C_FindObjects");
  if (!State().initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  Session* session = FindSession(handle);
  if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
  if (!session->findActive) return CKR_OPERATION_NOT_INITIALIZED;
  if (objects == nullptr || count == nullptr) return CKR_ARGUMENTS_BAD;
  *count = 0;
  // Continues where the last call stopped. With 101 and 102 found and maxCount 1, three calls
  // return 101, then 102, then a count of 0, which tells the caller that the search is exhausted.
  while (*count < maxCount && session->foundNext < session->found.size()) {
    objects[(*count)++] = session->found[session->foundNext++];
  }
  return CKR_OK;
}

CK_RV FindObjectsFinal(CK_SESSION_HANDLE handle) {
  Log("C_FindObjectsFinal");
  if (!State().initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  Session* session = FindSession(handle);
  if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
  if (!session->findActive) return CKR_OPERATION_NOT_INITIALIZED;
  session->findActive = false;
  return CKR_OK;
}

CK_RV DecryptInit(CK_SESSION_HANDLE handle, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
  Log("C_DecryptInit session=" + std::to_string(handle) +
      " mechanism=" + (mechanism != nullptr ? Hex(mechanism->mechanism) : std::string("(null)")));
  ModuleState& m = State();
  if (!m.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  Session* session = FindSession(handle);
  if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
  if (mechanism == nullptr) return CKR_ARGUMENTS_BAD;
  if (session->decryptActive) return CKR_OPERATION_ACTIVE;
  const CK_MECHANISM_TYPE type = mechanism->mechanism;
  // Tested before the login and the key, so a refused mechanism gives the same answer whether or
  // not the user is logged in, and a caller can move on to another one.
  if (Refused(type)) return CKR_MECHANISM_INVALID;
  if (type != CKM_RSA_PKCS && type != CKM_RSA_X_509 && type != CKM_RSA_PKCS_OAEP) return CKR_MECHANISM_INVALID;
  if (type == CKM_RSA_PKCS_OAEP && !OaepParametersSupported(mechanism)) return CKR_MECHANISM_PARAM_INVALID;
  // The two mechanisms without parameters must be passed none.
  if (type != CKM_RSA_PKCS_OAEP && mechanism->ulParameterLen != 0) return CKR_MECHANISM_PARAM_INVALID;
  const Token& token = m.tokens[session->token];
  // Has to precede DecodeObject, which does not know the private key before login and would turn a
  // missing login into CKR_KEY_HANDLE_INVALID.
  if (!token.loggedIn) return CKR_USER_NOT_LOGGED_IN;
  CK_OBJECT_HANDLE offset = 0;
  if (!DecodeObject(*session, key, &offset)) return CKR_KEY_HANDLE_INVALID;
  // The public key's handle is valid but cannot decrypt, so it gets an error of its own.
  if (offset != kPrivateKeyOffset) return CKR_KEY_FUNCTION_NOT_PERMITTED;
  session->decryptActive = true;
  session->mechanism = type;
  session->key = key;
  // An authorisation from an earlier operation does not carry over: a key with always_authenticate
  // needs a new context login after each C_DecryptInit.
  session->contextAuthorized = false;
  return CKR_OK;
}

CK_RV Decrypt(CK_SESSION_HANDLE handle, unsigned char* input, CK_ULONG inputLength, unsigned char* output,
              CK_ULONG* outputLength) {
  Log("C_Decrypt session=" + std::to_string(handle));
  ModuleState& m = State();
  if (!m.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  Session* session = FindSession(handle);
  if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
  if (!session->decryptActive) return CKR_OPERATION_NOT_INITIALIZED;
  const Token& token = m.tokens[session->token];
  CK_RV rv = CKR_OK;
  std::string plain;
  // A forced result comes ahead of the argument and authorisation checks, and no RSA operation is
  // done for it.
  if (m.settings.forceDecrypt &&
      (!m.settings.decryptResultForOneMechanism || m.settings.decryptResultMechanism == session->mechanism)) {
    rv = m.settings.decryptResult;
  } else if (input == nullptr || outputLength == nullptr) {
    rv = CKR_ARGUMENTS_BAD;
  } else if (token.settings.alwaysAuthenticate && !session->contextAuthorized) {
    rv = CKR_USER_NOT_LOGGED_IN;
  } else {
    // The decryption also runs for a length query, since the plain text's length is not known
    // before. The real call then decrypts a second time.
    rv = RsaDecrypt(token, session->mechanism, input, inputLength, &plain);
  }
  if (rv == CKR_OK) {
    if (output == nullptr) {
      *outputLength = plain.size();  // a length query keeps the operation
      return CKR_OK;
    }
    // As with a length query, the operation and its authorisation survive a short buffer, so the
    // caller can repeat the call with more room without another C_DecryptInit or login.
    if (*outputLength < plain.size()) {
      *outputLength = plain.size();
      return CKR_BUFFER_TOO_SMALL;
    }
    std::memcpy(output, plain.data(), plain.size());
    *outputLength = plain.size();
  }
  // Reached by failures and by completed decryptions. Normally both end the operation. With
  // operation_stays_active a failure leaves it open, and the next C_DecryptInit on this session
  // answers CKR_OPERATION_ACTIVE.
  if (rv == CKR_OK || !m.settings.operationStaysActive) {
    session->decryptActive = false;
    session->contextAuthorized = false;
  }
  return rv;
}

// Every function the module does not offer.
template <typename... Arguments>
CK_RV NotSupported(Arguments...) {
  // The line does not name the function, because one template stands in for all of them.
  Log("not supported");
  return CKR_FUNCTION_NOT_SUPPORTED;
}

// The braces zero the whole table, so an entry left out below would be a null pointer that crashes
// a caller. That is why functions without an implementation are filled in as well.
CK_FUNCTION_LIST MakeFunctionList() {
  CK_FUNCTION_LIST f{};
  f.version = {2, 40};
  f.C_Initialize = Initialize;
  f.C_Finalize = Finalize;
  f.C_GetInfo = GetInfo;
  f.C_GetFunctionList = GetFunctionList;
  f.C_GetSlotList = GetSlotList;
  f.C_GetSlotInfo = GetSlotInfo;
  f.C_GetTokenInfo = GetTokenInfo;
  f.C_GetMechanismList = GetMechanismList;
  f.C_GetMechanismInfo = GetMechanismInfo;
  // The compiler deduces the template's arguments from the type of the pointer assigned to, so one
  // name fits all the different signatures.
  f.C_InitToken = NotSupported;
  f.C_InitPIN = NotSupported;
  f.C_SetPIN = NotSupported;
  f.C_OpenSession = OpenSession;
  f.C_CloseSession = CloseSession;
  f.C_CloseAllSessions = CloseAllSessions;
  f.C_GetSessionInfo = GetSessionInfo;
  f.C_GetOperationState = NotSupported;
  f.C_SetOperationState = NotSupported;
  f.C_Login = Login;
  f.C_Logout = Logout;
  f.C_CreateObject = NotSupported;
  f.C_CopyObject = NotSupported;
  f.C_DestroyObject = NotSupported;
  f.C_GetObjectSize = NotSupported;
  f.C_GetAttributeValue = GetAttributeValue;
  f.C_SetAttributeValue = NotSupported;
  f.C_FindObjectsInit = FindObjectsInit;
  f.C_FindObjects = FindObjects;
  f.C_FindObjectsFinal = FindObjectsFinal;
  f.C_EncryptInit = NotSupported;
  f.C_Encrypt = NotSupported;
  f.C_EncryptUpdate = NotSupported;
  f.C_EncryptFinal = NotSupported;
  f.C_DecryptInit = DecryptInit;
  f.C_Decrypt = Decrypt;
  f.C_DecryptUpdate = NotSupported;
  f.C_DecryptFinal = NotSupported;
  f.C_DigestInit = NotSupported;
  f.C_Digest = NotSupported;
  f.C_DigestUpdate = NotSupported;
  f.C_DigestKey = NotSupported;
  f.C_DigestFinal = NotSupported;
  f.C_SignInit = NotSupported;
  f.C_Sign = NotSupported;
  f.C_SignUpdate = NotSupported;
  f.C_SignFinal = NotSupported;
  f.C_SignRecoverInit = NotSupported;
  f.C_SignRecover = NotSupported;
  f.C_VerifyInit = NotSupported;
  f.C_Verify = NotSupported;
  f.C_VerifyUpdate = NotSupported;
  f.C_VerifyFinal = NotSupported;
  f.C_VerifyRecoverInit = NotSupported;
  f.C_VerifyRecover = NotSupported;
  f.C_DigestEncryptUpdate = NotSupported;
  f.C_DecryptDigestUpdate = NotSupported;
  f.C_SignEncryptUpdate = NotSupported;
  f.C_DecryptVerifyUpdate = NotSupported;
  f.C_GenerateKey = NotSupported;
  f.C_GenerateKeyPair = NotSupported;
  f.C_WrapKey = NotSupported;
  f.C_UnwrapKey = NotSupported;
  f.C_DeriveKey = NotSupported;
  f.C_SeedRandom = NotSupported;
  f.C_GenerateRandom = NotSupported;
  f.C_GetFunctionStatus = NotSupported;
  f.C_CancelFunction = NotSupported;
  f.C_WaitForSlotEvent = NotSupported;
  return f;
}

CK_RV GetFunctionList(CK_FUNCTION_LIST** list) {
  Log("C_GetFunctionList");
  // Built once and kept while the module is loaded, because the caller holds on to the pointer and
  // makes its later calls through it.
  static CK_FUNCTION_LIST functions = MakeFunctionList();
  if (list == nullptr) return CKR_ARGUMENTS_BAD;
  // Read here too: C_Initialize has not run yet.
  const CK_RV forced = ReadSettings().getFunctionListResult;
  // On a forced failure the caller's pointer is left untouched.
  if (forced != CKR_OK) return forced;
  *list = &functions;
  return CKR_OK;
}

}  // namespace

#ifdef _WIN32
// Windows exports a symbol from a DLL when it is marked, here without a separate definition file.
#define KALSHIFT_MODULE_EXPORT __declspec(dllexport)
#else
// Keeps the entry point visible to the loader even if the library is built with hidden symbols by
// default.
#define KALSHIFT_MODULE_EXPORT __attribute__((visibility("default")))
#endif

// A caller looks this function up by its plain name, so it needs C linkage to avoid C++ name
// mangling. The functions in the unnamed namespace are reached through the table it hands out.
extern "C" KALSHIFT_MODULE_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST** list) {
  return GetFunctionList(list);
}
