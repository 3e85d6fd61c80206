// Speed of a whole conversion run: the built kalshift binary converting
// old-format (v1) files into v2 files, as an administrator runs it, in two
// sizes:
//
//   large: one old file of 32 MiB;
//   small: 100 old files of 4 KiB each, all named in one run;
//
// each with two credentials:
//
//   password: `kalshift --no-fips --password-file=pw.txt --new-iter=N <names>`;
//   RSA: the old files also carry a user key block for "alice" (the file
//     secret wrapped for a 2048-bit RSA key), and the run is `kalshift
//     --no-fips --rsa-key=key.pem --rsa-key-username=alice --new-iter=N
//     <names>`: the secret is unwrapped with the private key, and the new
//     file is rewritten once more to carry an RSA key slot for alice.
//
// The runs happen in a fresh directory; the wall-clock time of one run
// (process start to exit) is the subject.  The old files are written anew
// before every run (the conversion replaces them), from bytes built once by
// the v1 test writer; writing them is not timed.
//
// The floor, timed in this process through a library context started the
// same way (StartCrypto with FIPS off), is what a conversion cannot avoid:
//
//   v1 key derivations: one per 768-byte chunk and one for the sealed file
//     header of every file, at the file's iteration count, through
//     V1DeriveKey with one V1CipherSuite;
//   v1 data: per chunk one AES-256-CBC decryption of its ciphertext and
//     HMAC-SHA256 over that ciphertext, plus the whole-file HMAC-SHA256 over
//     every stored chunk;
//   PBKDF2-HMAC-SHA256 at the new iteration count, twice per file (the
//     writer derives the key-encryption key, the check derives it again);
//   v2 data: per 64 KiB record AES-256-CBC encryption and HMAC-SHA256 of
//     the ciphertext (writing), then AES-256-CBC decryption and HMAC-SHA256
//     again (the check);
//   file work, with plain POSIX calls in the same directory (see
//     DurableFileWork.h): per file the old file read once (its decryption),
//     the new file's bytes (as many as the v2 file has: header, key slot
//     area, header MAC and records) written under a temporary name, fsync,
//     the new file read back once (the check), rename over the old file and
//     fsync of the directory.
//
// An RSA run adds, per file:
//
//   RSA: the PEM loads of the private key (twice) and of the public key,
//     one PKCS#1 v1.5 private decryption that unwraps the file secret, the
//     user key block's MAC (one v1 key derivation and HMAC-SHA256 over the
//     wrapped key), one RSA-OAEP encryption of the file key for the new slot
//     and one RSA-OAEP private decryption that proves the key opens it;
//   the rewrite's data: AES-256-CBC decryption and HMAC-SHA256 of every v2
//     record twice more (its data checks before the copy and of the copy);
//   the rewrite's file work: the new file read (data check), read again and
//     written into a copy, fsync of the copy, rename of the copy over the
//     new file, fsync of the directory, and the copy read (data check).
//
// The PBKDF2 runs stay as they are: the new file's password slot is made
// and checked with the old file's secret in an RSA run too.
//
// A dry run (`kalshift --dry-run` with the same credential and files) is
// timed as a subject of its own.  It reads each old file to its end and
// writes nothing, so its floor is the reading half of the one above: the v1
// key derivations and data passes, each old file read once, and in an RSA
// run per file the private key's PEM load, the PKCS#1 v1.5 unwrap and the
// block MAC, plus once per run the public key's load and one RSA-OAEP
// encryption (the judgement of the key against a new RSA slot).  Its
// derivations are made as the reader makes them, eight at a time through
// V1DeriveKeyLanes: the one-by-one derivations of the floor above would
// take several times as long as the whole dry run.
//
// The SHA-256 passes of the conversion's own digest comparison, and the
// start and stop of a kalshift process, are measured too and printed for
// reference; they are not part of the floor.  Every figure is the best of
// a few runs (subject and floor alternate).  Beside the wall-clock times the
// CPU times are printed (kalshift's from the kernel's accounting of the
// child): on a busy machine wall-clock times stretch with the load, and the
// CPU ratio then shows what the work itself costs.  The exit status follows
// the wall-clock ratios.
//
// The report case measures what --report costs a run of many small files,
// where its one line per file weighs most: 10,000 old files of 1 KiB in one
// directory, with the password, converted by `kalshift --no-fips
// --password-file=pw.txt --new-iter=1000 --jobs=1 -R --outdir=out old`.
// Its floor is that same run without the report; the subject adds
// --report=report.jsonl.  The two alternate (which one comes first swaps
// every round) and the best of --report-runs (default 3) of each counts;
// every run starts from an empty out and no report.  The new iteration
// count is the smallest kalshift takes, whatever --new-iter says, since the
// less the run does besides the report, the larger the report's share: at
// 600,000 iterations the 10,000 files would take hours.  Printed for
// reference beside it: the report's own work in this process (the same
// records made by the program's FileRecordLine and written by its
// ReportFile), and the report's size.  One run takes about 9 s on an idle
// 2-core machine, the case (making the old files included) about 70 s.
//
//   bench_convert [--mib=32] [--files=100] [--kib=4] [--new-iter=600000]
//                 [--old-iter=1000] [--runs=3] [--dir=/dev/shm]
//                 [--mode=both|password|rsa]
//                 [--subject=all|both|convert|dry-run|report]
//                 [--report-files=10000] [--report-kib=1] [--report-runs=3]
//
// --mib=0 or --files=0 leaves a size out, --mode a credential (the report
// case is one with the password), --subject the conversion, the dry run
// (both: these two) or the report case; --report-files=0 leaves the report
// case out too.  The
// directory defaults to /dev/shm (else /tmp), where fsync costs next to
// nothing; give --dir=/tmp (or another directory on a disk) to include the
// storage device, in the subject and in the floor alike.  Exit status 1
// when a ratio exceeds its target (1.2 for a conversion, 1.1 for a dry
// run, 1.02 for the report), 2 when something fails.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "DurableFileWork.h"
#include "Process.h"
#include "TestRsaKeys.h"
#include "V1TestWriter.h"
#include "crypto/CryptoStartup.h"
#include "crypto/OpenSslHandles.h"
#include "foundation/CryptDataSink.h"
#include "foundation/UString.h"
#include "tool/ConversionOutcome.h"
#include "tool/FileReport.h"
#include "tool/ReportFile.h"
#include "tool/ReportRecords.h"
#include "v1/KalmorCache.h"
#include "v1/KalmorV1Records.h"
#include "v1/V1CipherSuite.h"
#include "v1/V1DeriveKey.h"
#include "v1/V1DeriveKeyLanes.h"
#include "v1/V1Errors.h"
#include "v2/KalmorV2Magic.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;
using namespace kalshift::v1;
using namespace kalshift::v2;

namespace {

constexpr double kRatioLimit = 1.2;
constexpr double kDryRunRatioLimit = 1.1;
constexpr uint32_t kRecordSize = 65536;  // plain bytes of a full v2 record
const std::string kPassword = "bench password";
const std::string kRsaUser = "alice";

enum Mode : unsigned { kPasswordMode = 1, kRsaMode = 2, kBothModes = 3 };
enum Subject : unsigned { kConversion = 1, kDryRun = 2, kBothSubjects = 3, kReportSubject = 4, kAllSubjects = 7 };

struct Options {
  uint64_t mib = 32;
  uint64_t files = 100;
  uint64_t kib = 4;
  uint32_t newIterations = 600000;
  uint32_t oldIterations = 1000;
  int runs = 3;
  unsigned modes = kBothModes;
  unsigned subjects = kAllSubjects;
  uint64_t reportFiles = 10000;
  uint64_t reportKib = 1;
  int reportRuns = 3;
  std::string dir;
};

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_convert: %s\n", what.c_str());
  std::exit(2);
}

double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double ProcessCpu() {
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A wall-clock time and a CPU time, of a moment or of a span.  Both are
// kept because the machine may be busy with other work: the wall clock is
// the measure, the CPU time shows what the work itself took.
struct Span {
  double wall = 0;
  double cpu = 0;
  static Span Stamp() { return {Now(), ProcessCpu()}; }
  Span operator-(const Span& other) const { return {wall - other.wall, cpu - other.cpu}; }
  Span& operator+=(const Span& other) {
    wall += other.wall;
    cpu += other.cpu;
    return *this;
  }
  void KeepBest(const Span& other) {
    wall = std::min(wall, other.wall);
    cpu = std::min(cpu, other.cpu);
  }
  static Span Worst() { return {1e30, 1e30}; }
};

double ChildCpu() {
  struct rusage usage {};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

bool ParseNumber(const char* text, uint64_t& out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') return false;
  out = value;
  return true;
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  struct stat st;
  o.dir = ::stat("/dev/shm", &st) == 0 ? "/dev/shm" : "/tmp";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
    uint64_t n = 0;
    const bool numeric = ParseNumber(value.c_str(), n);
    if (name == "--dir" && !value.empty()) {
      o.dir = value;
    } else if (name == "--mib" && numeric) {
      o.mib = n;
    } else if (name == "--files" && numeric) {
      o.files = n;
    } else if (name == "--kib" && numeric && n > 0) {
      o.kib = n;
    } else if (name == "--new-iter" && numeric && n >= 1000 && n <= 10000000) {
      o.newIterations = static_cast<uint32_t>(n);
    } else if (name == "--old-iter" && numeric && n >= 1 && n <= UINT32_MAX) {
      o.oldIterations = static_cast<uint32_t>(n);
    } else if (name == "--runs" && numeric && n >= 1 && n <= 100) {
      o.runs = static_cast<int>(n);
    } else if (name == "--mode" && (value == "both" || value == "password" || value == "rsa")) {
      o.modes = value == "both" ? kBothModes : value == "password" ? kPasswordMode : kRsaMode;
    } else if (name == "--subject" && (value == "all" || value == "both" || value == "convert" ||
                                       value == "dry-run" || value == "report")) {
      o.subjects = value == "all"       ? kAllSubjects
                   : value == "both"    ? kBothSubjects
                   : value == "convert" ? kConversion
                   : value == "dry-run" ? kDryRun
                                        : kReportSubject;
    } else if (name == "--report-files" && numeric) {
      o.reportFiles = n;
    } else if (name == "--report-kib" && numeric && n > 0) {
      o.reportKib = n;
    } else if (name == "--report-runs" && numeric && n >= 1 && n <= 100) {
      o.reportRuns = static_cast<int>(n);
    } else {
      Die("bad argument " + arg +
          "\nusage: bench_convert [--mib=32] [--files=100] [--kib=4] [--new-iter=600000] [--old-iter=1000]"
          " [--runs=3] [--dir=/dev/shm] [--mode=both|password|rsa] [--subject=all|both|convert|dry-run|report]"
          " [--report-files=10000] [--report-kib=1] [--report-runs=3]");
    }
  }
  return o;
}

// A fresh directory for the run, removed with everything in it.
class WorkDir {
 public:
  explicit WorkDir(const std::string& base) {
    std::string pattern = base + "/bench_convert.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) Die("cannot create a directory under " + base);
    path_ = pattern;
  }
  ~WorkDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteBytes(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Die("cannot create " + path);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) Die("cannot write " + path);
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

std::string Pattern(uint64_t size, uint32_t seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 12345u;
  for (uint64_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

// One old file: its name, its plain data, the bytes of the v1 file and the
// size of the v2 file it becomes.
struct OldFile {
  std::string name;
  std::string plain;
  V1WrittenFile v1;
  uint64_t newSize = 0;
};

// The old files of a case.  With `rsa` each carries a user key block for
// kRsaUser, wrapped for that key.
std::vector<OldFile> MakeOldFiles(const std::string& prefix, uint64_t count, uint64_t size, uint32_t iterations,
                                  const TestRsaKeyPair* rsa) {
  std::vector<OldFile> files(count);
  for (uint64_t i = 0; i < count; ++i) {
    OldFile& f = files[i];
    f.name = prefix + std::to_string(i) + ".kal";
    f.plain = Pattern(size, static_cast<uint32_t>(i + 1));
    V1WriteOptions options;
    options.secret = kPassword;
    options.iterations = iterations;
    options.storedName = f.name;
    if (rsa != nullptr) options.users.push_back({.userName = kRsaUser, .publicKeyPem = rsa->publicPem});
    f.v1 = BuildV1File(f.plain, options);
    if (!f.v1.ok()) Die("building " + f.name + ": " + f.v1.error);
    f.newSize = bench::V2FileSize(f.plain.size(), f.name.size());
  }
  return files;
}

// ---------------------------------------------------------------- subject

// Writes the old files afresh, then times one kalshift run over all of them:
// with the password in pw.txt, or with `rsa` the key in key.pem; with
// `dryRun` a dry run, which must leave every old file as it was.
void TimeConversion(const WorkDir& dir, const std::vector<OldFile>& files, uint32_t newIterations, bool rsa,
                    bool dryRun, Span& best) {
  std::vector<std::string> args = {"--no-fips"};
  if (dryRun) args.push_back("--dry-run");
  if (rsa) {
    args.push_back("--rsa-key=key.pem");
    args.push_back("--rsa-key-username=" + kRsaUser);
  } else {
    args.push_back("--password-file=pw.txt");
  }
  args.push_back("--new-iter=" + std::to_string(newIterations));
  for (const OldFile& f : files) {
    WriteBytes(dir / f.name, f.v1.bytes);
    args.push_back(f.name);
  }
  ProcessOptions options;
  options.workingDirectory = dir.path();
  const double cpuBefore = ChildCpu();
  const double start = Now();
  const ProcessResult r = RunTool(args, options);
  const double wall = Now() - start;
  const double cpu = ChildCpu() - cpuBefore;

  // The lines of the files (the summary line of several files begins alike).
  const std::string done = dryRun ? "Would convert " : "Converted ";
  size_t converted = 0;
  for (size_t at = 0; at < r.err.size();) {
    size_t end = r.err.find('\n', at);
    if (end == std::string::npos) end = r.err.size();
    const std::string line = r.err.substr(at, end - at);
    if (line.rfind(done, 0) == 0 && line.size() >= 8 && line.compare(line.size() - 8, 8, "2026102)") == 0) {
      ++converted;
    }
    at = end + 1;
  }
  if (r.status != 0 || converted != files.size()) {
    Die("kalshift exited with " + std::to_string(r.status) + ", " + std::to_string(converted) + " of " +
        std::to_string(files.size()) + " files converted:\n" + r.err);
  }
  for (const OldFile& f : files) {
    if (dryRun) {
      struct stat st;
      if (IsKalmorV2File((dir / f.name).c_str()) != 0 || ::stat((dir / f.name).c_str(), &st) != 0 ||
          static_cast<uint64_t>(st.st_size) != f.v1.bytes.size()) {
        Die(f.name + " is not the old file it was after a dry run");
      }
      continue;
    }
    if (IsKalmorV2File((dir / f.name).c_str()) != 1) Die(f.name + " is not a v2 file after the run");
    // The floor writes and reads this many bytes per file.
    struct stat st;
    if (::stat((dir / f.name).c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) != f.newSize) {
      Die(f.name + " does not have the v2 size the floor assumes (" + std::to_string(f.newSize) + " bytes)");
    }
  }
  best.KeepBest({wall, cpu});
}

// The start and stop of one kalshift process that converts nothing.
Span TimeProcessStart(const WorkDir& dir) {
  ProcessOptions options;
  options.workingDirectory = dir.path();
  const double cpuBefore = ChildCpu();
  const double start = Now();
  RunTool({"--version"}, options);
  return {Now() - start, ChildCpu() - cpuBefore};
}

// ---------------------------------------------------------------- floor

// The OpenSSL objects of the floor, all fetched from the program's library
// context once, outside the timed parts.
class FloorTools {
 public:
  FloorTools() {
    OSSL_LIB_CTX* lib = CryptoLibraryContext();
    cipher_ = EVP_CIPHER_fetch(lib, "AES-256-CBC", nullptr);
    cipherCtx_ = EVP_CIPHER_CTX_new();
    mac_ = EVP_MAC_fetch(lib, "HMAC", nullptr);
    chunkMac_ = mac_ != nullptr ? EVP_MAC_CTX_new(mac_) : nullptr;
    recordMac_ = mac_ != nullptr ? EVP_MAC_CTX_new(mac_) : nullptr;
    fileMac_ = mac_ != nullptr ? EVP_MAC_CTX_new(mac_) : nullptr;
    kdf_ = EVP_KDF_fetch(lib, "PBKDF2", nullptr);
    kdfCtx_ = kdf_ != nullptr ? EVP_KDF_CTX_new(kdf_) : nullptr;
    md_ = EVP_MD_fetch(lib, "SHA256", nullptr);
    mdCtx_ = EVP_MD_CTX_new();
    if (cipher_ == nullptr || cipherCtx_ == nullptr || chunkMac_ == nullptr || recordMac_ == nullptr || fileMac_ == nullptr ||
        kdfCtx_ == nullptr || md_ == nullptr || mdCtx_ == nullptr || suite_.Cipher() == nullptr ||
        suite_.Digest() == nullptr || suite_.DigestContext() == nullptr) {
      Die("floor: cannot fetch the algorithms");
    }
  }
  ~FloorTools() {
    OPENSSL_cleanse(key_, sizeof key_);
    OPENSSL_cleanse(iv_, sizeof iv_);
    EVP_MD_CTX_free(mdCtx_);
    EVP_MD_free(md_);
    EVP_KDF_CTX_free(kdfCtx_);
    EVP_KDF_free(kdf_);
    EVP_MAC_CTX_free(fileMac_);
    EVP_MAC_CTX_free(recordMac_);
    EVP_MAC_CTX_free(chunkMac_);
    EVP_MAC_free(mac_);
    EVP_CIPHER_CTX_free(cipherCtx_);
    EVP_CIPHER_free(cipher_);
  }
  FloorTools(const FloorTools&) = delete;
  FloorTools& operator=(const FloorTools&) = delete;

  // Opens every crypt buffer of the file the way the reader must: the key
  // and IV of the sealed header and of every chunk, derived from the
  // buffer's own salt; per chunk the MAC of the ciphertext and its
  // decryption (with the real key, so the padding is right); the whole-file
  // MAC over the stored chunks.  Adds the time of the derivations to
  // `derive` and the rest to `data`.
  void OpenFile(const OldFile& f, uint32_t iterations, Span& derive, Span& data) {
    Span t0 = Span::Stamp();
    Derive(f, f.v1.headerOffset, iterations);
    Span t1 = Span::Stamp();
    derive += t1 - t0;
    const std::vector<uint64_t>& offsets = f.v1.chunkOffsets;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(f.v1.bytes.data());
    uint64_t plain = 0;
    if (!MacInit(fileMac_, reinterpret_cast<const uint8_t*>(f.v1.integrityKey.data()))) Die("floor: HMAC init");
    for (size_t i = 0; i < offsets.size(); ++i) {
      const uint64_t end = i + 1 < offsets.size() ? offsets[i + 1] : f.v1.bytes.size();
      const uint8_t* chunk = bytes + offsets[i];
      const uint32_t length = static_cast<uint32_t>(end - offsets[i]);
      const uint32_t cipherLength = length - kV1CryptOverhead;
      t0 = Span::Stamp();
      Derive(f, offsets[i], iterations);
      t1 = Span::Stamp();
      if (EVP_MAC_update(fileMac_, chunk, length) != 1) Die("floor: HMAC update");
      if (!MacInit(chunkMac_, key_) || EVP_MAC_update(chunkMac_, chunk + kV1CiphertextOffset, cipherLength) != 1 ||
          !MacFinal(chunkMac_)) {
        Die("floor: chunk HMAC");
      }
      plain += Crypt(false, key_, iv_, chunk + kV1CiphertextOffset, cipherLength);
      const Span t2 = Span::Stamp();
      derive += t1 - t0;
      data += t2 - t1;
    }
    t0 = Span::Stamp();
    if (!MacFinal(fileMac_)) Die("floor: file HMAC");
    data += Span::Stamp() - t0;
    if (plain != f.plain.size()) Die("floor: chunks of " + f.name + " decrypt to the wrong length");
  }

  // OpenFile with the derivations made as the reader makes them: eight at
  // a time through V1DeriveKeyLanes (the sealed header's with the first
  // chunks), each chunk's data passes right after its batch.
  void OpenFileInLanes(const OldFile& f, uint32_t iterations, Span& derive, Span& data) {
    constexpr uint32_t kBatch = 8;
    const std::vector<uint64_t>& offsets = f.v1.chunkOffsets;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(f.v1.bytes.data());
    // The buffers to open: the sealed header, then every chunk.
    std::vector<uint64_t> buffers = {f.v1.headerOffset};
    buffers.insert(buffers.end(), offsets.begin(), offsets.end());
    uint8_t keys[kBatch][kV1KeyBufferLength], ivs[kBatch][kV1IvLength];
    uint64_t plain = 0;
    if (!MacInit(fileMac_, reinterpret_cast<const uint8_t*>(f.v1.integrityKey.data()))) Die("floor: HMAC init");
    for (size_t first = 0; first < buffers.size(); first += kBatch) {
      const uint32_t count = static_cast<uint32_t>(std::min<size_t>(kBatch, buffers.size() - first));
      V1DeriveJob jobs[kBatch];
      for (uint32_t j = 0; j < count; ++j) {
        jobs[j] = {reinterpret_cast<const uint8_t*>(kPassword.data()), static_cast<uint32_t>(kPassword.size()),
                   bytes + buffers[first + j] + kV1MarkerLength, kV1SaltLength, keys[j], sizeof keys[j], ivs[j],
                   sizeof ivs[j], 0};
      }
      Span t0 = Span::Stamp();
      if (V1DeriveKeyLanes(suite_, jobs, count, iterations) != AES_NO_ERROR) Die("floor: lockstep derivation");
      Span t1 = Span::Stamp();
      derive += t1 - t0;
      for (uint32_t j = 0; j < count; ++j) {
        const size_t i = first + j;
        if (i == 0) continue;  // the header: only its key counts here
        const size_t chunkIndex = i - 1;
        const uint64_t end = chunkIndex + 1 < offsets.size() ? offsets[chunkIndex + 1] : f.v1.bytes.size();
        const uint8_t* chunk = bytes + offsets[chunkIndex];
        const uint32_t length = static_cast<uint32_t>(end - offsets[chunkIndex]);
        const uint32_t cipherLength = length - kV1CryptOverhead;
        if (EVP_MAC_update(fileMac_, chunk, length) != 1) Die("floor: HMAC update");
        if (!MacInit(chunkMac_, keys[j]) ||
            EVP_MAC_update(chunkMac_, chunk + kV1CiphertextOffset, cipherLength) != 1 || !MacFinal(chunkMac_)) {
          Die("floor: chunk HMAC");
        }
        plain += Crypt(false, keys[j], ivs[j], chunk + kV1CiphertextOffset, cipherLength);
      }
      data += Span::Stamp() - t1;
    }
    const Span t0 = Span::Stamp();
    if (!MacFinal(fileMac_)) Die("floor: file HMAC");
    data += Span::Stamp() - t0;
    OPENSSL_cleanse(keys, sizeof keys);
    OPENSSL_cleanse(ivs, sizeof ivs);
    if (plain != f.plain.size()) Die("floor: chunks of " + f.name + " decrypt to the wrong length");
  }

  // One PBKDF2-HMAC-SHA256 of 32 bytes with a 32-byte salt.
  void Pbkdf2(uint32_t iterations) {
    uint8_t salt[32] = {};
    RAND_bytes_ex(CryptoLibraryContext(), salt, sizeof salt, 0);
    unsigned int iter = iterations;
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(kPassword.data()),
                                          kPassword.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt, sizeof salt),
        OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &iter),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_KDF_derive(kdfCtx_, key_, kV1AesKeyLength, params) != 1) Die("floor: PBKDF2");
  }

  // Writing and checking the v2 records of `plain`: per record AES-256-CBC
  // encryption and the MAC of the ciphertext, then decryption of that
  // ciphertext into a separate buffer and its MAC once more.  One data key
  // and one MAC key per file; every record has its own IV and restarts the
  // MAC.  `rewriteChecks` further passes of decryption and MAC per record
  // stand for the data checks of a rewrite; their time is added to
  // `rewrite` (and is part of the time of the whole call).
  void SealAndCheck(const std::string& plain, int rewriteChecks, Span& rewrite) {
    static const uint8_t dataKey[32] = {7}, macKey[32] = {9};
    const uint8_t* data = reinterpret_cast<const uint8_t*>(plain.data());
    const uint64_t size = plain.size();
    const uint64_t records = size == 0 ? 1 : (size + kRecordSize - 1) / kRecordSize;
    if (sealed_.size() < kRecordSize + 16) sealed_.resize(kRecordSize + 16);
    if (!MacInit(recordMac_, macKey)) Die("floor: HMAC init");
    for (uint64_t r = 0; r < records; ++r) {
      const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(kRecordSize, size - r * kRecordSize));
      const uint8_t iv[16] = {static_cast<uint8_t>(r), static_cast<uint8_t>(r >> 8), 1};
      Span afterChecks;
      for (int pass = 0; pass < 2 + rewriteChecks; ++pass) {
        if (pass == 2) afterChecks = Span::Stamp();
        uint32_t sealedLength = 0;
        if (pass == 0) {
          sealedLength = Crypt(true, dataKey, iv, data + r * kRecordSize, length, sealed_.data());
          sealedLength_ = sealedLength;
        } else {
          sealedLength = sealedLength_;
          if (Crypt(false, dataKey, iv, sealed_.data(), sealedLength) != length) Die("floor: record length");
        }
        if (EVP_MAC_init(recordMac_, nullptr, 0, nullptr) != 1 || EVP_MAC_update(recordMac_, iv, sizeof iv) != 1 ||
            EVP_MAC_update(recordMac_, sealed_.data(), sealedLength) != 1 || !MacFinal(recordMac_)) {
          Die("floor: record HMAC");
        }
      }
      if (rewriteChecks > 0) rewrite += Span::Stamp() - afterChecks;
    }
  }

  // The check of a user key block after its unwrapping: the key derived
  // from the secret and the block's 8-byte salt with 1000 iterations, and
  // HMAC-SHA256 under it over the wrapped key.
  void UserBlockMac(const uint8_t* salt, const uint8_t* wrapped, size_t length) {
    const int code = V1DeriveKey(suite_, reinterpret_cast<const uint8_t*>(kPassword.data()),
                                 static_cast<uint32_t>(kPassword.size()), salt, kV1SaltLength, key_, sizeof key_, iv_,
                                 sizeof iv_, 1000);
    if (code != AES_NO_ERROR) Die("floor: V1DeriveKey failed with " + std::to_string(code));
    if (!MacInit(chunkMac_, key_) || EVP_MAC_update(chunkMac_, wrapped, length) != 1 || !MacFinal(chunkMac_)) {
      Die("floor: user block HMAC");
    }
  }

  // SHA-256 of the data, as one digest comparison pass does.
  void Sha256(const std::string& plain) {
    unsigned int length = 0;
    if (EVP_DigestInit_ex2(mdCtx_, md_, nullptr) != 1 || EVP_DigestUpdate(mdCtx_, plain.data(), plain.size()) != 1 ||
        EVP_DigestFinal_ex(mdCtx_, out_, &length) != 1) {
      Die("floor: SHA-256");
    }
  }

 private:
  void Derive(const OldFile& f, uint64_t offset, uint32_t iterations) {
    const uint8_t* salt = reinterpret_cast<const uint8_t*>(f.v1.bytes.data()) + offset + kV1MarkerLength;
    const int code = V1DeriveKey(suite_, reinterpret_cast<const uint8_t*>(kPassword.data()),
                                 static_cast<uint32_t>(kPassword.size()), salt, kV1SaltLength, key_, sizeof key_,
                                 iv_, sizeof iv_, iterations);
    if (code != AES_NO_ERROR) Die("floor: V1DeriveKey failed with " + std::to_string(code));
  }

  bool MacInit(EVP_MAC_CTX* ctx, const uint8_t* key) {
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    return EVP_MAC_init(ctx, key, 32, params) == 1;
  }
  bool MacFinal(EVP_MAC_CTX* ctx) {
    size_t length = 0;
    return EVP_MAC_final(ctx, out_, &length, sizeof out_) == 1 && length == 32;
  }

  // AES-256-CBC with padding of `length` bytes into `output` (the work
  // buffer when none is given); returns the output length.
  uint32_t Crypt(bool encrypt, const uint8_t* key, const uint8_t* iv, const uint8_t* input, uint32_t length,
                 uint8_t* output = nullptr) {
    if (work_.size() < length + 16) work_.resize(length + 16);
    uint8_t* out = output != nullptr ? output : work_.data();
    int n = 0, tail = 0;
    if (EVP_CipherInit_ex2(cipherCtx_, cipher_, key, iv, encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CipherUpdate(cipherCtx_, out, &n, input, static_cast<int>(length)) != 1 ||
        EVP_CipherFinal_ex(cipherCtx_, out + n, &tail) != 1) {
      Die("floor: AES-256-CBC");
    }
    return static_cast<uint32_t>(n + tail);
  }

  V1CipherSuite suite_;
  EVP_CIPHER* cipher_ = nullptr;
  EVP_CIPHER_CTX* cipherCtx_ = nullptr;
  EVP_MAC* mac_ = nullptr;
  EVP_MAC_CTX* chunkMac_ = nullptr;
  EVP_MAC_CTX* recordMac_ = nullptr;
  EVP_MAC_CTX* fileMac_ = nullptr;
  EVP_KDF* kdf_ = nullptr;
  EVP_KDF_CTX* kdfCtx_ = nullptr;
  EVP_MD* md_ = nullptr;
  EVP_MD_CTX* mdCtx_ = nullptr;
  uint8_t key_[kV1KeyBufferLength] = {};
  uint8_t iv_[kV1IvLength] = {};
  uint8_t out_[32] = {};
  uint32_t sealedLength_ = 0;
  std::vector<uint8_t> work_;
  std::vector<uint8_t> sealed_;
};

// The RSA work of converting one file with an RSA key, through the
// program's library context: the private key loaded from its PEM text and
// the user key block's wrapped key (salt and secret, PKCS#1 v1.5)
// decrypted with it, the block's MAC checked; the public key loaded and a
// 32-byte file key encrypted for it with RSA-OAEP (SHA-256, MGF1 with
// SHA-256); the private key loaded once more and that slot decrypted.
class RsaFloor {
 public:
  explicit RsaFloor(const TestRsaKeyPair& key) : key_(key) {
    // The wrapped key as the v1 writer makes it, made once, untimed.
    const PkeyHandle publicKey = Load(key_.publicPem, false);
    wrappedPlain_ = std::string("8 bytes.") + kPassword;
    wrapped_ = Crypt(true, publicKey.get(), RSA_PKCS1_PADDING, wrappedPlain_);
  }

  void ConvertOne(FloorTools& tools) {
    const PkeyHandle privateKey = Load(key_.privatePem, true);
    if (Crypt(false, privateKey.get(), RSA_PKCS1_PADDING, wrapped_) != wrappedPlain_) Die("floor: RSA unwrap");
    tools.UserBlockMac(reinterpret_cast<const uint8_t*>(wrappedPlain_.data()),
                       reinterpret_cast<const uint8_t*>(wrapped_.data()), wrapped_.size());
    const PkeyHandle publicKey = Load(key_.publicPem, false);
    const std::string slot = Crypt(true, publicKey.get(), RSA_PKCS1_OAEP_PADDING, fileKey_);
    const PkeyHandle proofKey = Load(key_.privatePem, true);
    if (Crypt(false, proofKey.get(), RSA_PKCS1_OAEP_PADDING, slot) != fileKey_) Die("floor: RSA-OAEP");
  }

  // The reading half of one file: the private key loaded, the user key
  // block's wrapped key decrypted with it and the block's MAC checked.
  void ReadOne(FloorTools& tools) {
    const PkeyHandle privateKey = Load(key_.privatePem, true);
    if (Crypt(false, privateKey.get(), RSA_PKCS1_PADDING, wrapped_) != wrappedPlain_) Die("floor: RSA unwrap");
    tools.UserBlockMac(reinterpret_cast<const uint8_t*>(wrappedPlain_.data()),
                       reinterpret_cast<const uint8_t*>(wrapped_.data()), wrapped_.size());
  }

  // Once per dry run: the public key loaded and a file key encrypted for it
  // with RSA-OAEP, as a new RSA slot would hold it.
  void JudgeKey() {
    const PkeyHandle publicKey = Load(key_.publicPem, false);
    if (Crypt(true, publicKey.get(), RSA_PKCS1_OAEP_PADDING, fileKey_).empty()) Die("floor: RSA-OAEP");
  }

 private:
  static PkeyHandle Load(const std::string& pem, bool privateKey) {
    const BioHandle bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    EVP_PKEY* key = nullptr;
    if (bio) {
      key = privateKey ? PEM_read_bio_PrivateKey_ex(bio.get(), nullptr, nullptr, nullptr, CryptoLibraryContext(), nullptr)
                       : PEM_read_bio_PUBKEY_ex(bio.get(), nullptr, nullptr, nullptr, CryptoLibraryContext(), nullptr);
    }
    if (key == nullptr) Die("floor: cannot load the RSA key");
    return PkeyHandle(key);
  }

  static std::string Crypt(bool encrypt, EVP_PKEY* key, int padding, const std::string& input) {
    const PkeyContextHandle ctx(EVP_PKEY_CTX_new_from_pkey(CryptoLibraryContext(), key, nullptr));
    std::string out(static_cast<size_t>(EVP_PKEY_get_size(key)), '\0');
    size_t length = out.size();
    const auto* in = reinterpret_cast<const uint8_t*>(input.data());
    auto* to = reinterpret_cast<uint8_t*>(out.data());
    const bool ok =
        ctx && (encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) > 0 &&
        (padding != RSA_PKCS1_OAEP_PADDING || (EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx.get(), "SHA256", nullptr) > 0 &&
                                               EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx.get(), "SHA256", nullptr) > 0)) &&
        (encrypt ? EVP_PKEY_encrypt(ctx.get(), to, &length, in, input.size())
                 : EVP_PKEY_decrypt(ctx.get(), to, &length, in, input.size())) == 1;
    if (!ok) Die("floor: RSA operation");
    out.resize(length);
    return out;
  }

  const TestRsaKeyPair& key_;
  std::string wrappedPlain_;
  std::string wrapped_;
  const std::string fileKey_ = std::string(32, '\x5c');
};

struct FloorTime {
  Span derive = Span::Worst();     // v1 key derivations
  Span v1Data = Span::Worst();     // v1 AES-256-CBC and HMAC passes
  Span pbkdf2 = Span::Worst();     // two PBKDF2 per file
  Span v2Data = Span::Worst();     // v2 AES-256-CBC and HMAC, writing and checking
  Span rsa = Span::Worst();        // RSA runs: key loads, unwrap, block MAC, OAEP both ways
  Span rewrite = Span::Worst();    // RSA runs: the rewrite's two data checks
  Span fileWrite = Span::Worst();  // the new file: write, fsync, rename, directory fsync
  Span fileRead = Span::Worst();   // the old file once, the new file once (RSA runs: three times)
  Span fileCopy = Span::Worst();   // RSA runs: the copy, fsync, rename, directory fsync
  Span sha256 = Span::Worst();     // not in the floor: the digest comparison's two passes
  Span Total() const {
    Span total = derive;
    for (const Span* part : {&v1Data, &pbkdf2, &v2Data, &rsa, &rewrite, &fileWrite, &fileRead, &fileCopy}) {
      total += *part;
    }
    return total;
  }
};

// The file work of one conversion run in `dir`: the old files are written
// first (untimed, as before a run of the subject), then per file what a
// durable conversion must do on disk.  The new file goes under a temporary
// name first and replaces the old file at the end; in an RSA run it is
// copied once more and the copy takes its place before that.
void TimeFileWork(const WorkDir& dir, const std::vector<OldFile>& files, bool rsa, bench::FileWork& work,
                  FloorTime& best) {
  for (const OldFile& f : files) WriteBytes(dir / f.name, f.v1.bytes);
  Span write, read, copy;
  for (const OldFile& f : files) {
    const std::string path = dir / f.name;
    const std::string temp = path + ".floor.tmp";
    const std::string copyPath = path + ".floor.copy";
    // Each step's time goes to the part named; the argument is the step.
    Span mark = Span::Stamp();
    const auto step = [&](Span& into, bool done) {
      if (!done) Die("floor: file work on " + f.name + " failed: " + std::strerror(errno));
      const Span now = Span::Stamp();
      into += now - mark;
      mark = now;
    };
    step(read, work.ReadAll(path, f.v1.bytes.size()));
    step(write, work.WriteNew(temp, f.newSize));
    step(read, work.ReadAll(temp, f.newSize));
    if (rsa) {
      step(read, work.ReadAll(temp, f.newSize));
      step(copy, work.Copy(temp, copyPath, f.newSize) && bench::RenameDurably(copyPath, temp, dir.path()));
      step(read, work.ReadAll(temp, f.newSize));
    }
    step(write, bench::RenameDurably(temp, path, dir.path()));
  }
  best.fileWrite.KeepBest(write);
  best.fileRead.KeepBest(read);
  best.fileCopy.KeepBest(copy);
}

void TimeFloor(FloorTools& tools, RsaFloor* rsa, bench::FileWork& work, const WorkDir& dir,
               const std::vector<OldFile>& files, const Options& o, FloorTime& best) {
  Span derive, v1;
  for (const OldFile& f : files) tools.OpenFile(f, o.oldIterations, derive, v1);
  best.derive.KeepBest(derive);
  best.v1Data.KeepBest(v1);

  Span start = Span::Stamp();
  for (size_t i = 0; i < files.size(); ++i) {
    tools.Pbkdf2(o.newIterations);
    tools.Pbkdf2(o.newIterations);
  }
  best.pbkdf2.KeepBest(Span::Stamp() - start);

  Span rewrite;
  start = Span::Stamp();
  for (const OldFile& f : files) tools.SealAndCheck(f.plain, rsa != nullptr ? 2 : 0, rewrite);
  Span v2 = Span::Stamp() - start;
  v2.wall -= rewrite.wall;
  v2.cpu -= rewrite.cpu;
  best.v2Data.KeepBest(v2);
  best.rewrite.KeepBest(rewrite);

  start = Span::Stamp();
  if (rsa != nullptr) {
    for (size_t i = 0; i < files.size(); ++i) rsa->ConvertOne(tools);
  }
  best.rsa.KeepBest(Span::Stamp() - start);

  TimeFileWork(dir, files, rsa != nullptr, work, best);

  start = Span::Stamp();
  for (const OldFile& f : files) {
    tools.Sha256(f.plain);
    tools.Sha256(f.plain);
  }
  best.sha256.KeepBest(Span::Stamp() - start);
}

// The program's own old-format reader (KalmorCache) in this process, as a
// dry run drives it: each old file read to its end with the password, the
// plain data dropped.  Printed for reference, not part of the floor: it is
// what the dry run costs without its process, its per-file steps and its
// checks.
Span TimeReader(const WorkDir& dir, const std::vector<OldFile>& files, uint32_t iterations) {
  class Dropped final : public CryptDataSink {
   public:
    int Write(const uint8_t*, uint32_t) override { return 1; }
  } sink;
  for (const OldFile& f : files) WriteBytes(dir / f.name, f.v1.bytes);
  const Span start = Span::Stamp();
  for (const OldFile& f : files) {
    KalmorCache reader(1024, 16384);
    reader.Iterations = iterations;
    uint32_t format = 0;
    const std::string path = dir / f.name;
    if (!reader.DecryptToSink(path.c_str(), reinterpret_cast<const uint8_t*>(kPassword.data()),
                              static_cast<uint32_t>(kPassword.size()), format, &sink)) {
      Die("the reader cannot read " + f.name + ": " + reader.ErrorText().Text());
    }
  }
  return Span::Stamp() - start;
}

// The floor of a dry run: what reading the old files to their end costs.
struct DryFloorTime {
  Span derive = Span::Worst();    // v1 key derivations
  Span v1Data = Span::Worst();    // v1 AES-256-CBC and HMAC passes
  Span rsa = Span::Worst();       // RSA runs: per file the unwrap and block MAC, once the key's judgement
  Span fileRead = Span::Worst();  // the old files once
  Span Total() const {
    Span total = derive;
    for (const Span* part : {&v1Data, &rsa, &fileRead}) total += *part;
    return total;
  }
};

void TimeDryFloor(FloorTools& tools, RsaFloor* rsa, bench::FileWork& work, const WorkDir& dir,
                  const std::vector<OldFile>& files, const Options& o, DryFloorTime& best) {
  Span derive, v1;
  for (const OldFile& f : files) tools.OpenFileInLanes(f, o.oldIterations, derive, v1);
  best.derive.KeepBest(derive);
  best.v1Data.KeepBest(v1);

  Span start = Span::Stamp();
  if (rsa != nullptr) {
    rsa->JudgeKey();
    for (size_t i = 0; i < files.size(); ++i) rsa->ReadOne(tools);
  }
  best.rsa.KeepBest(Span::Stamp() - start);

  for (const OldFile& f : files) WriteBytes(dir / f.name, f.v1.bytes);
  start = Span::Stamp();
  for (const OldFile& f : files) {
    if (!work.ReadAll(dir / f.name, f.v1.bytes.size())) Die("floor: reading " + f.name + " failed");
  }
  best.fileRead.KeepBest(Span::Stamp() - start);
}

// ---------------------------------------------------------------- report

uint64_t Derivations(const std::vector<OldFile>& files) {
  uint64_t n = 0;
  for (const OldFile& f : files) n += f.v1.chunkOffsets.size() + 1;
  return n;
}

void PrintPart(const char* label, const Span& span, const std::string& note = "") {
  std::printf("  %-21s %8.3f s %8.3f s%s%s\n", label, span.wall, span.cpu, note.empty() ? "" : "  ", note.c_str());
}

// Runs one case: with `rsa` the conversion with kRsaUser's key, else with
// the password.  Returns its ratio.
double RunCase(const char* title, const std::vector<OldFile>& files, const Options& o, FloorTools& tools,
               bench::FileWork& work, RsaFloor* rsa, const TestRsaKeyPair* rsaKey, const Span& processStart) {
  WorkDir dir(o.dir);
  if (rsa != nullptr) {
    WriteBytes(dir / "key.pem", rsaKey->privatePem);
  } else {
    WriteBytes(dir / "pw.txt", kPassword + "\n");
  }
  Span subject = Span::Worst();
  FloorTime floor;
  for (int run = 0; run < o.runs; ++run) {
    TimeConversion(dir, files, o.newIterations, rsa != nullptr, false, subject);
    TimeFloor(tools, rsa, work, dir, files, o, floor);
  }
  uint64_t plainBytes = 0, newBytes = 0;
  for (const OldFile& f : files) {
    plainBytes += f.plain.size();
    newBytes += f.newSize;
  }
  const Span total = floor.Total();
  const double ratio = subject.wall / total.wall;
  const size_t n = files.size();
  std::printf("\n%s, %s: %zu old file%s, %llu plain bytes, old iterations %u, new iterations %u, best of %d runs\n",
              title, rsa != nullptr ? "RSA key" : "password", n, n == 1 ? "" : "s",
              static_cast<unsigned long long>(plainBytes), o.oldIterations, o.newIterations, o.runs);
  std::printf("                             wall       CPU\n");
  PrintPart("kalshift run", subject);
  PrintPart("floor", total);
  PrintPart("  v1 key derivations", floor.derive,
            "(" + std::to_string(Derivations(files)) + " derivations)");
  PrintPart("  v1 AES + 2x HMAC", floor.v1Data);
  PrintPart(("  PBKDF2 x " + std::to_string(2 * n)).c_str(), floor.pbkdf2);
  PrintPart("  v2 AES + HMAC x 2", floor.v2Data);
  if (rsa != nullptr) {
    PrintPart("  RSA", floor.rsa,
              "(" + std::to_string(n) + " x: 3 PEM loads, PKCS#1 v1.5 unwrap and block MAC, RSA-OAEP both ways)");
    PrintPart("  rewrite AES+HMAC x2", floor.rewrite, "(the rewrite's two data checks)");
  }
  PrintPart("  file writes", floor.fileWrite,
            "(" + std::to_string(newBytes) + " bytes: write, fsync, rename, directory fsync)");
  PrintPart("  file reads", floor.fileRead,
            rsa != nullptr ? "(old files once, new files three times)" : "(old files once, new files once)");
  if (rsa != nullptr) PrintPart("  rewrite copy", floor.fileCopy, "(read, write, fsync, rename, directory fsync)");
  std::printf("  not in the floor:\n");
  PrintPart("  SHA-256 x 2 of data", floor.sha256);
  PrintPart("  kalshift --version", processStart, "(start and stop of one process)");
  std::printf("  ratio %.3f wall (target %.2f or less), %.3f CPU; %.3f s wall beyond the floor\n", ratio, kRatioLimit,
              subject.cpu / total.cpu, subject.wall - total.wall);
  return ratio;
}

// Runs the dry run of one case against its floor.  Returns its ratio.
double RunDryCase(const char* title, const std::vector<OldFile>& files, const Options& o, FloorTools& tools,
                  bench::FileWork& work, RsaFloor* rsa, const TestRsaKeyPair* rsaKey, const Span& processStart) {
  WorkDir dir(o.dir);
  if (rsa != nullptr) {
    WriteBytes(dir / "key.pem", rsaKey->privatePem);
  } else {
    WriteBytes(dir / "pw.txt", kPassword + "\n");
  }
  Span subject = Span::Worst();
  DryFloorTime floor;
  Span reader = Span::Worst();
  for (int run = 0; run < o.runs; ++run) {
    TimeConversion(dir, files, o.newIterations, rsa != nullptr, true, subject);
    TimeDryFloor(tools, rsa, work, dir, files, o, floor);
    if (rsa == nullptr) reader.KeepBest(TimeReader(dir, files, o.oldIterations));
  }
  uint64_t plainBytes = 0, oldBytes = 0;
  for (const OldFile& f : files) {
    plainBytes += f.plain.size();
    oldBytes += f.v1.bytes.size();
  }
  const Span total = floor.Total();
  const double ratio = subject.wall / total.wall;
  const size_t n = files.size();
  std::printf("\n%s, %s, --dry-run: %zu old file%s, %llu plain bytes, old iterations %u, best of %d runs\n", title,
              rsa != nullptr ? "RSA key" : "password", n, n == 1 ? "" : "s",
              static_cast<unsigned long long>(plainBytes), o.oldIterations, o.runs);
  std::printf("                             wall       CPU\n");
  PrintPart("kalshift --dry-run", subject);
  PrintPart("floor", total);
  PrintPart("  v1 key derivations", floor.derive,
            "(" + std::to_string(Derivations(files)) + " derivations, 8 at a time as the reader makes them)");
  PrintPart("  v1 AES + 2x HMAC", floor.v1Data);
  if (rsa != nullptr) {
    PrintPart("  RSA", floor.rsa,
              "(" + std::to_string(n) + " x: PEM load, PKCS#1 v1.5 unwrap and block MAC; once: RSA-OAEP)");
  }
  PrintPart("  file reads", floor.fileRead, "(" + std::to_string(oldBytes) + " bytes: the old files once)");
  std::printf("  not in the floor:\n");
  if (rsa == nullptr) PrintPart("  the reader alone", reader, "(KalmorCache::DecryptToSink in this process)");
  PrintPart("  kalshift --version", processStart, "(start and stop of one process)");
  std::printf("  ratio %.3f wall (target %.2f or less), %.3f CPU; %.3f s wall beyond the floor\n", ratio,
              kDryRunRatioLimit, subject.cpu / total.cpu, subject.wall - total.wall);
  return ratio;
}

// ---------------------------------------------------------------- report case

// The report case converts with the smallest new iteration count kalshift
// takes: the less work around the report, the larger its share of the run.
constexpr uint32_t kReportNewIterations = 1000;
constexpr double kReportRatioLimit = 1.02;

std::string ReadWhole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Die("cannot open " + path);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) Die("cannot read " + path);
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// The lines of `text`, each without its line end.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// One run of the report case in `dir`, whose directory "old" holds the old
// files:
//
//   kalshift --no-fips --password-file=pw.txt --new-iter=1000 --jobs=1 -R
//            --outdir=out [--report=report.jsonl] old
//
// with the report when `withReport`.  The run must print one "Converted"
// line per old file (they go to `messages`) and leave a v2 file for each in
// out; its report must hold one line per file and the summary line that
// counts them all.  After the run (untimed) out and the report are removed,
// so that every run starts alike; the report's size goes to `reportBytes`.
Span TimeReportRun(const WorkDir& dir, const std::vector<OldFile>& files, bool withReport,
                   std::vector<std::string>& messages, uint64_t& reportBytes) {
  const std::string outDir = dir / "out";
  const std::string report = dir / "report.jsonl";
  std::vector<std::string> args = {"--no-fips", "--password-file=pw.txt",
                                   "--new-iter=" + std::to_string(kReportNewIterations), "--jobs=1", "-R",
                                   "--outdir=out"};
  if (withReport) args.push_back("--report=report.jsonl");
  args.push_back("old");
  ProcessOptions options;
  options.workingDirectory = dir.path();
  const double cpuBefore = ChildCpu();
  const double start = Now();
  const ProcessResult r = RunTool(args, options);
  const Span span{Now() - start, ChildCpu() - cpuBefore};

  messages.clear();
  for (std::string& line : Lines(r.err)) {
    if (line.rfind("Converted ", 0) == 0 && line.size() >= 8 && line.compare(line.size() - 8, 8, "2026102)") == 0) {
      messages.push_back(std::move(line));
    }
  }
  const std::string count = std::to_string(files.size());
  if (r.status != 0 || messages.size() != files.size()) {
    Die("kalshift -R exited with " + std::to_string(r.status) + ", " + std::to_string(messages.size()) + " of " +
        count + " files converted:\n" + r.err.substr(0, 4000));
  }
  for (const OldFile& f : files) {
    if (IsKalmorV2File((outDir + "/" + f.name).c_str()) != 1) Die(f.name + " has no v2 file in out after the run");
  }
  if (withReport) {
    const std::string text = ReadWhole(report);
    reportBytes = text.size();
    if (text.empty() || text.back() != '\n') Die("the report does not end with a line end");
    const std::vector<std::string> lines = Lines(text);
    size_t fileLines = 0;
    for (const std::string& line : lines) fileLines += line.rfind("{\"record\":\"file\",", 0) == 0 ? 1 : 0;
    const std::string& summary = lines.back();
    if (lines.size() != files.size() + 1 || fileLines != files.size() ||
        summary.rfind("{\"record\":\"summary\",", 0) != 0 ||
        summary.find("\"converted\":" + count + ",") == std::string::npos) {
      Die("the report has " + std::to_string(lines.size()) + " lines, " + std::to_string(fileLines) +
          " of files, not one per file and the summary of " + count + " converted; its last line: " + summary);
    }
    if (::unlink(report.c_str()) != 0) Die("cannot remove " + report);
  } else if (::access(report.c_str(), F_OK) == 0) {
    Die("a run without --report left a report");
  }
  std::error_code ec;
  std::filesystem::remove_all(outDir, ec);
  if (ec) Die("cannot remove " + outDir);
  return span;
}

// The report's own work, in this process: per file of a run the record of
// a report like the program's (the names as the run gave them, the message
// line the run printed, formats, plain bytes, seconds) made by
// FileRecordLine and written by a ReportFile, one write per line, then the
// summary record and the flush to the device; the report made new in `dir`
// and removed after.  The reports themselves are made before the timing:
// a run makes them with or without --report.  Not part of the ratio: it is
// what --report adds to a run without the run around it, and so its share
// of a run is known however busy the machine is.
Span TimeReportAlone(const WorkDir& dir, const std::vector<OldFile>& files,
                     const std::vector<std::string>& messages, uint64_t& bytes) {
  std::vector<kalshift::tool::FileReport> reports(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    kalshift::tool::FileReport& report = reports[i];
    report.Err(messages[i].c_str());
    report.outcome = kalshift::tool::ConversionOutcome::kConverted;
    report.facts.path = "old/" + files[i].name;
    report.facts.outputPath = "out/" + files[i].name;
    report.facts.oldFormat = kV1StaticVersion;
    report.facts.newFormat = kKalmorV2FileFormat;
    report.facts.plainBytes = static_cast<int64_t>(files[i].plain.size());
    report.facts.seconds = static_cast<double>(1000000 + 37 * i) / 1e9;  // as nanoseconds
    report.facts.integrityRecord = 1;
  }
  const std::string path = dir / "alone.jsonl";
  kalshift::tool::ReportFile file;
  const Span start = Span::Stamp();
  if (!file.Create(UString(path.c_str()))) Die("cannot make " + path);
  kalshift::tool::RunRecord run{.version = "2026.110", .credential = "password"};
  for (const kalshift::tool::FileReport& report : reports) {
    const kalshift::tool::FileAction action = kalshift::tool::ActionOf(report, false, false);
    ++run.counts[static_cast<int>(action)];
    run.plainBytes += static_cast<uint64_t>(report.facts.plainBytes);
    file.WriteLine(kalshift::tool::FileRecordLine(report, action));
  }
  file.WriteLine(kalshift::tool::RunRecordLine(run));
  if (!file.Finish()) Die("cannot write " + path);
  const Span span = Span::Stamp() - start;
  bytes = ReadWhole(path).size();
  ::unlink(path.c_str());
  return span;
}

// The report case: the same run with and without --report, alternating (the
// order swaps every round, so that neither always comes first), best of
// `o.reportRuns` each.  Returns the ratio of the wall-clock times.
double RunReportCase(const Options& o) {
  const uint64_t size = o.reportKib << 10;
  const double makeStart = Now();
  const std::vector<OldFile> files = MakeOldFiles("r", o.reportFiles, size, o.oldIterations, nullptr);
  WorkDir dir(o.dir);
  WriteBytes(dir / "pw.txt", kPassword + "\n");
  if (::mkdir((dir / "old").c_str(), 0700) != 0) Die("cannot make " + (dir / "old"));
  uint64_t oldBytes = 0;
  for (const OldFile& f : files) {
    WriteBytes(dir / "old" + "/" + f.name, f.v1.bytes);
    oldBytes += f.v1.bytes.size();
  }
  const double makeSeconds = Now() - makeStart;

  Span with = Span::Worst(), without = Span::Worst(), alone = Span::Worst();
  uint64_t reportBytes = 0, aloneBytes = 0;
  std::vector<std::string> messages;
  const double runsStart = Now();
  for (int run = 0; run < o.reportRuns; ++run) {
    for (const bool withReport : {run % 2 == 0, run % 2 != 0}) {
      (withReport ? with : without).KeepBest(TimeReportRun(dir, files, withReport, messages, reportBytes));
    }
    // The messages of the files in the order of `files`, as the run printed them.
    std::sort(messages.begin(), messages.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    alone.KeepBest(TimeReportAlone(dir, files, messages, aloneBytes));
  }
  const double runsSeconds = Now() - runsStart;

  const size_t n = files.size();
  const double ratio = with.wall / without.wall;
  std::printf("\n--report: %zu old files of %llu KiB (%llu bytes) in one directory, password, `-R --outdir=out "
              "--jobs=1`, old iterations %u, new iterations %u, best of %d runs each, alternating\n",
              n, static_cast<unsigned long long>(o.reportKib), static_cast<unsigned long long>(oldBytes),
              o.oldIterations, kReportNewIterations, o.reportRuns);
  std::printf("                             wall       CPU\n");
  PrintPart("with --report", with);
  PrintPart("without", without);
  PrintPart("difference", with - without,
            "(" + std::to_string(std::lround((with.wall - without.wall) * 1e6 / static_cast<double>(n))) +
                " us wall per file)");
  std::printf("  not in the ratio:\n");
  PrintPart("  the report alone", alone,
            "(" + std::to_string(std::lround(alone.wall * 1e6 / static_cast<double>(n))) + " us per file, " +
                std::to_string(aloneBytes) + " bytes: records made and written in this process)");
  std::printf("  report: %llu bytes, %zu lines, %.0f bytes a line\n", static_cast<unsigned long long>(reportBytes),
              n + 1, static_cast<double>(reportBytes) / static_cast<double>(n + 1));
  std::printf("  old files made in %.1f s, the %d runs took %.1f s\n", makeSeconds, 2 * o.reportRuns, runsSeconds);
  std::printf("  ratio %.3f wall (target %.2f or less), %.3f CPU; the report alone %.4f of the run without it (CPU)\n",
              ratio, kReportRatioLimit, with.cpu / without.cpu, alone.cpu / without.cpu);
  return ratio;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = ParseOptions(argc, argv);
  UString error;
  if (!StartCrypto(kFipsOff, {}, error)) Die(std::string("crypto: ") + error.Text());
  if (::access(ToolPath().c_str(), X_OK) != 0) Die("no kalshift binary at " + ToolPath());

  std::printf("kalshift conversion runs in %s, %s\n", o.dir.c_str(), ToolPath().c_str());
  std::fflush(stdout);
  Span processStart = Span::Worst();
  {
    WorkDir dir(o.dir);
    for (int i = 0; i < 3; ++i) processStart.KeepBest(TimeProcessStart(dir));
  }

  struct Ratio {
    std::string name;
    double ratio;
    double limit;
  };
  std::vector<Ratio> ratios;
  {
    // Released before the library context stops.
    const TestRsaKeyPair* rsaKey = nullptr;
    if ((o.modes & kRsaMode) != 0) {
      rsaKey = &SharedTestRsaKey(0);
      if (rsaKey->privatePem.empty()) Die("cannot make the RSA key");
    }
    FloorTools tools;
    bench::FileWork work;
    std::unique_ptr<RsaFloor> rsa(rsaKey != nullptr ? new RsaFloor(*rsaKey) : nullptr);
    const auto runSize = [&](const char* name, const std::string& prefix, uint64_t count, uint64_t size,
                             const std::string& title) {
      for (const unsigned mode : {kPasswordMode, kRsaMode}) {
        if ((o.modes & mode) == 0) continue;
        const bool withRsa = mode == kRsaMode;
        const std::vector<OldFile> files =
            MakeOldFiles(prefix, count, size, o.oldIterations, withRsa ? rsaKey : nullptr);
        const std::string label = std::string(name) + (withRsa ? " RSA" : " password");
        if ((o.subjects & kConversion) != 0) {
          const double ratio = RunCase(title.c_str(), files, o, tools, work, withRsa ? rsa.get() : nullptr, rsaKey,
                                       processStart);
          ratios.push_back({label, ratio, kRatioLimit});
          std::fflush(stdout);
        }
        if ((o.subjects & kDryRun) != 0) {
          const double ratio = RunDryCase(title.c_str(), files, o, tools, work, withRsa ? rsa.get() : nullptr,
                                          rsaKey, processStart);
          ratios.push_back({label + " dry run", ratio, kDryRunRatioLimit});
          std::fflush(stdout);
        }
      }
    };
    if (o.mib > 0) runSize("large", "large", 1, o.mib << 20, "one file of " + std::to_string(o.mib) + " MiB");
    if (o.files > 0) {
      runSize("small", "small", o.files, o.kib << 10,
              std::to_string(o.files) + " files of " + std::to_string(o.kib) + " KiB");
    }
    if (o.reportFiles > 0 && (o.subjects & kReportSubject) != 0 && (o.modes & kPasswordMode) != 0) {
      ratios.push_back({"report", RunReportCase(o), kReportRatioLimit});
      std::fflush(stdout);
    }
  }
  StopCrypto();

  std::printf("\nratios: ");
  bool ok = true;
  for (const Ratio& r : ratios) {
    std::printf("%s %.3f (target %.2f)  ", r.name.c_str(), r.ratio, r.limit);
    ok = ok && r.ratio <= r.limit;
  }
  std::printf("(%s)\n", ok ? "within the targets" : "OVER A TARGET");
  return ok ? 0 : 1;
}
