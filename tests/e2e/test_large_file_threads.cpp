// One old file read with the --jobs budget as helper threads that derive
// its chunk keys ahead: the new file and every line are those of a one-job
// run at each chunk count around the reader's window of 1024 chunks and the
// helpers' start, a damaged chunk fails the file with the one-job message
// and leaves what a one-job run leaves, and SIGTERM in the middle of such a
// run removes its temporary file.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ConversionTest.h"
#include "OldFileFixtures.h"
#include "Process.h"
#include "TempDir.h"
#include "TestBytes.h"
#include "ToolUnderTest.h"
#include "V1TestWriter.h"
#include "V2TestFiles.h"
#include "v1/KalmorV1Records.h"

using namespace kalshift::v1;

namespace {

constexpr size_t kChunk = kV1ChunkSize;

class LargeFileThreads : public ConversionTest {
 protected:
  ProcessResult Convert(const char* jobs, const std::string& name) {
    std::filesystem::remove_all(dir / "out");
    std::filesystem::create_directories(dir / "out");
    dir.Write("pw.txt", std::string(kPassword) + "\n");
    return Run({"--password-file=pw.txt", jobs, "--outdir=out", name});
  }
};

TEST_F(LargeFileThreads, EveryJobCountWritesWhatTheOldFileHolds) {
  // The helpers start at 16 chunks waiting; the window holds 1024.
  for (size_t chunks : {1u, 16u, 17u, 1023u, 1024u, 1025u, 2100u}) {
    const std::string plain = Pattern(chunks * kChunk - (chunks % 2 == 0 ? 0 : 333), static_cast<uint32_t>(chunks));
    MakeOld("big.kal", plain);
    for (const char* jobs : {"--jobs=1", "--jobs=2", "--jobs=8"}) {
      SCOPED_TRACE(std::to_string(chunks) + " chunks, " + jobs);
      const ProcessResult r = Convert(jobs, "big.kal");
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "Converted big.kal to out/big.kal (2023103 to 2026102)\n");
      const DecodedV2 d = DecodeV2(ReadWholeFile(dir / "out/big.kal"), kPassword);
      ASSERT_TRUE(d.ok) << d.failure;
      EXPECT_TRUE(std::string(d.data.begin(), d.data.end()) == plain);
    }
  }
}

TEST_F(LargeFileThreads, ADamagedChunkFailsTheFileAsWithOneJob) {
  constexpr size_t kChunks = 2100;
  const std::string plain = Pattern(kChunks * kChunk, 7);
  V1WriteOptions options;
  options.secret = kPassword;
  options.storedName = "big.kal";
  const V1WrittenFile file = BuildV1File(plain, options);
  ASSERT_TRUE(file.ok()) << file.error;
  // The first chunk, one in the middle of the second window, the last.
  for (size_t damaged : {size_t{0}, size_t{1500}, kChunks - 1}) {
    std::string bytes = file.bytes;
    bytes[file.chunkOffsets[damaged] + kV1CiphertextOffset + 3] ^= 0x01;
    dir.Write("big.kal", bytes);
    std::string oneJob;
    for (const char* jobs : {"--jobs=1", "--jobs=2", "--jobs=8"}) {
      SCOPED_TRACE(std::to_string(damaged) + ", " + jobs);
      const ProcessResult r = Convert(jobs, "big.kal");
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("File buf crypt error AES_ERROR_AUTH_FAILED"), std::string::npos) << r.err;
      if (oneJob.empty()) oneJob = r.err;
      EXPECT_EQ(r.err, oneJob);
      EXPECT_EQ(ReadWholeFile(dir / "big.kal"), bytes);
      EXPECT_FALSE(std::filesystem::exists(dir / "out/big.kal"));
      EXPECT_FALSE(HasTemporaryFiles(dir.path()));
    }
  }
}

TEST_F(LargeFileThreads, SigtermDuringATwoJobRunOfOneFileRemovesTheTemporaryFile) {
  KALSHIFT_SKIP_ON_WINDOWS("POSIX signals; on Windows the console's Ctrl+C stands for them");
  const std::string path = MakeOld("huge.kal", Pattern(12 << 20));
  const std::string before = ReadWholeFile(path);
  const int pid = StartProgram(ToolPath(), {"--new-iter=1000", "--jobs=2", "--password=" + std::string(kPassword), path});
  bool started = false;
  for (int i = 0; i < 2000 && !started; ++i) {
    started = HasTemporaryFiles(dir.path());
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(started);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // well into the threaded reading
  ::kill(pid, SIGTERM);
  EXPECT_EQ(WaitProgram(pid), 128 + SIGTERM);
  EXPECT_FALSE(HasTemporaryFiles(dir.path()));
  EXPECT_EQ(ReadWholeFile(path), before);
}

}  // namespace
