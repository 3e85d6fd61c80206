// What a conversion reads of an old-format (v1) file before any secret is
// known: the --check report (the leading format number), the static data
// header and area with the scan of the user key blocks, the listing of the
// users that the new file will not carry, the lookup of the RSA or
// smart-card user named on the command line, and the checks a decryption
// makes before it needs the secret (here an empty one, which the first key
// derivation refuses).
//
// Input: V1FuzzInput.h; flag kV1FuzzSmartCardUser looks the name up as a
// smart-card user.  Neither lookup gets to a key: the RSA key is empty and
// no card certificate is named, so both fail right after the lookup.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "V1Fuzz.h"
#include "foundation/ByteBuffer.h"
#include "foundation/UString.h"
#include "foundation/zqList.h"
#include "smart_card/CardSettings.h"
#include "tool/FormatCheck.h"
#include "tool/MigrateSettings.h"
#include "tool/RecoverV1FileSecret.h"
#include "tool/RunContext.h"
#include "v1/KalmorCache.h"
#include "v1/KalmorV1Records.h"

using namespace kalshift;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartV1Fuzzing();
  static fuzz::FuzzInputFile file("old.kal");
  const fuzz::V1FuzzInput in = fuzz::SplitV1FuzzInput(data, size);
  const char* path = file.Write(in.file, in.fileSize);

  {
    const tool::RunContext run;
    tool::FileReport report;
    (void)tool::CheckFile(run, path, false, report);
  }

  {
    // The listing of the users a conversion reports.
    v1::KalmorCache lister(1024, 16384);
    if (lister.LoadUserList(path)) {
      foundation::zqList<foundation::UString> users;
      for (auto* n = lister.UserList().head; n != nullptr; n = n->next) {
        foundation::UString entry;
        entry << (n->element.Type() == v1::kV1KeyTypeSmartCard ? "smart card user " : "RSA user ")
              << n->element.UserName;
        if (users.Add(entry) == nullptr) break;
      }
    }
  }

  tool::MigrateSettings s;
  smart_card::CardSettings cardSettings;
  const bool card = (in.flags & fuzz::kV1FuzzSmartCardUser) != 0;
  s.rsaKeyMode = card ? 0 : 1;
  s.smartCardMode = card ? 1 : 0;
  s.rsaKeyBytes.Release();
  s.rsaPassphrase.Clear(true);
  s.rsaUserName.Assign(in.name.c_str(), static_cast<uint32_t>(in.name.size()));
  s.smartCardUserName.Assign(in.name.c_str(), static_cast<uint32_t>(in.name.size()));
  cardSettings.certificateId[0] = '\0';
  // The lookup runs on the reader that would then decrypt the file.
  std::unique_ptr<v1::KalmorCache> reader = fuzz::MakeV1Reader(in.flags);
  foundation::ByteBuffer secret;
  tool::FileReport report;
  (void)tool::RecoverV1FileSecret(s, cardSettings, *reader, path, secret, report);
  const std::string bytes(reinterpret_cast<const char*>(in.file), in.fileSize);
  (void)fuzz::DecryptV1File(*reader, path, bytes, nullptr, 0, in.flags);
  return 0;
}
