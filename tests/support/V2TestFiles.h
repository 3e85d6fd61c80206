// Test fixtures for v2 files, written independently of src/v2 with raw
// OpenSSL calls in OpenSSL's default library context: a composer that builds
// v2 files byte by byte from a known file key (so that tests can make files
// the writer never makes, with valid MACs), and a decoder that opens files
// the writer made.  Also the little-endian words of the format.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "CollectingSink.h"
#include "ReferenceCrypto.h"
#include "TestBytes.h"
#include "TestCommon.h"
#include "foundation/UString.h"

// The 8 bytes a v2 file starts with.
extern const std::string kV2Magic;

// RSA-OAEP with SHA-256, MGF1 with SHA-256 and no label: encryption under
// a "PUBLIC KEY" PEM, decryption with a private key PEM (encrypted under
// `passphrase` when not empty).  Empty on failure.
Bytes OaepEncrypt(const std::string& publicPem, const Bytes& plain);
Bytes OaepDecrypt(const std::string& privatePem, const std::string& passphrase, const Bytes& ciphertext);

uint32_t GetU32(const std::string& bytes, size_t offset);
void PutU32(std::string& bytes, size_t offset, uint32_t value);

// A subkey by the one-block SP 800-108 formula:
// HMAC-SHA256(key, 00 00 00 01 || label || 00 || context || 00 00 01 00).
Bytes SubkeyByFormula(const Bytes& key, const std::string& label, const Bytes& context);

struct ForgedSlot {
  uint32_t kind = 1;
  std::string name;
  Bytes data;
};

// The slots packed into a zeroed area of `size` bytes (no checks).
Bytes PackSlotArea(const std::vector<ForgedSlot>& slots, uint32_t size);

struct ForgedRecord {
  ForgedRecord(Bytes p = {}, std::optional<uint64_t> number = std::nullopt, std::optional<bool> final = std::nullopt)
      : plain(std::move(p)), macNumber(number), macFinal(final) {}
  Bytes plain;
  // Overrides of what the composer would store: the number and final flag
  // under which the MAC is computed.
  std::optional<uint64_t> macNumber;
  std::optional<bool> macFinal;
};

// Everything a v2 file is made of.  Defaults give a valid file.
struct V2Forge {
  Bytes fileKey = Bytes(32, 0x11);
  Bytes fileId = Bytes(16, 0x22);
  Bytes salt = Bytes(32, 0x33);
  uint32_t iterations = 1000;
  uint32_t recordSize = 65536;
  uint32_t slotAreaSize = 2048;
  uint32_t reserved16 = 0;
  // The password-or-key slot is made from this secret unless `slots` is
  // set.  A slot list replaces it; a raw area replaces the packed list.
  std::string secret = "correct horse";
  std::optional<std::vector<ForgedSlot>> slots;
  std::optional<Bytes> rawArea;
  // Records: the name record, then data records, unless `records` is set.
  std::string storedName = "report.txt";
  Bytes data;
  std::optional<std::vector<ForgedRecord>> records;

  // Slot data of a password-or-key slot for `secret` (AES-256 key wrap of
  // the file key under PBKDF2-SHA256 of secret, salt and iterations).
  Bytes PasswordSlotData(const std::string& secret) const;
  // The name record's plain data for `name`.
  static Bytes NamePlain(const std::string& name);
  std::string Build() const;
};

// A decoded v2 file.
struct DecodedV2 {
  bool ok = false;
  std::string failure;  // what failed, for test messages
  uint32_t iterations = 0, recordSize = 0, slotAreaSize = 0;
  std::vector<ForgedSlot> slots;
  std::string storedName;
  Bytes data;
  std::vector<uint32_t> recordPlainLengths;   // record 0 included
  std::vector<uint32_t> recordCipherLengths;  // L of each record
};

// Opens `bytes` with `secret` following the format rules, independently
// of the reader under test.
DecodedV2 DecodeV2(const std::string& bytes, const std::string& secret);
// The same through the first RSA key slot (kind 2) of `userName`: the file
// key decrypted with RSA-OAEP (SHA-256, MGF1 with SHA-256) by the private
// key in `privatePem` (encrypted under `passphrase` when not empty).
DecodedV2 DecodeV2WithRsaKey(const std::string& bytes, const std::string& userName, const std::string& privatePem,
                             const std::string& passphrase = "");

// Offsets of the records of a file: each record's start and its L.
struct RecordSpan {
  size_t offset;
  uint32_t length;  // L
  size_t Size() const { return length + 52u; }
};
std::vector<RecordSpan> RecordSpans(const std::string& bytes);

// ---- Driving the KalmorV2File under test ----

// Tests that need the program's crypto (non-FIPS), started for each test.
using V2CryptoTest = CryptoTest;

// Writes `data` with a KalmorV2File (iterations 1000, slot area 2048 unless
// given), handing it over in WriteData calls of the sizes in `cuts`, used in
// turn (one call for everything when empty).  "" on success, else the error
// text of the failed step.
std::string WriteV2(const std::string& path, const std::string& secret, const std::string& name, const Bytes& data,
                    const std::vector<size_t>& cuts = {}, uint32_t iterations = 1000, uint32_t slotArea = 2048);

// Open, UnlockWithSecret and Decrypt into a CollectingSink.
struct V2ReadResult {
  int open = 0, unlock = 0, decrypt = 0;
  std::string error;  // ErrorText after the last step run
  Bytes data;
  std::string name;   // StoredName
  uint64_t bytesDone = 0;
  bool Ok() const { return open == 1 && unlock == 1 && decrypt == 1; }
};
V2ReadResult ReadV2(const std::string& path, const std::string& secret);
