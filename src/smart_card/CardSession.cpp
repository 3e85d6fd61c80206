/*
 * Loads a PKCS#11 module, fetches its function list and initialises it, and later takes all this
 * down again. OpenProvider starts by releasing whatever the session held, so one CardSession can
 * be reused. The flags in CardSession record what was really done, and ReleaseSession undoes just
 * those steps.
 */
#include "smart_card/CardSession.h"

namespace kalshift::smart_card {

CardSession::~CardSession() { ReleaseSession(*this); }

int OpenProvider(CardSettings& settings, CardSession& session) {
  ReleaseSession(session);
  if (session.module.Open(settings.providerPath) != 1) {
    return settings.SetCardError("Error loading the smart card PKCS#11 provider module", -1);
  }
  auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(session.module.Symbol("C_GetFunctionList"));
  CK_FUNCTION_LIST_PTR functions = nullptr;
  if (getFunctionList == nullptr || getFunctionList(&functions) != CKR_OK || functions == nullptr ||
      functions->C_Initialize == nullptr) {
    ReleaseSession(session);
    return settings.SetCardError("Error smart card provider is not a PKCS#11 module", -1);
  }
  session.functions = functions;
  // The module makes its own locks; this program calls it from one thread.
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  const CK_RV rv = functions->C_Initialize(&args);
  if (rv == CKR_OK) {
    // When the module was already initialised, the flag stays 0 and OpenProvider still succeeds;
    // ReleaseSession then leaves C_Finalize to whoever initialised it.
    session.initialized = 1;
  } else if (rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    ReleaseSession(session);
    return settings.SetCardError("Error initializing the smart card PKCS#11 module", -1);
  }
  return 0;
}

void ReleaseSession(CardSession& session) {
  CK_FUNCTION_LIST_PTR f = session.functions;
  if (f != nullptr) {
    if (session.loggedIn) (void)f->C_Logout(session.session);
    if (session.sessionOpen) (void)f->C_CloseSession(session.session);
    if (session.initialized) (void)f->C_Finalize(nullptr);
  }
  // Unloading comes last, since the calls above run code inside the module.
  session.module.Close();
  session.functions = nullptr;
  session.initialized = 0;
  session.sessionOpen = 0;
  session.loggedIn = 0;
  session.session = 0;
  session.tokenFlags = 0;
  session.slot = 0;
}

}  // namespace kalshift::smart_card
