/*
 * Decides whether the PIN may go to the card, sends it, and words the failures. CheckPinPolicy
 * comes before the user login and weighs the run-wide mark, the card's flags and the PIN itself.
 * CardLogin tests the mark again and sets it on failure, which stops later logins in the process.
 * LoginFailureText then reads the flags afresh, and PinTriesText turns them into words.
 */
#include "smart_card/CardLogin.h"

#include <cstring>

#include "smart_card/CardMessage.h"

namespace kalshift::smart_card {

namespace {

// Set by the first failed login of the run; never cleared.
int pinFailureMark = 0;

// PIN lengths a card reports beyond this are not taken as a real range.
constexpr CK_ULONG kMaxReportedPinLength = 1024;

// Reads the token flags of the session's slot into the settings and the
// session; "known" only when the card answered.
CK_TOKEN_INFO ReadTokenFlags(CardSettings& settings, CardSession& session, bool& known) {
  CK_TOKEN_INFO info{};
  known = session.functions->C_GetTokenInfo(session.slot, &info) == CKR_OK;
  // When the card does not answer, the flags of an earlier read stay in place. The session's copy,
  // which the search for the card may have filled, still serves the PIN pad tests.
  settings.tokenFlagsKnown = known ? 1 : 0;
  if (known) {
    settings.tokenFlags = static_cast<uint32_t>(info.flags);
    session.tokenFlags = info.flags;
  }
  return info;
}

// The bound matters for a PIN that fills the whole field and leaves no room for a terminator.
size_t PinLength(const CardSettings& settings) {
  return strnlen(reinterpret_cast<const char*>(settings.pin.Data()), CardSettings::kPinField);
}

bool PinHasControlCharacter(const CardSettings& settings, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const uint8_t c = settings.pin[i];
    // Blank (32) is allowed, and so are bytes from 128 up, as in UTF-8 text; the unsigned type
    // keeps those from comparing below 32.
    if (c < 32 || c == 127) return true;
  }
  return false;
}

}  // namespace

bool PinFailureMarked() { return pinFailureMark != 0; }
void SetPinFailureMark() { pinFailureMark = 1; }

// The mark is tested first, since it needs no answer from the card. If the card does not report
// its flags, their tests and the length range are skipped, but the PIN itself is still checked.
int CheckPinPolicy(CardSettings& settings, CardSession& session) {
  if (PinFailureMarked()) {
    return settings.SetCardError(
        "Smart card PIN not sent, a card login already failed in this run. Check the PIN and the PIN tries left "
        "before running again",
        -7);
  }
  bool known = false;
  const CK_TOKEN_INFO info = ReadTokenFlags(settings, session, known);
  if (known) {
    if (info.flags & CKF_USER_PIN_LOCKED) {
      return settings.SetCardError(
          "Smart card PIN is locked, the PIN was not sent. The card must be unlocked by its issuer (for a CAC, a "
          "DEERS/RAPIDS or local registration office)",
          -3);
    }
    // The two overrides are separate: a card that sets both the final-try and the low-count flag
    // passes only when both are given.
    if ((info.flags & CKF_USER_PIN_FINAL_TRY) && !settings.allowFinalTry) {
      return settings.SetCardError(
          "Smart card PIN not sent, the card reports ONE PIN try is left and a wrong PIN will lock it. Override "
          "only if you are sure of the PIN",
          -4);
    }
    if ((info.flags & CKF_USER_PIN_COUNT_LOW) && !settings.allowLowPinCount) {
      return settings.SetCardError(
          "Smart card PIN not sent, the card reports it is low on PIN tries (a wrong PIN was entered before). "
          "Override only if you are sure of the PIN",
          -5);
    }
  }
  if (settings.pinTooLong) return settings.SetCardError("Smart card PIN not sent, the PIN is too long", -6);
  const size_t length = PinLength(settings);
  if (length == 0) {
    // A reader with a PIN pad of its own asks for the PIN itself.
    if (session.tokenFlags & CKF_PROTECTED_AUTHENTICATION_PATH) return 0;
    return settings.SetCardError("Smart card PIN not sent, the PIN is empty", -6);
  }
  if (PinHasControlCharacter(settings, length)) {
    return settings.SetCardError(
        "Smart card PIN not sent, the PIN has a control character such as a tab or carriage return", -6);
  }
  // The range is applied only when it makes sense: a maximum that is unavailable, 0, above 1024 or
  // below the minimum is ignored. With 6 to 8 reported, a PIN of 5 characters is refused and one
  // of 6 passes.
  if (known && info.ulMaxPinLen != CK_UNAVAILABLE_INFORMATION && info.ulMaxPinLen != 0 &&
      info.ulMaxPinLen <= kMaxReportedPinLength && info.ulMinPinLen <= info.ulMaxPinLen &&
      (length < info.ulMinPinLen || length > info.ulMaxPinLen)) {
    return SetCardErrorFormat(settings, -6, "Smart card PIN not sent, the card PIN must be %lu to %lu characters",
                              info.ulMinPinLen, info.ulMaxPinLen);
  }
  return 0;
}

// The mark is tested here as well because the context-specific login comes without a new
// CheckPinPolicy. The card is not called in that case.
CK_RV CardLogin(CardSettings& settings, CardSession& session, CK_USER_TYPE userType) {
  if (PinFailureMarked()) return CKR_PIN_INCORRECT;
  const size_t length = PinLength(settings);
  CK_RV rv;
  // With a null PIN, PKCS#11 lets the reader's own pad ask for it.
  if (length == 0 && (session.tokenFlags & CKF_PROTECTED_AUTHENTICATION_PATH)) {
    rv = session.functions->C_Login(session.session, userType, nullptr, 0);
  } else {
    rv = session.functions->C_Login(session.session, userType, settings.pin.Data(), length);
  }
  // "Already logged in" is harmless for the user login alone; for a context-specific login it
  // counts as a failure, because the key's operation was not authorised.
  if (rv != CKR_OK && !(rv == CKR_USER_ALREADY_LOGGED_IN && userType == CKU_USER)) SetPinFailureMark();
  return rv;
}

// A card can set several of these flags at once, so the most serious one is tested first.
std::string PinTriesText(const CardSettings& settings) {
  if (!settings.tokenFlagsKnown) return "The card did not report its PIN tries";
  if (settings.tokenFlags & CKF_USER_PIN_LOCKED) return "The card reports the PIN is locked";
  if (settings.tokenFlags & CKF_USER_PIN_FINAL_TRY) return "The card reports one PIN try is left";
  if (settings.tokenFlags & CKF_USER_PIN_COUNT_LOW) return "The card reports it is low on PIN tries";
  return "The card does not report low PIN tries (some modules, such as ActivClient, may not report them)";
}

int LoginFailureText(CardSettings& settings, CardSession& session, CK_RV rv) {
  // The failed login may have changed the flags, so they are read again before PinTriesText
  // describes them.
  bool known = false;
  (void)ReadTokenFlags(settings, session, known);
  if (rv == CKR_PIN_INCORRECT) {
    return SetCardErrorFormat(settings, -2,
                              "Smart card PIN is incorrect, ONE PIN try was used. %s. The PIN will not be sent "
                              "again in this run, check the PIN tries left before trying again",
                              PinTriesText(settings).c_str());
  }
  if (rv == CKR_PIN_LOCKED) {
    return settings.SetCardError("Smart card PIN is locked. The card must be unlocked by its issuer", -3);
  }
  return SetCardErrorFormat(settings, -8,
                            "Smart card login failed, PKCS#11 error 0x%lx. %s. The PIN will not be sent again in "
                            "this run",
                            rv, PinTriesText(settings).c_str());
}

}  // namespace kalshift::smart_card
