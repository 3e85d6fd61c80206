// The user list of a v1 file: LoadUserList reads the static data area
// without the file's secret, ParseUserBlocks finds the user key blocks in
// steps of 60 bytes and refuses the whole area for one invalid block.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TempDir.h"
#include "TestCommon.h"
#include "TestRsaKeys.h"
#include "V1TestWriter.h"
#include "crypto/CryptoStartup.h"
#include "crypto/HashSink.h"
#include "foundation/UString.h"
#include "v1/KalmorCache.h"
#include "v1/KalmorV1Records.h"

using namespace kalshift::crypto;
using namespace kalshift::v1;

namespace {

// A block whose wrapped key is given bytes, so that no RSA is needed.
V1UserBlock User(const std::string& name, uint32_t keyType = kV1KeyTypeRsa, size_t wrappedLength = 100) {
  // The filler letter depends on the length of the name: "alice" gives 'f' and "bob" gives 'd', so
  // a wrapped key taken from a neighbouring block is noticed. Position and length fields stay
  // unset here; tests that need odd ones set them on the returned block.
  V1UserBlock user;
  user.userName = name;
  user.keyType = keyType;
  user.wrappedKey = std::string(wrappedLength, static_cast<char>('a' + name.size() % 26));
  return user;
}

// `name` is the length of the stored Base64 text, not of the user name: "alice" is stored in 8
// characters, so with a wrapped key of 100 bytes the block takes 60 + 100 + 32 + 8 = 200.
uint32_t BlockSize(uint32_t wrapped, uint32_t name) { return kV1BlockHeaderSize + wrapped + kV1BlockMacLength + name; }

// What one LoadUserList call left in the reader, copied out so that it outlives the reader. A
// result of -1 means no call was made; the calls here give 1 or 0.
struct Listed {
  int result = -1;
  std::string error;
  std::vector<std::string> names;
  std::vector<uint32_t> types;
  uint32_t blockCount = 0;
  uint32_t freeOffset = 0;
};

// Loads the list and collects it whether or not loading worked, so tests can check that a failure
// leaves no users behind. The error text is empty after success.
Listed List(KalmorCache& reader, const std::string& path) {
  Listed l;
  l.result = reader.LoadUserList(path.c_str());
  l.error = reader.ErrorText().Text();
  for (auto* n = reader.FirstUser(); n != nullptr; n = n->next) {
    l.names.emplace_back(n->element.UserName.Text(), n->element.UserName.Length());
    l.types.push_back(n->element.Type());
  }
  l.blockCount = reader.BlockCount();
  l.freeOffset = reader.FreeOffset();
  return l;
}

// Make writes a v1 file into the temporary directory and keeps its description in `file`; ListFile
// adds a fresh reader for tests that need nothing but the copied result. Tests that look at the
// reader afterwards build their own and call List.
class V1UserList : public CryptoTest {
 protected:
  // A cutTo of 0 leaves the file whole. Files that must exist together need different names, since
  // the default name is reused. EXPECT is used because ASSERT cannot stand in a function that
  // returns a value.
  std::string Make(const V1WriteOptions& options, size_t cutTo = 0, const std::string& name = "old.kal") {
    file = BuildV1File("some plain data", options);
    EXPECT_TRUE(file.ok()) << file.error;
    std::string bytes = file.bytes;
    if (cutTo != 0) bytes.resize(cutTo);
    return dir.Write(name, bytes);
  }

  Listed ListFile(const V1WriteOptions& options) {
    KalmorCache reader(1024, 16384);
    return List(reader, Make(options));
  }

  TempDir dir;
  // Describes the file built last; the next Make replaces it, so read offsets from it before
  // building another.
  V1WrittenFile file;
};

TEST_F(V1UserList, ListsEveryBlockInAreaOrder) {
  V1WriteOptions options;
  options.users = {User("alice"), User("bob", kV1KeyTypeSmartCard, 128), User("Carol \xC3\x9C", kV1KeyTypeRsa, 300)};
  const std::string path = Make(options);

  KalmorCache reader(1024, 16384);
  ASSERT_EQ(reader.LoadUserList(path.c_str()), 1) << reader.ErrorText().Text();
  EXPECT_EQ(reader.BlockCount(), 3u);
  // The blocks lie back to back: 200 + 224 + 404 = 828. The second starts at 200, which is no
  // multiple of 60, so the search steps count from the end of the block before it.
  const uint32_t sizes[3] = {BlockSize(100, 8), BlockSize(128, 4), BlockSize(300, 12)};
  EXPECT_EQ(reader.FreeOffset(), sizes[0] + sizes[1] + sizes[2]);

  const auto* n = reader.FirstUser();
  for (size_t i = 0; i < options.users.size(); ++i, n = n->next) {
    SCOPED_TRACE(options.users[i].userName);
    // Must stop the test here: the body and the loop's own step both dereference n.
    ASSERT_NE(n, nullptr);
    const KalmorV1UserKeyBlock& user = n->element;
    // Block offsets count from the start of the area, while file.bytes counts from the start of
    // the file.
    const uint32_t at = file.areaOffset + file.blockOffsets[i];
    EXPECT_EQ(std::string(user.UserName.Text()), options.users[i].userName);
    EXPECT_EQ(user.Type(), options.users[i].keyType);
    EXPECT_EQ(std::string(user.storedNameText.Text()), EncodeBase64ForTest(options.users[i].userName));
    EXPECT_EQ(StdString(user.WrappedKey), *options.users[i].wrappedKey);
    const uint32_t wrapped = U32(options.users[i].wrappedKey->size());
    EXPECT_EQ(StdString(user.BlockMac), file.bytes.substr(at + kV1BlockHeaderSize + wrapped, kV1BlockMacLength));
    EXPECT_EQ(std::memcmp(&user.header, file.bytes.data() + at, kV1BlockHeaderSize), 0);
    EXPECT_EQ(user.header.constantWord, 1u);
  }
  EXPECT_EQ(n, nullptr);
  // Walking back from the last record gives the reverse order.
  ASSERT_NE(reader.UserList().tail, nullptr);
  // With three users the one before the tail is the second, "bob".
  EXPECT_STREQ(reader.UserList().tail->previous->element.UserName.Text(), "bob");
}

// A block as the old tool wrote it: the secret wrapped with an RSA key.
TEST_F(V1UserList, ReadsAnRsaWrappedBlock) {
  V1WriteOptions options;
  // No wrapped key is given, so the writer makes one with the public key; a 2048-bit key gives the
  // 256 bytes expected below.
  options.users = {{.userName = "alice", .publicKeyPem = SharedTestRsaKey(0).publicPem}};
  const Listed l = ListFile(options);
  ASSERT_EQ(l.result, 1) << l.error;
  EXPECT_EQ(l.names, std::vector<std::string>{"alice"});
  EXPECT_EQ(l.freeOffset, BlockSize(256, 8));
}

// The search for a block header moves in steps of 60 bytes.
TEST_F(V1UserList, FindsBlocksOnlyAtMultiplesOfTheHeaderLength) {
  struct Case {
    uint32_t offset;
    bool found;
  };
  for (const Case c : {Case{0, true}, Case{30, false}, Case{59, false}, Case{60, true}, Case{61, false},
                       Case{120, true}, Case{1200, true}}) {
    SCOPED_TRACE("block at area offset " + std::to_string(c.offset));
    // Sets the place of the block by hand. At offset 60 the second step meets it; at 59 or 61 the
    // header is straddled and passed over.
    V1UserBlock user = User("alice");
    user.areaOffset = c.offset;
    const Listed l = ListFile({.areaLength = 2000, .users = {user}});
    // A block that is not found is no error: the load succeeds with an empty list and a free
    // offset of 0. Found at 60, the block ends at 60 + 200 = 260.
    ASSERT_EQ(l.result, 1) << l.error;
    EXPECT_EQ(l.blockCount, c.found ? 1u : 0u);
    EXPECT_EQ(l.names, c.found ? std::vector<std::string>{"alice"} : std::vector<std::string>{});
    EXPECT_EQ(l.freeOffset, c.found ? c.offset + BlockSize(100, 8) : 0u);
  }
}

// The limits of one block: W, N and the bytes left behind the header.
TEST_F(V1UserList, ChecksEveryBlockAgainstTheArea) {
  struct Case {
    const char* what;
    V1UserBlock user;
    uint32_t areaLength;
    bool valid;
  };
  // Takes the block by value, so `alice` stays unchanged for the rows that follow.
  auto with = [](V1UserBlock u, auto change) {
    change(u);
    return u;
  };
  const V1UserBlock alice = User("alice");  // W 100, N 8: 200 bytes
  // In an area of 200 bytes the three refused rows each miss by one byte: a name of 9 ends at 201,
  // a wrapped key of 141 does so by itself (60 + 141), and one of 109 pushes the MAC there (60 +
  // 109 + 32). Without a name the block needs 192. Apart from the area, the limits are 8192 bytes
  // for the wrapped key and 1023 for the name.
  const std::vector<Case> cases = {
      {"name ends at the end of the area", alice, 200, true},
      {"name one byte longer than the area", with(alice, [](V1UserBlock& u) { u.nameLengthField = 9; }), 200, false},
      {"wrapped key longer than the rest", with(alice, [](V1UserBlock& u) { u.wrappedKeyLengthField = 141; }), 200,
       false},
      {"no room for the MAC", with(alice, [](V1UserBlock& u) { u.wrappedKeyLengthField = 109; }), 200, false},
      {"empty name, MAC at the end", with(alice, [](V1UserBlock& u) { u.storedName = ""; }), 192, true},
      {"wrapped key of 8192 bytes", User("w", kV1KeyTypeRsa, 8192), BlockSize(8192, 4), true},
      {"wrapped key of 8193 bytes", User("w", kV1KeyTypeRsa, 8193), BlockSize(8193, 4), false},
      {"name of 1023 bytes", with(alice, [](V1UserBlock& u) { u.storedName = std::string(1023, 'Q'); }), 4000, true},
      {"name of 1024 bytes", with(alice, [](V1UserBlock& u) { u.storedName = std::string(1024, 'Q'); }), 4000,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Listed l = ListFile({.areaLength = c.areaLength, .users = {c.user}});
    EXPECT_EQ(l.result, c.valid ? 1 : 0);
    EXPECT_EQ(l.error, c.valid ? "" : "Invalid block in static data area");
    EXPECT_EQ(l.blockCount, c.valid ? 1u : 0u);
    EXPECT_EQ(l.names.size(), c.valid ? 1u : 0u);
    // A stored name set to the empty text differs from one not set: the first is used as it is,
    // the second falls back to the encoded user name.
    const std::string stored = c.user.storedName.value_or(EncodeBase64ForTest(c.user.userName));
    EXPECT_EQ(l.freeOffset, c.valid ? BlockSize(U32(c.user.wrappedKey->size()), U32(stored.size())) : 0u);
  }
}

// One invalid block makes the whole list unusable, also the users before it.
TEST_F(V1UserList, AnInvalidBlockDiscardsTheWholeList) {
  V1UserBlock broken = User("bob");
  // Claims a name longer than the limit. The block comes last, so two valid blocks stand before it
  // in the area and still must not be listed.
  broken.nameLengthField = 5000;
  KalmorCache reader(1024, 16384);
  const Listed l = List(reader, Make({.users = {User("alice"), User("carol"), broken}}));
  EXPECT_EQ(l.result, 0);
  EXPECT_EQ(l.error, "Invalid block in static data area");
  EXPECT_EQ(reader.ErrorCode(), -1);
  EXPECT_TRUE(l.names.empty());
  EXPECT_EQ(l.blockCount, 0u);
  EXPECT_EQ(l.freeOffset, 0u);
}

// Stored names are decoded leniently: characters outside the alphabet are
// skipped, the padding may be missing, and the name ends at a zero byte.
TEST_F(V1UserList, DecodesStoredNamesLeniently) {
  struct Case {
    std::string stored;
    std::string name;
  };
  // "YWIAY2Q=" decodes to "ab", a zero byte and "cd", and the name ends at the zero. "YQ" yields
  // one byte without its padding; a single "Y" holds six bits, too few for a byte, and gives an
  // empty name. The last row has the zero byte in the stored text itself, so decoding ends after
  // "ali".
  const std::vector<Case> cases = {
      {"YWxpY2U=", "alice"},       {"YWxp\nY2U=", "alice"},   {"YWxp\r\nY2U=", "alice"},
      {"YWxpY2U", "alice"},        {"YW xp*Y2U=", "alice"},   {"YWJjZA==", "abcd"},
      {"YWIAY2Q=", "ab"},          {"YQ", "a"},               {"Y", ""},
      {std::string("YWxp\0Y2U=", 9), "ali"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    V1UserBlock user = User("ignored");
    user.storedName = c.stored;
    KalmorCache reader(1024, 16384);
    const Listed l = List(reader, Make({.users = {user}}));
    ASSERT_EQ(l.result, 1) << l.error;
    ASSERT_EQ(l.names.size(), 1u);
    EXPECT_EQ(l.names[0], c.name);
    // The stored text is kept up to a first zero byte.
    EXPECT_STREQ(reader.FirstUser()->element.storedNameText.Text(), c.stored.c_str());
  }
}

TEST_F(V1UserList, AreaWithoutBlocksGivesAnEmptyList) {
  const Listed l = ListFile({});
  ASSERT_EQ(l.result, 1) << l.error;
  EXPECT_TRUE(l.names.empty());
  EXPECT_EQ(l.blockCount, 0u);
  EXPECT_EQ(l.freeOffset, 0u);

  // Nothing was loaded into this reader; parsing then succeeds and finds no users.
  KalmorCache noArea(4, 0);
  EXPECT_EQ(noArea.ParseUserBlocks(), 1);
  EXPECT_EQ(noArea.FirstUser(), nullptr);
}

TEST_F(V1UserList, ReportsUnreadableFiles) {
  const std::string missing = dir / "missing.kal";
  const std::string tiny = dir.Write("tiny.kal", std::string(100, 'x'));
  struct Case {
    const char* what;
    std::string path;
    std::string message;
  };
  // The files are all written while this table is built, before the loop reads the first, hence
  // the separate names. An area offset of 275 would overlap the 276-byte static header. With
  // offset 400 and a cut at 300 the header is complete but the area starts behind the end of the
  // file.
  const std::vector<Case> cases = {
      {"missing file", missing, "Error opening encrypted file " + missing},
      {"file of 100 bytes", tiny, "Error reading static data header from file " + tiny},
      {"static header version", Make({.staticVersion = 2023102}, 0, "v.kal"), "Bad static data header version"},
      {"end checkword", Make({.endCheckword = 0}, 0, "e.kal"), "Bad static data header start checkword"},
      {"area length 0", Make({.areaLengthField = 0}, 0, "l.kal"), "Invalid static data area header"},
      {"area offset 275", Make({.areaOffset = 275}, 0, "o.kal"), "Invalid static data area header"},
      {"file cut inside the area", Make({}, 276 + 1000, "c.kal"),
       "Error reading static data area from file " + dir / "c.kal"},
      {"file cut before the area", Make({.areaOffset = 400}, 300, "b.kal"),
       "Error reading static data area from file " + dir / "b.kal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KalmorCache reader(1024, 16384);
    const Listed l = List(reader, c.path);
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(l.error, c.message);
    EXPECT_EQ(reader.ErrorCode(), -1);
  }
}

// The list needs only the static data: a file cut behind the area, whose
// encrypted header is gone, still lists its users.
TEST_F(V1UserList, NeedsNeitherSecretNorEncryptedParts) {
  // The area follows the 276-byte header, so the cut at 1276 falls exactly on its end.
  const std::string path = Make({.areaLength = 1000, .users = {User("alice")}}, 276 + 1000);
  KalmorCache reader(1024, 16384);
  const Listed l = List(reader, path);
  ASSERT_EQ(l.result, 1) << l.error;
  EXPECT_EQ(l.names, std::vector<std::string>{"alice"});
}

// The calling order of the conversion: the list, then the decryption, on
// one object; and a second load replaces the list.
TEST_F(V1UserList, LoadingAgainReplacesTheListAndTheFileStillDecrypts) {
  // Areas of 700 and 20000 bytes are loaded small, large, small, so the reader has to cope with
  // growing and shrinking, and "carol" must be gone at the third load.
  const std::string two = Make({.areaLength = 700, .users = {User("alice"), User("bob")}}, 0, "two.kal");
  const std::string one = Make({.areaLength = 20000, .users = {User("carol")}}, 0, "one.kal");
  KalmorCache reader(1024, 16384);
  EXPECT_EQ(List(reader, two).names, (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(List(reader, one).names, std::vector<std::string>{"carol"});
  EXPECT_EQ(List(reader, two).blockCount, 2u);

  HashSink sink;
  uint32_t format = 0;
  // The secret is needed from here on, not for the lists. The made-up wrapped keys in the user
  // blocks do not matter to this decryption, which takes the secret directly.
  const std::string secret = "test password";
  ASSERT_EQ(reader.DecryptToSink(two.c_str(), U8(secret), U32(secret.size()), format, &sink), 1)
      << reader.ErrorText().Text();
  EXPECT_EQ(sink.byteCount, std::string("some plain data").size());
}

}  // namespace
