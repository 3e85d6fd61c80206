/*
 * Decrypts one block with the private key on a card. CardDecrypt checks the padding and the
 * certificate ID, then opens the provider, and RunOnCard finds the card, applies the PIN policy,
 * logs in, finds the key and decrypts. When the card refuses OAEP, the same input goes through raw
 * RSA and the padding is decoded here, after the session is released. PIN failures end the work
 * without the raw attempt, since that could send the PIN again. Plain data passes through work
 * buffers of a wiping type.
 */
#include "smart_card/CardDecrypt.h"

#include <cstring>

#include "foundation/WipedBytes.h"
#include "smart_card/CardLogin.h"
#include "smart_card/CardMessage.h"
#include "smart_card/CardSearch.h"
#include "smart_card/CardSession.h"
#include "smart_card/CertificateId.h"
#include "smart_card/OaepDecode.h"
#include "smart_card/Pkcs11.h"

using namespace kalshift::foundation;

namespace kalshift::smart_card {

namespace {

// Size of the buffer the card writes to and of the block rebuilt for OAEP decoding, so it is also
// the longest input the raw fall-back takes. 1024 bytes are the block of an 8192-bit key.
constexpr uint32_t kWorkSpace = 1024;

// PKCS#11 results that mean a PIN problem rather than a refused mechanism.
bool IsPinResult(CK_RV rv) {
  return rv == CKR_PIN_INCORRECT || rv == CKR_PIN_EXPIRED || rv == CKR_PIN_LOCKED || rv == CKR_USER_NOT_LOGGED_IN;
}

// Whether the key demands a login of its own before each operation.
bool NeedsContextLogin(CardSession& session, CK_OBJECT_HANDLE key) {
  // A module that cannot report the attribute counts as needing no login of this kind, and the
  // decrypt goes on.
  CK_BBOOL always = CK_FALSE;
  CK_ATTRIBUTE attribute = {CKA_ALWAYS_AUTHENTICATE, &always, sizeof always};
  if (session.functions->C_GetAttributeValue(session.session, key, &attribute, 1) != CKR_OK) return false;
  return always == CK_TRUE;
}

// `rv` is the result of the step that ended the attempt. A failed context login is stored in both
// result fields, so that the caller can tell it from a refused mechanism. `length` stays 0 unless
// C_Decrypt succeeded.
struct DecryptAttempt {
  CK_RV rv = CKR_OK;
  CK_RV contextLoginRv = CKR_OK;  // not CKR_OK: the context-specific login failed
  CK_ULONG length = 0;
};

// A new session on the same slot in place of one whose operation is stuck.
CK_RV ReplaceSession(CardSession& session) {
  // The new session is opened before the old one is closed. A failed open therefore leaves the old
  // handle usable for the clean-up, and the user login, which PKCS#11 drops with an application's
  // last session on the token, is kept.
  CK_SESSION_HANDLE fresh = 0;
  const CK_RV rv = session.functions->C_OpenSession(session.slot, CKF_SERIAL_SESSION, nullptr, nullptr, &fresh);
  if (rv != CKR_OK) return rv;
  (void)session.functions->C_CloseSession(session.session);
  session.session = fresh;
  return CKR_OK;
}

// C_DecryptInit, the context-specific login when the key needs it, and
// C_Decrypt into `work`.
DecryptAttempt Decrypt(CardSettings& settings, CardSession& session, CK_MECHANISM& mechanism, CK_OBJECT_HANDLE key,
                       bool contextLogin, const uint8_t* input, uint32_t inputLength, uint8_t* work,
                       bool renewStuckSession) {
  CK_FUNCTION_LIST_PTR f = session.functions;
  DecryptAttempt attempt;
  attempt.rv = f->C_DecryptInit(session.session, &mechanism, key);
  // Only the raw attempt asks for this, because the OAEP attempt before it can have left its
  // operation active on the session, which blocks a new C_DecryptInit.
  if (attempt.rv == CKR_OPERATION_ACTIVE && renewStuckSession) {
    attempt.rv = ReplaceSession(session);
    if (attempt.rv == CKR_OK) attempt.rv = f->C_DecryptInit(session.session, &mechanism, key);
  }
  if (attempt.rv != CKR_OK) return attempt;
  // PKCS#11 ties this login to the operation just started, so it has to stand between
  // C_DecryptInit and C_Decrypt.
  if (contextLogin) {
    attempt.rv = CardLogin(settings, session, CKU_CONTEXT_SPECIFIC);
    if (attempt.rv != CKR_OK) {
      attempt.contextLoginRv = attempt.rv;
      return attempt;
    }
  }
  // C_Decrypt reads the space in `work` from this variable and writes the number of bytes produced
  // back to it.
  attempt.length = kWorkSpace;
  attempt.rv = f->C_Decrypt(session.session, const_cast<uint8_t*>(input), inputLength, work, &attempt.length);
  if (attempt.rv != CKR_OK) attempt.length = 0;
  return attempt;
}

// The card part of the operation, up to the release of the session.
struct CardResult {
  int failed = 0;  // a negative result already stored in the settings
  bool fellBack = false;
  CK_RV firstRv = CKR_OK;
  CK_RV finalRv = CKR_OK;
  CK_ULONG length = 0;
};

// The policy check must come before the login, since it is what holds the PIN back from a risky
// card. The private key is looked up after the login because a card may hide it until then. A
// failure that already has its text goes into `failed`; a refused decrypt is left in `finalRv` for
// the caller to report.
CardResult RunOnCard(CardSettings& settings, CardSession& session, const CertIdSpec& certId, CK_MECHANISM& mechanism,
                     int padding, const uint8_t* input, uint32_t inputLength, uint8_t* work) {
  CardResult result;
  if ((result.failed = FindCardSession(settings, session, certId)) != 0) return result;
  if ((result.failed = CheckPinPolicy(settings, session)) != 0) return result;
  const CK_RV login = CardLogin(settings, session, CKU_USER);
  if (login == CKR_OK) {
    // Marks a login made by this call. A user who was already logged in is accepted too, but
    // without the mark.
    session.loggedIn = 1;
  } else if (login != CKR_USER_ALREADY_LOGGED_IN) {
    result.failed = LoginFailureText(settings, session, login);
    return result;
  }
  CK_OBJECT_HANDLE key = 0;
  if (!FindObject(session, CKO_PRIVATE_KEY, certId, &key)) {
    result.failed = settings.SetCardError("Error loading smart card private key", -1);
    return result;
  }
  const bool contextLogin = NeedsContextLogin(session, key);
  DecryptAttempt attempt = Decrypt(settings, session, mechanism, key, contextLogin, input, inputLength, work, false);
  // Kept apart because the fall-back overwrites `attempt`, and the final message names both
  // results.
  result.firstRv = attempt.rv;
  // A card without OAEP: raw RSA on the card, OAEP decoding here.
  if (attempt.rv != CKR_OK && !IsPinResult(attempt.rv) && attempt.contextLoginRv == CKR_OK && !PinFailureMarked() &&
      padding == kCardPaddingOaep && inputLength <= kWorkSpace) {
    CK_MECHANISM raw = {CKM_RSA_X_509, nullptr, 0};
    attempt = Decrypt(settings, session, raw, key, contextLogin, input, inputLength, work, true);
    result.fellBack = true;
  }
  if (attempt.contextLoginRv != CKR_OK) {
    result.failed = LoginFailureText(settings, session, attempt.contextLoginRv);
    return result;
  }
  result.finalRv = attempt.rv;
  result.length = attempt.length;
  return result;
}

}  // namespace

int CardDecrypt(CardSettings& settings, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                uint32_t outputSpace, uint32_t* outputLength, int padding) {
  *outputLength = 0;
  // SHA-256 serves as both the hash and the MGF1 hash, with an empty label; the software decoding
  // has to agree with this. `mechanism` only points to the structure, so it must live until the
  // card is done.
  CK_RSA_PKCS_OAEP_PARAMS oaep = {CKM_SHA256, CKG_MGF1_SHA256, CKZ_DATA_SPECIFIED, nullptr, 0};
  CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
  if (padding == kCardPaddingOaep) {
    mechanism = {CKM_RSA_PKCS_OAEP, &oaep, sizeof oaep};
  } else if (padding != kCardPaddingPkcs1) {
    return settings.SetCardError("Error unsupported smart card RSA padding", -1);
  }
  CertIdSpec certId;
  if (!ParseCertId(settings.certificateId, &certId)) return settings.SetCardError("Error bad smart card cert ID", -1);

  // Declared outside the inner block, so the card's result outlives the session and is decoded
  // after the card is released.
  WipedBytes<kWorkSpace> work{};
  CardResult card;
  {
    CardSession session;
    if (const int opened = OpenProvider(settings, session); opened != 0) return opened;
    card = RunOnCard(settings, session, certId, mechanism, padding, input, inputLength, work.Data());
    // The session is logged out, closed, finalised and unloaded here.
  }
  if (card.failed != 0) return card.failed;

  // These results come from the decrypt itself and have not passed through CardLogin, so the
  // run-wide mark is set here. A failed context login has already returned through `failed`.
  if (card.finalRv == CKR_PIN_INCORRECT || card.finalRv == CKR_PIN_LOCKED || card.finalRv == CKR_USER_NOT_LOGGED_IN) {
    SetPinFailureMark();
    return settings.SetCardError("Smart card PIN error during the decrypt. The PIN will not be sent again in this run",
                                 -8);
  }
  if (card.finalRv == CKR_OK) {
    uint32_t length = 0;
    int ok = 0;
    if (card.fellBack) {
      // Some modules drop the leading zero bytes of the raw result.
      if (card.length <= inputLength) {
        WipedBytes<kWorkSpace> block{};
        // The result is moved to the right end of a block as long as the input. With 256 bytes of
        // input and 255 from the card, `front` is 1: byte 0 stays zero and the data fills bytes 1
        // to 255.
        const uint32_t front = inputLength - static_cast<uint32_t>(card.length);
        std::memcpy(block.Data() + front, work.Data(), card.length);
        ok = OaepDecodeSha256(block.Data(), inputLength, output, outputSpace, &length);
      }
    } else if (card.length <= outputSpace) {
      // Plain data longer than `outputSpace` does not get here; `ok` stays 0 and the call ends
      // with the error below.
      std::memcpy(output, work.Data(), card.length);
      length = static_cast<uint32_t>(card.length);
      ok = 1;
    }
    work.Wipe();
    if (ok) {
      *outputLength = length;
      return 0;
    }
    return settings.SetCardError("Private key decrypt failed, the decrypted data is not valid", -1);
  }
  if (card.fellBack) {
    return SetCardErrorFormat(settings, -1,
                              "Private key decrypt failed, PKCS#11 error 0x%lx (OAEP) and 0x%lx (raw RSA)",
                              card.firstRv, card.finalRv);
  }
  return SetCardErrorFormat(settings, -1, "Private key decrypt failed, PKCS#11 error 0x%lx", card.finalRv);
}

}  // namespace kalshift::smart_card
