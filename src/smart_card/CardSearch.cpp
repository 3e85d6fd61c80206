/*
 * Picks the card that holds the wanted certificate ID and opens the session that the rest of the
 * operation uses. FindCardSession lists the slots with a card, probes each candidate through
 * CardHoldsId on a short session, and settles on one slot or explains why it cannot. This happens
 * before any PIN is sent. FindObject later runs the same search on the chosen session, where a
 * login can bring further objects into view.
 */
#include "smart_card/CardSearch.h"

#include <cstdio>
#include <string>
#include <vector>

#include "smart_card/CardMessage.h"

namespace kalshift::smart_card {

namespace {

constexpr size_t kMessageSpace = 512;
constexpr size_t kSlotListSpace = 256;

// The token's label without its trailing blanks and zero bytes, or
// "no label".
std::string TokenLabel(CK_FUNCTION_LIST_PTR f, CK_SLOT_ID slot) {
  CK_TOKEN_INFO info{};
  if (f->C_GetTokenInfo(slot, &info) != CKR_OK) return "no label";
  // The label is a field of fixed length, padded with blanks and without a terminator, so its end
  // is searched from the back.
  size_t n = sizeof info.label;
  while (n > 0 && (info.label[n - 1] == ' ' || info.label[n - 1] == '\0')) --n;
  if (n == 0) return "no label";
  return std::string(reinterpret_cast<const char*>(info.label), n);
}

// "1 = 0x1 (Card A), 5 = 0x5 (Card B)", at most 255 characters.
std::string SlotListText(CK_FUNCTION_LIST_PTR f, const std::vector<CK_SLOT_ID>& slots) {
  std::string text;
  for (CK_SLOT_ID slot : slots) {
    // An entry may overshoot the limit and is cut after the loop: at 250 characters one more entry
    // is still added, then the text is cut to 255.
    if (text.size() >= kSlotListSpace) break;
    char entry[kMessageSpace];
    std::snprintf(entry, sizeof entry, "%s%lu = 0x%lx (%s)", text.empty() ? "" : ", ", slot, slot,
                  TokenLabel(f, slot).c_str());
    text += entry;
  }
  if (text.size() > kSlotListSpace - 1) text.resize(kSlotListSpace - 1);
  return text;
}

// Without CKF_RW_SESSION the session is read-only; PKCS#11 requires the serial flag on every open.
bool OpenSerialSession(CK_FUNCTION_LIST_PTR f, CK_SLOT_ID slot, CK_SESSION_HANDLE* handle) {
  return f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, handle) == CKR_OK;
}

// The first object of `objectClass` with the ID bytes and label of `certId`
// among the objects that the session `handle` sees.
bool FindObjectOn(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE handle, CK_OBJECT_CLASS objectClass,
                  const CertIdSpec& certId, CK_OBJECT_HANDLE* object) {
  // An object must match all attributes given. The class is always among them, the ID and the
  // label only when they are not empty, so with neither of them any object of the class matches.
  CK_ATTRIBUTE search[3];
  CK_ULONG count = 0;
  search[count++] = {CKA_CLASS, &objectClass, sizeof objectClass};
  if (certId.idLength > 0) search[count++] = {CKA_ID, const_cast<uint8_t*>(certId.id), certId.idLength};
  const CK_ULONG labelLength = std::char_traits<char>::length(certId.label);
  if (labelLength > 0) search[count++] = {CKA_LABEL, const_cast<char*>(certId.label), labelLength};
  if (f->C_FindObjectsInit(handle, search, count) != CKR_OK) return false;
  CK_OBJECT_HANDLE found = 0;
  CK_ULONG n = 0;
  // At most one handle is asked for, so several matches give the first one, not an error. The
  // search is ended before the result is judged, since a search left active would block the next
  // one on this session.
  const CK_RV rv = f->C_FindObjects(handle, &found, 1, &n);
  (void)f->C_FindObjectsFinal(handle);
  if (rv != CKR_OK || n != 1) return false;
  *object = found;
  return true;
}

// Whether the card in `slot` holds a private key, public key or certificate
// with the certificate ID, looked up on a session of its own.
bool CardHoldsId(CK_FUNCTION_LIST_PTR f, CK_SLOT_ID slot, const CertIdSpec& certId) {
  CK_SESSION_HANDLE probe = 0;
  if (!OpenSerialSession(f, slot, &probe)) return false;
  bool found = false;
  // Before a login a card usually hides its private keys, so the public key or the certificate
  // with the same ID also shows that this is the right card.
  for (CK_OBJECT_CLASS objectClass : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY, CKO_CERTIFICATE}) {
    CK_OBJECT_HANDLE object = 0;
    if (FindObjectOn(f, probe, objectClass, certId, &object)) {
      found = true;
      break;
    }
  }
  (void)f->C_CloseSession(probe);
  return found;
}

}  // namespace

bool FindObject(CardSession& session, CK_OBJECT_CLASS objectClass, const CertIdSpec& certId, CK_OBJECT_HANDLE* object) {
  return FindObjectOn(session.functions, session.session, objectClass, certId, object);
}

// `session.functions` must be set by now. The session's other fields are written only at the end,
// once a slot is chosen and its session is open, so an error leaves them as they were.
int FindCardSession(CardSettings& settings, CardSession& session, const CertIdSpec& certId) {
  CK_FUNCTION_LIST_PTR f = session.functions;
  // The slot of --smartcard-slot, else the one the certificate ID names.
  bool searchSlotSet = false;
  CK_SLOT_ID searchSlot = 0;
  if (settings.slotChosen) {
    // Naming the slot in both places is fine as long as the two numbers agree.
    if (certId.slotGiven && certId.slot != settings.slot) {
      return settings.SetCardError("Error the smart card slot and the slot in the cert ID are not the same", -1);
    }
    searchSlotSet = true;
    searchSlot = settings.slot;
  } else if (certId.slotGiven) {
    searchSlotSet = true;
    searchSlot = certId.slot;
  }

  CK_ULONG n = 0;
  // CK_TRUE limits the list to slots with a card in them; the null list asks for the count alone.
  if (f->C_GetSlotList(CK_TRUE, nullptr, &n) != CKR_OK || n == 0) {
    return settings.SetCardError("Error no smart card found in any reader", -1);
  }
  std::vector<CK_SLOT_ID> slots(n);
  if (f->C_GetSlotList(CK_TRUE, slots.data(), &n) != CKR_OK) {
    return settings.SetCardError("Error listing the smart card readers", -1);
  }
  // The second call can return fewer slots than the first counted, if a card was pulled in
  // between.
  slots.resize(n);

  int present = 0;
  int matches = 0;
  CK_SLOT_ID firstPresent = 0;
  CK_SLOT_ID firstMatch = 0;
  for (CK_SLOT_ID slot : slots) {
    if (searchSlotSet && slot != searchSlot) continue;
    // `present` counts only the slots that pass the filter, so with a slot selected it is at most
    // 1. With cards in slots 1 and 5 and the ID on 5, `present` is 2, `matches` is 1 and
    // `firstMatch` is 5.
    if (present++ == 0) firstPresent = slot;
    if (CardHoldsId(f, slot, certId) && matches++ == 0) firstMatch = slot;
  }

  CK_SLOT_ID chosen = firstMatch;
  // Two cards with the same ID leave no way to tell whose PIN was given, so nothing is chosen.
  if (matches >= 2) {
    return SetCardErrorFormat(
        settings, -1,
        "Error the smart card cert ID was found on %d cards, the PIN was not sent. Cards in slots: %s. "
        "Remove the other cards or select the slot (--smartcard-slot=N)",
        matches, SlotListText(f, slots).c_str());
  }
  if (matches == 0) {
    if (present == 0) return SetCardErrorFormat(settings, -1, "Error no smart card found in slot %lu", searchSlot);
    if (present > 1) {
      return SetCardErrorFormat(
          settings, -1,
          "Error the smart card cert ID was not found on any card and more than one card is present, "
          "the PIN was not sent. Cards in slots: %s. Remove the other cards or select the slot "
          "(--smartcard-slot=N)",
          SlotListText(f, slots).c_str());
    }
    // The one card present; a missing key is reported when it is looked up.
    chosen = firstPresent;
  }

  CK_SESSION_HANDLE handle = 0;
  if (!OpenSerialSession(f, chosen, &handle)) return settings.SetCardError("Error opening a smart card session", -1);
  session.session = handle;
  // Set together with the handle and only after the open succeeded, so that the flag does not
  // vouch for an invalid handle.
  session.sessionOpen = 1;
  session.slot = chosen;
  CK_TOKEN_INFO info{};
  // CardLogin needs these flags to recognise a reader with its own PIN pad. A card that does not
  // answer here is not an error.
  if (f->C_GetTokenInfo(chosen, &info) == CKR_OK) session.tokenFlags = info.flags;
  return 0;
}

}  // namespace kalshift::smart_card
