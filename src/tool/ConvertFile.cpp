#include "tool/ConvertFile.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/ByteBuffer.h"
#include "foundation/FileHandle.h"
#include "foundation/Paths.h"
#include "foundation/SystemReason.h"
#include "foundation/TemporaryFile.h"
#include "foundation/TemporaryFileName.h"
#include "foundation/UString.h"
#include "foundation/zqList.h"
#include "platform/FileKind.h"
#include "platform/Files.h"
#include "platform/PathOperations.h"
#include "tool/FileMessage.h"
#include "tool/LeftoverFile.h"
#include "tool/MigrateSettings.h"
#include "tool/RunContext.h"
#include "tool/MigrateSink.h"
#include "tool/NewFileAccess.h"
#include "tool/NewFileCheck.h"
#include "tool/OldFileHold.h"
#include "tool/Output.h"
#include "tool/OutputPath.h"
#include "tool/PublicKeyPem.h"
#include "tool/RecoverV1FileSecret.h"
#include "tool/RegularFileGate.h"
#include "v1/KalmorCache.h"
#include "v1/KalmorV1Records.h"
#include "v1/V1FormatNumber.h"
#include "v2/KalmorV2File.h"
#include "v2/KalmorV2Magic.h"

using namespace kalshift::platform;
using namespace kalshift::foundation;
using namespace kalshift::crypto;
using namespace kalshift::v1;
using namespace kalshift::v2;

namespace kalshift::tool {

namespace {

constexpr uint32_t kReaderBuckets = 1024;
constexpr uint32_t kReaderAreaSize = 16384;

// What the steps of one conversion hand on to each other.
struct Conversion {
  explicit Conversion(FileReport& r) : report(r) {}

  FileReport& report;  // the lines of the conversion, in order
  const char* path = nullptr;
  UString name;  // the path as it is printed
  // The old file as it was opened, which every reader reads; null when it
  // could not be held (it is then opened by its path, and that fails and
  // says why).
  const FileHandle* held = nullptr;
  // In place through a symbolic link: the file the link leads to, which is
  // replaced (the link stays); empty otherwise.
  UString linkTarget;
  // What the path named when it was examined before opening; none when it
  // could not be examined (the reading then fails and says so).
  std::optional<PlatformFileFacts> facts;
  int32_t oldFormat = 0;
  UString outputPath;
  // The new file until it is in place: it is removed on every way out
  // before that, and on interruption of the process.
  TemporaryFile temp;
  ByteBuffer secret{kLockedStorage};
  zqList<UString> usersToReAdd;
  // What the old file held, for the check of the new one.
  PlainDataSummary old;
  // The old file had no integrity record: the reader could not tell
  // whether whole chunks were removed, reordered or cut off.
  bool unprotected = false;

  // The old file, for the readers.
  KalmorCache::Source OldFile() const {
    return held != nullptr ? KalmorCache::Source(*held, path) : KalmorCache::Source(path);
  }
};

// "ERROR: " + text, for a text that names the file.
void Error(FileReport& report, const UString& text) {
  UString line;
  line << "ERROR: " << text;
  report.Err(line);
}

// A text that may name another file (the output, the temporary file) or
// the file itself: the line names the file in any case (FileMessage.h).
void ErrorAbout(const Conversion& c, const UString& text) { c.report.FileErrorDetail(c.name, text); }

// The reason a reader or writer gives, only when there is one, naming the
// file.  The texts of the readers and writers may hold paths, and are
// printed as paths are.
void ErrorDetail(const Conversion& c, const UString& text) {
  if (!text.IsEmpty()) ErrorAbout(c, PrintableName(text));
}

enum class Kind { kOld, kSkipped, kRefused };

// An old file goes on to be converted.  A file already in the new format is
// skipped, and so is any other file that the walk of a directory found; any
// other file named on the command line is refused.  Only regular files are
// opened at all: reading a FIFO or a device could wait for ever.
Kind KindOfFile(Conversion& c, bool foundByWalk, bool verbose) {
  const FileGate gate = PassRegularFileGate(c.path, c.name, foundByWalk, verbose, c.report, &c.facts);
  if (gate != FileGate::kOpen) return gate == FileGate::kSkipped ? Kind::kSkipped : Kind::kRefused;
  UString line;
  int systemError = 0;
  const int v2 = c.held != nullptr ? IsKalmorV2File(*c.held, &systemError) : IsKalmorV2File(c.path, &systemError);
  if (v2 < 0) {
    line << "Cannot open " << c.name;
    AppendSystemReason(line, systemError);
    Error(c.report, line);
    c.report.Because(FileReason::kCannotOpen);
    return Kind::kRefused;
  }
  if (v2 == 1) {
    line << "Skipping " << c.name << ", already in the " << kKalmorV2FileFormat << " format";
    c.report.Err(line);
    c.report.Because(FileReason::kAlreadyNewFormat);
    c.report.facts.newFormat = kKalmorV2FileFormat;
    return Kind::kSkipped;
  }
  c.oldFormat = c.held != nullptr ? OldFormatOf(*c.held) : OldFormatOf(c.path);
  c.report.facts.oldFormat = static_cast<uint32_t>(c.oldFormat);
  if (c.oldFormat != 0) return Kind::kOld;
  c.report.Because(FileReason::kNotOldFormat);
  if (!foundByWalk) {
    line << c.name << " is not an kalmor encrypted file";
    Error(c.report, line);
    return Kind::kRefused;
  }
  if (verbose) {
    line << "Skipping " << c.name << ", not an kalmor encrypted file";
    c.report.Err(line);
  }
  return Kind::kSkipped;
}

// Renames tried where another run's passing open of the old file can block
// the rename.
constexpr int kRenameAttempts = 5;

// The new file replaces the old one, or with --outdir goes into that
// directory under the old file's base name, where only -o lets it replace a
// file.  In place, a symbolic link is kept and the file it leads to is
// replaced (the new file is made beside that file, so that the rename stays
// on its file system); a file with other hard links is refused, as the
// other names would keep the old file.
bool ChooseOutput(const MigrateSettings& s, Conversion& c) {
  OutputPathFor(s.outputDir, c.path, c.outputPath);
  UString line;
  if (s.outputDir.IsEmpty()) {
    if (!c.facts) return true;
    const PlatformFileFacts& facts = *c.facts;
    if (facts.hardLinks > 1) {
      line << c.name << " has " << static_cast<uint32_t>(facts.hardLinks)
           << " hard links; converting it in place would split them. "
           << "Use --outdir, or remove the other links";
      Error(c.report, line);
      c.report.Because(FileReason::kHardLinks);
      return false;
    }
    if (!facts.isSymbolicLink) return true;
    std::string target;
    if (PlatformResolvedPath(c.path, target) != 0) {
      line << "Cannot find the file that " << c.name << " links to";
      Error(c.report, line);
      c.report.Because(FileReason::kLinkTargetUnknown);
      return false;
    }
    c.linkTarget = target.c_str();
    c.outputPath = c.linkTarget;
    return true;
  }
  // Whatever stands at the name counts, a symbolic link that leads nowhere
  // too: without -o the rename would refuse to replace it anyway.
  if (s.overwrite || !PlatformNameTaken(c.outputPath.Text())) return true;
  line << "Output file " << PrintableName(c.outputPath) << " exists, use -o to overwrite";
  ErrorAbout(c, line);
  c.report.Because(FileReason::kOutputExists);
  return false;
}

// The bytes that open the old file: unwrapped from the user's key block in
// RSA and smart-card runs (on the reader that then decrypts the file), else
// the key file's content or the password.
bool FillSecret(RunContext& run, KalmorCache& reader, const KalmorCache::Source& old, ByteBuffer& secret,
                FileReport& report) {
  const MigrateSettings& s = run.settings;
  if (s.rsaKeyMode || s.smartCardMode) return RecoverV1FileSecret(s, run.card, reader, old, secret, report);
  if (s.keyFileMode && !s.passwordMode) return secret.Assign(s.keyFileBytes.Data(), s.keyFileBytes.Length()) == 1;
  if (s.password.Length() == 0) return secret.Resize(0, false) == 1;
  return secret.Assign(s.password.Text(), s.password.Length()) == 1;
}

// A user name in the list of users to add again, as it is printed: in
// double quotes when it holds a space or is empty, so that the list can be
// read back name by name.
UString UserNameInList(const UString& name) {
  UString printed = PrintableName(name);
  if (!printed.IsEmpty() && std::string_view(printed.Text(), printed.Length()).find(' ') == std::string_view::npos) {
    return printed;
  }
  UString quoted;
  quoted << '"' << printed << '"';
  return quoted;
}

// The users of the old file that the new file will not have: every user
// key block but the one of the RSA user whose key opened the old file.
// False when memory ran out for the list.
bool ListUsersToReAdd(const MigrateSettings& s, const KalmorCache::Source& old, zqList<UString>& users,
                      std::vector<UserToAddBack>& recorded) {
  KalmorCache lister(kReaderBuckets, kReaderAreaSize);
  if (!lister.LoadUserList(old)) return true;
  for (auto* n = lister.UserList().head; n != nullptr; n = n->next) {
    const KalmorV1UserKeyBlock& user = n->element;
    if (s.rsaKeyMode && user.Type() == kV1KeyTypeRsa && user.UserName == s.rsaUserName) continue;
    UString entry;
    entry << (user.Type() == kV1KeyTypeSmartCard ? "smart card user " : "RSA user ") << UserNameInList(user.UserName);
    if (users.Add(entry) == nullptr) return false;
    recorded.push_back({user.Type() == kV1KeyTypeSmartCard, std::string(user.UserName.Text(), user.UserName.Length())});
  }
  return true;
}

// Decrypts the old file straight into the new-format writer, whose finished
// file lands under the temporary name, hashing the plain data on the way.
// A dry run reads and checks the old file to its end and hashes its data
// the same way, and the writer only checks that it would take it: nothing
// is written, and no temporary name is taken.
bool WriteNewFile(RunContext& run, Conversion& c) {
  const MigrateSettings& s = run.settings;
  const bool writes = !s.dryRun;
  KalmorCache reader(kReaderBuckets, kReaderAreaSize);
  reader.Iterations = static_cast<uint32_t>(s.oldIterations);
  reader.SetAllowUnencrypted(s.allowUnencrypted);
  reader.SetDeriveThreads(run.deriveThreads);
  if (!FillSecret(run, reader, c.OldFile(), c.secret, c.report)) return false;
  UString line;
  if (!ListUsersToReAdd(s, c.OldFile(), c.usersToReAdd, c.report.facts.usersToAddBack)) {
    line << "Cannot list the users of " << c.name << ": out of memory";
    Error(c.report, line);
    c.report.Because(FileReason::kOutOfMemory);
    return false;
  }
  if (writes && run.program.verbose) {
    line << "Converting " << c.name;
    if (!c.linkTarget.IsEmpty()) line << " (a link to " << PrintableName(c.linkTarget) << ")";
    line << " from " << static_cast<uint32_t>(c.oldFormat) << " to " << kKalmorV2FileFormat;
    c.report.Err(line);
  }
  if (writes && c.temp.Reserve(c.outputPath.Text(), "kalshift") != TemporaryFile::kDone) {
    line << clear << "Cannot write the new file for " << c.name;
    Error(c.report, line);
    c.report.FileError(c.name, "Random number generator failed");
    c.report.Because(FileReason::kCannotWrite);
    return false;
  }

  KalmorV2File writer;
  writer.iterations = static_cast<uint32_t>(s.newIterations);
  MigrateSink sink(reader, writer, c.secret, writes ? c.temp.Path().Text() : c.outputPath.Text(), run.progress, writes);
  uint32_t formatOut = 0;
  if (!reader.DecryptToSink(c.OldFile(), c.secret.Data(), c.secret.Length(), formatOut, &sink)) {
    line << clear << "Cannot decrypt " << c.name;
    Error(c.report, line);
    // A writer that failed says why; else the reader did.
    c.report.Because(writer.ErrorText().IsEmpty() ? FileReason::kCannotDecrypt : FileReason::kCannotWrite);
    // A file without a stored name is refused before anything is written:
    // the reader's "Error writing decrypted data" would only mislead.
    if (!sink.RefusedUnnamed()) ErrorDetail(c, reader.ErrorText());
    ErrorDetail(c, writer.ErrorText());
    return false;
  }
  // Begin starts the new file here when the old file held no data at all.
  if (!sink.Begin() || (writes && !writer.FinishEncryption()) || !sink.hash.Final(c.old.digest)) {
    line << clear << "Cannot write the new file for " << c.name;
    Error(c.report, line);
    ErrorDetail(c, writer.ErrorText());
    c.report.Because(FileReason::kCannotWrite);
    return false;
  }
  c.old.byteCount = sink.hash.byteCount;
  c.old.storedName = reader.StoredName();
  c.unprotected = reader.IntegrityPresent() == 0;
  c.report.facts.plainBytes = static_cast<int64_t>(c.old.byteCount);
  c.report.facts.integrityRecord = c.unprotected ? 0 : 1;
  return true;
}

// The new file must give back, with the same secret, exactly the plain data
// and the stored name of the old one.  `checker` is left open and unlocked.
bool CheckNewFile(const Conversion& c, KalmorV2File& checker) {
  if (NewFileMatches(checker, c.temp.Path().Text(), c.secret, c.old)) return true;
  UString line;
  line << "The new file for " << c.name << " failed its check";
  Error(c.report, line);
  c.report.Because(FileReason::kCheckFailed);
  ErrorDetail(c, checker.ErrorText());
  return false;
}

// The public half of the RSA user's key, derived once per process.
bool RunPublicKey(RunContext& run) {
  return run.rsaPublicKey.Length() != 0 || PublicKeyPem(run.settings, run.rsaPublicKey);
}

// The RSA user's key cannot go into the new file's RSA key slot, for
// `reason` (may be empty).
void CannotAddRsaUser(const MigrateSettings& s, const Conversion& c, const UString& reason) {
  UString line;
  line << "Cannot add the RSA key for user " << PrintableName(s.rsaUserName) << " to the new file";
  c.report.FileError(c.name, line);
  c.report.Because(FileReason::kRsaUserNotCarried);
  ErrorDetail(c, reason);
}

// The RSA user whose key opened the old file gets an RSA slot in the new
// one, through `checker` (open and unlocked), and the user's private key
// must then open the file on disk.
bool CarryOverRsaUser(RunContext& run, const Conversion& c, KalmorV2File& checker) {
  const MigrateSettings& s = run.settings;
  UString line;
  const ByteBuffer& publicKey = run.rsaPublicKey;
  if (!RunPublicKey(run) || !checker.AddRsaUser(s.rsaUserName.Text(), publicKey.Data(), publicKey.Length(), nullptr)) {
    CannotAddRsaUser(s, c, checker.ErrorText());
    return false;
  }
  KalmorV2File rsaChecker;
  if (rsaChecker.Open(c.temp.Path().Text()) &&
      rsaChecker.UnlockWithRsaKey(s.rsaUserName.Text(), s.rsaKeyBytes.Data(), s.rsaKeyBytes.Length(),
                                  s.RsaKeyPassphrase())) {
    c.report.facts.rsaUserCarried.assign(s.rsaUserName.Text(), s.rsaUserName.Length());
    return true;
  }
  line << "The RSA key for user " << PrintableName(s.rsaUserName) << " cannot open the new file";
  c.report.FileError(c.name, line);
  c.report.Because(FileReason::kRsaUserNotCarried);
  return false;
}

// A dry run's stand-in for CarryOverRsaUser: the RSA user's key as the
// run's verdict on it (CheckRunOnce) has it, with the same lines.
bool RsaUserWouldBeCarried(RunContext& run, const Conversion& c) {
  CheckRunOnce(run);
  if (run.rsaUserFits > 0) return true;
  CannotAddRsaUser(run.settings, c, run.rsaUserRefusal);
  return false;
}

// The new file takes the old file's own place: in place, or through an
// --outdir that names the old file's own directory.
bool TakesOldPlace(const MigrateSettings& s, const Conversion& c) {
  return s.outputDir.IsEmpty() || NamesSameFile(c.path, c.outputPath.Text());
}

// The new file gets no more access than the old one allows before anyone
// can open it under the output name, and in the old file's place keeps its
// owner and group.  The rename itself refuses to replace a file in the
// output directory without -o, so that a file that appeared there since the
// output was chosen is kept too.
ConversionOutcome MoveIntoPlace(const MigrateSettings& s, Conversion& c, bool claimed) {
  const bool replace = s.outputDir.IsEmpty() || s.overwrite;
  const bool inPlace = TakesOldPlace(s, c);
  int systemError = 0;
  const AccessCarried carried = CarryAccessOver(c.path, c.temp.Path().Text(), inPlace, c.report, &systemError);
  if (carried == AccessCarried::kRefused) return ConversionOutcome::kFailed;
  const bool owned = carried == AccessCarried::kDone;
  // Where the old file was let go before the rename, another run may have
  // opened it in that gap, which blocks the rename.  While the file is
  // claimed, that run finds the claim and lets go at once: the rename is
  // tried again.  Without a claim, a run that holds the file locked
  // converts it itself; a passing open (another run that finds it locked by
  // this one's probe and skips it) ends soon, and the rename is tried again.
  const bool openBlocks = owned && inPlace && !PlatformReplacesOpenFiles();
  for (int attempt = 1;; ++attempt) {
    if (owned && c.temp.Commit(replace)) return ConversionOutcome::kConverted;
    if (!openBlocks || c.temp.LastCommitFailure() != TemporaryFile::kNotMoved) break;
    if (!claimed && OldFileHold::HeldByAnother(c.path, c.report)) return ConversionOutcome::kSkipped;
    if (attempt == kRenameAttempts) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * attempt));
  }
  UString line;
  if (owned && c.temp.LastCommitFailure() == TemporaryFile::kTargetExists) {
    line << "Output file " << PrintableName(c.outputPath) << " exists, use -o to overwrite";
    c.report.Because(FileReason::kOutputExists);
  } else {
    c.report.Because(owned ? FileReason::kRenameFailed : FileReason::kAccessNotCarried);
    line << "Error renaming " << PrintableName(c.temp.Path()) << " to " << PrintableName(c.outputPath);
    AppendSystemReason(line, owned ? c.temp.SystemError() : systemError);
  }
  ErrorAbout(c, line);
  return ConversionOutcome::kFailed;
}

// "Converted …", or in a dry run "Would convert …", and the notes.
void Report(const Conversion& c, bool dryRun) {
  c.report.facts.newFormat = kKalmorV2FileFormat;
  UString line;
  line << (dryRun ? "Would convert " : "Converted ") << c.name;
  if (!SamePathText(c.outputPath.Text(), c.path) && c.linkTarget.IsEmpty()) {
    line << " to " << PrintableName(c.outputPath);
  }
  line << " (" << static_cast<uint32_t>(c.oldFormat) << " to " << kKalmorV2FileFormat << ")";
  c.report.Err(line);
  if (c.unprotected) {
    line << clear << "NOTE: " << c.name
         << " has no integrity record, so removed or reordered chunks and a cut at a chunk boundary could not be "
            "checked";
    c.report.Err(line);
  }
  if (c.usersToReAdd.IsEmpty()) return;
  line << clear << "These users of the old file must be added again with kalmor:";
  for (auto* n = c.usersToReAdd.head; n != nullptr; n = n->next) line << " " << n->element;
  c.report.Err(FileLine("NOTE: ", c.name, line));
}

// The rest of a dry run, once the old file is read to its end: what the
// conversion would refuse after writing but can be known before, in the
// order the conversion finds it, then the line of a file that would convert.
ConversionOutcome WouldConvert(RunContext& run, Conversion& c, const OldFileHold& hold) {
  const MigrateSettings& s = run.settings;
  c.secret.Release();
  if (s.rsaKeyMode && !RsaUserWouldBeCarried(run, c)) return ConversionOutcome::kFailed;
  if (s.outputDir.IsEmpty() && !hold.StillInPlace(c.path, c.report)) return ConversionOutcome::kFailed;
  if (!AccessCarriable(c.path, c.outputPath.Text(), TakesOldPlace(s, c), c.report)) return ConversionOutcome::kFailed;
  if (s.rsaKeyMode) c.report.facts.rsaUserCarried.assign(s.rsaUserName.Text(), s.rsaUserName.Length());
  Report(c, true);
  return ConversionOutcome::kConverted;
}

ConversionOutcome Convert(RunContext& run, const char* path, bool foundByWalk, FileReport& report) {
  const MigrateSettings& s = run.settings;
  if (IsTemporaryFileName(path)) return HandleLeftover(run, path, foundByWalk, report);
  // Every reader below reads the file held here, until after the rename.
  OldFileHold hold;
  const OldFileHold::State state = hold.Take(path, report);
  if (state == OldFileHold::kBusy) return ConversionOutcome::kSkipped;
  Conversion c(report);
  c.path = path;
  c.name = PrintableName(path);
  if (state == OldFileHold::kNoHandle) {
    UString line;
    line << "Cannot open " << c.name;
    AppendSystemReason(line, hold.SystemError());
    Error(report, line);
    report.Because(FileReason::kCannotOpen);
    return ConversionOutcome::kFailed;
  }
  c.held = hold.File();
  const Kind kind = KindOfFile(c, foundByWalk, run.program.verbose != 0);
  if (kind != Kind::kOld) return kind == Kind::kSkipped ? ConversionOutcome::kSkipped : ConversionOutcome::kFailed;
  if (!ChooseOutput(s, c)) return ConversionOutcome::kFailed;
  report.facts.outputPath.assign(c.outputPath.Text(), c.outputPath.Length());
  if (!WriteNewFile(run, c)) return ConversionOutcome::kFailed;
  if (s.dryRun) return WouldConvert(run, c, hold);
  bool checked = false;
  {
    KalmorV2File checker;
    checked = CheckNewFile(c, checker);
    c.secret.Release();  // the checker holds the file key from here on
    if (checked && s.rsaKeyMode) checked = CarryOverRsaUser(run, c, checker);
  }  // the checker wipes its keys here
  const bool inPlace = s.outputDir.IsEmpty();
  if (!checked || (inPlace && !hold.StillInPlace(path, report))) return ConversionOutcome::kFailed;
  // Where the system cannot rename over an open file (the old file may be
  // the output, also through --outdir naming its own directory), the old
  // file is let go only now, after every check; another run that takes it
  // in the short gap before the rename finds it claimed, or where there is
  // no claim is left to convert it (MoveIntoPlace): never a file converted
  // twice.
  if (!PlatformReplacesOpenFiles()) {
    c.held = nullptr;
    hold.LetGo();
  }
  const ConversionOutcome moved = MoveIntoPlace(s, c, hold.Claimed());
  if (moved != ConversionOutcome::kConverted) return moved;
  Report(c, false);
  return ConversionOutcome::kConverted;
}

}  // namespace

void CheckRunOnce(RunContext& run) {
  const MigrateSettings& s = run.settings;
  if (!s.rsaKeyMode || run.rsaUserFits != 0) return;
  run.rsaUserRefusal.Clear(false);
  const bool fits =
      RunPublicKey(run) && KalmorV2File::CheckRsaUser(s.rsaUserName.Text(), run.rsaPublicKey.Data(),
                                                      run.rsaPublicKey.Length(), nullptr, run.rsaUserRefusal);
  run.rsaUserFits = fits ? 1 : -1;
}

FileReport ConvertFileOutcome(RunContext& run, const char* path, bool foundByWalk) {
  const auto start = std::chrono::steady_clock::now();
  FileReport report;
  report.facts.path = path;
  report.outcome = Convert(run, path, foundByWalk, report);
  report.facts.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return report;
}

}  // namespace kalshift::tool
