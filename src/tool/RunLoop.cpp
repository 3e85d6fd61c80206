#include "tool/RunLoop.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/CryptoStartup.h"
#include "foundation/LockedMemory.h"
#include "foundation/Paths.h"
#include "foundation/UString.h"
#include "foundation/zqList.h"
#include "platform/ExecutablePath.h"
#include "platform/InterruptCleanup.h"
#include "platform/ProcessorsAndTime.h"
#include "platform/SavedWorkingDirectory.h"
#include "platform/StandardStreams.h"
#include "platform/WorkerProcess.h"
#include "smart_card/CardSettings.h"
#include "tool/ConversionProgress.h"
#include "tool/ConversionWorker.h"
#include "tool/ConvertFile.h"
#include "tool/DirectoryWalk.h"
#include "tool/FileProgressLine.h"
#include "tool/FormatCheck.h"
#include "tool/HelpText.h"
#include "tool/LockedMemoryNote.h"
#include "tool/MigrateSettings.h"
#include "tool/NameList.h"
#include "tool/Output.h"
#include "tool/OutputDirectory.h"
#include "tool/PackageDirectory.h"
#include "tool/ParallelConversion.h"
#include "tool/ProgramInfo.h"
#include "tool/ReportFile.h"
#include "tool/ReportRecords.h"
#include "tool/Reporter.h"
#include "tool/RunContext.h"
#include "tool/SecretInput.h"
#include "tool/Switches.h"

using namespace kalshift::platform;
using namespace kalshift::foundation;
using namespace kalshift::crypto;
using namespace kalshift::smart_card;

namespace kalshift::tool {

namespace {

// The exit status of a run stopped at a prompt, as the signal of the same
// key would give it.
constexpr int kStatusInterrupted = 128 + 2;  // SIGINT
constexpr int kStatusQuit = 128 + 3;         // SIGQUIT

// Prints the prompt and reads a masked secret into `out`.  0 when the run
// goes on; else the exit status: 1 after a failed prompt ("Invalid entry!"),
// 130 or 131 when the user stopped the run there.  The entry is wiped on
// every way that does not go on.
int PromptFor(ProgramInfo& program, const char* prompt, UString& out) {
  const int result = PromptSecret(prompt, program.history, out, true, true);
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
int ObtainCredential(RunContext& run) {
  MigrateSettings& s = run.settings;
  if (s.rsaKeyMode) {
    if (s.rsaUserName.IsEmpty()) {
      ErrLine("ERROR: --rsa-key requires --rsa-key-username");
      return 1;
    }
    // The RSA key is the run's one credential; no PIN is asked or sent.
    if (s.smartCardMode && run.program.verbose) {
      ErrLine("NOTE: --smartcard-cert is ignored, the run opens the old files with --rsa-key");
    }
    if (s.rsaKeyEncrypted && s.rsaPassphrase.IsEmpty()) {
      return PromptFor(run.program, "RSA key passphrase: ", s.rsaPassphrase);
    }
    return 0;
  }
  if (s.smartCardMode) {
    if (s.smartCardUserName.IsEmpty()) {
      ErrLine("ERROR: --smartcard-cert requires --smartcard-username");
      return 1;
    }
    CardSettings& card = run.card;
    if (card.pin[0] == '\0' && !card.pinTooLong) {
      UString pin(kLockedStorage);
      const int status = PromptFor(run.program, "Smart card PIN: ", pin);
      if (status == 0) card.SetPin(pin.Text());
      pin.Clear(true);
      return status;
    }
    return 0;
  }
  if (s.keyFileMode && !s.passwordMode) {
    if (run.program.verbose) ErrLine("Using key file to open the old files");
    return 0;
  }
  if (!s.password.IsEmpty()) return 0;
  const int status = PromptFor(run.program, "Password: ", s.password);
  // The prompt fails when no terminal can deliver keys: say how else the
  // password reaches the program.
  if (status == 1 && !s.passwordMode) {
    ErrLine("Without a terminal, give the password with --password-file=file or --password-fd=n");
  }
  return status;
}

// Named files first, then the walked ones.
std::vector<RunFile> FilesOfRun(const RunContext& run) {
  std::vector<RunFile> files;
  for (auto* n = run.namedFiles.head; n != nullptr; n = n->next) files.push_back({n->element.Text(), false});
  for (auto* n = run.walkedFiles.head; n != nullptr; n = n->next) files.push_back({n->element.Text(), true});
  return files;
}

// The cores a run may use: --jobs, 0 for one per processor.  A smart card
// is used by one process at a time, so a card run has one.
int JobBudget(const MigrateSettings& s) {
  int jobs = s.jobs;
  if (jobs == 0) jobs = PlatformOnlineProcessors();
  if (jobs > 1 && s.smartCardMode && !s.rsaKeyMode) {
    ErrLine("NOTE: --jobs is ignored with --smartcard-cert, the card converts one file at a time");
    return 1;
  }
  return jobs < 1 ? 1 : jobs;
}

// Never more workers than files; a system that cannot start worker
// processes (Windows) converts one file at a time, each read with the
// whole budget of threads.
int WorkerCount(int budget, size_t fileCount) {
  int jobs = budget;
  if (jobs > 1 && !PlatformWorkersAvailable()) return 1;
  if (static_cast<size_t>(jobs) > fileCount) jobs = static_cast<int>(fileCount);
  return jobs < 1 ? 1 : jobs;
}

// One file after the other in this process, each with its progress line
// on a terminal.
void ConvertInTurn(RunContext& run, const std::vector<RunFile>& files, Reporter& reporter) {
  FileProgressLine progress;
  const bool onTerminal = PlatformStandardErrorIsTerminal();
  if (onTerminal) run.progress = &progress;
  for (const RunFile& file : files) {
    if (onTerminal) progress.Begin(file.path);
    const FileReport report = ConvertFileOutcome(run, file.path, file.foundByWalk);
    if (onTerminal) progress.End();
    reporter.Report(report);
  }
  run.progress = nullptr;
}

// The kind of credential that opens the old files, as the report names it.
const char* CredentialKind(const MigrateSettings& s) {
  if (s.rsaKeyMode) return "RSA key";
  if (s.smartCardMode) return "smart card";
  if (s.keyFileMode && !s.passwordMode) return "key file";
  return "password";
}

// The run's record in the report file, once every file is done.
void RecordRun(const RunContext& run, Reporter& reporter, uint64_t startMs) {
  RunRecord record;
  record.version = run.program.versionText.Text();
  record.credential = run.settings.formatCheck ? nullptr : CredentialKind(run.settings);
  record.seconds = static_cast<double>(PlatformSteadyMilliseconds() - startMs) / 1000.0;
  reporter.RecordRun(record);
}

int ConvertAll(RunContext& run, ReportFile* reportFile, uint64_t startMs) {
  const std::vector<RunFile> files = FilesOfRun(run);
  Reporter reporter(reportFile, false, run.settings.dryRun != 0);
  // Workers inherit what is checked once for the run.
  if (run.settings.dryRun) CheckRunOnce(run);
  const int budget = JobBudget(run.settings);
  // Every file may use the whole budget: while other workers are busy, its
  // helper threads share the cores with theirs, and once it is the last
  // file left it gets the cores they leave.
  run.deriveThreads = static_cast<uint32_t>(budget);
  const int workers = WorkerCount(budget, files.size());
  if (workers <= 1 || !ConvertInWorkers(run, files, workers, reporter)) ConvertInTurn(run, files, reporter);
  if (files.size() > 1) ErrLine(reporter.SummaryLine());
  RecordRun(run, reporter, startMs);
  return reporter.ExitStatus();
}

int CheckAll(const RunContext& run, ReportFile* reportFile, uint64_t startMs) {
  Reporter reporter(reportFile, true, false);
  for (const RunFile& file : FilesOfRun(run)) {
    const uint64_t fileStartMs = PlatformSteadyMilliseconds();
    FileReport report;
    report.outcome = CheckFile(run, file.path, file.foundByWalk, report) ? ConversionOutcome::kSkipped
                                                                         : ConversionOutcome::kFailed;
    report.facts.seconds = static_cast<double>(PlatformSteadyMilliseconds() - fileStartMs) / 1000.0;
    reporter.Report(report);
  }
  RecordRun(run, reporter, startMs);
  return reporter.ExitStatus();
}

// A directory argument: walked with -R, an error without.
bool CollectDirectory(RunContext& run, const char* path) {
  UString line;
  if (!run.settings.recursive) {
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
  if (!WalkDirectory(path, error, run.walkedFiles)) {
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

// One name of the run, from the command line or from a list: a directory
// is walked or refused (CollectDirectory), anything else is a file to
// convert.  False after an error message.
bool AddName(RunContext& run, const char* name) {
  if (IsDirectory(name)) return CollectDirectory(run, name);
  const UString copy(name);
  const auto* node = copy.Length() == std::strlen(name) ? run.namedFiles.Add(copy) : nullptr;
  if (node == nullptr || node->element.Length() != copy.Length()) {
    UString line;
    line << "ERROR: Out of memory adding " << PrintableName(name) << " to the files of the run";
    ErrLine(line);
    return false;
  }
  return true;
}

// The names of the --files-from lists go to the run as they are read.
class RunNames final : public NameReceiver {
 public:
  explicit RunNames(RunContext& run) : run_(run) {}
  bool Receive(const char* name) override { return AddName(run_, name); }

 private:
  RunContext& run_;
};

// Every list in the order given, after the names of the command line.
bool ReadFileLists(RunContext& run) {
  RunNames names(run);
  for (auto* n = run.settings.fileLists.head; n != nullptr; n = n->next) {
    if (!ReadNameList(n->element.Text(), run.settings.nullSeparated != 0, names)) return false;
  }
  return true;
}

// Every file checked (--check), or converted once the crypto provider and
// the credential are ready.  The exit status.
int ConvertOrCheck(RunContext& run, ReportFile* reportFile, uint64_t startMs) {
  if (run.settings.formatCheck) return CheckAll(run, reportFile, startMs);

  UString error;
  if (!StartCrypto(run.settings.fipsMode, run.program.packageDirectory, error)) {
    UString line;
    line << "ERROR: " << error;
    ErrLine(line);
    return 1;
  }
  if (IsFipsMode()) {
    ErrLine("ERROR: Old format files cannot be read in FIPS mode, rerun kalshift with --no-fips");
    return 1;
  }
  if (run.program.verbose) ErrLine(CryptoStatusText());
  if (const int status = ObtainCredential(run); status != 0) return status;
  return ConvertAll(run, reportFile, startMs);
}

}  // namespace

int ExitProgram(RunContext& run, int status) {
  if (ReportFailedOutput()) status = 1;
  run.WipeSecrets();
  if (run.settings.debug) {
    UString line;
    line << "Smart card: " << run.card.errorText;
    ErrLine(line);
    char text[1024] = {};
    unsigned long code = ERR_get_error();
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    line << clear << "Openssl " << text;
    ErrLine(line);
  }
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
  RunContext run;
  if (std::string executable; PlatformExecutablePath(executable)) {
    run.program.packageDirectory = PackageDirectory(executable);
  }
  if (argc < 2) {
    PrintHelp(run.program, run.settings.fipsMode, run.card);
    return ExitProgram(run, 1);
  }
  run.program.name = argv[0];
  return ExitProgram(run, Convert(run, argc, argv));
}

int Convert(RunContext& run, int argc, char** argv) {
  const uint64_t startMs = PlatformSteadyMilliseconds();
  const SwitchTarget switches{run.settings, run.card, run.program};
  for (int i = 1; i < argc; ++i) {
    char* argument = argv[i];
    if (argument == nullptr || argument[0] == '\0') continue;
    if (argument[0] == '-') {
      bool accepted = ParseSwitch(argument, switches);
      MaskSecretArgument(argument);
      if (!accepted) return 1;
      continue;
    }
    if (!AddName(run, argument)) return 1;
  }

  if (run.settings.dryRun && run.settings.formatCheck) {
    ErrLine("ERROR: --dry-run cannot be used with --check, which changes nothing anyway");
    return 1;
  }
  // After the whole command line, so that -R and --null count wherever they
  // stand; before --outdir's directory is made, so that a list that cannot
  // be read leaves everything as it was.
  if (!ReadFileLists(run)) return 1;
  if (!PrepareOutputDirectory(run.settings)) return 1;
  if (run.namedFiles.IsEmpty() && run.walkedFiles.IsEmpty()) {
    ErrLine("ERROR: No file name specified");
    return 1;
  }
  // Made before anything is converted, so that a report that cannot be
  // made ends the run with nothing changed.
  ReportFile reportFile;
  if (!run.settings.reportPath.IsEmpty() && !reportFile.Create(run.settings.reportPath)) return 1;
  const int status = ConvertOrCheck(run, reportFile.IsOpen() ? &reportFile : nullptr, startMs);
  return reportFile.Finish() ? status : 1;
}

}  // namespace kalshift::tool
