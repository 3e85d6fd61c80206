// The search for the one card that carries the certificate ID.
#pragma once

#include "smart_card/CardSession.h"
#include "smart_card/CardSettings.h"
#include "smart_card/CertificateId.h"

namespace kalshift::smart_card {

// 0 with an open session on the chosen card (slot and token flags recorded
// in `session`), or a negative result with the error text set.  No PIN is
// sent here.
[[nodiscard]] int FindCardSession(CardSettings& settings, CardSession& session, const CertIdSpec& certId);

// The first object of `objectClass` carrying the ID bytes and label of
// `certId` (an empty ID and label match the first object of the class).
[[nodiscard]] bool FindObject(CardSession& session, CK_OBJECT_CLASS objectClass, const CertIdSpec& certId,
                              CK_OBJECT_HANDLE* object);

}  // namespace kalshift::smart_card
