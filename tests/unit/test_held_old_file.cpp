// The old file of a conversion is opened once and handed to every reader:
// renamed over after the open, however its path is spelled, the readers
// still read the file opened first, and the conversion either converts that
// file (--outdir) or refuses it (in place), as another file now stands at
// the name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ConversionTest.h"
#include "OldFileFixtures.h"
#include "ScopedFaultPlan.h"
#include "TestBytes.h"
#include "V2TestFiles.h"
#include "foundation/ByteBuffer.h"
#include "foundation/CryptDataSink.h"
#include "tool/ConvertFile.h"
#include "tool/OldFileHold.h"
#include "tool/FileReport.h"
#include "tool/Output.h"
#include "tool/RunContext.h"
#include "v1/KalmorCache.h"
#include "v1/V1FormatNumber.h"
#include "v2/KalmorV2Magic.h"

using namespace kalshift::foundation;
using namespace kalshift::platform;
using namespace kalshift::tool;
using namespace kalshift::v1;
using namespace kalshift::v2;
namespace fs = std::filesystem;

namespace {

class StringSink final : public CryptDataSink {
 public:
  int Write(const uint8_t* data, uint32_t length) override {
    bytes.append(reinterpret_cast<const char*>(data), length);
    return 1;
  }
  std::string bytes;
};

// The spellings of one file's path: as it is, with a "." part, and through
// a directory and "..", relative to the working directory (the test's
// directory) or absolute.
struct Spelling {
  const char* label;
  std::string (*path)(const TempDir& dir);
};
const std::vector<Spelling>& Spellings() {
  static const std::vector<Spelling> spellings = {
      {"absolute", [](const TempDir& d) { return d / "f.kal"; }},
      {"./f.kal", [](const TempDir&) { return std::string("./f.kal"); }},
      {"sub/../f.kal", [](const TempDir&) { return std::string("sub/../f.kal"); }},
      {"absolute through ..", [](const TempDir& d) { return d / "sub/../f.kal"; }},
  };
  return spellings;
}

class HeldOldFileTest : public ConversionTest {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    dir.MakeDir("sub");
  }
  void TearDown() override { ASSERT_EQ(chdir(saved_), 0); }

 private:
  char saved_[4096] = {};
};

TEST_F(HeldOldFileTest, EveryReaderReadsTheFileOpenedFirst) {
  for (const Spelling& spelling : Spellings()) {
    SCOPED_TRACE(spelling.label);
    MakeOld("f.kal", "the file opened first");
    // What another process puts at the name: a new-format file, so that a
    // reader that opened the path again would see another kind of file.
    dir.Write("other.kal", std::string(reinterpret_cast<const char*>(kKalmorV2Magic), 8) + "not old");
    const std::string path = spelling.path(dir);
    OldFileHold hold;
    FileReport report;
    ASSERT_EQ(hold.Take(path.c_str(), report), OldFileHold::kHeld);
    ASSERT_NE(hold.File(), nullptr);
    ASSERT_EQ(std::rename((dir / "other.kal").c_str(), (dir / "f.kal").c_str()), 0);

    EXPECT_EQ(IsKalmorV2File(*hold.File()), 0);
    EXPECT_EQ(OldFormatOf(*hold.File()), 2023103);
    EXPECT_EQ(IsKalmorV2File(path.c_str()), 1);  // the path itself names the new file now
    KalmorCache reader(1024, 16384);
    ASSERT_EQ(reader.LoadUserList(KalmorCache::Source(*hold.File(), path.c_str())), 1) << reader.ErrorText().Text();
    StringSink sink;
    uint32_t format = 0;
    ASSERT_EQ(reader.DecryptToSink(KalmorCache::Source(*hold.File(), path.c_str()),
                                   reinterpret_cast<const uint8_t*>(kPassword), sizeof kPassword - 1, format, &sink),
              1)
        << reader.ErrorText().Text();
    EXPECT_EQ(sink.bytes, "the file opened first");
    EXPECT_FALSE(hold.StillInPlace(path.c_str(), report));
    EXPECT_EQ(report.Lines().size(), 1u);
  }
}

// The other file is renamed over the old one just before the old file's
// first read (the format probe), after the conversion has opened it.
TEST_F(HeldOldFileTest, AConversionReadsTheFileItOpenedOrRefusesIt) {
  const std::string first = "the file opened first";
  MakeOld("other.kal", "a file put there later");
  const std::string otherBytes = ReadWholeFile(dir / "other.kal");
  for (const Spelling& spelling : Spellings()) {
    for (const bool outdir : {false, true}) {
      SCOPED_TRACE(std::string(spelling.label) + (outdir ? ", --outdir" : ", in place"));
      fs::remove_all(dir / "out");
      MakeOld("f.kal", first);
      dir.Write("other.kal", otherBytes);
      const std::string path = spelling.path(dir);
      RunContext run;
      run.settings.newIterations = 1000;
      run.settings.password = kPassword;
      if (outdir) run.settings.outputDir = dir.MakeDir("out").c_str();
      bool renamed = false;
      FileReport report;
      {
        ScopedFaultPlan plan;
        plan.BeforeFirst(CallOn(FaultOp::kRead, fs::canonical(dir / "f.kal").string()), [&] {
          renamed = std::rename((dir / "other.kal").c_str(), (dir / "f.kal").c_str()) == 0;
        });
        report = ConvertFileOutcome(run, path.c_str(), false);
      }
      const ConversionOutcome outcome = report.outcome;
      ASSERT_TRUE(renamed);
      // The file renamed in stays as it was put there.
      EXPECT_EQ(ReadWholeFile(dir / "f.kal"), otherBytes);
      EXPECT_FALSE(HasTemporaryFiles(dir.path()));
      if (outdir) {
        EXPECT_EQ(outcome, ConversionOutcome::kConverted) << report.Lines().size() << " lines";
        const DecodedV2 decoded = DecodeV2(ReadWholeFile(dir / "out/f.kal"), kPassword);
        ASSERT_TRUE(decoded.ok) << decoded.failure;
        EXPECT_EQ(ToString(decoded.data), first);
      } else {
        EXPECT_EQ(outcome, ConversionOutcome::kFailed);
        const std::vector<ReportLine> refused = {
            {Stream::kErr,
             "ERROR: " + path + " was replaced by another process while it was converted; it is left as it is"}};
        EXPECT_EQ(report.Lines(), refused);
      }
    }
  }
}

}  // namespace
