// Writes the seed corpora of the old-format (v1) fuzz targets with the test
// writer, one subdirectory per target under the directory given:
//   make_corpus_v1 <directory>
// Every seed is a small valid input (V1FuzzInput.h): the selector byte and
// user name, then a v1 file written with the targets' fixed secret and
// iteration count, whose user blocks are wrapped for the fixed test key.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "TestCommon.h"
#include "TestRsaKeys.h"
#include "V1FuzzInput.h"
#include "V1TestWriter.h"
#include "crypto/CryptoStartup.h"
#include "foundation/UString.h"
#include "v1/KalmorV1Records.h"

using namespace kalshift;
using namespace kalshift::fuzz;
using namespace kalshift::v1;

namespace {

struct Seed {
  std::string name = {};
  uint8_t flags = 0;
  std::string user = {};  // the name the target looks up
  std::string plain = {};
  V1WriteOptions options = {};
};

std::string Text(size_t length) {
  std::string text;
  for (size_t i = 0; text.size() < length; ++i) text += "line " + std::to_string(i) + " of the plain file\n";
  text.resize(length);
  return text;
}

V1WriteOptions Options(uint32_t areaLength) {
  V1WriteOptions o;
  o.secret = kV1FuzzSecret;
  o.iterations = kV1FuzzIterations;
  o.areaLength = areaLength;
  o.storedName = "notes.txt";
  return o;
}

V1UserBlock RsaUser(const std::string& name, uint32_t keyType = kV1KeyTypeRsa) {
  return {.userName = name, .keyType = keyType, .publicKeyPem = kFixedTestRsaPublicPem};
}

// Puts into the crypt buffer of `length` bytes at `offset` its plain bytes
// and their padding in place of the ciphertext: the form the targets with
// fixed-up MACs read.
bool Unseal(std::string& bytes, uint64_t offset, size_t length, const std::string& secret) {
  int code = 0;
  const std::optional<std::string> plain = OpenV1Buffer(bytes.substr(offset, length), secret, kV1FuzzIterations, &code);
  if (!plain) {
    std::fprintf(stderr, "a written crypt buffer does not open (AES code %d)\n", code);
    return false;
  }
  const size_t pad = kV1AesBlockLength - plain->size() % kV1AesBlockLength;
  std::string slot = *plain + std::string(pad, static_cast<char>(pad));
  if (slot.size() != length - kV1CryptOverhead) return false;
  bytes.replace(offset + kV1CiphertextOffset, slot.size(), slot);
  return true;
}

std::optional<std::string> FileBytes(const Seed& seed, bool plainSlots) {
  V1WrittenFile file = BuildV1File(seed.plain, seed.options);
  if (!file.ok()) {
    std::fprintf(stderr, "%s: %s\n", seed.name.c_str(), file.error.c_str());
    return std::nullopt;
  }
  if (plainSlots) {
    if (!Unseal(file.bytes, file.headerOffset, kV1SealedHeaderSize, seed.options.secret)) return std::nullopt;
    for (size_t i = 0; seed.options.mode != 0 && i < file.chunkOffsets.size(); ++i) {
      const uint64_t end = i + 1 < file.chunkOffsets.size() ? file.chunkOffsets[i + 1] : file.bytes.size();
      if (!Unseal(file.bytes, file.chunkOffsets[i], end - file.chunkOffsets[i], seed.options.secret)) {
        return std::nullopt;
      }
    }
  }
  return file.bytes;
}

bool WriteSeeds(const std::filesystem::path& dir, const std::vector<Seed>& seeds, bool plainSlots) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  for (const Seed& seed : seeds) {
    const std::optional<std::string> bytes = FileBytes(seed, plainSlots);
    if (!bytes) return false;
    std::ofstream out(dir / seed.name, std::ios::binary | std::ios::trunc);
    out << V1FuzzPrefix(seed.flags, seed.user) << *bytes;
    out.close();
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", (dir / seed.name).c_str());
      return false;
    }
  }
  return true;
}

// Files that differ before the secret is needed: area sizes, user blocks,
// a block after filler, names to look up.
std::vector<Seed> StaticAreaSeeds() {
  std::vector<Seed> seeds;
  seeds.push_back({.name = "no-users", .plain = Text(40), .options = Options(1)});
  Seed users{.name = "rsa-and-card-users", .user = "alice", .plain = Text(40), .options = Options(560)};
  users.options.users = {RsaUser("alice"), RsaUser("bob", kV1KeyTypeSmartCard)};
  seeds.push_back(users);
  users.name = "card-user-looked-up";
  users.flags = kV1FuzzSmartCardUser;
  users.user = "bob";
  seeds.push_back(users);
  Seed gap{.name = "block-after-filler", .user = "carol", .plain = Text(10), .options = Options(320)};
  V1UserBlock carol = RsaUser("carol");
  carol.areaOffset = 60;
  gap.options.users = {carol};
  seeds.push_back(gap);
  return seeds;
}

// Files that open with the fixed secret: with and without integrity record,
// mode 0, both file formats, data of 0 to 3 chunks.
std::vector<Seed> SealedHeaderSeeds() {
  std::vector<Seed> seeds;
  seeds.push_back({.name = "integrity-one-chunk", .plain = Text(40), .options = Options(16)});
  Seed plain{.name = "no-integrity-three-chunks", .flags = kV1FuzzFewBuckets, .plain = Text(1700),
             .options = Options(16)};
  plain.options.integrity = false;
  seeds.push_back(plain);
  Seed mode0{.name = "mode0-integrity", .flags = kV1FuzzAllowUnencrypted, .plain = Text(900),
             .options = Options(16)};
  mode0.options.mode = 0;
  seeds.push_back(mode0);
  Seed empty{.name = "format-2023102-empty", .plain = "", .options = Options(16)};
  empty.options.fileFormat = 2023102;
  empty.options.storedName.reset();
  seeds.push_back(empty);
  seeds.push_back({.name = "whole-chunk", .flags = kV1FuzzFewBuckets | kV1FuzzAllowUnencrypted,
                   .plain = Text(768), .options = Options(16)});
  return seeds;
}

// Files whose secret unwraps for an RSA user with the fixed test key.
std::vector<Seed> UserBlockSeeds() {
  std::vector<Seed> seeds;
  Seed one{.name = "rsa-user", .user = "alice", .plain = Text(100), .options = Options(300)};
  one.options.users = {RsaUser("alice")};
  seeds.push_back(one);
  Seed second{.name = "second-of-three-blocks", .flags = kV1FuzzFewBuckets, .user = "bob", .plain = Text(900),
              .options = Options(760)};
  second.options.users = {RsaUser("bob", kV1KeyTypeSmartCard), RsaUser("bob"), RsaUser("carol")};
  seeds.push_back(second);
  Seed mode0{.name = "mode0-rsa-user", .flags = kV1FuzzAllowUnencrypted, .user = "dave", .plain = Text(50),
             .options = Options(300)};
  mode0.options.mode = 0;
  mode0.options.users = {RsaUser("dave")};
  seeds.push_back(mode0);
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus_v1 <directory>\n");
    return 2;
  }
  foundation::UString error;
  if (!crypto::StartCrypto(crypto::kFipsOff, {}, error)) {
    std::fprintf(stderr, "%s\n", error.Text());
    return 1;
  }
  const std::filesystem::path dir(argv[1]);
  const bool ok = WriteSeeds(dir / "v1_static_area", StaticAreaSeeds(), false) &&
                  WriteSeeds(dir / "v1_sealed_header", SealedHeaderSeeds(), false) &&
                  WriteSeeds(dir / "v1_sealed_header_fixed_mac", SealedHeaderSeeds(), true) &&
                  WriteSeeds(dir / "v1_user_blocks", UserBlockSeeds(), false) &&
                  WriteSeeds(dir / "v1_user_blocks_fixed_mac", UserBlockSeeds(), false);
  crypto::StopCrypto();
  return ok ? 0 : 1;
}
