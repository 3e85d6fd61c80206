// The record framing of a v2 file behind its MACs.  An input is a v2 file
// whose records carry their plain data (with its padding) where the
// ciphertext goes; the target encrypts each framed record in place under
// the seeds' file key and recomputes its MAC and the header MAC, so that
// the fuzzer reaches what the reader does after authentication: record
// lengths against the record size of any header, padding, the name record
// and the delivery of the data.  The file is unlocked with that file key
// (no PBKDF2 for each execution; the key slots are v2_header's part).
//
// The target also knows what the reader must do: open and unlock succeed
// whenever the header does, and Decrypt succeeds exactly when the records
// fill the file, are padded right and the name record is valid, delivering
// the stored name and the data of the records.  Anything else aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "V2Fuzz.h"
#include "v2/KalmorV2File.h"

using namespace kalshift;

namespace {

[[noreturn]] void Fail(const char* what, const v2::KalmorV2File& file) {
  std::fprintf(stderr, "v2_records_fixed_mac: %s (%s)\n", what, file.ErrorText().Text());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartCryptoOnce();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::FuzzInputFile input("v2_records_fixed_mac.kmr");
  const std::vector<uint8_t> plainFile(data, data + size);
  const fuzz::PlainV2Layout layout = fuzz::ReadPlainV2Layout(plainFile);
  std::vector<uint8_t> sealed = plainFile;
  fuzz::SealPlainV2(sealed, layout);
  const char* path = input.Write(sealed.data(), sealed.size());

  v2::KalmorV2File file;
  fuzz::KeepingSink sink;
  file.sink = &sink;
  if (!file.Open(path)) {
    if (layout.headerOk && layout.complete && !layout.records.empty()) {
      // Only a bad key slot area may stop a file whose records frame.
      if (std::string(file.ErrorText().Text()).find("Bad key slot") != 0) Fail("open refused", file);
    }
    return 0;
  }
  if (!file.UnlockWithFileKey(fuzz::V2FuzzFileKey())) Fail("unlock refused", file);

  std::string name;
  std::vector<uint8_t> expected;
  const bool shouldRead = layout.complete && layout.paddingOk && layout.records.size() >= 2 &&
                          fuzz::ExpectedPlainV2(plainFile, layout, name, expected);
  const int read = file.Decrypt();
  if (read != (shouldRead ? 1 : 0)) Fail(read ? "accepted a bad record stream" : "refused a good record stream", file);
  if (read) {
    if (sink.bytes != expected || file.BytesDone() != expected.size()) Fail("delivered other data", file);
    if (file.StoredName().Length() != name.size() || name.compare(0, name.size(), file.StoredName().Text(),
                                                                  file.StoredName().Length()) != 0) {
      Fail("other stored name", file);
    }
  } else if (sink.bytes.size() != file.BytesDone()) {
    Fail("bytes done differs from the bytes delivered", file);
  }
  return 0;
}
