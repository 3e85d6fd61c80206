// KalmorV2File as a reader: the header rules of Open, the key slot framing,
// unlocking with a secret or a file key and the header MAC, and the record
// checks of Decrypt against truncated, extended, reordered and altered files.
// Files come from the writer or, where the writer never makes them, from an
// independent composer that seals them with a known file key.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CollectingSink.h"
#include "TempDir.h"
#include "TestBytes.h"
#include "V2TestFiles.h"
#include "v2/KalmorV2File.h"
#include "v2/KalmorV2Magic.h"

using namespace kalshift::v2;

namespace {

// Plain bytes in a full record of the writer's files. The length field of a record counts the
// padded ciphertext and may reach R + 16.
constexpr uint32_t R = 65536;
// Thirteen bytes long. The direct calls of UnlockWithSecret pass 13 as a literal, so a change of
// this text must change them too.
const std::string kSecret = "correct horse";
const std::string kModified = "File integrity check failed, the encrypted file was modified, truncated or is incomplete";
// Reported when the file ends inside a record or before the name record. A cut exactly between two
// data records leaves whole records behind and gives kModified instead, because the last one left
// was not sealed as final.
const std::string kTruncated = "File integrity check failed, the encrypted file was truncated";
const std::string kBadLength = "File integrity check failed, bad record length";
const std::string kNoData = "File integrity check failed, the encrypted file has no data";
const std::string kHeaderModified = "File header authentication failed, the encrypted file header was modified";
const std::string kBadName = "Invalid file name stored in encrypted file";

// Written leaves the plain bytes of its file in data for later comparison, and a second call
// replaces them. Files go into dir under the given name, so cases that need separate files number
// their names.
class V2ReaderTest : public V2CryptoTest {
 protected:
  // A file from the writer: name record and `records` data records, the
  // last one `lastSize` bytes long.
  std::string Written(const std::string& name, size_t records = 3, size_t lastSize = 1000) {
    const std::string path = dir / name;
    // The defaults give 2 * 65536 + 1000 = 132072 bytes. records must be at least 1, since the
    // unsigned subtraction would wrap at 0.
    data = PatternBytes((records - 1) * R + lastSize, 9);
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and do not
    // compile in a function that returns a string.
    EXPECT_EQ(WriteV2(path, kSecret, "stored.txt", data), "");
    return path;
  }
  std::string Put(const std::string& name, const std::string& bytes) { return dir.Write(name, bytes); }

  TempDir dir;
  Bytes data;
};

// ---- Open: header and key slot area ----

TEST_F(V2ReaderTest, HeaderFieldRules) {
  const std::string good = ReadWholeFile(Written("good"));
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
    bool accepted;
  };
  // Each refused value breaks one rule: 1048592 is a multiple of 16 but above the upper limit,
  // while 65544 is within the limits but no multiple of 16. The accepted values no longer match
  // the header MAC or the stored records, yet Open passes them, because the MAC is compared at
  // unlock and the records are read by Decrypt.
  const Case cases[] = {
      {"header length 127", 12, 127, false},
      {"key-derivation method 2", 20, 2, false},
      {"iterations 999", 24, 999, false},
      {"iterations 10000001", 24, 10000001, false},
      {"iterations 10000000", 24, 10000000, true},
      {"data-protection method 0", 28, 0, false},
      {"record size 4095", 32, 4095, false},
      {"record size 1048592", 32, 1048592, false},
      {"record size 65544", 32, 65544, false},
      {"record size 4096", 32, 4096, true},
      {"record size 1048576", 32, 1048576, true},
      {"slot area 2047", 36, 2047, false},
      {"slot area 65536", 36, 65536, false},
      {"reserved word at 16", 16, 0xDEADBEEF, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    PutU32(bytes, c.offset, c.value);
    const std::string path = Put("h" + std::to_string(n++), bytes);
    KalmorV2File r;
    EXPECT_EQ(r.Open(path.c_str()), c.accepted ? 1 : 0);
    // A successful Open must also leave the error text empty.
    EXPECT_EQ(StdString(r.ErrorText()), c.accepted ? "" : "Bad or unsupported file header in " + path);
  }
}

TEST_F(V2ReaderTest, MagicFormatNumberAndShortFiles) {
  const std::string good = ReadWholeFile(Written("good"));

  std::string bytes = good;
  // Byte 6 lies within the eight magic bytes at the start of the file.
  bytes[6] = 0x1B;
  std::string path = Put("magic", bytes);
  // One object serves all the failing opens below, so each must replace the error text of the one
  // before.
  KalmorV2File r;
  EXPECT_EQ(r.Open(path.c_str()), 0);
  EXPECT_EQ(StdString(r.ErrorText()), path + " is not a version 2026102 encrypted file");
  EXPECT_EQ(IsKalmorV2File(path.c_str()), 0);

  // The format number is checked before the other fields.
  bytes = good;
  // 0xFFFFFFFE must be printed as the unsigned 4294967294; as a signed number it would read -2.
  // The header length is made bad as well, to show which of the two is reported.
  PutU32(bytes, 8, 0xFFFFFFFE);
  PutU32(bytes, 12, 0);
  path = Put("format", bytes);
  EXPECT_EQ(r.Open(path.c_str()), 0);
  EXPECT_EQ(StdString(r.ErrorText()),
            "Bad file version 4294967294 in " + path + ", this program reads version 2026102");

  // All three sizes are below the 128 byte header, so Open refuses them. IsKalmorV2File needs just
  // the magic: 7 bytes are too few and give 0, while 127 give 1.
  for (size_t size : {0u, 7u, 127u}) {
    path = Put("short" + std::to_string(size), good.substr(0, size));
    EXPECT_EQ(r.Open(path.c_str()), 0);
    EXPECT_EQ(StdString(r.ErrorText()), path + " is too short to be an encrypted file");
    EXPECT_EQ(IsKalmorV2File(path.c_str()), size < 8 ? 0 : 1);
  }
  // Header complete, key slot area or header MAC cut short.
  for (size_t size : {128u, 128u + 2047, 160u + 2047}) {
    path = Put("cut" + std::to_string(size), good.substr(0, size));
    EXPECT_EQ(r.Open(path.c_str()), 0);
    EXPECT_EQ(StdString(r.ErrorText()), path + " is too short, the encrypted file was truncated");
  }

  const std::string missing = dir / "missing";
  EXPECT_EQ(r.Open(missing.c_str()), 0);
  EXPECT_EQ(StdString(r.ErrorText()), "Error opening " + missing);
  // -1 marks a file that cannot be opened, as distinct from 0 for one that was read but lacks the
  // magic.
  EXPECT_EQ(IsKalmorV2File(missing.c_str()), -1);
  EXPECT_EQ(r.Open(nullptr), 0);
  EXPECT_EQ(StdString(r.ErrorText()), "Null input file name");
}

TEST_F(V2ReaderTest, BadKeySlotFailsTheOpen) {
  const std::string good = ReadWholeFile(Written("good"));
  // The password slot is at 128: kind, length 56, name length 0, data length 40.
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
  };
  // The intact slot satisfies 16 + 0 + 40 = 56, so lengths of 57 and 55 are each one off the sum
  // of the parts.
  const Case cases[] = {
      {"name length 256", 128 + 8, 256},
      {"data length 0", 128 + 12, 0},
      {"data length 1025", 128 + 12, 1025},
      {"slot length 57", 128 + 4, 57},
      {"slot length 55", 128 + 4, 55},
      {"slot length beyond the area", 128 + 4, 4096},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    PutU32(bytes, c.offset, c.value);
    const std::string path = Put("s" + std::to_string(n++), bytes);
    KalmorV2File r;
    EXPECT_EQ(r.Open(path.c_str()), 0);
    EXPECT_EQ(StdString(r.ErrorText()), "Bad key slot in " + path);
    // A failed Open leaves neither a partial slot list nor a header to unlock, so the right secret
    // is refused as well.
    EXPECT_TRUE(r.KeySlots().IsEmpty());
    EXPECT_EQ(r.UnlockWithSecret(reinterpret_cast<const uint8_t*>(kSecret.data()), 13), 0);
  }
}

TEST_F(V2ReaderTest, UnknownSlotsAndUnusedTailAreKept) {
  V2Forge forge;
  forge.data = PatternBytes(5000);
  // Kind 9 has no meaning to the reader, but it must stay in the list in its place, with its user
  // name, and must not disturb the unlock through the password slot.
  forge.slots = std::vector<ForgedSlot>{{1, "", forge.PasswordSlotData(kSecret)},
                                        {9, "someone", PatternBytes(7)},
                                        {3, "card user", PatternBytes(300)}};
  const std::string path = Put("kinds", forge.Build());
  KalmorV2File r;
  CollectingSink sink;
  // The reader holds a plain pointer, so the sink must live until Decrypt has returned.
  r.sink = &sink;
  ASSERT_EQ(r.Open(path.c_str()), 1) << StdString(r.ErrorText());
  std::vector<std::pair<uint32_t, std::string>> kinds;
  for (auto* node = r.KeySlots().head; node != nullptr; node = node->next) {
    kinds.emplace_back(node->element.kind, StdString(node->element.userName));
  }
  EXPECT_EQ(kinds, (std::vector<std::pair<uint32_t, std::string>>{{1, ""}, {9, "someone"}, {3, "card user"}}));
  ASSERT_EQ(r.UnlockWithSecret(reinterpret_cast<const uint8_t*>(kSecret.data()), 13), 1);
  ASSERT_EQ(r.Decrypt(), 1);
  EXPECT_TRUE(ToBytes(sink.Joined()) == forge.data);

  // A last slot that ends 1 to 15 bytes before the end of the area, with
  // non-zero bytes after it: they are not parsed, but the MAC covers them.
  for (uint32_t gap : {1u, 15u}) {
    V2Forge f;
    // The first two slots take 56 and 1016 bytes. The third fills the rest less its own 16 bytes
    // and the gap: in an area of 2048 with a gap of 1 it has 959 data bytes.
    Bytes a = PackSlotArea({{1, "", f.PasswordSlotData(kSecret)},
                            {3, "", PatternBytes(1000)},
                            {3, "", PatternBytes(f.slotAreaSize - 56 - 1016 - 16 - gap)}},
                           f.slotAreaSize);
    // Written after packing, so the tail is non-zero while the slots before it stay well formed.
    std::fill(a.end() - gap, a.end(), 0xEE);
    f.rawArea = a;
    f.data = PatternBytes(10);
    const std::string p = Put("gap" + std::to_string(gap), f.Build());
    V2ReadResult res = ReadV2(p, kSecret);
    EXPECT_TRUE(res.Ok()) << gap << ": " << res.error;
    EXPECT_TRUE(res.data == f.data);

    // Changing a tail byte is caught by the header MAC.
    std::string changed = ReadWholeFile(p);
    // The slot area starts at 128, so this is its last byte, going from 0xEE to 0xEF. The parser
    // does not look at it, so the open succeeds and the change surfaces at the unlock.
    changed[128 + f.slotAreaSize - 1] = '\xEF';
    res = ReadV2(Put("gapx" + std::to_string(gap), changed), kSecret);
    EXPECT_EQ(res.unlock, 0);
    EXPECT_EQ(res.error, kHeaderModified);
  }
}

TEST_F(V2ReaderTest, ExtremeRecordAndSlotAreaSizesAreRead) {
  struct Case {
    uint32_t recordSize;
    uint32_t slotArea;
  };
  // An area of 65535 bytes puts the header MAC at offset 128 + 65535 = 65663 and the records after
  // it at odd offsets too, so the reader cannot count on alignment.
  for (Case c : {Case{4096, 2048}, Case{1048576, 65535}, Case{65536, 65535}}) {
    SCOPED_TRACE(std::to_string(c.recordSize) + "/" + std::to_string(c.slotArea));
    V2Forge f;
    f.recordSize = c.recordSize;
    f.slotAreaSize = c.slotArea;
    // Tag and length take 8 bytes before the name, so the name record has 4104 plain bytes. Padded
    // to a multiple of 16 that is 4112, exactly the R + 16 allowed for a record size of 4096.
    f.storedName = std::string(4096, 'q');  // fills a whole record of 4096
    // More than two records can hold, so the data has to be joined across record boundaries at
    // each size.
    f.data = PatternBytes(2 * c.recordSize + 77);
    V2ReadResult r = ReadV2(Put("x" + std::to_string(c.recordSize), f.Build()), kSecret);
    ASSERT_TRUE(r.Ok()) << r.error;
    EXPECT_TRUE(r.data == f.data);
    EXPECT_EQ(r.name, f.storedName);
  }
}

// ---- Unlocking ----

TEST_F(V2ReaderTest, WrongOrShortSecret) {
  const std::string path = Written("f");
  // One wrong last letter, one extra space, 7 bytes and 65537 bytes. Near misses and extreme
  // lengths end in the same message, so the caller cannot tell them apart.
  for (const std::string& secret : {std::string("correct horsf"), std::string("correct horse "),
                                    std::string("7 bytes"), std::string(65537, 'x')}) {
    V2ReadResult r = ReadV2(path, secret);
    EXPECT_EQ(r.open, 1);
    EXPECT_EQ(r.unlock, 0) << secret.size();
    EXPECT_EQ(r.error, "Bad password or key");
  }
  // After failed unlocks the object is still open and takes the right one.
  KalmorV2File r;
  ASSERT_EQ(r.Open(path.c_str()), 1);
  EXPECT_EQ(r.UnlockWithSecret(reinterpret_cast<const uint8_t*>("wrong password"), 14), 0);
  EXPECT_FALSE(r.IsUnlocked());
  EXPECT_EQ(r.Decrypt(), 0);
  EXPECT_EQ(StdString(r.ErrorText()), "The encrypted file is not unlocked");
  // The failed attempt kept the header and slot area, so no new Open is needed.
  EXPECT_EQ(r.UnlockWithSecret(reinterpret_cast<const uint8_t*>(kSecret.data()), 13), 1);
  // No sink is set here: Decrypt then checks the records without delivering them and still returns
  // 1.
  EXPECT_EQ(r.Decrypt(), 1);
  // A failed unlock leaves the object locked again.
  EXPECT_EQ(r.UnlockWithSecret(reinterpret_cast<const uint8_t*>("wrong password"), 14), 0);
  EXPECT_FALSE(r.IsUnlocked());
}

TEST_F(V2ReaderTest, ChangedHeaderOrSlotAreaByteIsCaughtAtUnlock) {
  const std::string good = ReadWholeFile(Written("good"));
  const size_t S = 2048;
  struct Case {
    const char* what;
    size_t offset;
    std::string error;  // of the unlock; the open succeeds
  };
  // The error tells which step of the unlock meets the change first. A changed salt or wrapped key
  // keeps the file key from being unwrapped, which looks like a wrong password. Bytes that play no
  // part in that step are left to the header MAC.
  const Case cases[] = {
      {"reserved word at 16", 16, kHeaderModified},
      {"salt", 40, "Bad password or key"},
      {"file identifier", 72, kHeaderModified},
      {"rekey marker", 88, kHeaderModified},
      {"rekey time", 96, kHeaderModified},
      {"reserved tail", 127, kHeaderModified},
      {"slot kind high byte", 128 + 3, "The encrypted file has no password or key slot"},
      {"wrapped key", 128 + 30, "Bad password or key"},
      {"unused tail of the slot area", 128 + 60, kHeaderModified},
      {"middle of the unused tail", 128 + 1000, kHeaderModified},
      {"last byte of the slot area", 128 + S - 1, kHeaderModified},
      {"header MAC", 128 + S + 31, kHeaderModified},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    bytes[c.offset] ^= 0x01;
    V2ReadResult r = ReadV2(Put("b" + std::to_string(n++), bytes), kSecret);
    EXPECT_EQ(r.open, 1) << r.error;
    EXPECT_EQ(r.unlock, 0);
    EXPECT_EQ(r.error, c.error);
  }
}

TEST_F(V2ReaderTest, UnlockWithFileKey) {
  V2Forge f;
  f.data = PatternBytes(1234);
  const std::string path = Put("f", f.Build());

  KalmorV2File r;
  // Without an Open there is no header MAC to test the key against, so even the right key is
  // refused.
  EXPECT_EQ(r.UnlockWithFileKey(f.fileKey.data()), 0);
  EXPECT_EQ(StdString(r.ErrorText()), "No encrypted file header is loaded");

  ASSERT_EQ(r.Open(path.c_str()), 1);
  Bytes wrong = f.fileKey;
  // No slot is involved here, so a wrong file key shows up as a header MAC mismatch and gets the
  // same message as a changed header.
  wrong[31] ^= 0x40;
  EXPECT_EQ(r.UnlockWithFileKey(wrong.data()), 0);
  EXPECT_EQ(StdString(r.ErrorText()), kHeaderModified);

  CollectingSink sink;
  r.sink = &sink;
  ASSERT_EQ(r.UnlockWithFileKey(f.fileKey.data()), 1);
  ASSERT_EQ(r.Decrypt(), 1);
  EXPECT_TRUE(ToBytes(sink.Joined()) == f.data);
  // Decrypt can run again and gives the same.
  sink.blocks.clear();
  ASSERT_EQ(r.Decrypt(), 1);
  EXPECT_TRUE(ToBytes(sink.Joined()) == f.data);

  // WipeKeys ends the unlocked state and forgets the area.
  r.WipeKeys();
  EXPECT_EQ(r.Decrypt(), 0);
  EXPECT_EQ(StdString(r.ErrorText()), "The encrypted file is not unlocked");
  // After the wipe the right key is no longer enough; the file would have to be opened again.
  EXPECT_EQ(r.UnlockWithFileKey(f.fileKey.data()), 0);
  EXPECT_EQ(StdString(r.ErrorText()), "No encrypted file header is loaded");
}

TEST_F(V2ReaderTest, PasswordSlotIsFoundWhereverItStands) {
  V2Forge f;
  f.data = PatternBytes(300);
  // Both slots are well formed, so the open succeeds. The unlock fails for want of a slot of kind
  // 1, which is a different error from a wrong secret.
  f.slots = std::vector<ForgedSlot>{{2, "alice", PatternBytes(256)}, {2, "bob", PatternBytes(256)}};
  V2ReadResult r = ReadV2(Put("rsa-only", f.Build()), kSecret);
  EXPECT_EQ(r.open, 1);
  EXPECT_EQ(r.unlock, 0);
  EXPECT_EQ(r.error, "The encrypted file has no password or key slot");

  // Behind other slots; only the first password slot is tried.
  f.slots->push_back({1, "", f.PasswordSlotData(kSecret)});
  // This slot stands behind another password slot, so its secret fails although it is the correct
  // one for the slot.
  f.slots->push_back({1, "", f.PasswordSlotData("another secret")});
  const std::string path = Put("later", f.Build());
  r = ReadV2(path, kSecret);
  EXPECT_TRUE(r.Ok()) << r.error;
  EXPECT_TRUE(r.data == f.data);
  EXPECT_EQ(ReadV2(path, "another secret").error, "Bad password or key");
}

// ---- Records ----

TEST_F(V2ReaderTest, TamperedRecords) {
  // Name record, two full data records and a final one of 1000 bytes.
  const std::string good = ReadWholeFile(Written("good"));
  const std::vector<RecordSpan> spans = RecordSpans(good);
  ASSERT_EQ(spans.size(), 4u);
  auto record = [&](size_t i) { return good.substr(spans[i].offset, spans[i].Size()); };
  // Start of the first data record. A record is a 4 byte length, a 16 byte IV at 4, the ciphertext
  // at 20 and a 32 byte MAC, so its last byte is at 20 + length + 31.
  const size_t r1 = spans[1].offset;

  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  };
  std::string lengthUp = good, lengthOdd = good, lengthZero = good, lengthBig = good;
  // Still a multiple of 16 and within the limit, so the length check passes. The reader then takes
  // the MAC from 16 bytes too far on, and the comparison fails.
  PutU32(lengthUp, spans[0].offset, spans[0].length + 16);
  PutU32(lengthOdd, r1, spans[1].length - 8);
  PutU32(lengthZero, r1, 0);
  // R + 32 is a multiple of 16, so it is the upper limit that refuses it.
  PutU32(lengthBig, r1, R + 32);
  auto flipped = [&](size_t offset) {
    std::string b = good;
    b[offset] ^= 0x04;
    return b;
  };
  // Whether a record must be the final one follows from whether bytes come after it. One appended
  // zero byte therefore already breaks the MAC of the last record, and a cut between records makes
  // a middle record stand last without the final flag. Removed, swapped and repeated records keep
  // their own bytes but no longer match the number of their place.
  const std::vector<Case> cases = {
      {"cut after the header MAC", good.substr(0, r1 - spans[0].Size()), kTruncated},
      {"cut after the name record", good.substr(0, r1), kNoData},
      {"cut two bytes into a record", good.substr(0, r1 + 2), kTruncated},
      {"cut inside a record", good.substr(0, spans[2].offset - 1), kTruncated},
      {"cut at a record boundary", good.substr(0, spans[3].offset), kModified},
      {"one zero byte appended", good + std::string(1, '\0'), kModified},
      {"the final record appended again", good + record(3), kModified},
      {"a record removed", good.substr(0, r1) + record(2) + record(3), kModified},
      {"two records swapped", good.substr(0, r1) + record(2) + record(1) + record(3), kModified},
      {"a record repeated", good.substr(0, spans[3].offset) + record(2) + record(3), kModified},
      {"name record length raised", lengthUp, kModified},
      {"length field not a multiple of 16", lengthOdd, kBadLength},
      {"length field zero", lengthZero, kBadLength},
      {"length field above R + 16", lengthBig, kBadLength},
      {"IV flipped", flipped(r1 + 4), kModified},
      {"ciphertext flipped", flipped(r1 + 20 + 1000), kModified},
      {"MAC flipped", flipped(r1 + 20 + spans[1].length + 31), kModified},
      {"name record flipped", flipped(spans[0].offset + 30), kModified},
      {"last byte of the file flipped", flipped(good.size() - 1), kModified},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    V2ReadResult r = ReadV2(Put("t" + std::to_string(n++), c.bytes), kSecret);
    // The unlock covers the header and slot area and reads no records, so it succeeds for each of
    // these files.
    EXPECT_EQ(r.unlock, 1);
    EXPECT_EQ(r.decrypt, 0);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.name, "") << "no stored name from a failed Decrypt";
    // Nothing after the failing record is delivered, and nothing that did
    // not come from the file.
    EXPECT_LE(r.data.size(), data.size());
    // What was delivered before the failure must be an unchanged prefix of the original data.
    EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), data.begin()));
  }
}

TEST_F(V2ReaderTest, RecordMacBindsNumberAndFinalFlag) {
  auto build = [&](std::vector<ForgedRecord> records) {
    V2Forge f;
    f.records = std::move(records);
    return f.Build();
  };
  // The forge seals each record as listed. The second and third members of a record override its
  // number and final flag; where they are left out, the record is sealed to suit its place.
  const Bytes name = V2Forge::NamePlain("n");
  const Bytes a = PatternBytes(100, 1), b = PatternBytes(4096, 2);
  struct Case {
    const char* what;
    std::vector<ForgedRecord> records;
    std::string error;  // "" when accepted
  };
  // An empty record in the middle is valid and adds no data. The wrong number case seals the data
  // records as 2 and 1, against their order. A name record with nothing after it gives kNoData
  // even when sealed as final, since a file needs at least one data record.
  const std::vector<Case> cases = {
      {"records of any size, an empty one inside", {{name}, {a}, {{}}, {b}}, ""},
      {"final flag set on a middle record", {{name}, {a, {}, true}, {b}}, kModified},
      {"final flag missing on the last record", {{name}, {a}, {b, {}, false}}, kModified},
      {"wrong number", {{name}, {a, 2}, {b, 1}}, kModified},
      {"name record sealed as final, alone", {{name, {}, true}}, kNoData},
      {"name record sealed as final, with data", {{name, {}, true}, {a}}, kModified},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    V2ReadResult r = ReadV2(Put("m" + std::to_string(n++), build(c.records)), kSecret);
    EXPECT_EQ(r.decrypt, c.error.empty() ? 1 : 0);
    EXPECT_EQ(r.error, c.error);
    if (c.error.empty()) {
      Bytes both = a;
      both.insert(both.end(), b.begin(), b.end());
      EXPECT_TRUE(r.data == both);
      // The name record is not counted: 100 + 4096 = 4196 bytes.
      EXPECT_EQ(r.bytesDone, both.size());
    }
  }
}

TEST_F(V2ReaderTest, ManyRecordsOfMixedSizes) {
  // Records of every size class in an order that never lines up with the
  // reader's batches: tiny, empty, half, full, nearly full.
  V2Forge f;
  f.records = std::vector<ForgedRecord>{{V2Forge::NamePlain("mixed")}};
  Bytes expected;
  // 15, 16 and 17 lie around one cipher block, and R - 16, R - 1 and R around a full record, where
  // the padding changes the stored length.
  const size_t sizes[] = {1, 0, 15, 16, 17, R / 2, R, R - 1, 4000, R, R, 3, R, 100, R - 16, 31};
  for (int round = 0; round < 5; ++round) {
    for (size_t n : sizes) {
      // The seed is the offset of the part in the data, so records of equal size differ and a
      // swapped or repeated one shows in the comparison.
      Bytes part = PatternBytes(n, static_cast<uint32_t>(expected.size()));
      expected.insert(expected.end(), part.begin(), part.end());
      f.records->push_back({part});
    }
  }
  const std::string path = Put("mixed", f.Build());
  V2ReadResult r = ReadV2(path, kSecret);
  ASSERT_TRUE(r.Ok()) << r.error;
  EXPECT_TRUE(r.data == expected);
  EXPECT_EQ(r.bytesDone, expected.size());

  // Cutting it at every record boundary is caught.
  const std::string bytes = ReadWholeFile(path);
  const std::vector<RecordSpan> spans = RecordSpans(bytes);
  // One name record and 5 * 16 data records.
  ASSERT_EQ(spans.size(), 81u);
  // Starts at 2, because a cut at the first data record leaves the name record alone and gives
  // kNoData. Steps of seven then try boundaries 2, 9 and so on up to 79.
  for (size_t i = 2; i < spans.size(); i += 7) {
    V2ReadResult cut = ReadV2(Put("cut" + std::to_string(i), bytes.substr(0, spans[i].offset)), kSecret);
    EXPECT_EQ(cut.error, kModified) << i;
  }
}

TEST_F(V2ReaderTest, NameRecordRules) {
  // The length field and the number of name bytes are chosen separately, so a record can claim
  // more or less than it holds. Both fields are little-endian: 4097 is stored as 01 10 00 00.
  auto nameRecord = [](uint32_t tag, uint32_t length, size_t bytes) {
    Bytes plain(8 + bytes, 'a');
    for (int i = 0; i < 4; ++i) {
      plain[i] = static_cast<uint8_t>(tag >> (8 * i));
      plain[4 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    return plain;
  };
  struct Case {
    const char* what;
    Bytes plain;
    std::string name;  // "" when refused
  };
  // For a length of 4097 all the bytes are present, so it is the limit of 4096 that refuses it.
  // Seven bytes cannot hold the tag and length, which take eight.
  const std::vector<Case> cases = {
      {"tag 2", nameRecord(2, 3, 3), ""},
      {"name length 0", nameRecord(1, 0, 0), ""},
      {"name length 4097", nameRecord(1, 4097, 4097), ""},
      {"name longer than the record", nameRecord(1, 5, 4), ""},
      {"only 7 bytes", Bytes{1, 0, 0, 0, 1, 0, 0}, ""},
      {"empty plain data", Bytes{}, ""},
      {"name length 4096", nameRecord(1, 4096, 4096), std::string(4096, 'a')},
      {"bytes after the name are ignored", nameRecord(1, 2, 10), "aa"},
      {"zero bytes in the name are kept", V2Forge::NamePlain(std::string("a\0b.txt\0", 8)),
       std::string("a\0b.txt\0", 8)},
  };
  const Bytes data = PatternBytes(50);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    V2Forge f;
    // The data record behind the name is sealed correctly, so a refusal comes from the content of
    // the name record alone.
    f.records = std::vector<ForgedRecord>{{c.plain}, {data}};
    V2ReadResult r = ReadV2(Put("n" + std::to_string(n++), f.Build()), kSecret);
    if (c.name.empty()) {
      EXPECT_EQ(r.decrypt, 0);
      EXPECT_EQ(r.error, kBadName);
      EXPECT_TRUE(r.data.empty()) << "no data is delivered behind a bad name record";
    } else {
      EXPECT_EQ(r.decrypt, 1) << r.error;
      EXPECT_EQ(r.name, c.name);
      EXPECT_TRUE(r.data == data);
    }
  }
}

TEST_F(V2ReaderTest, EmptyFileDeliversNothing) {
  const std::string path = dir / "empty";
  // The writer must store an empty data record here, since a file with just a name record fails
  // with kNoData.
  ASSERT_EQ(WriteV2(path, kSecret, "e", {}), "");
  KalmorV2File r;
  CollectingSink sink;
  r.sink = &sink;
  ASSERT_EQ(r.Open(path.c_str()), 1);
  ASSERT_EQ(r.UnlockWithSecret(reinterpret_cast<const uint8_t*>(kSecret.data()), 13), 1);
  ASSERT_EQ(r.Decrypt(), 1) << StdString(r.ErrorText());
  // An empty record is checked but not passed on, so a sink sees no block of length zero.
  EXPECT_TRUE(sink.blocks.empty());
  EXPECT_EQ(r.BytesDone(), 0u);
  EXPECT_EQ(StdString(r.StoredName()), "e");
}

TEST_F(V2ReaderTest, RefusingSinkStopsAfterDeliveredRecords) {
  const std::string path = Written("f");
  KalmorV2File r;
  CollectingSink sink;
  // The second block is refused, so the first full record is taken and Decrypt stops there.
  sink.refuseAt = 2;
  r.sink = &sink;
  ASSERT_EQ(r.Open(path.c_str()), 1);
  ASSERT_EQ(r.UnlockWithSecret(reinterpret_cast<const uint8_t*>(kSecret.data()), 13), 1);
  EXPECT_EQ(r.Decrypt(), 0);
  EXPECT_EQ(StdString(r.ErrorText()), "Error writing decrypted data");
  EXPECT_EQ(sink.Lengths(), std::vector<uint32_t>{R});
  const Bytes taken = ToBytes(sink.Joined());
  EXPECT_TRUE(std::equal(taken.begin(), taken.end(), data.begin()));
  // Counts what the sink accepted; the refused record was decrypted but is not included.
  EXPECT_EQ(r.BytesDone(), uint64_t{R});
  // Still unlocked: a later Decrypt with a willing sink gets everything.
  sink.refuseAt = 0;
  sink.blocks.clear();
  ASSERT_EQ(r.Decrypt(), 1);
  EXPECT_TRUE(ToBytes(sink.Joined()) == data);
}

TEST_F(V2ReaderTest, DecryptReadsTheFileAsItIsNow) {
  const std::string path = Written("f");
  KalmorV2File r;
  ASSERT_EQ(r.Open(path.c_str()), 1);
  ASSERT_EQ(r.UnlockWithSecret(reinterpret_cast<const uint8_t*>(kSecret.data()), 13), 1);
  ASSERT_EQ(r.Decrypt(), 1);
  // On POSIX systems an open descriptor stays readable after unlink. The failure below therefore
  // shows that Decrypt opens the file by its path on each run, and that a past success does not
  // carry over.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_EQ(r.Decrypt(), 0);
  EXPECT_EQ(StdString(r.ErrorText()), "Error opening " + path);
}

}  // namespace
