// The PIN policy and the login: after one failed login no PIN is sent again
// in the same run, and no PIN is sent to a card that is locked, that would
// lock on a wrong PIN, or that has used up tries, unless overridden.
#pragma once

#include <string>

#include "smart_card/CardSession.h"
#include "smart_card/CardSettings.h"

namespace kalshift::smart_card {

// The run-wide mark set by the first failed login; it is never cleared.
bool PinFailureMarked();
void SetPinFailureMark();

// 0 when the PIN may be sent, or a negative result with the error text set.
[[nodiscard]] int CheckPinPolicy(CardSettings& settings, CardSession& session);
// C_Login as `userType` (CKU_USER or CKU_CONTEXT_SPECIFIC); the PKCS#11
// return value.  A failure sets the run-wide mark.
[[nodiscard]] CK_RV CardLogin(CardSettings& settings, CardSession& session, CK_USER_TYPE userType);
// The message of a failed login: a negative result with the error text set.
[[nodiscard]] int LoginFailureText(CardSettings& settings, CardSession& session, CK_RV rv);
// What the card reports of its PIN tries, from the settings' token flags.
std::string PinTriesText(const CardSettings& settings);

}  // namespace kalshift::smart_card
