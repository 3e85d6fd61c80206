// Speed and memory of the v2 writer and reader.
//
// Writes a v2 file of 256 MiB (by default) with KalmorV2File and reads it
// back into a counting sink, and measures in the same run, through the same
// library context, the floor of what the two cannot avoid: AES-256-CBC
// (encryption for the writer, decryption for the reader) and HMAC-SHA256
// over the same bytes, plus one PBKDF2 at the file's iteration count.
// Times are CPU times of the process, user and system.  Prints both ratios and the growth of the peak resident set size while the
// file is written and read.  Each measurement is the best of a few runs.
//
//   bench_v2 [directory [MiB [iterations]]]
//
// The directory defaults to $TMPDIR, else /tmp: a disk file system, where
// the program's files live.  Waiting for the device does not count (the
// times are CPU times); the kernel's page-cache work does, and is shown by a
// line of plain file I/O of the same bytes.  On tmpfs (/dev/shm), whose 4 KiB
// pages make that work several times dearer, pass the directory explicitly.
// Exit status 1 when a ratio exceeds 1.15.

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

#include "crypto/CryptoStartup.h"
#include "foundation/CryptDataSink.h"
#include "foundation/FileHandle.h"
#include "foundation/UString.h"
#include "v2/KalmorV2File.h"

namespace {

constexpr double kLimit = 1.15;
constexpr int kRuns = 3;
constexpr size_t kPiece = 1 << 20;  // bytes per WriteData call

// CPU time of this process (user and system), so that other work on the
// machine does not enter the measurement; the kernel's work for our reads
// and writes does.
double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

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
double TimePbkdf2(uint32_t iterations) {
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
  double start = Now();
  if (EVP_KDF_derive(ctx, out, sizeof out, params) != 1) std::fprintf(stderr, "PBKDF2 failed\n");
  double t = Now() - start;
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return t;
}

// AES-256-CBC over `pieces` copies of `piece` (one continuous stream),
// then HMAC-SHA256 over the bytes the cipher produced.
double TimeCipherAndMac(const std::vector<uint8_t>& piece, size_t pieces, bool encrypt) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(CryptoLibraryContext(), "AES-256-CBC", nullptr);
  EVP_CIPHER_CTX* cctx = EVP_CIPHER_CTX_new();
  EVP_MAC* mac = EVP_MAC_fetch(CryptoLibraryContext(), "HMAC", nullptr);
  EVP_MAC_CTX* mctx = EVP_MAC_CTX_new(mac);
  unsigned char key[32] = {7}, iv[16] = {9}, tag[32];
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
  std::vector<uint8_t> out(piece.size() + 32);
  double start = Now();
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
  double t = Now() - start;
  EVP_MAC_CTX_free(mctx);
  EVP_MAC_free(mac);
  EVP_CIPHER_CTX_free(cctx);
  EVP_CIPHER_free(cipher);
  return t;
}

// Plain file I/O of the same amount through the same file layer, in calls
// of four records: writing a new file, then reading it back.  Not part of
// the floor; printed so that the kernel's share can be told apart.
void TimeIo(const std::string& path, uint64_t total, double& write, double& read) {
  ::unlink(path.c_str());
  std::vector<uint8_t> chunk(4 * (65536 + 68), 0x5A);
  double start = Now();
  std::unique_ptr<FileHandle> file = FileHandle::CreateNew(path.c_str(), 0600);
  for (uint64_t at = 0; at < total; at += chunk.size()) file->WriteAt(chunk.data(), chunk.size(), at);
  file->Flush();
  file->Close();
  write = Now() - start;
  start = Now();
  file = FileHandle::Open(path.c_str(), true);
  for (uint64_t at = 0; at < total; at += chunk.size()) file->ReadAt(chunk.data(), chunk.size(), at);
  file->Close();
  read = Now() - start;
  ::unlink(path.c_str());
}

double TimeWrite(const std::string& path, const std::vector<uint8_t>& piece, size_t pieces, size_t cut,
                 uint32_t iterations) {
  ::unlink(path.c_str());
  const std::string secret = "bench password";
  double start = Now();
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

double TimeRead(const std::string& path, uint64_t expected) {
  const std::string secret = "bench password";
  double start = Now();
  KalmorV2File reader;
  CountingSink sink;
  reader.sink = &sink;
  if (!reader.Open(path.c_str()) ||
      !reader.UnlockWithSecret(reinterpret_cast<const uint8_t*>(secret.data()), static_cast<uint32_t>(secret.size())) ||
      !reader.Decrypt()) {
    std::fprintf(stderr, "read: %s\n", reader.ErrorText().Text());
    std::exit(2);
  }
  double t = Now() - start;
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
  if (!StartCrypto(kFipsOff, error)) {
    std::fprintf(stderr, "crypto: %s\n", error.Text());
    return 2;
  }
  const std::string path = dir + "/bench_v2." + std::to_string(::getpid()) + ".kal";
  std::vector<uint8_t> piece(kPiece);
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  const uint64_t total = uint64_t{mib} * kPiece;

  // Warm up the library (fetch caches, page cache of the directory).
  TimeCipherAndMac(piece, 1, true);
  TimeWrite(path, piece, 1, kPiece, 1000);
  TimeRead(path, kPiece);

  const long rssBefore = PeakRssKiB();
  double write = 1e9, read = 1e9, writeSmall = 1e9, enc = 1e9, dec = 1e9, kdf = 1e9, ioWrite = 1e9, ioRead = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    double w = 0, r = 0;
    TimeIo(path, total, w, r);
    ioWrite = std::min(ioWrite, w);
    ioRead = std::min(ioRead, r);
    enc = std::min(enc, TimeCipherAndMac(piece, mib, true));
    dec = std::min(dec, TimeCipherAndMac(piece, mib, false));
    kdf = std::min(kdf, TimePbkdf2(iterations));
    write = std::min(write, TimeWrite(path, piece, mib, kPiece, iterations));
    read = std::min(read, TimeRead(path, total));
  }
  const long rssAfter = PeakRssKiB();
  // The writer once more with small WriteData calls, as a decryptor's blocks.
  for (int run = 0; run < kRuns; ++run) writeSmall = std::min(writeSmall, TimeWrite(path, piece, mib, 8192, iterations));
  ::unlink(path.c_str());

  const double writeFloor = enc + kdf;
  const double readFloor = dec + kdf;
  std::printf("v2 file of %zu MiB in %s, PBKDF2 iterations %u, best of %d runs\n", mib, dir.c_str(), iterations, kRuns);
  std::printf("floor: AES-256-CBC encrypt + HMAC-SHA256 %.3f s, decrypt + HMAC-SHA256 %.3f s, PBKDF2 %.3f s\n", enc,
              dec, kdf);
  std::printf("write: %.3f s, floor %.3f s, ratio %.3f (%.0f MiB/s)\n", write, writeFloor, write / writeFloor,
              mib / write);
  std::printf("write in 8 KiB pieces: %.3f s, ratio %.3f\n", writeSmall, writeSmall / writeFloor);
  std::printf("read:  %.3f s, floor %.3f s, ratio %.3f (%.0f MiB/s)\n", read, readFloor, read / readFloor,
              mib / read);
  std::printf("plain file I/O of the same bytes: write %.3f s, read %.3f s; against floor + I/O: write %.3f, read %.3f\n",
              ioWrite, ioRead, write / (writeFloor + ioWrite), read / (readFloor + ioRead));
  std::printf("peak RSS growth while writing and reading: %ld KiB\n", rssAfter - rssBefore);
  StopCrypto();
  const bool ok = write / writeFloor <= kLimit && read / readFloor <= kLimit;
  std::printf("%s (limit %.2f)\n", ok ? "within the limit" : "OVER THE LIMIT", kLimit);
  return ok ? 0 : 1;
}
