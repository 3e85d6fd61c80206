// Writer of old-format (v1) encrypted files for tests.  It writes files the
// way the old kalmor tool did: static data header, static data area with
// user key blocks, sealed file header (sealed twice: first with zero
// integrity fields, then again when the data is written), data chunks of
// 768 plain bytes sealed into 844-byte crypt buffers.
//
// Every field that a reader checks can be given a wrong value, so that
// fixtures for the reader's failures come from here too.
//
//   V1WriteOptions options;
//   options.secret = "password";
//   options.storedName = "report.txt";
//   options.users.push_back({.userName = "alice", .publicKeyPem = SharedTestRsaKey(0).publicPem});
//   ASSERT_TRUE(WriteV1File(dir / "old.kal", plain, options));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One user key block.  By default the file secret is wrapped for the user
// with `publicKeyPem` (RSA, PKCS#1 v1.5) the way the old tool did:
// random 8-byte salt followed by the secret, MAC over the wrapped key keyed
// with the key derived from the secret and the salt with 1000 iterations.
struct V1UserBlock {
  std::string userName = {};      // stored as standard Base64
  uint32_t keyType = 1;           // 1 RSA user, 2 smart-card user
  std::string publicKeyPem = {};  // the key the secret is wrapped for
  // Area offset of the block; by default right after the previous block.
  std::optional<uint32_t> areaOffset = {};

  // Faults and unusual cases.
  std::optional<std::string> wrapPlain = {};   // wrap these bytes instead of salt + secret
  std::optional<std::string> wrappedKey = {};  // store these bytes as the wrapped key (no RSA at all)
  std::optional<std::string> storedName = {};  // store this text instead of Base64(userName)
  bool corruptMac = false;                     // flip one bit of the block MAC,
  uint32_t corruptMacByte = 5;                 // in this byte of it (0 to 31)
  std::optional<uint32_t> wrappedKeyLengthField = {};  // W as stored in the header
  std::optional<uint32_t> nameLengthField = {};        // N as stored in the header
};

// Every member has a default, so designated initializers may name only the
// ones a test cares about.
struct V1WriteOptions {
  std::string secret = "test password";        // password bytes or key-file bytes
  uint32_t fileFormat = 2023103;               // 2023102 or 2023103 (any value is written)
  uint32_t mode = 3;                           // 0: data stored unencrypted
  uint32_t iterations = 1000;
  bool integrity = true;                       // with the "KMINT01" record
  std::optional<std::string> storedName = {};  // none: name length 0
  uint32_t areaLength = 16384;                 // static data area size L
  std::vector<V1UserBlock> users = {};
  bool allowDuplicateUsers = false;            // the old tool refused a second block per name and type

  // Static data header faults.
  uint32_t staticVersion = 2023103;
  uint32_t startCheckword = 0xABAB;
  uint32_t endCheckword = 0xFEFE;
  uint32_t areaOffset = 276;                     // above 276 leaves a gap of random bytes
  std::optional<uint32_t> areaLengthField = {};  // L as stored, when it should differ from areaLength

  // File header faults.
  uint32_t headerCheckword = 0xFEFE;
  std::optional<uint32_t> nameLengthField = {};     // name length as stored
  std::optional<std::string> integrityMagic = {};   // 8 bytes written at offset 304 instead of the magic
  std::optional<uint64_t> storedDataLengthField = {};
  std::optional<uint64_t> plainDataLengthField = {};
  bool corruptIntegrityTag = false;                 // flip one bit of the stored tag,
  uint32_t corruptIntegrityTagByte = 0;             // in this byte of it (0 to 31)
  std::optional<uint32_t> headerIterations = {};    // seal the header with another count than the chunks
};

// A written file and where its parts are.
struct V1WrittenFile {
  std::string bytes;
  std::string error;                   // empty on success
  uint32_t areaOffset = 0;
  uint32_t areaLength = 0;
  uint64_t headerOffset = 0;           // A + L
  uint64_t dataOffset = 0;             // A + L + 844
  std::vector<uint64_t> chunkOffsets;  // file offset of every stored chunk
  std::vector<uint32_t> blockOffsets;  // area offset of every user block
  std::string integrityKey;            // 32 bytes, empty without integrity record
  std::string plainHeader;             // the final 768-byte plain file header

  bool ok() const { return error.empty(); }
};

// Builds the bytes of a v1 file holding `plain`.  Needs crypto started.
V1WrittenFile BuildV1File(const std::string& plain, const V1WriteOptions& options);

// Builds the file and writes it to `path`.  False (with the reason in
// `error` when given) on failure.
bool WriteV1File(const std::string& path, const std::string& plain, const V1WriteOptions& options,
                 std::string* error = nullptr);

// The bytes of one user key block for `secret`, or empty with `error` set.
std::string BuildV1UserBlock(const V1UserBlock& user, const std::string& secret, std::string* error = nullptr);

// `plain` sealed into one crypt buffer; empty on failure.
std::string SealV1Buffer(const std::string& plain, const std::string& secret, uint32_t iterations = 1000);

// Opens one crypt buffer; nullopt with `code` set to the AES code on failure.
std::optional<std::string> OpenV1Buffer(const std::string& sealed, const std::string& secret,
                                        uint32_t iterations = 1000, int* code = nullptr);

// Standard Base64 of `bytes`, without line breaks.
std::string EncodeBase64ForTest(const std::string& bytes);
