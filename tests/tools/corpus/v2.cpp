// Writes the seed corpora of the v2 fuzz targets:
//   make_corpus_v2 <corpus directory>
// into its subdirectories v2_header, v2_records and v2_records_fixed_mac.
// Every file is made with the fuzz targets' fixed secret and file key, the
// smallest iteration count and small areas and records, so that each stays
// a few KB.  v2_header and v2_records get the same v2 files, each checked
// to open and decrypt with the program's reader before it is written;
// v2_records_fixed_mac gets files whose records hold their padded plain
// data in place of the ciphertext (the target encrypts and seals them).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SeedFiles.h"
#include "V2FuzzKeys.h"
#include "V2TestFiles.h"
#include "crypto/CryptoStartup.h"
#include "foundation/UString.h"

using kalshift::fuzz::kV2FuzzFileKeyByte;
using kalshift::fuzz::kV2FuzzIterations;
using kalshift::fuzz::kV2FuzzSecret;

namespace {

bool g_failed = false;

void Put(const std::filesystem::path& dir, const std::string& name, const std::string& bytes) {
  if (!WriteSeedFile(dir, name, bytes)) g_failed = true;
}

V2Forge Seed() {
  V2Forge f;
  f.fileKey = Bytes(32, kV2FuzzFileKeyByte);
  f.secret = kV2FuzzSecret;
  f.iterations = kV2FuzzIterations;
  f.recordSize = 4096;
  f.slotAreaSize = 2048;
  return f;
}

ForgedSlot PasswordSlot(const V2Forge& f) { return {1, "", f.PasswordSlotData(kV2FuzzSecret)}; }

// A kind-4 hybrid head for a classic ciphertext of `classic` bytes.
Bytes HybridHead(uint32_t classic) {
  std::string head(64, '\0');
  PutU32(head, 0, 1);
  PutU32(head, 4, 1024);
  PutU32(head, 8, classic);
  PutU32(head, 12, 1568);
  PutU32(head, 16, 40);
  PutU32(head, 60, (classic + 1568 + 999) / 1000);
  return ToBytes(head);
}

// A hybrid part: owner kind, part number, then `length` bytes.
Bytes HybridPart(uint32_t owner, uint32_t number, size_t length) {
  std::string part(8, '\0');
  PutU32(part, 0, owner);
  PutU32(part, 4, number);
  return ToBytes(part + Pattern(length, 40 + number));
}

// The v2 files that open with the fixed secret (v2_header, v2_records).
std::vector<std::pair<std::string, std::string>> V2Files(const std::filesystem::path& scratch) {
  std::vector<std::pair<std::string, std::string>> files;
  auto add = [&](const std::string& name, const V2Forge& f) { files.emplace_back(name, f.Build()); };

  V2Forge empty = Seed();
  empty.storedName = "empty.txt";
  add("empty-data", empty);

  V2Forge small = Seed();
  small.data = ToBytes("hello, fuzzer\n");
  add("small-data", small);

  V2Forge full = Seed();
  full.storedName = "two records.bin";
  full.data = PatternBytes(4096 + 10, 7);
  add("full-record-and-rest", full);

  // Records of sizes the writer never makes: the reader takes them.
  V2Forge uneven = Seed();
  uneven.records = std::vector<ForgedRecord>{{V2Forge::NamePlain("uneven")},
                                             {PatternBytes(100, 2)},
                                             {PatternBytes(16, 3)},
                                             {Bytes{}},
                                             {PatternBytes(1, 4)}};
  add("uneven-records", uneven);

  V2Forge longName = Seed();
  longName.storedName = std::string(300, 'n') + ".txt";
  longName.data = ToBytes("x");
  add("long-name", longName);

  // Every slot kind, an unknown one, and hybrid parts.
  V2Forge kinds = Seed();
  kinds.slotAreaSize = 4096;
  kinds.slots = std::vector<ForgedSlot>{PasswordSlot(kinds),
                                        {2, "alice", PatternBytes(256, 5)},
                                        {3, "carol", PatternBytes(128, 6)},
                                        {4, "dave", HybridHead(256)},
                                        {6, "dave", HybridPart(4, 0, 1000)},
                                        {6, "dave", HybridPart(4, 1, 824)},
                                        {9, "", PatternBytes(24, 8)}};
  kinds.data = ToBytes("slots of every kind\n");
  add("all-slot-kinds", kinds);

  // The last slot ends exactly at the end of the area, or 5 bytes before.
  for (uint32_t left : {0u, 5u}) {
    V2Forge packed = Seed();
    const size_t password = 16 + 40;
    const size_t rest = 2048 - password - left - 2 * 16 - 1024;
    packed.slots = std::vector<ForgedSlot>{PasswordSlot(packed),
                                           {9, "", PatternBytes(1024, 9)},
                                           {2, "bob", PatternBytes(rest - 3, 10)}};
    packed.data = ToBytes("full slot area");
    add(left == 0 ? "slot-area-full" : "slot-area-5-left", packed);
  }

  // Only an RSA slot: no password slot to unlock.
  V2Forge rsaOnly = Seed();
  rsaOnly.slots = std::vector<ForgedSlot>{{2, "alice", PatternBytes(256, 11)}};
  rsaOnly.data = ToBytes("no password");
  add("rsa-slot-only", rsaOnly);

  // Header fields at their limits: another record size and reserved word.
  V2Forge odd = Seed();
  odd.recordSize = 4112;
  odd.reserved16 = 7;
  odd.data = PatternBytes(4112 + 1, 12);
  add("record-size-4112", odd);

  // One written by the program's own writer.
  const std::string path = (scratch / "written.kmr").string();
  const std::string error =
      WriteV2(path, kV2FuzzSecret, "written.txt", PatternBytes(200, 13), {50, 150}, kV2FuzzIterations, 2048);
  if (!error.empty()) {
    std::fprintf(stderr, "writer: %s\n", error.c_str());
    g_failed = true;
  } else {
    std::ifstream in(path, std::ios::binary);
    files.emplace_back("program-writer", std::string(std::istreambuf_iterator<char>(in), {}));
  }
  return files;
}

// Record plain data with its PKCS#7 padding.
Bytes Padded(Bytes plain) {
  const size_t pad = 16 - plain.size() % 16;
  plain.insert(plain.end(), pad, static_cast<uint8_t>(pad));
  return plain;
}

// A v2 file whose records hold their padded plain data where the
// ciphertext goes, with a zero IV and zero MACs (v2_records_fixed_mac).
std::string PlainRecordFile(uint32_t recordSize, const std::vector<Bytes>& plains) {
  V2Forge f = Seed();
  f.recordSize = recordSize;
  f.records = std::vector<ForgedRecord>{};
  std::string file = f.Build();  // header, slot area, header MAC
  for (const Bytes& plain : plains) {
    const Bytes padded = Padded(plain);
    std::string record(4 + 16, '\0');
    PutU32(record, 0, static_cast<uint32_t>(padded.size()));
    record += ToString(padded);
    record += std::string(32, '\0');
    file += record;
  }
  return file;
}

void PlainRecordFiles(const std::filesystem::path& dir) {
  const Bytes name = V2Forge::NamePlain("plain.txt");
  Put(dir, "empty-data", PlainRecordFile(4096, {name, {}}));
  Put(dir, "small-data", PlainRecordFile(4096, {name, ToBytes("hello, fuzzer\n")}));
  Put(dir, "uneven-records",
      PlainRecordFile(4096, {name, PatternBytes(100, 2), PatternBytes(16, 3), {}, PatternBytes(1, 4)}));
  Put(dir, "full-record-and-rest", PlainRecordFile(4096, {name, PatternBytes(4096, 5), PatternBytes(10, 6)}));
  Put(dir, "record-size-4112", PlainRecordFile(4112, {name, PatternBytes(4112, 7)}));
  Put(dir, "name-with-extra-bytes", PlainRecordFile(4096, {ToBytes(ToString(name) + "tail"), ToBytes("data")}));
  Put(dir, "longest-name", PlainRecordFile(4096, {V2Forge::NamePlain(std::string(4096, 'n')), ToBytes("d")}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus_v2 <corpus directory>\n");
    return 2;
  }
  const std::filesystem::path root(argv[1]);
  kalshift::foundation::UString error;
  if (!kalshift::crypto::StartCrypto(kalshift::crypto::kFipsOff, {}, error)) {
    std::fprintf(stderr, "%s\n", error.Text());
    return 1;
  }
  const std::filesystem::path scratch = root / ".make_corpus_v2";
  std::filesystem::create_directories(scratch);

  for (const auto& [name, bytes] : V2Files(scratch)) {
    // Each one must open, unlock and decrypt with the program's reader.
    const std::string check = (scratch / "check.kmr").string();
    std::ofstream(check, std::ios::binary | std::ios::trunc) << bytes;
    const V2ReadResult read = ReadV2(check, kV2FuzzSecret);
    const bool opens = name == "rsa-slot-only" ? read.open == 1 && read.unlock == 0 : read.Ok();
    if (!opens) {
      std::fprintf(stderr, "%s does not read back: %s\n", name.c_str(), read.error.c_str());
      g_failed = true;
    }
    Put(root / "v2_header", name, bytes);
    Put(root / "v2_records", name, bytes);
  }
  PlainRecordFiles(root / "v2_records_fixed_mac");

  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  kalshift::crypto::StopCrypto();
  return g_failed ? 1 : 0;
}
