// Rewriting the key slot area of an existing KalmorV2File without ever
// editing the file in place: a complete copy with the new area is written
// beside it, opened again and checked to hold the same data under the same
// file key, optionally backed up, and only then renamed over the file.
// Every failure leaves the old file as it was and nothing beside it.
#include <openssl/crypto.h>

#include <cstring>

#include "crypto/RandomBytes.h"
#include "foundation/Paths.h"
#include "foundation/SystemReason.h"
#include "foundation/TemporaryFileLocks.h"
#include "foundation/WipedBytes.h"
#include "platform/FileOwnership.h"
#include "platform/Files.h"
#include "v2/KMHmacSink.h"
#include "v2/KalmorV2File.h"
#include "v2/KeySlotArea.h"
#include "v2/SafeReplace.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;
using namespace kalshift::platform;

namespace kalshift::v2 {

namespace {

// Chunk of the record copy.
constexpr uint32_t kCopyChunk = 65536;

// 1 when both lists hold the same slots in the same order.
bool SameSlots(const zqList<KeySlot>& a, const zqList<KeySlot>& b) {
  const auto* x = a.head;
  const auto* y = b.head;
  for (; x != nullptr && y != nullptr; x = x->next, y = y->next) {
    const KeySlot& s = x->element;
    const KeySlot& t = y->element;
    if (s.kind != t.kind || s.userName != t.userName || s.data.Length() != t.data.Length() ||
        std::memcmp(s.data.Data(), t.data.Data(), s.data.Length()) != 0) {
      return false;
    }
  }
  return x == nullptr && y == nullptr;
}

}  // namespace

int KalmorV2File::RewriteKeySlots(const char* operation, UString& backupName, UString& error) {
  backupName.Clear(false);
  error.Clear(false);
  WipedBytes<KMHmacSink::kCheckKeyLength> checkKey;
  WipedBytes<KMHmacSink::kCheckLength> dataCheck;
  if (!RandomBytes(checkKey.Data(), checkKey.Size(), false)) {
    error = "Random number generator failed";
    return 0;
  }

  // The data check of the file as it is, which also proves every record
  // intact before anything is written.
  {
    KMHmacSink check(checkKey.Data());
    foundation::CryptDataSink* previous = sink;
    sink = &check;
    int checked = Decrypt();
    sink = previous;
    if (checked && !check.Final(dataCheck.Data())) {
      SetError("Data check failed");
      checked = 0;
    }
    if (!checked) {
      error = error_;
      return 0;
    }
  }

  // The new area is installed as the object's own; the old one, with the
  // header MAC that goes with it, is kept to be put back.
  const uint32_t size = slotAreaSizeRead_;
  ByteBuffer oldArea;
  ByteBuffer newArea;
  if (!oldArea.Assign(slotArea_.Data(), slotArea_.Length()) || !newArea.Resize(size, false)) {
    error = "Out of memory";
    return 0;
  }
  if (!BuildKeySlotArea(slots_, newArea.Data(), size)) {
    error = kNoSlotSpaceMessage;
    return 0;
  }
  uint8_t oldMac[kV2MacLength];
  std::memcpy(oldMac, headerMac_, sizeof oldMac);
  slotArea_ = std::move(newArea);
  auto putOldAreaBack = [&] {
    slotArea_ = std::move(oldArea);
    std::memcpy(headerMac_, oldMac, sizeof oldMac);
  };

  // Beside the file, named after it, its name cut when the whole would be
  // too long a name.
  UString suffix;
  suffix << "." << operation << ".tmp";
  UString copyPath;
  copyPath.Append(filePath_.Text(),
                  static_cast<uint32_t>(FittingNameLength(filePath_.Text(), filePath_.Length(), suffix.Length())));
  copyPath << suffix;
  TemporaryFile copy;
  int ok = CopyWithNewKeySlots(copy, copyPath, error) &&
           VerifyRewrite(copyPath.Text(), fileKey_.Data(), checkKey.Data(), dataCheck.Data(), error);
  if (ok && checkOnly) {
    copy.Discard();
    putOldAreaBack();
    return 1;
  }

  // The copy takes over the file's owner and permission bits (it was made
  // for its owner only), so that the rewrite does not change who may read
  // the file.
  if (ok) {
    FileOwnership ownership;
    if (PlatformGetOwnership(filePath_.Text(), &ownership) != 0 ||
        PlatformApplyOwnership(copyPath.Text(), ownership) != 0) {
      error << clear << "Cannot give " << copyPath << " the owner and permissions of " << filePath_;
      ok = 0;
    }
  }
  if (ok && backupOnRewrite && !MakeBackup(backupName)) {
    error = error_;
    ok = 0;
  }
  // A system that cannot replace an open file needs the file's own locks
  // (a temporary file of a conversion keeps one open) let go first; the
  // copy's lock follows it to the name.
  if (ok && !PlatformReplacesOpenFiles()) TemporaryFileLocks::Release(filePath_);
  if (ok && DurableRename(copyPath.Text(), filePath_.Text(), error) != 0) {
    // A rename that took place but whose directory could not be flushed has
    // put the checked copy in place all the same: the object must describe
    // that file, and the old one is gone.
    if (FileExists(copyPath.Text())) ok = 0;
  }
  if (ok) {
    error.Clear(false);
    copy.Keep();
    return 1;
  }

  copy.Discard();
  if (!backupName.IsEmpty()) {
    (void)RemoveFile(backupName.Text());  // a backup that cannot be removed is left, harmless
    backupName.Clear(false);
  }
  putOldAreaBack();
  return 0;
}

int KalmorV2File::CopyWithNewKeySlots(TemporaryFile& copy, const UString& copyPath, UString& error) {
  if (copy.ReserveExact(copyPath.Text(), filePath_.Text()) != TemporaryFile::kDone ||
      copy.Create() != TemporaryFile::kDone) {
    error << clear << "Cannot create " << copyPath << " (remove it if it is left from an earlier run)";
    return 0;
  }
  DiskFileB old;
  if (old.Open(filePath_.Text(), DiskFileB::kReadOnly) != DiskFileB::kNoError) {
    error << clear << "Cannot open " << copyPath;
    copy.Discard();
    return 0;
  }

  // The header, with the copy's name in the messages.
  const UString outputPath = outputPath_;
  outputPath_ = copyPath;
  int ok = WriteHeader(copy.File());
  outputPath_ = outputPath;
  if (!ok) error = error_;

  // The records, byte for byte: they depend on the file key and the file
  // identifier, not on the key slot area.
  ByteBuffer chunk;
  if (ok && !chunk.Resize(kCopyChunk, false)) {
    error = "Out of memory";
    ok = 0;
  }
  const int64_t end = old.FileLength();
  // A failed read, write or close fails the copy: "Error writing " + the
  // copy, with the system's reason of the call that failed (a full disk
  // shows in the write, or in the close that flushes what the system held).
  int systemError = 0;
  for (int64_t at = static_cast<int64_t>(dataOffset_); ok && at < end; at += kCopyChunk) {
    const uint32_t n = end - at < kCopyChunk ? static_cast<uint32_t>(end - at) : kCopyChunk;
    if (old.Read(chunk.Data(), n, at) != DiskFileB::kNoError || old.BytesRead() != n) {
      systemError = old.SystemError();
      ok = 0;
    } else if (copy.File().Write(chunk.Data(), n, at) != DiskFileB::kNoError) {
      systemError = copy.File().SystemError();
      ok = 0;
    }
  }
  old.Close();
  if (copy.File().Close() != DiskFileB::kNoError && ok) {
    systemError = copy.File().SystemError();
    ok = 0;
  }
  if (!ok) {
    if (error.IsEmpty()) {
      error << "Error writing " << copyPath;
      AppendSystemReason(error, systemError);
    }
    copy.Discard();
  }
  return ok;
}

int KalmorV2File::VerifyRewrite(const char* copyPath, const uint8_t* fileKey, const uint8_t* checkKey,
                                const uint8_t* dataCheck, UString& error) {
  KalmorV2File copy;
  if (!copy.Open(copyPath) || !copy.UnlockWithFileKey(fileKey)) {
    error << clear << "The rewritten file does not open: " << copy.ErrorText();
    return 0;
  }
  // Only slots that the format can carry survive the packing and parsing.
  if (!SameSlots(copy.KeySlots(), slots_)) {
    error << clear << "The rewritten file does not hold the new key slots";
    return 0;
  }
  KMHmacSink check(checkKey);
  copy.sink = &check;
  WipedBytes<KMHmacSink::kCheckLength> copyCheck;
  const int decrypted = copy.Decrypt() && check.Final(copyCheck.Data());
  copy.sink = nullptr;
  if (!decrypted) {
    error << clear << "The rewritten file does not decrypt: " << copy.ErrorText();
    return 0;
  }
  if (CRYPTO_memcmp(copyCheck.Data(), dataCheck, copyCheck.Size()) != 0) {
    error << clear << "The rewritten file does not hold the same data";
    return 0;
  }
  return 1;
}

int KalmorV2File::MakeBackup(UString& backupName) {
  const UString extension = BackupExtension(filePath_.Text());
  backupName = BackupName(filePath_.Text(), "backup", extension.Text());
  UString message;
  if (CopyAndCompare(filePath_.Text(), backupName.Text(), message) != 0) {
    SetError(message);
    backupName.Clear(false);
    return 0;
  }
  return 1;
}

}  // namespace kalshift::v2
