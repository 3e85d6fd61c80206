// The read-back check of a conversion on v2 files from the independent
// composer: a valid file whose data, length or stored name differs from what
// was written is refused, however well its MACs check out.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "ReferenceCrypto.h"
#include "TempDir.h"
#include "TestBytes.h"
#include "V2TestFiles.h"
#include "tool/NewFileCheck.h"

using namespace kalshift::foundation;
using namespace kalshift::tool;
using namespace kalshift::v2;

namespace {

const std::string kSecret = "correct horse";
const std::string kName = "report.txt";

class NewFileCheckTest : public V2CryptoTest {};

// A summary of `data` and `name` as the conversion makes it while writing.
PlainDataSummary Summary(const Bytes& data, const std::string& name) {
  PlainDataSummary s;
  const std::string digest = Sha256(ToString(data));
  std::memcpy(s.digest, digest.data(), sizeof s.digest);
  s.byteCount = data.size();
  s.storedName = UString(name.data(), U32(name.size()));
  return s;
}

TEST_F(NewFileCheckTest, AcceptsOnlyTheWrittenDataAndName) {
  // Two records of data, so that a flip in the last one shows too.
  const Bytes data = PatternBytes(70000, 4);
  const PlainDataSummary written = Summary(data, kName);
  Bytes firstFlipped = data, lastFlipped = data;
  firstFlipped.front() ^= 0x01;
  lastFlipped.back() ^= 0x80;
  const Bytes shorter(data.begin(), data.end() - 1);
  PlainDataSummary longer = written, shorterCount = written;
  ++longer.byteCount;
  --shorterCount.byteCount;
  // The digests are compared over all of their bytes.
  PlainDataSummary firstDigestByte = written, lastDigestByte = written;
  firstDigestByte.digest[0] ^= 0x01;
  lastDigestByte.digest[sizeof lastDigestByte.digest - 1] ^= 0x01;

  struct Case {
    const char* what;
    Bytes fileData;
    std::string fileName;
    PlainDataSummary expected;
    std::string secret;
    bool accepted;
  };
  const Case cases[] = {
      {"the file as written", data, kName, written, kSecret, true},
      {"first data byte flipped, same length", firstFlipped, kName, written, kSecret, false},
      {"last data byte flipped, same length", lastFlipped, kName, written, kSecret, false},
      {"another stored name of the same length", data, "report.txu", written, kSecret, false},
      {"a stored name one byte longer", data, kName + "x", written, kSecret, false},
      {"one byte of data missing", shorter, kName, written, kSecret, false},
      {"same data, one byte more was written", data, kName, longer, kSecret, false},
      {"same data, one byte less was written", data, kName, shorterCount, kSecret, false},
      {"a digest that differs in its first byte", data, kName, firstDigestByte, kSecret, false},
      {"a digest that differs in its last byte", data, kName, lastDigestByte, kSecret, false},
      {"another secret", data, kName, written, "wrong horse", false},
  };
  TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    V2Forge forge;
    forge.data = c.fileData;
    forge.storedName = c.fileName;
    const std::string path = dir.Write("f" + std::to_string(n++), forge.Build());
    ByteBuffer secret;
    ASSERT_EQ(secret.Assign(c.secret.data(), U32(c.secret.size())), 1);
    KalmorV2File checker;
    EXPECT_EQ(NewFileMatches(checker, path.c_str(), secret, c.expected), c.accepted);
    // Accepted, the file stays unlocked for a key slot to be added.
    if (c.accepted) {
      EXPECT_TRUE(checker.IsUnlocked());
    }
  }
}

}  // namespace
