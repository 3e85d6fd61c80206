// What the old-format (v1) fuzz targets share: the steps of a conversion
// that read an old file, and the fix-ups that let the fuzzer past the MACs.
// The inputs are described in V1FuzzInput.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "V1FuzzInput.h"
#include "v1/KalmorCache.h"

namespace kalshift::fuzz {

// Starts crypto and sends every line the tool's code would print (errors,
// --check reports) nowhere, once per process.
void StartV1Fuzzing();

// A reader as a conversion makes it: the conversion's static area size,
// kV1FuzzIterations, the flags' bucket count and mode-0 permission.
std::unique_ptr<v1::KalmorCache> MakeV1Reader(uint8_t flags);

// Decrypts the v1 file at `path`, whose bytes are `file`, with `reader` and
// `secret` into a SHA-256 sink that is finished afterwards, as a conversion
// does, and checks what the reader reports against the file: a success
// needs a known format, a stored name of at most 288 bytes, the whole data
// stream read, every byte delivered also received by the sink, mode 0 only
// where allowed, and with an integrity record the lengths it holds; a
// failure needs its message.  Aborts when a check fails.  1 when the reader
// succeeded.
int DecryptV1File(v1::KalmorCache& reader, const char* path, const std::string& file, const uint8_t* secret,
                  uint32_t secretLength, uint8_t flags);

// Unwraps the file secret of the v1 file at `path` (bytes `file`) for the
// RSA user `name` with the fixed test key, as an --rsa-key run does, and on
// success decrypts the file with it on the same reader (DecryptV1File).
// Aborts when a recovered secret is shorter than 8 bytes.
void RecoverAndDecryptV1File(const char* path, const std::string& file, const std::string& name, uint8_t flags);

// Seals in place every crypt buffer of `file` (in the form of
// V1FuzzInput.h) with kV1FuzzSecret and kV1FuzzIterations, after putting
// the integrity tag of the sealed data stream into the plain file header
// when it has an integrity record.  Buffers of a length that no reader
// accepts, or with a marker of four zero bytes, stay as they are.
void SealV1FuzzBuffers(std::string& file);

// Rewrites in place the block MAC of the first RSA user key block of
// `file` whose user name is `name`, from the salt and secret that the fixed
// test key unwraps from it.  The block stays as it is when there is none,
// when the key does not unwrap it, or when the unwrapped bytes are no salt
// and secret.
void FixV1BlockMac(std::string& file, const std::string& name);

}  // namespace kalshift::fuzz
