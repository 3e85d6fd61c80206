// One kalmor v2 encrypted file: the writer that produces a complete file
// from plain data arriving in pieces of any size, and the reader that opens,
// unlocks and decrypts one, checking every byte.
//
// Writing: set `iterations` (and `slotAreaSize`, `replaceOutput`), then
// BeginEncryption, any number of WriteData, FinishEncryption.  The file is
// written under "<output>.kalmor_<16 hex digits>.tmp", created exclusively
// with mode 0600, flushed to disk and renamed to the output path only when
// its last record is written.  A failed WriteData removes it at once; after
// a failure of the caller's own work, AbortEncryption (or destruction) does.
//
// Reading: Open, one of the unlocks, then Decrypt as often as wanted; the
// plain data goes to `sink`.
//
// Every operation returns 1 on success and 0 on failure with the message in
// ErrorText.  Key material lives only in this object and is wiped by
// WipeKeys, by FinishEncryption and AbortEncryption, and on destruction.
#pragma once

#include <cstdint>

#include "crypto/RsaPem.h"
#include "foundation/ByteBuffer.h"
#include "foundation/CryptDataSink.h"
#include "foundation/DiskFileB.h"
#include "foundation/TemporaryFile.h"
#include "foundation/UString.h"
#include "foundation/LockedBytes.h"
#include "foundation/WipedBytes.h"
#include "foundation/zqList.h"
#include "v2/KMReadWindow.h"
#include "v2/KMRecordCipher.h"
#include "v2/KalmorV2Format.h"
#include "v2/KeySlot.h"

namespace kalshift::v2 {

class KalmorV2File {
 public:
  KalmorV2File() = default;
  ~KalmorV2File();
  KalmorV2File(const KalmorV2File&) = delete;
  KalmorV2File& operator=(const KalmorV2File&) = delete;

  // Settings, set before the operation that uses them.
  uint32_t iterations = kV2DefaultIterations;  // PBKDF2 iterations of new files
  uint32_t slotAreaSize = kV2DefaultSlotAreaSize;  // key slot area size of new files
  bool replaceOutput = false;      // FinishEncryption may replace an existing output
  foundation::CryptDataSink* sink = nullptr;  // receiver of Decrypt's data, not owned
  bool backupOnRewrite = false;    // a key slot rewrite keeps a backup
  bool checkOnly = false;          // a key slot rewrite is verified, then discarded

  // ---- Writing ----

  // Starts a new file: keys, header, key slot area with one password-or-key
  // slot, the temporary file with header, slot area, header MAC and the
  // name record.  The secret is 8 to 65536 bytes, the stored name 1 to 4096.
  [[nodiscard]] int BeginEncryption(const foundation::ByteBuffer& secret, const foundation::UString& storedName,
                                    const char* outputPath);
  [[nodiscard]] int BeginEncryption(const uint8_t* secret, uint32_t secretLength, const char* storedName,
                                    uint32_t storedNameLength, const char* outputPath);
  // Whether BeginEncryption would start a new file with these arguments
  // and the settings above: 1, or 0 with the message it would give in
  // ErrorText.  Nothing is made, and a file under construction stays as it
  // is (a dry run checks here what its conversion would begin with).
  [[nodiscard]] int CheckNewFile(const foundation::ByteBuffer& secret, const foundation::UString& storedName,
                                 const char* outputPath);
  [[nodiscard]] int CheckNewFile(const uint8_t* secret, uint32_t secretLength, const char* storedName,
                                 uint32_t storedNameLength, const char* outputPath);
  // Appends plain data.  Every record but the last carries exactly the
  // record size; whatever is buffered at FinishEncryption is the final record.
  // A failure while encrypting or writing abandons the file and removes its
  // temporary file; FinishEncryption then refuses.
  [[nodiscard]] int WriteData(const uint8_t* data, uint32_t length);
  // Writes the final record, flushes and closes the temporary file and
  // renames it to the output path (flushing the directory after it).  On
  // failure the temporary file is deleted and the output left untouched.
  [[nodiscard]] int FinishEncryption();
  // Abandons the file under construction and deletes its temporary file.
  // Never fails; may be called in any state.
  void AbortEncryption();
  // Wipes the file key and subkeys, releases the key slot area read by Open
  // and clears the unlocked state.  Slot list, header and paths are kept.
  void WipeKeys();

  // ---- Reading ----

  // Reads and checks the header, the key slot area and the stored header MAC
  // (which is checked by the unlock, since its key comes from the file key).
  [[nodiscard]] int Open(const char* path);
  // Unwraps the file key from the first password-or-key slot.
  [[nodiscard]] int UnlockWithSecret(const foundation::ByteBuffer& secret);
  [[nodiscard]] int UnlockWithSecret(const uint8_t* secret, uint32_t secretLength);
  // Decrypts the file key from the first RSA slot of `userName` (compared
  // byte for byte) with the private key in `pem` (1 to 65536 bytes), with
  // the passphrase when one is given.
  [[nodiscard]] int UnlockWithRsaKey(const char* userName, const uint8_t* pem, uint32_t pemLength,
                                     crypto::PemPassphrase passphrase);
  // Installs the file key, derives the subkeys and checks the header MAC.
  [[nodiscard]] int UnlockWithFileKey(const uint8_t fileKey[kV2KeyLength]);
  // Authenticates and decrypts every record, in order, into `sink` (without a
  // sink the records are only checked).  Records already delivered stay
  // delivered when a later one fails.
  [[nodiscard]] int Decrypt();
  // The stored file name found by the last successful Decrypt.
  const foundation::UString& StoredName() const { return storedName_; }

  // ---- Adding access (open and unlocked) ----

  // Gives `userName` (1 to 255 bytes) an RSA key slot: the file key
  // encrypted with RSA-OAEP under the public key in `publicKeyPem` (1 to
  // 65536 bytes; with the passphrase when one is given).  Only RSA keys of at least
  // MinimumRsaBits bits are taken, and only for a user without RSA access.
  // The file on disk is replaced by a verified copy that carries the new
  // slot (see AddKeySlots).
  [[nodiscard]] int AddRsaUser(const char* userName, const uint8_t* publicKeyPem, uint32_t length,
                               crypto::PemPassphrase passphrase);
  // Whether AddRsaUser would give `userName` an RSA key slot for the key
  // in `publicKeyPem` in a new file (one without RSA users): the same
  // checks of the key and the name, and the same RSA-OAEP encryption, of a
  // stand-in file key.  1, or 0 with the message AddRsaUser would give in
  // `error`.  No file is needed.
  [[nodiscard]] static int CheckRsaUser(const char* userName, const uint8_t* publicKeyPem, uint32_t length,
                                        crypto::PemPassphrase passphrase, foundation::UString& error);
  // Adds one slot of `kind` (userName may be null for an empty name) with
  // `length` bytes of data.
  [[nodiscard]] int AddKeySlot(uint32_t kind, const char* userName, const uint8_t* data, uint32_t length);
  // Checks the new slots against those the file has, appends them and
  // rewrites the file through a checked copy.  On failure the file on disk
  // and the key slot list are as before, and no copy or backup is left.
  [[nodiscard]] int AddKeySlots(const foundation::zqList<KeySlot>& slots);
  // The backup the last rewrite made (with backupOnRewrite); empty otherwise.
  const foundation::UString& LastBackupName() const { return backupName_; }

  // ---- State ----

  const foundation::UString& ErrorText() const { return error_; }
  // Replaces the error text (a caller's reason for a failed operation).
  void SetErrorText(const char* text) { SetError(text); }
  const foundation::zqList<KeySlot>& KeySlots() const { return slots_; }
  bool IsUnlocked() const { return unlocked_; }
  // Writer: bytes of the new file sealed so far.  Reader: plain bytes
  // delivered by the last Decrypt.
  uint64_t BytesDone() const { return bytesDone_; }
  const foundation::UString& TemporaryPath() const { return temp_.Path(); }

 private:
  // Replaces the error text.
  void SetError(const foundation::UString& message);
  void SetError(const char* message);
  // Stores `message` only when no error was stored since `serial`.
  void SetFallbackError(uint64_t serial, const foundation::UString& message);
  // Wipes the file key and the three subkeys only.
  void WipeFileKeys();
  bool Writing() const { return temp_.Held() && sealBuffer_.Data() != nullptr; }
  // Stores the message of a failed record step; 1 for success.
  [[nodiscard]] int RecordStepDone(KMRecordCipher::Result result);

  // Writer steps.
  // Packs the key slot list, computes the header MAC and writes header, key
  // slot area and MAC at the start of `file`.
  [[nodiscard]] int WriteHeader(foundation::DiskFileB& file);
  // WriteData's work once its arguments are checked.
  [[nodiscard]] int AppendData(const uint8_t* data, uint32_t length);
  // Starts a data record behind the sealed ones (writing them first when it
  // might not fit), or completes the one that waits for its final flag.
  [[nodiscard]] int OpenDataRecord();
  [[nodiscard]] int CloseDataRecord(bool final);
  // Appends the sealed records to the temporary file.
  [[nodiscard]] int FlushRecords();
  [[nodiscard]] int WriteNameRecord(const char* storedName, uint32_t storedNameLength);

  // Reader step.  Reads the next record from `window`, checks it as record
  // `number` and decrypts it into `plain`.
  [[nodiscard]] int ReadRecord(KMReadWindow& window, uint64_t number, uint8_t* plain, uint32_t& plainLength,
                               bool& final);
  [[nodiscard]] int ParseNameRecord(const uint8_t* plain, uint32_t plainLength, foundation::UString& name);

  // Key slot rewrite.  Replaces the file on disk by a checked copy that
  // carries the current key slot list (see KalmorV2FileRewrite.cpp); the
  // copy is "<file>.<operation>.tmp".  1 when the file was replaced (with
  // checkOnly: when the copy checked out); 0 with the message in `error`,
  // the file, the key slot area and the object's header MAC as before and
  // no copy or backup left.
  [[nodiscard]] int RewriteKeySlots(const char* operation, foundation::UString& backupName, foundation::UString& error);
  // Creates the copy exclusively under `copyPath`, held by `copy`: the
  // header as read, the key slot area packed from the list under a new
  // header MAC, and the records copied unchanged.
  [[nodiscard]] int CopyWithNewKeySlots(foundation::TemporaryFile& copy, const foundation::UString& copyPath,
                                        foundation::UString& error);
  // Opens the copy in a fresh object with `fileKey`, checks that it holds
  // the key slot list of this object, and that its data gives `dataCheck`
  // under `checkKey`.
  [[nodiscard]] int VerifyRewrite(const char* copyPath, const uint8_t* fileKey, const uint8_t* checkKey,
                                  const uint8_t* dataCheck, foundation::UString& error);
  // Copies the file to a new backup beside it; the backup's name goes to
  // `backupName` (cleared on failure, with the message in ErrorText).
  [[nodiscard]] int MakeBackup(foundation::UString& backupName);

  foundation::UString error_;
  uint64_t errorSerial_ = 0;  // counts stored messages, for fallbacks
  foundation::UString filePath_;
  foundation::UString outputPath_;
  foundation::UString storedName_;
  foundation::UString backupName_;
  foundation::zqList<KeySlot> slots_;

  uint8_t header_[kV2HeaderLength] = {};
  foundation::ByteBuffer slotArea_;  // as read by Open; empty otherwise
  uint8_t headerMac_[kV2MacLength] = {};
  uint8_t salt_[kV2SaltLength] = {};
  uint8_t fileId_[kV2FileIdLength] = {};
  foundation::LockedBytes<kV2KeyLength> fileKey_;
  foundation::LockedBytes<kV2KeyLength> headerMacKey_;
  foundation::LockedBytes<kV2KeyLength> dataKey_;
  foundation::LockedBytes<kV2KeyLength> dataMacKey_;
  uint32_t iterationsRead_ = 0;
  uint32_t recordSize_ = kV2RecordSize;
  uint32_t slotAreaSizeRead_ = 0;
  uint64_t dataOffset_ = 0;
  bool unlocked_ = false;

  // The file under construction.
  foundation::TemporaryFile temp_;
  // Records are encrypted as the data arrives, straight into sealBuffer_
  // behind the sealed records that wait to be written; a full record waits
  // there for its MAC until it is known whether more data follows.
  foundation::ByteBuffer sealBuffer_;  // a few records at most
  uint32_t sealed_ = 0;       // bytes of complete records in sealBuffer_
  bool recordOpen_ = false;   // a data record is being encrypted at sealed_
  bool recordFull_ = false;   // its ciphertext is complete (R bytes of data)
  uint32_t recordPlain_ = 0;  // plain bytes in it
  uint32_t recordCipher_ = 0;  // ciphertext bytes of it so far
  uint64_t nextRecord_ = 0;
  uint64_t bytesDone_ = 0;
  KMRecordCipher records_;
};

}  // namespace kalshift::v2
