// Scaling of a conversion run with --jobs: the built kalshift binary
// converting the same old-format (v1) files with --jobs=1 and with
// --jobs=2, in the same run of this benchmark, in two sets:
//
//   small: 200 old files of 4 KiB, all named in one run (the PBKDF2 runs
//     of every file dominate);
//   large: 8 old files of 4 MiB (the v1 key derivations of the chunks
//     dominate);
//   one: one old file of 256 MiB (--one-mib), whose chunks' keys the
//     reader's helper threads derive ahead: a run with one file uses every
//     core it is given;
//   mixed: that file and 200 files of 4 KiB, the large file first: its
//     helpers take the cores the workers leave once the small files are
//     done.
//
// Memory: the peak resident set of a one-file run of 256 MiB (--one-mib)
// against that of a run of 1 MiB, with --jobs=1 and with --jobs=2, each run
// in a child of its own (files of 1 iteration, the derivations do not
// change memory); the growth must stay within 16 MiB.
//
//   `kalshift --no-fips --password-file=pw.txt --new-iter=N --jobs=J <names>`
//
// The old files are written anew before every run (the conversion replaces
// them), from bytes built once by the v1 test writer; writing them is not
// timed.  The wall-clock time of one run (process start to exit) is the
// subject; every figure is the best of a few runs, the two job counts
// alternating.  The speed-up is the time with one job over the time with
// two; on a machine with two free cores it approaches 2.
//
//   bench_jobs [--new-iter=100000] [--runs=2] [--dir=/dev/shm] [--jobs=2] [--one-mib=256]
//              [--sets=small,large,one,mixed,memory]
//
// Exit status 1 when a speed-up is below 1.8 (or below 0.9 × the job count
// for other counts) or the memory grows by more than 16 MiB, 2 when
// something fails.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "Process.h"
#include "V1TestWriter.h"
#include "crypto/CryptoStartup.h"

using namespace kalshift::crypto;

namespace {

const char kPassword[] = "bench jobs password";

// Files of `bytes` each, and `extraFiles` more of `extraBytes` after them.
struct Set {
  const char* name;
  int files;
  size_t bytes;
  int extraFiles = 0;
  size_t extraBytes = 0;
};

struct Options {
  int newIter = 100000;
  int runs = 2;
  int jobs = 2;
  size_t oneMib = 256;
  std::string sets = "small,large,one,mixed,memory";
  std::string dir;

  bool Wants(const char* set) const { return ("," + sets + ",").find("," + std::string(set) + ",") != std::string::npos; }
};

std::string Plain(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  uint32_t x = 2463534242u ^ seed;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

double ChildrenCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Seconds of one run of kalshift on `names` in `work` with `jobs`, or a
// negative value when it failed; `cpu` receives the CPU seconds of
// kalshift and its workers.
double RunTool(const Options& o, const std::string& work, const std::vector<std::string>& names, int jobs,
               double& cpu, int oldIter = 1000) {
  std::vector<std::string> args = {"--no-fips", "--password-file=pw.txt", "--new-iter=" + std::to_string(o.newIter),
                                   "--jobs=" + std::to_string(jobs), "--iter=" + std::to_string(oldIter)};
  args.insert(args.end(), names.begin(), names.end());
  ProcessOptions options;
  options.workingDirectory = work;
  const double cpuBefore = ChildrenCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  ProcessResult r = RunProgram(ToolPath(), args, options);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cpu = ChildrenCpuSeconds() - cpuBefore;
  if (r.status != 0) {
    std::fprintf(stderr, "run with --jobs=%d failed (%d): %s\n", jobs, r.status, r.err.c_str());
    return -1;
  }
  return seconds;
}

// The same after writing the old files anew from `olds`.
double TimeRun(const Options& o, const std::string& work, const std::vector<std::string>& olds, int jobs,
               double& cpu) {
  std::vector<std::string> names;
  for (size_t i = 0; i < olds.size(); ++i) {
    names.push_back("f" + std::to_string(i) + ".kal");
    if (!WriteFile(work + "/" + names.back(), olds[i])) return -1;
  }
  return RunTool(o, work, names, jobs, cpu);
}

// What `body` returns, run in a child process (so that the child's
// memory and that of the programs it starts are its own); -1 when the
// child fails.
long InChild(const std::function<long()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::close(fds[0]);
    const long value = body();
    (void)!::write(fds[1], &value, sizeof value);
    ::_exit(0);
  }
  ::close(fds[1]);
  long value = -1;
  if (::read(fds[0], &value, sizeof value) != static_cast<ssize_t>(sizeof value)) value = -1;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return value;
}

// The peak resident set (KiB) of a one-file run with `jobs` of a copy of
// the old file `source` (1 iteration), started from a child of this
// process, which is small yet, so that only the run's own peak counts;
// negative when it failed.
long PeakKib(const Options& o, const std::string& work, const std::string& source, int jobs) {
  return InChild([&]() -> long {
    std::error_code error;
    std::filesystem::copy_file(source, work + "/f0.kal", std::filesystem::copy_options::overwrite_existing, error);
    double cpu = 0;
    if (error || RunTool(o, work, {"f0.kal"}, jobs, cpu, 1) < 0) return -1;
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
  });
}

// Old files already written, by size, index and iteration count: the large
// file of the "one" set is the first of the "mixed" one.
using Built = std::map<std::tuple<size_t, int, uint32_t>, std::string>;

// The old files of `set`, written with `iterations` unless `built` holds
// them; false when the writer fails.
bool BuildSet(const Set& set, uint32_t iterations, Built& built, std::vector<std::string>& olds) {
  V1WriteOptions writeOptions;
  writeOptions.secret = kPassword;
  writeOptions.iterations = iterations;
  for (int i = 0; i < set.files + set.extraFiles; ++i) {
    writeOptions.storedName = "f" + std::to_string(i) + ".txt";
    const size_t bytes = i < set.files ? set.bytes : set.extraBytes;
    const auto key = std::make_tuple(bytes, i, iterations);
    if (built.count(key) != 0) {
      olds.push_back(built[key]);
      continue;
    }
    V1WrittenFile file = BuildV1File(Plain(bytes, static_cast<unsigned>(i)), writeOptions);
    if (!file.ok()) {
      std::fprintf(stderr, "v1 writer: %s\n", file.error.c_str());
      return false;
    }
    olds.push_back(file.bytes);
    built[key] = std::move(file.bytes);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  o.dir = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--new-iter=", 0) == 0) o.newIter = std::atoi(a.c_str() + 11);
    else if (a.rfind("--runs=", 0) == 0) o.runs = std::max(1, std::atoi(a.c_str() + 7));
    else if (a.rfind("--jobs=", 0) == 0) o.jobs = std::max(2, std::atoi(a.c_str() + 7));
    else if (a.rfind("--dir=", 0) == 0) o.dir = a.substr(6);
    else if (a.rfind("--one-mib=", 0) == 0) o.oneMib = static_cast<size_t>(std::max(2, std::atoi(a.c_str() + 10)));
    else if (a.rfind("--sets=", 0) == 0) o.sets = a.substr(7);
    else {
      std::fprintf(stderr,
                   "usage: bench_jobs [--new-iter=N] [--runs=N] [--jobs=N] [--dir=D] [--one-mib=N] [--sets=LIST]\n");
      return 2;
    }
  }
  kalshift::foundation::UString error;
  if (!StartCrypto(kFipsOff, {}, error)) {
    std::fprintf(stderr, "crypto start failed: %s\n", error.Text());
    return 2;
  }
  const std::string work = o.dir + "/bench_jobs." + std::to_string(::getpid());
  std::filesystem::create_directories(work);
  if (!WriteFile(work + "/pw.txt", std::string(kPassword) + "\n")) return 2;

  const Set sets[] = {{"small", 200, 4096},
                      {"large", 8, 4u << 20},
                      {"one", 1, o.oneMib << 20},
                      {"mixed", 1, o.oneMib << 20, 200, 4096}};
  const double target = o.jobs == 2 ? 1.8 : 0.9 * o.jobs;
  std::printf("bench_jobs: --new-iter=%d, best of %d runs, %ld online processors, in %s\n", o.newIter, o.runs,
              ::sysconf(_SC_NPROCESSORS_ONLN), o.dir.c_str());
  int status = 0;
  if (o.Wants("memory")) {
    // Peak memory of one large file against one of 1 MiB, per job count;
    // first, while this process is small, and every file written by a
    // child so that it stays small.
    const std::string smallSource = work + "/small.src", largeSource = work + "/large.src";
    for (const auto& [path, mib] : {std::make_pair(smallSource, size_t{1}), std::make_pair(largeSource, o.oneMib)}) {
      const long written = InChild([&, path = path, mib = mib]() -> long {
        V1WriteOptions writeOptions;
        writeOptions.secret = kPassword;
        writeOptions.iterations = 1;
        writeOptions.storedName = "f0.txt";
        return WriteV1File(path, Plain(mib << 20, 0), writeOptions) ? 0 : -1;
      });
      if (written != 0) return 2;
    }
    for (int jobs : {1, o.jobs}) {
      const long peakSmall = PeakKib(o, work, smallSource, jobs);
      const long peakLarge = PeakKib(o, work, largeSource, jobs);
      if (peakSmall < 0 || peakLarge < 0) return 2;
      const long growth = peakLarge - peakSmall;
      std::printf("memory --jobs=%d: peak %ld KiB for 1 MiB, %ld KiB for %zu MiB, growth %ld KiB (limit 16384 KiB)\n",
                  jobs, peakSmall, peakLarge, o.oneMib, growth);
      if (growth > 16384) status = 1;
    }
  }
  Built built;
  for (const Set& set : sets) {
    if (!o.Wants(set.name)) continue;
    std::vector<std::string> olds;
    if (!BuildSet(set, 1000, built, olds)) return 2;
    double best1 = 1e30, bestN = 1e30, cpu1 = 1e30, cpuN = 1e30;
    for (int run = 0; run < o.runs; ++run) {
      double c1 = 0, cN = 0;
      const double t1 = TimeRun(o, work, olds, 1, c1);
      const double tN = TimeRun(o, work, olds, o.jobs, cN);
      if (t1 < 0 || tN < 0) return 2;
      best1 = std::min(best1, t1);
      bestN = std::min(bestN, tN);
      cpu1 = std::min(cpu1, c1);
      cpuN = std::min(cpuN, cN);
    }
    const double speedUp = best1 / bestN;
    // CPU seconds show what the work costs whatever the load: with the same
    // CPU time for both counts the workers add nothing but parallelism.
    std::printf("%-5s %3d x %9zu B", set.name, set.files, set.bytes);
    if (set.extraFiles != 0) std::printf(" + %d x %zu B", set.extraFiles, set.extraBytes);
    std::printf(": --jobs=1 %7.2f s (CPU %.2f s), --jobs=%d %7.2f s (CPU %.2f s), speed-up %.2fx (target %.1fx)\n",
                best1, cpu1, o.jobs, bestN, cpuN, speedUp, target);
    if (speedUp < target) status = 1;
  }
  std::filesystem::remove_all(work);
  StopCrypto();
  return status;
}
