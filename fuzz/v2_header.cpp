// The opening of a v2 file without any secret: the magic test of the format
// check, the fixed header rules, the key slot area and its slot list, and
// the look-ups of a slot that the unlocks make before they derive anything.
//
// Nothing guards these bytes while they are parsed: the header MAC is keyed
// from the file key and only checked by an unlock (v2_records_fixed_mac
// recomputes it to get behind it).  So this target needs no MAC fixing.
//
// Besides crashes and sanitizer reports it checks one property: a slot list
// that was parsed packs back into the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "V2Fuzz.h"
#include "foundation/UString.h"
#include "tool/FormatCheck.h"
#include "tool/RunContext.h"
#include "tool/Output.h"
#include "v2/KalmorV2File.h"
#include "v2/KalmorV2Format.h"
#include "v2/KalmorV2Magic.h"
#include "v2/KeySlot.h"
#include "v2/KeySlotArea.h"

using namespace kalshift;

namespace {

void Discard(tool::Stream, const char*, size_t, bool) {}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "v2_header: %s\n", what);
  std::abort();
}

// The list packed again must give the bytes it was read from, and zeros
// after them.
void CheckRepack(const v2::KalmorV2File& file, const uint8_t* data, size_t size) {
  const uint32_t area = v2::LoadV2U32(data + v2::kV2OffsetSlotAreaSize);
  std::vector<uint8_t> packed(area);
  if (!v2::BuildKeySlotArea(file.KeySlots(), packed.data(), area)) Fail("a parsed slot list does not pack");
  size_t used = 0;
  for (const auto* node = file.KeySlots().head; node != nullptr; node = node->next) {
    used += node->element.PackedLength();
  }
  if (used > area || size < v2::kV2HeaderLength + used) Fail("parsed slots longer than the area");
  if (std::memcmp(packed.data(), data + v2::kV2HeaderLength, used) != 0) Fail("repacked slots differ");
  for (size_t i = used; i < area; ++i) {
    if (packed[i] != 0) Fail("repacked area not zero after the slots");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartCryptoOnce();
  tool::RedirectLines(Discard);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::FuzzInputFile input("v2_header.kmr");
  const char* path = input.Write(data, size);

  // What --check and the conversion's skip test read.
  const int magic = v2::IsKalmorV2File(path);
  if (magic != (size >= 8 && std::memcmp(data, v2::kKalmorV2Magic, 8) == 0 ? 1 : 0)) Fail("magic test");
  {
    const tool::RunContext run;
    tool::FileReport report;
    (void)tool::CheckFile(run, path, false, report);
  }

  v2::KalmorV2File file;
  if (!file.Open(path)) return 0;
  CheckRepack(file, data, size);

  // Every slot's kind as the messages name it, and the look-ups by user.
  const v2::KeySlot* rsa = nullptr;
  for (const auto* node = file.KeySlots().head; node != nullptr; node = node->next) {
    const v2::KeySlot& slot = node->element;
    (void)v2::KeySlotKindName(slot.kind);
    (void)v2::BaseSlotKind(slot.kind);
    (void)v2::HybridSlotKind(slot.kind);
    if (!slot.HasUser(slot.userName.Text(), slot.userName.Length())) Fail("a slot does not have its own user");
    if (rsa == nullptr && slot.kind == v2::RsaKey) rsa = &slot;
  }

  // The unlocks up to the point where they would need a real secret: a
  // password slot is looked up and a short secret refused before any
  // derivation; an RSA slot is looked up by name and the key refused; a
  // file key that is not the file's fails the header MAC.
  const uint8_t shortSecret[7] = {'s', 'h', 'o', 'r', 't', '!', '!'};
  if (file.UnlockWithSecret(shortSecret, sizeof shortSecret)) Fail("a 7-byte secret unlocked");
  const uint8_t notPem[] = "-----BEGIN PRIVATE KEY-----\n";
  const char* user = rsa != nullptr ? rsa->userName.Text() : "nobody";
  if (file.UnlockWithRsaKey(user, notPem, sizeof notPem - 1, nullptr)) Fail("no key unlocked");
  const uint8_t zeroKey[v2::kV2KeyLength] = {};
  (void)file.UnlockWithFileKey(zeroKey);
  if (!file.IsUnlocked() && file.Decrypt()) Fail("decrypted while locked");
  return 0;
}
