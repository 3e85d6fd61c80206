#include "tool/ConvertFile.h"

#include <openssl/crypto.h>

#include <cstring>

#include "crypto/HashSink.h"
#include "foundation/ByteBuffer.h"
#include "foundation/Paths.h"
#include "foundation/UString.h"
#include "foundation/zqList.h"
#include "platform/FileOwnership.h"
#include "platform/InterruptCleanup.h"
#include "tool/MigrateSettings.h"
#include "tool/MigrateSink.h"
#include "tool/Output.h"
#include "tool/ProgramInfo.h"
#include "tool/TempName.h"
#include "v1/KalmorCache.h"
#include "v1/V1FormatNumber.h"
#include "v2/KalmorV2File.h"
#include "v2/KalmorV2Magic.h"

namespace {

constexpr uint32_t kReaderBuckets = 1024;
constexpr uint32_t kReaderAreaSize = 16384;

void Error(const UString& text) {
  UString line;
  line << "ERROR: " << text;
  ErrLine(line);
}

// "ERROR: " + text, only when there is a text.
void ErrorDetail(const UString& text) {
  if (!text.IsEmpty()) Error(text);
}

// The part of the path after its last slash or backslash.
const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

UString OutputPathFor(const char* path) {
  const MigrateSettings& s = Settings();
  if (s.outputDir.IsEmpty()) return UString(path);
  UString out(s.outputDir);
  if (out.Text()[out.Length() - 1] != NativeSeparator()) out << NativeSeparator();
  out << BaseName(path);
  return out;
}

// Removes a temporary file on every way out of the conversion, and on
// interruption of the process.
class TemporaryFileGuard {
 public:
  explicit TemporaryFileGuard(const UString& path) : path_(path) { slot_ = RegisterTemporaryFile(path.Text()); }
  ~TemporaryFileGuard() {
    if (!kept_) RemoveFile(path_.Text());
    UnregisterTemporaryFile(slot_);
  }
  void Keep() { kept_ = true; }

 private:
  const UString& path_;
  int slot_ = -1;
  bool kept_ = false;
};

// The users of the old file that the new file will not have.
void ListUsersToReAdd(const char* path, zqList<UString>& users) {
  const MigrateSettings& s = Settings();
  KalmorCache lister(kReaderBuckets, kReaderAreaSize);
  if (!lister.LoadUserList(path)) return;
  for (auto* n = lister.UserList().head; n != nullptr; n = n->next) {
    const KalmorV1UserKeyBlock& user = n->element;
    if (s.rsaKeyMode && user.Type() == 1 && user.UserName == s.rsaUserName) continue;
    UString entry;
    entry << (user.Type() == 2 ? "smart card user " : "RSA user ") << user.UserName;
    users.Add(entry);
  }
}

bool FillSecret(ByteBuffer& secret) {
  const MigrateSettings& s = Settings();
  if (s.rsaKeyMode || s.smartCardMode) {
    // Opening old files through a user's key block is not available yet.
    ErrLine("ERROR: Opening old files with an RSA key or a smart card is not available in this build");
    return false;
  }
  if (s.keyFileMode && !s.passwordMode) return secret.Assign(s.keyFileBytes.Data(), s.keyFileBytes.Length()) == 1;
  if (s.password.Length() == 0) return secret.Resize(0, false) == 1;
  return secret.Assign(s.password.Text(), s.password.Length()) == 1;
}

}  // namespace

bool ConvertFile(const char* path, bool foundByWalk) {
  MigrateSettings& s = Settings();
  UString line;

  // What kind of file this is.
  int v2 = IsKalmorV2File(path);
  if (v2 < 0) {
    line << "Cannot open " << path;
    Error(line);
    return false;
  }
  if (v2 == 1) {
    line << "Skipping " << path << ", already in the " << kKalmorV2FileFormat << " format";
    ErrLine(line);
    return true;
  }
  int32_t oldFormat = OldFormatOf(path);
  if (oldFormat == 0) {
    if (foundByWalk) {
      if (Program().verbose) {
        line << "Skipping " << path << ", not an kalmor encrypted file";
        ErrLine(line);
      }
      return true;
    }
    line << path << " is not an kalmor encrypted file";
    Error(line);
    return false;
  }

  // Where the new file goes.
  UString outputPath = OutputPathFor(path);
  if (!s.outputDir.IsEmpty() && FileExists(outputPath.Text()) && !s.overwrite) {
    line << "Output file " << outputPath << " exists, use -o to overwrite";
    Error(line);
    return false;
  }
  UString tempPath = TempNameFor(outputPath.Text());

  // The reader and the secret.
  KalmorCache reader(kReaderBuckets, kReaderAreaSize);
  reader.Iterations = static_cast<uint32_t>(s.oldIterations);
  reader.SetAllowUnencrypted(s.allowUnencrypted);
  ByteBuffer secret;
  if (!FillSecret(secret)) return false;

  // Users that cannot be carried over.
  zqList<UString> usersToReAdd;
  ListUsersToReAdd(path, usersToReAdd);

  // Decrypt the old file into the new one.
  if (Program().verbose) {
    line << clear << "Converting " << path << " from " << static_cast<uint32_t>(oldFormat) << " to "
         << kKalmorV2FileFormat;
    ErrLine(line);
  }
  TemporaryFileGuard tempGuard(tempPath);
  KalmorV2File writer;
  writer.iterations = static_cast<uint32_t>(s.newIterations);
  MigrateSink sink(reader, writer, secret, tempPath.Text());
  uint32_t formatOut = 0;
  if (!reader.DecryptToSink(path, secret.Data(), secret.Length(), formatOut, &sink)) {
    line << clear << "Cannot decrypt " << path;
    Error(line);
    ErrorDetail(reader.ErrorText());
    ErrorDetail(writer.ErrorText());
    writer.AbortEncryption();
    return false;
  }

  // Finish the new file under its temporary name.
  uint8_t oldDigest[32] = {};
  if (!sink.Begin() || !writer.FinishEncryption() || !sink.hash.Final(oldDigest)) {
    line << clear << "Cannot write the new file for " << path;
    Error(line);
    ErrorDetail(writer.ErrorText());
    writer.AbortEncryption();
    return false;
  }

  // Read the new file back and compare.
  bool ok = true;
  {
    KalmorV2File checker;
    HashSink checked;
    checker.sink = &checked;
    uint8_t newDigest[32] = {};
    if (!(checker.Open(tempPath.Text()) && checker.UnlockWithSecret(secret) && checker.Decrypt() &&
          checked.Final(newDigest) && checked.byteCount == sink.hash.byteCount &&
          CRYPTO_memcmp(oldDigest, newDigest, sizeof oldDigest) == 0 &&
          checker.StoredName() == reader.StoredName())) {
      line << clear << "The new file for " << path << " failed its check";
      Error(line);
      ErrorDetail(checker.ErrorText());
      ok = false;
    }
  }

  // The secret is not needed any more.
  secret.Release();

  // Into place, with no more access than the old file allows.
  if (ok) {
    FileOwnership ownership;
    bool haveOwnership = PlatformGetOwnership(path, &ownership) == 0;
    // An existing file in the output directory is replaced only with -o; the
    // rename itself refuses, so a file that appeared since the check above
    // is kept too.
    const bool replace = s.outputDir.IsEmpty() || s.overwrite;
    const bool owned = haveOwnership && PlatformApplyOwnership(tempPath.Text(), ownership) == 0;
    if (!owned || !KalmorV2File::RenameFile(tempPath.Text(), outputPath.Text(), replace)) {
      line << clear;
      if (owned && !replace && FileExists(outputPath.Text())) {
        line << "Output file " << outputPath << " exists, use -o to overwrite";
      } else {
        line << "Error renaming " << tempPath << " to " << outputPath;
      }
      Error(line);
      ok = false;
    }
  }
  if (!ok) return false;  // the guard removes the temporary file
  tempGuard.Keep();

  // Report.
  line << clear << "Converted " << path;
  if (outputPath != path) line << " to " << outputPath;
  line << " (" << static_cast<uint32_t>(oldFormat) << " to " << kKalmorV2FileFormat << ")";
  ErrLine(line);
  if (!usersToReAdd.IsEmpty()) {
    line << clear << "NOTE: These users of the old file must be added again with kalmor:";
    for (auto* n = usersToReAdd.head; n != nullptr; n = n->next) line << " " << n->element;
    ErrLine(line);
  }
  return true;
}
