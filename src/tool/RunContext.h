// Everything one run of kalshift holds.  RunKalshift builds it from the
// command line (the switches, the credential, the files) and hands it, or
// the part a step needs, down to every step: no step reaches run state any
// other way, so that two runs in one process share nothing.
//
// What stays process-wide does so for a reason said where it lives: the
// interrupt clean-up list and the secret it wipes (a signal handler can
// reach nothing else), the crypto library context (OpenSSL's providers are
// loaded once per process), and the standard streams with the status line
// (one terminal per process).
#pragma once

#include "foundation/ByteBuffer.h"
#include "foundation/UString.h"
#include "foundation/zqList.h"
#include "smart_card/CardSettings.h"
#include "tool/ConversionProgress.h"
#include "tool/MigrateSettings.h"
#include "tool/ProgramInfo.h"

namespace kalshift::tool {

struct RunContext {
  RunContext() = default;
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;
  ~RunContext() { WipeSecrets(); }

  ProgramInfo program;            // the name as invoked, -v, the prompt history
  MigrateSettings settings;       // the switches and the credential
  smart_card::CardSettings card;  // the card choices, the PIN and what the card did in this run
  foundation::zqList<foundation::UString> namedFiles;   // the files named on the command line, in order
  foundation::zqList<foundation::UString> walkedFiles;  // then those the walks of directories found
  // The public half of the RSA user's key: the same for every file of the
  // run, derived (which reads, and may decrypt, the private key) once.
  foundation::ByteBuffer rsaPublicKey;
  // In a dry run, whether that key can go into a new file's RSA key slot,
  // judged once per run (CheckRunOnce): 0 not judged yet, 1 it can, -1 it
  // cannot, for the reason in rsaUserRefusal.
  int rsaUserFits = 0;
  foundation::UString rsaUserRefusal;
  // Threads that derive the keys of one old file's chunks, the converting
  // one included (KalmorCache::SetDeriveThreads): the --jobs budget, so
  // that a large file uses the cores the run was given even when it is
  // the only file, or the last one, still being converted.
  uint32_t deriveThreads = 1;
  // Who shows how far the file being converted has come; none by default.
  ConversionProgressObserver* progress = nullptr;

  // Overwrites every secret of the run.
  void WipeSecrets() {
    settings.WipeSecrets();
    card.WipePin();
  }
};

}  // namespace kalshift::tool
