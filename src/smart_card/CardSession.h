// One card operation's hold on the PKCS#11 provider module: the loaded
// module, its function list, the session on the chosen card and the login.
// ReleaseSession (also run by the destructor) undoes all of it in reverse.
#pragma once

#include <cstdint>

#include "platform/DynamicLibrary.h"
#include "smart_card/CardSettings.h"
#include "smart_card/Pkcs11.h"

namespace kalshift::smart_card {

struct CardSession {
  CardSession() = default;
  ~CardSession();
  CardSession(const CardSession&) = delete;
  CardSession& operator=(const CardSession&) = delete;

  platform::DynamicLibrary module;
  CK_FUNCTION_LIST_PTR functions = nullptr;
  int initialized = 0;  // this program's C_Initialize succeeded
  int sessionOpen = 0;
  int loggedIn = 0;  // this program's C_Login as user succeeded
  CK_SESSION_HANDLE session = 0;
  CK_FLAGS tokenFlags = 0;
  CK_SLOT_ID slot = 0;
};

// Loads and initialises the module of the settings' provider path: 0, or a
// negative result with the error text set.
[[nodiscard]] int OpenProvider(CardSettings& settings, CardSession& session);

// Logs out when logged in, closes the session when open, finalises when this
// program initialised the module, unloads it and zeroes the state.
void ReleaseSession(CardSession& session);

}  // namespace kalshift::smart_card
