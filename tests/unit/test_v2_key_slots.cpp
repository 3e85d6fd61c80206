// Key slots of v2 files: kind names and pairings, packing the key slot area
// and parsing it with its framing rules.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "V2TestFiles.h"
#include "foundation/zqList.h"
#include "v2/KeySlot.h"
#include "v2/KeySlotArea.h"

using namespace kalshift::foundation;
using namespace kalshift::v2;

namespace {

// The length fields are set apart from name and dataBytes, so a case can claim one length and
// store another. In a consistent slot slotLength is 16 + nameLength + dataLength: a 3 byte name
// with 8 bytes of data gives 27.
struct SlotBytes {
  uint32_t kind;
  uint32_t slotLength;
  uint32_t nameLength;
  std::string name;
  uint32_t dataLength;
  size_t dataBytes;  // bytes of data actually stored
};

// Packs one slot with freely chosen length fields at the start of a zeroed
// area of `areaSize` bytes.
std::string AreaWith(const SlotBytes& s, size_t areaSize = 2048) {
  std::string area(areaSize, '\0');
  PutU32(area, 0, s.kind);
  PutU32(area, 4, s.slotLength);
  PutU32(area, 8, s.nameLength);
  // The name is placed by its real size, not by nameLength, and replaces as many bytes as it
  // brings, so the area keeps its size. The data length then lands at 12 plus that size and the
  // data at 16 plus it.
  area.replace(12, s.name.size(), s.name);
  PutU32(area, 12 + s.name.size(), s.dataLength);
  // Plain indexing does not grow the string, so 16 + name size + dataBytes must stay within
  // areaSize. That is why the slot claiming 2981 data bytes stores 1000.
  for (size_t i = 0; i < s.dataBytes; ++i) area[16 + s.name.size() + i] = static_cast<char>(0xA5);
  return area;
}

// Copies the slots into a vector because the list ends with this function. The return value of
// ParseKeySlotArea goes out through result, 1 for an accepted area and 0 for a refused one; check
// it before using the slots.
std::vector<KeySlot> Parse(const std::string& area, int& result) {
  zqList<KeySlot> list;
  result = ParseKeySlotArea(reinterpret_cast<const uint8_t*>(area.data()), static_cast<uint32_t>(area.size()), list);
  std::vector<KeySlot> out;
  for (auto* n = list.head; n != nullptr; n = n->next) out.push_back(n->element);
  return out;
}

// Built from pointer and length, so a zero byte inside a user name survives the conversion.
std::string Name(const KeySlot& s) { return std::string(s.userName.Text(), s.userName.Length()); }
Bytes Data(const KeySlot& s) { return Bytes(s.data.Data(), s.data.Data() + s.data.Length()); }

TEST(V2KeySlotKinds, NamesAndPairings) {
  struct Case {
    uint32_t kind;
    const char* name;
    int base;
    int hybrid;
  };
  // Kinds 2 and 3 are their own base and pair with hybrids 4 and 5; the hybrids lead back to 2 and
  // 3 but have no hybrid of their own. For the other kinds both functions give 0.
  const Case cases[] = {
      {0, "Unknown", 0, 0},
      {1, "Password or key", 0, 0},
      {2, "RSA key", 2, 4},
      {3, "Smart Card", 3, 5},
      {4, "RSA key + ML-KEM-1024", 2, 0},
      {5, "Smart Card + ML-KEM-1024", 3, 0},
      {6, "Hybrid part", 0, 0},
      {7, "Unknown", 0, 0},
      {0xFFFFFFFF, "Unknown", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(KeySlotKindName(c.kind), c.name) << c.kind;
    EXPECT_EQ(BaseSlotKind(c.kind), c.base) << c.kind;
    EXPECT_EQ(HybridSlotKind(c.kind), c.hybrid) << c.kind;
  }
}

TEST(V2KeySlotArea, PacksSlotsInOrderAndZeroesTheRest) {
  zqList<KeySlot> list;
  const Bytes wrapped = PatternBytes(40, 1);
  const Bytes rsa = PatternBytes(256, 2);
  ASSERT_NE(list.Add(KeySlot(PasswordOrKey, nullptr, 0, wrapped.data(), 40)), nullptr);
  ASSERT_NE(list.Add(KeySlot(RsaKey, reinterpret_cast<const uint8_t*>("alice"), 5, rsa.data(), 256)), nullptr);
  // Filled with a non-zero byte, so that space after the last slot which the packer fails to clear
  // shows up in the comparison.
  std::string area(2048, '\x77');
  ASSERT_EQ(BuildKeySlotArea(list, reinterpret_cast<uint8_t*>(area.data()), 2048), 1);

  std::string expected;
  auto u32 = [&](uint32_t v) {
    std::string s(4, '\0');
    PutU32(s, 0, v);
    expected += s;
  };
  // The comma operator runs left to right, so the fields are appended in the order they are
  // written. The first slot takes 16 + 0 + 40 = 56 bytes, the second 16 + 5 + 256 = 277, and zeros
  // fill the area from 333 on.
  u32(1), u32(56), u32(0), u32(40), expected += ToString(wrapped);
  u32(2), u32(16 + 5 + 256), u32(5), expected += "alice", u32(256), expected += ToString(rsa);
  expected.resize(2048, '\0');
  EXPECT_EQ(area, expected);

  int result = 0;
  std::vector<KeySlot> back = Parse(area, result);
  ASSERT_EQ(result, 1);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].kind, 1u);
  EXPECT_EQ(Name(back[0]), "");
  EXPECT_EQ(Data(back[0]), wrapped);
  EXPECT_EQ(back[1].kind, 2u);
  EXPECT_EQ(Name(back[1]), "alice");
  EXPECT_EQ(Data(back[1]), rsa);
}

TEST(V2KeySlotArea, ZeroBytesInUserNamesAreKeptAndPackedBack) {
  // User names are byte strings: a zero byte neither ends the name nor
  // changes the slot when the list is packed again for a rewrite.
  const std::string names[] = {std::string("al\0ce", 5), std::string("\0", 1), std::string("card user\0", 10),
                               std::string(255, '\0')};
  // The last name has 255 bytes, the longest that passes; 256 is refused in the framing test
  // below.
  for (const std::string& name : names) {
    SCOPED_TRACE(testing::PrintToString(name));
    const uint32_t n = static_cast<uint32_t>(name.size());
    const std::string area = AreaWith({RsaKey, 16 + n + 40, n, name, 40, 40});
    int result = 0;
    std::vector<KeySlot> back = Parse(area, result);
    ASSERT_EQ(result, 1);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(Name(back[0]), name);
    // The length goes in with the pointer, because a zero-terminated comparison would cut the
    // first name to "al".
    EXPECT_TRUE(back[0].HasUser(name.data(), n));

    zqList<KeySlot> list;
    ASSERT_NE(list.Add(back[0]), nullptr);
    std::string packed(area.size(), '\x55');
    ASSERT_EQ(BuildKeySlotArea(list, reinterpret_cast<uint8_t*>(packed.data()), static_cast<uint32_t>(packed.size())), 1);
    EXPECT_TRUE(packed == area) << "the slot packs back into the bytes it was read from";
  }
}

TEST(V2KeySlotArea, SlotMayEndExactlyAtTheEndButNotBeyond) {
  // One slot of 16 + 4 + 1024 bytes; areas one byte short, exact, and larger.
  const Bytes data = PatternBytes(1024, 5);
  zqList<KeySlot> list;
  ASSERT_NE(list.Add(KeySlot(SmartCard, reinterpret_cast<const uint8_t*>("card"), 4, data.data(), 1024)), nullptr);
  // At 1045 one byte is left over, too few for another slot, and the parse must still succeed.
  for (uint32_t size : {1043u, 1044u, 1045u}) {
    std::string area(size, '\0');
    EXPECT_EQ(BuildKeySlotArea(list, reinterpret_cast<uint8_t*>(area.data()), size), size >= 1044 ? 1 : 0) << size;
    if (size < 1044) continue;
    int result = 0;
    std::vector<KeySlot> back = Parse(area, result);
    EXPECT_EQ(result, 1);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(Data(back[0]), data);
  }
}

TEST(V2KeySlotArea, RefusesSlotsThatBreakTheFraming) {
  const std::string name256(256, 'n');
  struct Case {
    const char* what;
    SlotBytes slot;
  };
  // In the first three cases the slot length agrees with its parts, for example 16 + 256 + 8 =
  // 280, so it is the limit on the name or data length that refuses them. The next two are one off
  // the true 27.
  const Case cases[] = {
      {"name length 256", {2, 16 + 256 + 8, 256, name256, 8, 8}},
      {"data length 0", {2, 16 + 3, 3, "bob", 0, 0}},
      {"data length 1025", {2, 16 + 3 + 1025, 3, "bob", 1025, 1025}},
      {"slot length one more than its parts", {2, 16 + 3 + 8 + 1, 3, "bob", 8, 8}},
      {"slot length one less than its parts", {2, 16 + 3 + 8 - 1, 3, "bob", 8, 8}},
      {"slot length below 16", {2, 15, 0, "", 1, 1}},
      {"name longer than the slot", {2, 16 + 2, 3, "bob", 8, 8}},
      {"slot beyond the area", {2, 3000, 3, "bob", 3000 - 19, 1000}},
  };
  for (const Case& c : cases) {
    // Starts at -1 so that a 0 must have been set by the parser.
    int result = -1;
    Parse(AreaWith(c.slot), result);
    EXPECT_EQ(result, 0) << c.what;
  }
}

TEST(V2KeySlotArea, KeepsUnknownKindsAndStopsAtKindZero) {
  zqList<KeySlot> list;
  const Bytes a = PatternBytes(40, 7);
  const Bytes b = PatternBytes(5, 8);
  ASSERT_NE(list.Add(KeySlot(PasswordOrKey, nullptr, 0, a.data(), 40)), nullptr);
  ASSERT_NE(list.Add(KeySlot(9, reinterpret_cast<const uint8_t*>("x"), 1, b.data(), 5)), nullptr);
  std::string area(2048, '\0');
  ASSERT_EQ(BuildKeySlotArea(list, reinterpret_cast<uint8_t*>(area.data()), 2048), 1);
  // Garbage after the zero kind that ends the list is not read.
  const size_t end = 56 + 22;
  area.replace(end + 4, 12, std::string(12, '\xFF'));
  int result = 0;
  std::vector<KeySlot> back = Parse(area, result);
  ASSERT_EQ(result, 1);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].kind, 9u);
  EXPECT_EQ(Name(back[1]), "x");
  EXPECT_EQ(Data(back[1]), b);

  // Written back unchanged.
  zqList<KeySlot> again;
  for (const KeySlot& s : back) ASSERT_NE(again.Add(s), nullptr);
  std::string rebuilt(2048, '\0');
  ASSERT_EQ(BuildKeySlotArea(again, reinterpret_cast<uint8_t*>(rebuilt.data()), 2048), 1);
  // The packer writes zeros after the last slot, so the garbage is taken out of the expected area
  // before comparing.
  area.replace(end + 4, 12, std::string(12, '\0'));
  EXPECT_EQ(rebuilt, area);
}

TEST(V2KeySlotArea, TailShorterThanASlotIsNotRead) {
  // Two slots, the second ending 1 to 15 bytes before the end of the area;
  // the tail holds bytes that would be a bad slot if they were read.
  const uint32_t size = 2048;
  auto area = [&](uint32_t gap) {
    std::string a(size, '\0');
    // Writes a slot without a name, which puts its data length at offset 12 and its data at 16.
    auto put = [&](size_t at, uint32_t kind, uint32_t dataLength) {
      PutU32(a, at, kind);
      PutU32(a, at + 4, 16 + dataLength);
      PutU32(a, at + 8, 0);
      PutU32(a, at + 12, dataLength);
      a.replace(at + 16, dataLength, std::string(dataLength, '\xA5'));
    };
    put(0, 2, 1000);
    // The first slot ends at 1016, so this one holds 1016 - gap data bytes: 1015 for a gap of 1
    // and 1000 for 16, within the limit of 1024.
    put(1016, 3, size - 1016 - 16 - gap);
    a.replace(size - gap, gap, std::string(gap, '\xEE'));
    return a;
  };
  for (uint32_t gap = 1; gap <= 15; ++gap) {
    int result = 0;
    std::vector<KeySlot> back = Parse(area(gap), result);
    EXPECT_EQ(result, 1) << gap;
    EXPECT_EQ(back.size(), 2u) << gap;
  }
  // With 16 bytes left the next slot is read, and this one is bad.
  int result = 1;
  // The 16 tail bytes give a non-zero kind and a slot length of 0xEEEEEEEE, far beyond the area.
  // Since result starts at 1, the 0 must come from this parse.
  Parse(area(16), result);
  EXPECT_EQ(result, 0);
}

}  // namespace
