// Speed and memory of the v1 reader, KalmorCache.
//
// Speed: decrypts a v1 file of 32 MiB (by default; written by the v1 test
// writer with 1000 iterations) into a HashSink, and measures in the same
// run, through the same library context, the floor of what the reader
// cannot avoid: the same number of key derivations (chunks + header, each
// two chains of SHA-256 with one fetched digest and one reused digest
// context), one AES-256-CBC decryption of the same ciphertext bytes, and
// two HMAC-SHA256 passes (the chunk MACs over the ciphertext, the
// whole-file MAC over the stored stream).  Times are CPU times of the
// process, user and system, best of a few alternating runs.
//
// The reader derives the keys of eight chunks at a time, their SHA-256
// chains interleaved on the processor's SHA instructions where it has them
// (V1DeriveKeyLanes).  Its time is set against two floors: the EVP floor
// above, one chain after the other as the reader did before, where the goal
// is 0.35 or less; and the same floor with the derivations made the way the
// reader makes them now, eight at a time through V1DeriveKeyLanes, where
// the limit is 1.15 like before.
//
// Memory: decrypts a 1 MiB and a 256 MiB file (by default), each in its own
// child process, and compares the children's peak resident set sizes.
// Memory does not depend on the iteration count, so these files use 1
// iteration to keep the run short.  Every file is written by a child
// process too, so that the children that decrypt start from a small parent.
//
//   bench_v1_decrypt [MiB [memory-MiB [runs [directory]]]]
//
// The directory defaults to /dev/shm (else /tmp), so that the storage device
// does not enter the measurement.  Exit status 1 when the ratio to the floor
// of the reader's own derivation exceeds 1.15, when the SHA lanes are in use
// and the ratio to the EVP floor exceeds 0.35, or when the memory grows by
// more than 8 MiB; 2 when something fails.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "V1TestWriter.h"
#include "crypto/CryptoStartup.h"
#include "crypto/HashSink.h"
#include "foundation/UString.h"
#include "v1/KalmorCache.h"
#include "v1/KalmorV1Records.h"
#include "v1/V1CipherSuite.h"
#include "v1/V1DeriveKeyLanes.h"
#include "v1/V1Errors.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;
using namespace kalshift::v1;

namespace {

constexpr double kRatioLimit = 1.15;
constexpr double kEvpRatioGoal = 0.35;
constexpr uint32_t kLookAhead = 8;  // chunks the reader derives together
constexpr long kMemoryLimitKiB = 8 * 1024;
constexpr uint32_t kIterations = 1000;
constexpr uint32_t kMemoryIterations = 1;
constexpr uint64_t kMiB = 1 << 20;
const std::string kSecret = "bench password";

double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_v1_decrypt: %s\n", what.c_str());
  std::exit(2);
}

// Byte i of the plain data of every file.
uint8_t PlainByte(uint64_t i) { return static_cast<uint8_t>((i * 2654435761u) >> 13); }

std::string Plain(uint64_t size) {
  std::string plain(size, '\0');
  for (uint64_t i = 0; i < size; ++i) plain[i] = static_cast<char>(PlainByte(i));
  return plain;
}

std::string PlainSha256(uint64_t size) {
  EVP_MD* md = EVP_MD_fetch(CryptoLibraryContext(), "SHA256", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex2(ctx, md, nullptr);
  std::vector<uint8_t> piece(kMiB);
  for (uint64_t at = 0; at < size; at += piece.size()) {
    const uint64_t n = std::min<uint64_t>(piece.size(), size - at);
    for (uint64_t i = 0; i < n; ++i) piece[i] = PlainByte(at + i);
    EVP_DigestUpdate(ctx, piece.data(), n);
  }
  unsigned char out[32];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, out, &length);
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  return std::string(reinterpret_cast<const char*>(out), length);
}

// Runs `body` in a child process and waits for it; returns the child's
// peak resident set size in KiB.  The child's exit status must be 0.
template <typename Body>
long InChild(const std::string& what, Body body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) Die("fork failed");
  if (pid == 0) ::_exit(body());
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Die(what + " failed in its child process");
  }
  return usage.ru_maxrss;
}

void WriteFile(const std::string& path, uint64_t size, uint32_t iterations) {
  InChild("writing " + path, [&] {
    V1WriteOptions options;
    options.secret = kSecret;
    options.iterations = iterations;
    options.storedName = "bench.bin";
    std::string error;
    if (!WriteV1File(path, Plain(size), options, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    return 0;
  });
}

// Decrypts the file into a HashSink; 0 when digest and size match.
int DecryptOnce(const std::string& path, uint32_t iterations, const std::string& digest, uint64_t size) {
  KalmorCache reader(1024, 16384);
  reader.Iterations = iterations;
  HashSink sink;
  uint32_t format = 0;
  if (!reader.DecryptToSink(path.c_str(), reinterpret_cast<const uint8_t*>(kSecret.data()),
                            static_cast<uint32_t>(kSecret.size()), format, &sink)) {
    std::fprintf(stderr, "decrypt: %s\n", reader.ErrorText().Text());
    return 1;
  }
  std::string out(32, '\0');
  if (!sink.Final(reinterpret_cast<uint8_t*>(out.data())) || out != digest || sink.byteCount != size) {
    std::fprintf(stderr, "decrypt: wrong data\n");
    return 1;
  }
  return 0;
}

double TimeDecrypt(const std::string& path, const std::string& digest, uint64_t size) {
  const double start = Now();
  if (DecryptOnce(path, kIterations, digest, size) != 0) Die("decrypting " + path);
  return Now() - start;
}

bool Hash(EVP_MD_CTX* ctx, const EVP_MD* md, const uint8_t* a, size_t aLength, const uint8_t* b, size_t bLength,
          const uint8_t* c, size_t cLength, uint8_t* out) {
  unsigned int written = 0;
  return EVP_DigestInit_ex2(ctx, md, nullptr) == 1 && (aLength == 0 || EVP_DigestUpdate(ctx, a, aLength) == 1) &&
         (bLength == 0 || EVP_DigestUpdate(ctx, b, bLength) == 1) &&
         (cLength == 0 || EVP_DigestUpdate(ctx, c, cLength) == 1) && EVP_DigestFinal_ex(ctx, out, &written) == 1;
}

// HMAC-SHA256 over `total` bytes taken from `data` again and again.
void MacPass(EVP_MAC_CTX* ctx, const std::vector<uint8_t>& data, uint64_t total, uint8_t* tag) {
  static const uint8_t key[32] = {3};
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  EVP_MAC_init(ctx, key, sizeof key, params);
  for (uint64_t at = 0; at < total; at += data.size()) {
    EVP_MAC_update(ctx, data.data(), std::min<uint64_t>(data.size(), total - at));
  }
  size_t length = 0;
  EVP_MAC_final(ctx, tag, &length, 32);
}

// `derivations` key derivations of `iterations` as the reader makes them
// now: eight at a time through V1DeriveKeyLanes.
unsigned DeriveInLockstep(uint64_t derivations, uint32_t iterations) {
  V1CipherSuite suite;
  const uint8_t* secret = reinterpret_cast<const uint8_t*>(kSecret.data());
  uint8_t salts[kLookAhead][8] = {}, keys[kLookAhead][32], ivs[kLookAhead][16];
  unsigned check = 0;
  for (uint64_t d = 0; d < derivations; d += kLookAhead) {
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kLookAhead, derivations - d));
    V1DeriveJob jobs[kLookAhead];
    for (uint32_t j = 0; j < count; ++j) {
      for (int i = 0; i < 8; ++i) salts[j][i] = static_cast<uint8_t>((d + j) >> (8 * i));
      jobs[j] = {secret, static_cast<uint32_t>(kSecret.size()), salts[j], 8, keys[j], 32, ivs[j], 16, 0};
    }
    if (V1DeriveKeyLanes(suite, jobs, count, iterations) != AES_NO_ERROR) Die("floor: lockstep derivation");
    check ^= keys[0][0] ^ ivs[count - 1][0];
  }
  OPENSSL_cleanse(keys, sizeof keys);
  OPENSSL_cleanse(ivs, sizeof ivs);
  return check;
}

// The floor: `derivations` key derivations of `iterations` (one chain
// after the other through EVP, or in lockstep), AES-256-CBC decryption of
// `cipherBytes` and HMAC-SHA256 over `cipherBytes` and over `storedBytes`.
double TimeFloor(uint64_t derivations, uint32_t iterations, uint64_t cipherBytes, uint64_t storedBytes,
                 bool lockstep) {
  OSSL_LIB_CTX* lib = CryptoLibraryContext();
  EVP_MD* md = EVP_MD_fetch(lib, "SHA256", nullptr);
  EVP_MD_CTX* mdctx = EVP_MD_CTX_new();
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(lib, "AES-256-CBC", nullptr);
  EVP_CIPHER_CTX* cctx = EVP_CIPHER_CTX_new();
  EVP_MAC* mac = EVP_MAC_fetch(lib, "HMAC", nullptr);
  EVP_MAC_CTX* mctx = EVP_MAC_CTX_new(mac);
  if (md == nullptr || mdctx == nullptr || cipher == nullptr || cctx == nullptr || mac == nullptr ||
      mctx == nullptr) {
    Die("floor: algorithms");
  }
  std::vector<uint8_t> data(kMiB), out(kMiB + 32);
  for (size_t i = 0; i < data.size(); ++i) data[i] = PlainByte(i * 7 + 1);
  const uint8_t* secret = reinterpret_cast<const uint8_t*>(kSecret.data());
  uint8_t salt[8] = {}, d1[32], d2[32], tag[32];
  static const uint8_t key[32] = {7}, iv[16] = {9};
  unsigned check = 0;

  const double start = Now();
  if (lockstep) {
    check ^= DeriveInLockstep(derivations, iterations);
    derivations = 0;
  }
  for (uint64_t d = 0; d < derivations; ++d) {
    for (int i = 0; i < 8; ++i) salt[i] = static_cast<uint8_t>(d >> (8 * i));
    bool ok = Hash(mdctx, md, secret, kSecret.size(), salt, sizeof salt, nullptr, 0, d1);
    for (uint32_t i = 1; ok && i < iterations; ++i) ok = Hash(mdctx, md, d1, 32, nullptr, 0, nullptr, 0, d1);
    ok = ok && Hash(mdctx, md, d1, 32, secret, kSecret.size(), salt, sizeof salt, d2);
    for (uint32_t i = 1; ok && i < iterations; ++i) ok = Hash(mdctx, md, d2, 32, nullptr, 0, nullptr, 0, d2);
    if (!ok) Die("floor: digest");
    check ^= d1[0] ^ d2[0];
  }
  EVP_DecryptInit_ex2(cctx, cipher, key, iv, nullptr);
  EVP_CIPHER_CTX_set_padding(cctx, 0);
  for (uint64_t at = 0; at < cipherBytes; at += data.size()) {
    int n = 0;
    EVP_DecryptUpdate(cctx, out.data(), &n, data.data(), static_cast<int>(std::min<uint64_t>(data.size(), cipherBytes - at)));
    check ^= out[0];
  }
  MacPass(mctx, data, cipherBytes, tag);
  check ^= tag[0];
  MacPass(mctx, data, storedBytes, tag);
  check ^= tag[0];
  const double t = Now() - start;

  if (check == 0x1234567) std::fprintf(stderr, " ");  // keeps the work observable
  OPENSSL_cleanse(d1, sizeof d1);
  OPENSSL_cleanse(d2, sizeof d2);
  EVP_MAC_CTX_free(mctx);
  EVP_MAC_free(mac);
  EVP_CIPHER_CTX_free(cctx);
  EVP_CIPHER_free(cipher);
  EVP_MD_CTX_free(mdctx);
  EVP_MD_free(md);
  return t;
}

uint64_t Chunks(uint64_t size) { return (size + kV1ChunkSize - 1) / kV1ChunkSize; }

// Bytes of the data stream of a file of `size` plain bytes, and the part of
// them that is ciphertext.
uint64_t StoredBytes(uint64_t size) {
  const uint64_t whole = size / kV1ChunkSize;
  const uint64_t rest = size % kV1ChunkSize;
  return whole * kV1SealedChunkSize + (rest != 0 ? V1SealedLength(static_cast<uint32_t>(rest)) : 0);
}

uint64_t CipherBytes(uint64_t size) { return StoredBytes(size) - Chunks(size) * kV1CryptOverhead; }

}  // namespace

int main(int argc, char** argv) {
  struct stat st;
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 32;
  const uint64_t memoryMib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 256;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const std::string dir = argc > 4 ? argv[4] : (::stat("/dev/shm", &st) == 0 ? "/dev/shm" : "/tmp");
  if (mib == 0 || memoryMib == 0) Die("sizes must be at least 1 MiB");

  UString error;
  if (!StartCrypto(kFipsOff, {}, error)) Die(std::string("crypto: ") + error.Text());
  const std::string base = dir + "/bench_v1_decrypt." + std::to_string(::getpid());

  // Memory first, while this process is still small: its children start
  // with its resident pages.
  const std::string smallPath = base + ".small.kal", largePath = base + ".large.kal";
  WriteFile(smallPath, kMiB, kMemoryIterations);
  WriteFile(largePath, memoryMib * kMiB, kMemoryIterations);
  const std::string smallDigest = PlainSha256(kMiB), largeDigest = PlainSha256(memoryMib * kMiB);
  const long smallRss =
      InChild("decrypting 1 MiB", [&] { return DecryptOnce(smallPath, kMemoryIterations, smallDigest, kMiB); });
  const long largeRss = InChild("decrypting the large file", [&] {
    return DecryptOnce(largePath, kMemoryIterations, largeDigest, memoryMib * kMiB);
  });
  ::unlink(smallPath.c_str());
  ::unlink(largePath.c_str());

  // Speed.
  const uint64_t size = mib * kMiB;
  const std::string path = base + ".kal";
  WriteFile(path, size, kIterations);
  const std::string digest = PlainSha256(size);
  const uint64_t derivations = Chunks(size) + 1;
  TimeFloor(1, kIterations, kMiB, kMiB, false);  // warm-up
  double subject = 1e30, floor = 1e30, lockstepFloor = 1e30;
  for (int run = 0; run < runs; ++run) {
    subject = std::min(subject, TimeDecrypt(path, digest, size));
    floor = std::min(floor, TimeFloor(derivations, kIterations, CipherBytes(size), StoredBytes(size), false));
    lockstepFloor =
        std::min(lockstepFloor, TimeFloor(derivations, kIterations, CipherBytes(size), StoredBytes(size), true));
  }
  const bool lanes = V1DefaultDeriveEngine() == V1DeriveEngine::kShaLanes;
  ::unlink(path.c_str());
  StopCrypto();

  const double ratio = subject / floor;
  const double lockstepRatio = subject / lockstepFloor;
  const long growth = largeRss - smallRss;
  std::printf("v1 decrypt of %llu MiB into a HashSink (%llu chunks, %u iterations): %.3f s CPU\n",
              static_cast<unsigned long long>(mib), static_cast<unsigned long long>(Chunks(size)), kIterations,
              subject);
  std::printf("floor: %llu key derivations, AES-256-CBC of %llu bytes, HMAC-SHA256 of %llu + %llu bytes: %.3f s CPU\n",
              static_cast<unsigned long long>(derivations), static_cast<unsigned long long>(CipherBytes(size)),
              static_cast<unsigned long long>(CipherBytes(size)), static_cast<unsigned long long>(StoredBytes(size)),
              floor);
  std::printf("lockstep floor: the same with the derivations %u at a time through V1DeriveKeyLanes (%s): %.3f s CPU\n",
              kLookAhead, lanes ? "SHA lanes" : "EVP", lockstepFloor);
  std::printf("ratio to the EVP floor %.3f (goal %.2f with the SHA lanes), to the lockstep floor %.3f (limit %.2f), "
              "best of %d runs\n",
              ratio, kEvpRatioGoal, lockstepRatio, kRatioLimit, runs);
  std::printf("peak RSS decrypting 1 MiB: %ld KiB, %llu MiB: %ld KiB, growth %ld KiB (limit %ld KiB)\n", smallRss,
              static_cast<unsigned long long>(memoryMib), largeRss, growth, kMemoryLimitKiB);
  const bool fast = lockstepRatio <= kRatioLimit && (!lanes || ratio <= kEvpRatioGoal);
  return fast && growth <= kMemoryLimitKiB ? 0 : 1;
}
