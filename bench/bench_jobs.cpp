// Scaling of a conversion run with --jobs: the built kalshift binary
// converting the same old-format (v1) files with --jobs=1 and with
// --jobs=2, in the same run of this benchmark, in two sets:
//
//   small: 200 old files of 4 KiB, all named in one run (the PBKDF2 runs
//     of every file dominate);
//   large: 8 old files of 4 MiB (the v1 key derivations of the chunks
//     dominate);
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
//   bench_jobs [--new-iter=100000] [--runs=2] [--dir=/dev/shm] [--jobs=2]
//
// Exit status 1 when a speed-up is below 1.8 (or below 0.9 × the job count
// for other counts), 2 when something fails.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Process.h"
#include "V1TestWriter.h"
#include "crypto/CryptoStartup.h"

using namespace kalshift::crypto;

namespace {

const char kPassword[] = "bench jobs password";

struct Set {
  const char* name;
  int files;
  size_t bytes;
};

struct Options {
  int newIter = 100000;
  int runs = 2;
  int jobs = 2;
  std::string dir;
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

// Seconds of one run with `jobs`, or a negative value when it failed;
// `cpu` receives the CPU seconds of kalshift and its workers.
double TimeRun(const Options& o, const std::string& work, const std::vector<std::string>& olds, int jobs,
               double& cpu) {
  std::vector<std::string> names;
  for (size_t i = 0; i < olds.size(); ++i) {
    names.push_back("f" + std::to_string(i) + ".kal");
    if (!WriteFile(work + "/" + names.back(), olds[i])) return -1;
  }
  std::vector<std::string> args = {"--no-fips", "--password-file=pw.txt", "--new-iter=" + std::to_string(o.newIter),
                                   "--jobs=" + std::to_string(jobs)};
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
    else {
      std::fprintf(stderr, "usage: bench_jobs [--new-iter=N] [--runs=N] [--jobs=N] [--dir=D]\n");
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

  const Set sets[] = {{"small", 200, 4096}, {"large", 8, 4u << 20}};
  const double target = o.jobs == 2 ? 1.8 : 0.9 * o.jobs;
  std::printf("bench_jobs: --new-iter=%d, best of %d runs, %ld online processors, in %s\n", o.newIter, o.runs,
              ::sysconf(_SC_NPROCESSORS_ONLN), o.dir.c_str());
  int status = 0;
  for (const Set& set : sets) {
    std::vector<std::string> olds;
    V1WriteOptions writeOptions;
    writeOptions.secret = kPassword;
    for (int i = 0; i < set.files; ++i) {
      writeOptions.storedName = "f" + std::to_string(i) + ".txt";
      V1WrittenFile file = BuildV1File(Plain(set.bytes, static_cast<unsigned>(i)), writeOptions);
      if (!file.ok()) {
        std::fprintf(stderr, "v1 writer: %s\n", file.error.c_str());
        return 2;
      }
      olds.push_back(std::move(file.bytes));
    }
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
    std::printf("%-5s %3d x %7zu B: --jobs=1 %7.2f s (CPU %.2f s), --jobs=%d %7.2f s (CPU %.2f s), "
                "speed-up %.2fx (target %.1fx)\n",
                set.name, set.files, set.bytes, best1, cpu1, o.jobs, bestN, cpuN, speedUp, target);
    if (speedUp < target) status = 1;
  }
  std::filesystem::remove_all(work);
  StopCrypto();
  return status;
}
