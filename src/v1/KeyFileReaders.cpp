/*
 * Loads key material from disk through a small wiped buffer, one piece at a time, so that no
 * unwiped copy is left in the read buffer. ReadKeyFile appends the pieces to a growing secret
 * under a fixed limit and reports failures as text. ReadRsaKeyFile copies them into a buffer of
 * given capacity and reports codes; its ByteBuffer form allocates that buffer and calls the other.
 * On a read failure or an oversized file, what was already read is wiped.
 */
#include "v1/KeyFileReaders.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "foundation/DiskFileB.h"
#include "foundation/SecureZero.h"
#include "foundation/SystemReason.h"
#include "foundation/WipedBytes.h"
#include "v1/V1Errors.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;

namespace kalshift::v1 {

namespace {

// A piece of a file, wiped when it goes out of scope.
constexpr uint32_t kPieceSize = 1024;
using Piece = WipedBytes<kPieceSize>;

// Reads the next piece of `file` into `piece`: the count read, 0 at the end
// of the file, -1 when reading failed before the end.
int64_t ReadPiece(DiskFileB& file, Piece& piece) {
  // End of file is no failure here, since the last bytes can arrive with it. A file of 1500 bytes
  // gives 1024, then 476, then 0.
  const int result = file.Read(piece.Data(), kPieceSize);
  if (result != DiskFileB::kNoError && result != DiskFileB::kEndOfFile) return -1;
  return file.BytesRead();
}

// Searches by length, so the file content needs no terminating zero.
bool Contains(const uint8_t* bytes, uint32_t length, const char* text) {
  const auto* pattern = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* end = bytes + length;
  return std::search(bytes, end, pattern, pattern + std::strlen(text)) != end;
}

}  // namespace

// Success leaves `errorText` as it was, so callers must judge by the return value.
int ReadKeyFile(const char* path, ByteBuffer& secret, UString& errorText, uint32_t expectedLength) {
  secret.Clear(true);
  DiskFileB file;
  if (path == nullptr || file.Open(path, DiskFileB::kReadOnly) != DiskFileB::kNoError) {
    errorText << clear << "Error opening key file " << (path != nullptr ? path : "");
    AppendSystemReason(errorText, file.SystemError());
    return -1;
  }

  Piece piece;
  uint64_t total = 0;
  bool failed = false;
  for (;;) {
    const int64_t n = ReadPiece(file, piece);
    failed = n < 0;
    if (n <= 0) break;
    total += static_cast<uint64_t>(n);
    // Leaving before the append keeps the secret within 65536 bytes: 64 full pieces are accepted,
    // and one more byte makes `total` 65537.
    if (total > kMaxKeyFileLength) break;  // refused below; no need to keep more
    if (secret.Append(piece.Data(), static_cast<uint32_t>(n)) != n) {
      secret.Clear(true);
      errorText << clear << "Error reading key file " << path;
      return -1;
    }
  }

  if (total > kMaxKeyFileLength) {
    // The message names the whole length of the file, not just what was read.
    const int64_t size = file.FileLength();
    // FileLength may give nothing usable, so the count already read serves as the lower bound.
    uint64_t length = std::max<uint64_t>(total, size > 0 ? static_cast<uint64_t>(size) : 0);
    secret.Clear(true);
    errorText << clear << "Input key length long. Max key length is " << kMaxKeyFileLength
              << " input key len is " << static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX));
    return -1;
  }
  if (failed) {
    secret.Clear(true);
    errorText << clear << "Error reading key file " << path;
    return -1;
  }
  file.Close();

  // An `expectedLength` of 0 turns this check off, and a shorter secret passes it.
  if (expectedLength >= 1 && secret.Length() > expectedLength) {
    // Taken before the secret is cleared, because the message still needs it.
    uint32_t length = secret.Length();
    secret.Clear(true);
    errorText << clear << "Bad input key length " << " expecting " << expectedLength << " input key len is "
              << length;
    return -1;
  }
  return 0;
}

int ReadRsaKeyFile(const char* path, uint8_t* buffer, uint32_t capacity, int* length, int* encrypted,
                   int* systemError) {
  if (systemError != nullptr) *systemError = 0;
  if (path == nullptr || buffer == nullptr || length == nullptr) return RSA_ERROR_NULL_POINTER;
  *length = 0;
  SecureZero(buffer, capacity);
  // The length is reported as an int.
  const uint32_t room = std::min<uint32_t>(capacity, INT_MAX);

  DiskFileB file;
  if (file.Open(path, DiskFileB::kReadOnly) != DiskFileB::kNoError) {
    if (systemError != nullptr) *systemError = file.SystemError();
    return RSA_ERROR_KEY_FILE_OPEN;
  }

  Piece piece;
  uint32_t total = 0;
  for (;;) {
    const int64_t n = ReadPiece(file, piece);
    if (n < 0) {
      SecureZero(buffer, capacity);
      if (systemError != nullptr) *systemError = file.SystemError();
      return RSA_ERROR_KEY_FILE_READ;
    }
    if (n == 0) break;
    // `total` never exceeds `room`, so the subtraction cannot wrap. With a capacity of 1500, 476
    // bytes are left after the first piece: a second piece of 476 fits, one of 477 overflows.
    if (static_cast<uint64_t>(n) > room - total) {
      SecureZero(buffer, capacity);
      return RSA_ERROR_KEY_BUFFER_OVERFLOW;
    }
    std::memcpy(buffer + total, piece.Data(), static_cast<size_t>(n));
    total += static_cast<uint32_t>(n);
  }

  *length = static_cast<int>(total);
  // Set on success only; after a failure the caller's value stands. Mixed spellings such as
  // "Encrypted" do not count.
  if (encrypted != nullptr) {
    *encrypted = (Contains(buffer, total, "ENCRYPTED") || Contains(buffer, total, "encrypted")) ? 1 : 0;
  }
  return RSA_NO_ERROR;
}

int ReadRsaKeyFile(const char* path, ByteBuffer& key, uint32_t limit, int* encrypted, int* systemError) {
  key.Release();
  if (systemError != nullptr) *systemError = 0;
  if (path == nullptr) return RSA_ERROR_NULL_POINTER;
  // The whole limit is allocated up front because the other overload cannot grow its buffer.
  if (!key.Resize(limit, false)) return RSA_ERROR_OUT_OF_MEMORY;
  int length = 0;
  int code = ReadRsaKeyFile(path, key.Data(), limit, &length, encrypted, systemError);
  // A shorter length keeps the allocation.
  if (code == RSA_NO_ERROR && !key.Resize(static_cast<uint32_t>(length), true)) code = RSA_ERROR_OUT_OF_MEMORY;
  // Also covers a failed final Resize, so the key is not left at its full `limit` length with an
  // error code.
  if (code != RSA_NO_ERROR) key.Release();
  return code;
}

}  // namespace kalshift::v1
