// Speed and memory of the v2 writer and reader.
//
// Writes a v2 file of 256 MiB (by default) with KalmorV2File and reads it
// back into a counting sink, and measures in the same run, through the same
// library context, the floor of what the two cannot avoid:
//
//   crypto: AES-256-CBC (encryption for the writer, decryption for the
//     reader) and HMAC-SHA256 over the same bytes, plus one PBKDF2 at the
//     file's iteration count;
//   file work, with plain POSIX calls in the same directory (see
//     DurableFileWork.h): for the writer as many bytes as the v2 file has
//     written under a temporary name, fsync, rename and fsync of the
//     directory; for the reader the file read once.
//
// Each time is taken twice: CPU time of the process, user and system, which
// is held against the limit (other work on the machine does not stretch it,
// and the kernel's work for our reads and writes counts), and wall clock,
// printed beside it (it also holds the wait for the device while fsync
// flushes the file, in the subject and in the floor alike).  Prints both
// ratios, the ratios against the crypto alone, and the growth of the peak
// resident set size while the file is written and read.  Each measurement
// is the best of a few runs; subject and floor alternate.
//
//   bench_v2 [directory [MiB [iterations]]]
//
// The directory defaults to $TMPDIR, else /tmp: a disk file system, where
// the program's files live.  On tmpfs (/dev/shm), whose 4 KiB pages make the
// kernel's work several times dearer, pass the directory explicitly.
// Exit status 1 when a CPU-time ratio exceeds 1.15.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <sys/stat.h>

#include "DurableFileWork.h"
#include "crypto/CryptoStartup.h"
#include "foundation/CryptDataSink.h"
#include "foundation/UString.h"
#include "v2/KalmorV2File.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;
using namespace kalshift::v2;

namespace {

constexpr double kLimit = 1.15;
constexpr int kRuns = 5;
constexpr size_t kPiece = 1 << 20;  // bytes per WriteData call

// A point in time: wall clock and CPU time of this process (user and
// system, so the kernel's work for our reads and writes counts).
struct Time {
  double wall = 0;
  double cpu = 0;
};

double Clock(clockid_t id) {
  struct timespec ts;
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

Time Now() { return Time{Clock(CLOCK_MONOTONIC), Clock(CLOCK_PROCESS_CPUTIME_ID)}; }

Time operator-(const Time& a, const Time& b) { return Time{a.wall - b.wall, a.cpu - b.cpu}; }
Time operator+(const Time& a, const Time& b) { return Time{a.wall + b.wall, a.cpu + b.cpu}; }

// Best of several: each clock's own minimum.
void KeepBest(Time& best, const Time& t) {
  best.wall = std::min(best.wall, t.wall);
  best.cpu = std::min(best.cpu, t.cpu);
}

constexpr Time kNever{1e9, 1e9};

long PeakRssKiB() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

class CountingSink : public CryptDataSink {
 public:
  int Write(const uint8_t* data, uint32_t length) override {
    count += length;
    check ^= data[0] ^ data[length - 1];
    return 1;
  }
  uint64_t count = 0;
  uint8_t check = 0;
};

// One PBKDF2-SHA256 of 32 bytes.
Time TimePbkdf2(uint32_t iterations) {
  EVP_KDF* kdf = EVP_KDF_fetch(CryptoLibraryContext(), "PBKDF2", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  char pass[] = "bench password";
  unsigned char salt[32] = {1};
  unsigned int iter = iterations;
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, pass, sizeof pass - 1),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt, sizeof salt),
      OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &iter),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end(),
  };
  unsigned char out[32];
  const Time start = Now();
  if (EVP_KDF_derive(ctx, out, sizeof out, params) != 1) std::fprintf(stderr, "PBKDF2 failed\n");
  const Time t = Now() - start;
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return t;
}

// AES-256-CBC over `pieces` copies of `piece` (one continuous stream),
// then HMAC-SHA256 over the bytes the cipher produced.
Time TimeCipherAndMac(const std::vector<uint8_t>& piece, size_t pieces, bool encrypt) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(CryptoLibraryContext(), "AES-256-CBC", nullptr);
  EVP_CIPHER_CTX* cctx = EVP_CIPHER_CTX_new();
  EVP_MAC* mac = EVP_MAC_fetch(CryptoLibraryContext(), "HMAC", nullptr);
  EVP_MAC_CTX* mctx = EVP_MAC_CTX_new(mac);
  unsigned char key[32] = {7}, iv[16] = {9}, tag[32];
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
  std::vector<uint8_t> out(piece.size() + 32);
  const Time start = Now();
  EVP_CipherInit_ex2(cctx, cipher, key, iv, encrypt ? 1 : 0, nullptr);
  EVP_CIPHER_CTX_set_padding(cctx, 0);  // the pieces are whole blocks
  EVP_MAC_init(mctx, key, sizeof key, params);
  for (size_t i = 0; i < pieces; ++i) {
    int n = 0;
    EVP_CipherUpdate(cctx, out.data(), &n, piece.data(), static_cast<int>(piece.size()));
    EVP_MAC_update(mctx, encrypt ? out.data() : piece.data(), encrypt ? static_cast<size_t>(n) : piece.size());
  }
  int tail = 0;
  size_t tagLength = 0;
  EVP_CipherFinal_ex(cctx, out.data(), &tail);
  EVP_MAC_final(mctx, tag, &tagLength, sizeof tag);
  const Time t = Now() - start;
  EVP_MAC_CTX_free(mctx);
  EVP_MAC_free(mac);
  EVP_CIPHER_CTX_free(cctx);
  EVP_CIPHER_free(cipher);
  return t;
}

// The file work of the floor for a file of `size` bytes: writing it durably
// (under a temporary name beside `path`, fsync, rename onto `path`, fsync of
// the directory), then reading it back once.
void TimeFileWork(const std::string& dir, const std::string& path, uint64_t size, bench::FileWork& work,
                  Time& write, Time& read) {
  ::unlink(path.c_str());
  const std::string temp = path + ".floor.tmp";
  Time start = Now();
  bool ok = work.WriteNew(temp, size) && bench::RenameDurably(temp, path, dir);
  write = Now() - start;
  start = Now();
  ok = ok && work.ReadAll(path, size);
  read = Now() - start;
  ::unlink(temp.c_str());
  ::unlink(path.c_str());
  if (!ok) {
    std::fprintf(stderr, "plain file transfer of %s failed\n", path.c_str());
    std::exit(2);
  }
}

Time TimeWrite(const std::string& path, const std::vector<uint8_t>& piece, size_t pieces, size_t cut,
                 uint32_t iterations) {
  ::unlink(path.c_str());
  const std::string secret = "bench password";
  const Time start = Now();
  KalmorV2File writer;
  writer.iterations = iterations;
  if (!writer.BeginEncryption(reinterpret_cast<const uint8_t*>(secret.data()), static_cast<uint32_t>(secret.size()),
                              "bench.bin", 9, path.c_str())) {
    std::fprintf(stderr, "BeginEncryption: %s\n", writer.ErrorText().Text());
    std::exit(2);
  }
  for (size_t i = 0; i < pieces; ++i) {
    for (size_t at = 0; at < piece.size(); at += cut) {
      uint32_t n = static_cast<uint32_t>(std::min(cut, piece.size() - at));
      if (!writer.WriteData(piece.data() + at, n)) {
        std::fprintf(stderr, "WriteData: %s\n", writer.ErrorText().Text());
        std::exit(2);
      }
    }
  }
  if (!writer.FinishEncryption()) {
    std::fprintf(stderr, "FinishEncryption: %s\n", writer.ErrorText().Text());
    std::exit(2);
  }
  return Now() - start;
}

Time TimeRead(const std::string& path, uint64_t expected) {
  const std::string secret = "bench password";
  const Time start = Now();
  KalmorV2File reader;
  CountingSink sink;
  reader.sink = &sink;
  if (!reader.Open(path.c_str()) ||
      !reader.UnlockWithSecret(reinterpret_cast<const uint8_t*>(secret.data()), static_cast<uint32_t>(secret.size())) ||
      !reader.Decrypt()) {
    std::fprintf(stderr, "read: %s\n", reader.ErrorText().Text());
    std::exit(2);
  }
  const Time t = Now() - start;
  if (sink.count != expected) {
    std::fprintf(stderr, "read %llu bytes, expected %llu\n", static_cast<unsigned long long>(sink.count),
                 static_cast<unsigned long long>(expected));
    std::exit(2);
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = argc > 1 ? argv[1] : (tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp");
  const size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256;
  const uint32_t iterations = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 600000;
  UString error;
  if (!StartCrypto(kFipsOff, {}, error)) {
    std::fprintf(stderr, "crypto: %s\n", error.Text());
    return 2;
  }
  const std::string path = dir + "/bench_v2." + std::to_string(::getpid()) + ".kal";
  std::vector<uint8_t> piece(kPiece);
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  const uint64_t total = uint64_t{mib} * kPiece;
  const uint64_t fileSize = bench::V2FileSize(total, 9);  // stored name "bench.bin"
  bench::FileWork work;

  // Warm up the library (fetch caches, page cache of the directory).
  TimeCipherAndMac(piece, 1, true);
  TimeWrite(path, piece, 1, kPiece, 1000);
  TimeRead(path, kPiece);
  // The floor writes and reads as many bytes as the writer's file has.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) != bench::V2FileSize(kPiece, 9)) {
    std::fprintf(stderr, "the v2 file does not have the size the floor assumes\n");
    ::unlink(path.c_str());
    return 2;
  }

  const long rssBefore = PeakRssKiB();
  Time write = kNever, read = kNever, writeSmall = kNever, enc = kNever, dec = kNever, kdf = kNever,
       ioWrite = kNever, ioRead = kNever;
  for (int run = 0; run < kRuns; ++run) {
    Time w, r;
    TimeFileWork(dir, path, fileSize, work, w, r);
    KeepBest(ioWrite, w);
    KeepBest(ioRead, r);
    KeepBest(enc, TimeCipherAndMac(piece, mib, true));
    KeepBest(dec, TimeCipherAndMac(piece, mib, false));
    KeepBest(kdf, TimePbkdf2(iterations));
    KeepBest(write, TimeWrite(path, piece, mib, kPiece, iterations));
    KeepBest(read, TimeRead(path, total));
  }
  const long rssAfter = PeakRssKiB();
  // The writer once more with small WriteData calls, as a decryptor's blocks.
  for (int run = 0; run < kRuns; ++run) KeepBest(writeSmall, TimeWrite(path, piece, mib, 8192, iterations));
  ::unlink(path.c_str());

  const Time writeCrypto = enc + kdf;
  const Time readCrypto = dec + kdf;
  const Time writeFloor = writeCrypto + ioWrite;
  const Time readFloor = readCrypto + ioRead;
  std::printf("v2 file of %zu MiB (%llu bytes) in %s, PBKDF2 iterations %u, best of %d runs; CPU time [wall clock]\n",
              mib, static_cast<unsigned long long>(fileSize), dir.c_str(), iterations, kRuns);
  std::printf("floor: AES-256-CBC encrypt + HMAC-SHA256 %.3f s, decrypt + HMAC-SHA256 %.3f s, PBKDF2 %.3f s,\n"
              "       write + fsync + rename + directory fsync %.3f s [%.3f s], read %.3f s [%.3f s]\n",
              enc.cpu, dec.cpu, kdf.cpu, ioWrite.cpu, ioWrite.wall, ioRead.cpu, ioRead.wall);
  std::printf("write: %.3f s, floor %.3f s, ratio %.3f [%.3f s, ratio %.3f], %.0f MiB/s\n", write.cpu,
              writeFloor.cpu, write.cpu / writeFloor.cpu, write.wall, write.wall / writeFloor.wall, mib / write.wall);
  std::printf("write in 8 KiB pieces: %.3f s, ratio %.3f [ratio %.3f]\n", writeSmall.cpu,
              writeSmall.cpu / writeFloor.cpu, writeSmall.wall / writeFloor.wall);
  std::printf("read:  %.3f s, floor %.3f s, ratio %.3f [%.3f s, ratio %.3f], %.0f MiB/s\n", read.cpu, readFloor.cpu,
              read.cpu / readFloor.cpu, read.wall, read.wall / readFloor.wall, mib / read.wall);
  std::printf("against the crypto alone (no file work): write %.3f [%.3f], read %.3f [%.3f]\n",
              write.cpu / writeCrypto.cpu, write.wall / writeCrypto.wall, read.cpu / readCrypto.cpu,
              read.wall / readCrypto.wall);
  std::printf("peak RSS growth while writing and reading: %ld KiB\n", rssAfter - rssBefore);
  StopCrypto();
  const bool ok = write.cpu / writeFloor.cpu <= kLimit && read.cpu / readFloor.cpu <= kLimit;
  std::printf("%s (limit %.2f)\n", ok ? "within the limit" : "OVER THE LIMIT", kLimit);
  return ok ? 0 : 1;
}
