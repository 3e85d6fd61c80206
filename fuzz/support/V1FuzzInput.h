// The inputs of the old-format (v1) fuzz targets, shared with the maker of
// their seeds (tests/tools/corpus/v1.cpp).  Header only: the seed maker
// does not link the fuzz support library.
//
// Every input is
//
//   selector byte | user name (0..31 bytes) | the bytes of a v1 file
//
// The selector's high five bits are the length of the user name; its low
// three bits are flags whose meaning each target gives (the unused ones are
// ignored).  The user name is the name a target looks up in the file's user
// list.
//
// Targets that open crypt buffers do so with kV1FuzzSecret and
// kV1FuzzIterations, so that seeds written with them open.  The reader
// takes its iteration count from the command line (it is not stored in the
// file), so the seeds use a count of 2: each key derivation then costs four
// SHA-256 runs instead of two thousand.  User key block MACs always take
// 1000 iterations; those targets are slower for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kalshift::fuzz {

inline constexpr char kV1FuzzSecret[] = "fuzzing secret 01";
inline constexpr uint32_t kV1FuzzIterations = 2;
inline constexpr uint32_t kV1FuzzMaxNameLength = 31;

// Flags of the selector byte.
// Mode-0 files are read (--allow-unencrypted).
inline constexpr uint8_t kV1FuzzAllowUnencrypted = 1;
// The reader gets a cache of two buckets instead of the conversion's 1024,
// so that chunks are opened while later ones are still being read.
inline constexpr uint8_t kV1FuzzFewBuckets = 2;
// The user is looked up as a smart-card user (key type 2), not an RSA user.
inline constexpr uint8_t kV1FuzzSmartCardUser = 4;

struct V1FuzzInput {
  uint8_t flags = 0;
  std::string name;
  const uint8_t* file = nullptr;
  size_t fileSize = 0;
};

// Splits an input; a short input gives a shorter name and an empty file.
inline V1FuzzInput SplitV1FuzzInput(const uint8_t* data, size_t size) {
  V1FuzzInput in;
  if (size == 0) return in;
  in.flags = data[0] & 7;
  size_t nameLength = data[0] >> 3;
  if (nameLength > size - 1) nameLength = size - 1;
  in.name.assign(reinterpret_cast<const char*>(data + 1), nameLength);
  in.file = data + 1 + nameLength;
  in.fileSize = size - 1 - nameLength;
  return in;
}

// The selector byte and name that begin an input; the name is cut at 31
// bytes.
inline std::string V1FuzzPrefix(uint8_t flags, std::string_view name) {
  if (name.size() > kV1FuzzMaxNameLength) name = name.substr(0, kV1FuzzMaxNameLength);
  std::string prefix(1, static_cast<char>((name.size() << 3) | (flags & 7)));
  prefix += name;
  return prefix;
}

// The form of a v1 file the targets with fixed-up MACs read.  It is a v1
// file in which every crypt buffer (the file header at A + L and, unless
// the header's mode is 0, every data chunk) holds in place of its
// ciphertext the plain bytes with their padding (PKCS#7, so that the slot
// keeps its length); its last 32 bytes, the MAC, are not read.  Before the
// reader runs, the target encrypts each slot with the key and IV derived
// from the fixed secret and the buffer's own salt and writes the MAC; when
// the plain file header holds the integrity magic, it also writes the
// integrity tag of the sealed data stream into it first.  The fuzzer's
// changes thus land in the plain fields behind the MACs: the file header
// record, the integrity record, the padding and the chunks' plain bytes.

}  // namespace kalshift::fuzz
