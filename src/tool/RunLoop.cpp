#include "tool/RunLoop.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <vector>

#include "crypto/CryptoStartup.h"
#include "foundation/LockedMemory.h"
#include "foundation/Paths.h"
#include "foundation/UString.h"
#include "foundation/zqList.h"
#include "platform/InterruptCleanup.h"
#include "platform/ProcessorsAndTime.h"
#include "platform/SavedWorkingDirectory.h"
#include "platform/StandardStreams.h"
#include "platform/WorkerProcess.h"
#include "smart_card/CardSettings.h"
#include "tool/ConversionProgress.h"
#include "tool/ConversionTally.h"
#include "tool/ConversionWorker.h"
#include "tool/ConvertFile.h"
#include "tool/DirectoryWalk.h"
#include "tool/FileProgressLine.h"
#include "tool/FormatCheck.h"
#include "tool/HelpText.h"
#include "tool/LockedMemoryNote.h"
#include "tool/MigrateSettings.h"
#include "tool/Output.h"
#include "tool/ParallelConversion.h"
#include "tool/ProgramInfo.h"
#include "tool/SecretInput.h"
#include "tool/Switches.h"

using namespace kalshift::platform;
using namespace kalshift::foundation;
using namespace kalshift::crypto;
using namespace kalshift::smart_card;

namespace kalshift::tool {

namespace {

zqList<UString>& CommandLineFiles() {
  static zqList<UString> files;
  return files;
}
zqList<UString>& WalkedFiles() {
  static zqList<UString> files;
  return files;
}

// The exit status of a run stopped at a prompt, as the signal of the same
// key would give it.
constexpr int kStatusInterrupted = 128 + 2;  // SIGINT
constexpr int kStatusQuit = 128 + 3;         // SIGQUIT

// Prints the prompt and reads a masked secret into `out`.  0 when the run
// goes on; else the exit status: 1 after a failed prompt ("Invalid entry!"),
// 130 or 131 when the user stopped the run there.  The entry is wiped on
// every way that does not go on.
int PromptFor(const char* prompt, UString& out) {
  const int result = PromptSecret(prompt, out, true, true);
  OutLine("");
  if (result == kPromptInterrupted || result == kPromptQuit) {
    out.Clear(true);
    return result == kPromptInterrupted ? kStatusInterrupted : kStatusQuit;
  }
  if (result == 0) {
    out.Clear(true);
    ErrLine("Invalid entry!");
    return 1;
  }
  return 0;
}

// 0 with the run's credential at hand, else the exit status.
int ObtainCredential() {
  MigrateSettings& s = Settings();
  if (s.rsaKeyMode) {
    if (s.rsaUserName.IsEmpty()) {
      ErrLine("ERROR: --rsa-key requires --rsa-key-username");
      return 1;
    }
    // The RSA key is the run's one credential; no PIN is asked or sent.
    if (s.smartCardMode && Program().verbose) {
      ErrLine("NOTE: --smartcard-cert is ignored, the run opens the old files with --rsa-key");
    }
    if (s.rsaKeyEncrypted && s.rsaPassphrase.IsEmpty()) return PromptFor("RSA key passphrase: ", s.rsaPassphrase);
    return 0;
  }
  if (s.smartCardMode) {
    if (s.smartCardUserName.IsEmpty()) {
      ErrLine("ERROR: --smartcard-cert requires --smartcard-username");
      return 1;
    }
    CardSettings& card = Cards();
    if (card.pin[0] == '\0' && !card.pinTooLong) {
      UString pin(kLockedStorage);
      const int status = PromptFor("Smart card PIN: ", pin);
      if (status == 0) card.SetPin(pin.Text());
      pin.Clear(true);
      return status;
    }
    return 0;
  }
  if (s.keyFileMode && !s.passwordMode) {
    if (Program().verbose) ErrLine("Using key file to open the old files");
    return 0;
  }
  if (!s.password.IsEmpty()) return 0;
  const int status = PromptFor("Password: ", s.password);
  // The prompt fails when no terminal can deliver keys: say how else the
  // password reaches the program.
  if (status == 1 && !s.passwordMode) {
    ErrLine("Without a terminal, give the password with --password-file=file or --password-fd=n");
  }
  return status;
}

// Named files first, then the walked ones.
std::vector<RunFile> FilesOfRun() {
  std::vector<RunFile> files;
  for (auto* n = CommandLineFiles().head; n != nullptr; n = n->next) files.push_back({n->element.Text(), false});
  for (auto* n = WalkedFiles().head; n != nullptr; n = n->next) files.push_back({n->element.Text(), true});
  return files;
}

// --jobs=0 is one worker per processor; never more workers than files.  A
// smart card is used by one process at a time, so a card run has one; a
// system that cannot start worker processes (Windows) has one too.
int WorkerCount(size_t fileCount) {
  int jobs = Settings().jobs;
  if (jobs == 0) jobs = PlatformOnlineProcessors();
  if (jobs > 1 && Settings().smartCardMode && !Settings().rsaKeyMode) {
    ErrLine("NOTE: --jobs is ignored with --smartcard-cert, the card converts one file at a time");
    return 1;
  }
  if (jobs > 1 && !PlatformWorkersAvailable()) {
    ErrLine("NOTE: --jobs is ignored on this system, which cannot start worker processes; files are converted one at a time");
    return 1;
  }
  if (static_cast<size_t>(jobs) > fileCount) jobs = static_cast<int>(fileCount);
  return jobs < 1 ? 1 : jobs;
}

// One file after the other in this process, each with its progress line
// on a terminal.
void ConvertInTurn(const std::vector<RunFile>& files, ConversionTally& tally) {
  FileProgressLine progress;
  const bool onTerminal = PlatformStandardErrorIsTerminal();
  if (onTerminal) SetConversionProgressObserver(&progress);
  for (const RunFile& file : files) {
    if (onTerminal) progress.Begin(file.path);
    tally.Add(ConvertFileOutcome(file.path, file.foundByWalk));
    if (onTerminal) progress.End();
  }
  SetConversionProgressObserver(nullptr);
}

int ConvertAll() {
  const std::vector<RunFile> files = FilesOfRun();
  ConversionTally tally;
  const int workers = WorkerCount(files.size());
  if (workers <= 1 || !ConvertInWorkers(files, workers, tally)) ConvertInTurn(files, tally);
  if (files.size() > 1) ErrLine(tally.SummaryLine());
  return tally.ExitStatus();
}

int CheckAll() {
  int status = 0;
  for (auto* n = CommandLineFiles().head; n != nullptr; n = n->next) {
    if (!CheckFile(n->element.Text(), false)) status = 1;
  }
  for (auto* n = WalkedFiles().head; n != nullptr; n = n->next) {
    if (!CheckFile(n->element.Text(), true)) status = 1;
  }
  return status;
}

// A directory argument: walked with -R, an error without.
bool CollectDirectory(const char* path) {
  UString line;
  if (!Settings().recursive) {
    line << "ERROR: " << PrintableName(path) << " is a directory, use -R to convert the files in it";
    ErrLine(line);
    return false;
  }
  SavedWorkingDirectory saved;
  if (saved.Save() != 0) {
    ErrLine("ERROR: Error setting current present working DIR");
    return false;
  }
  UString error;
  if (!WalkDirectory(path, error, WalkedFiles())) {
    line << "ERROR: " << error;
    ErrLine(line);
    return false;
  }
  if (saved.Restore() != 0) {
    ErrLine("ERROR: Error resetting current present working DIR");
    return false;
  }
  return true;
}

}  // namespace

int ExitProgram(int status) {
  if (ReportFailedOutput()) status = 1;
  Settings().WipeSecrets();
  if (Settings().debug) {
    UString line;
    line << "Smart card: " << Cards().errorText;
    ErrLine(line);
    char text[1024] = {};
    unsigned long code = ERR_get_error();
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    line << clear << "Openssl " << text;
    ErrLine(line);
  }
  Cards().WipePin();
  StopCrypto();
  return status;
}

int RunKalshift(int argc, char** argv) {
  // Before anything is opened, asked or written: a closed standard stream
  // gets no file's descriptor, a signal removes the temporary files and
  // gives the terminal back its settings, and a failed write is reported
  // by the write rather than ending the process.
  PlatformGuardStandardStreams();
  InstallInterruptCleanup();
  SetLockRefusedHandler(NoteSecretsNotLocked);
  ProgramInfo& program = Program();
  program.name = "kalshift";
  program.title = "Kalmor Shift";
  if (argc < 2) {
    PrintHelp();
    return ExitProgram(1);
  }
  program.name = argv[0];

  for (int i = 1; i < argc; ++i) {
    char* argument = argv[i];
    if (argument == nullptr || argument[0] == '\0') continue;
    if (argument[0] == '-') {
      bool accepted = ParseSwitch(argument);
      MaskSecretArgument(argument);
      if (!accepted) return ExitProgram(1);
      continue;
    }
    if (IsDirectory(argument)) {
      if (!CollectDirectory(argument)) return ExitProgram(1);
      continue;
    }
    CommandLineFiles().Add(UString(argument));
  }

  if (CommandLineFiles().IsEmpty() && WalkedFiles().IsEmpty()) {
    ErrLine("ERROR: No file name specified");
    return ExitProgram(1);
  }
  if (Settings().formatCheck) return ExitProgram(CheckAll());

  UString error;
  if (!StartCrypto(Settings().fipsMode, error)) {
    UString line;
    line << "ERROR: " << error;
    ErrLine(line);
    return ExitProgram(1);
  }
  if (IsFipsMode()) {
    ErrLine("ERROR: Old format files cannot be read in FIPS mode, rerun kalshift with --no-fips");
    return ExitProgram(1);
  }
  if (program.verbose) ErrLine(CryptoStatusText());
  if (const int status = ObtainCredential(); status != 0) return ExitProgram(status);
  return ExitProgram(ConvertAll());
}

}  // namespace kalshift::tool
