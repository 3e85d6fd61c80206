// Support of the v2 fuzz targets: a sink that keeps what a reader delivers,
// the sealing of a v2 file whose records hold their plain data in place of
// the ciphertext (v2_records_fixed_mac), and an independent reading of such
// a file that tells what the reader must make of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "V2FuzzKeys.h"
#include "foundation/CryptDataSink.h"

namespace kalshift::fuzz {

// Keeps every byte written to it.
class KeepingSink : public foundation::CryptDataSink {
 public:
  [[nodiscard]] int Write(const uint8_t* data, uint32_t length) override;
  std::vector<uint8_t> bytes;
};

// The 32-byte file key of the seeds (every byte kV2FuzzFileKeyByte).
const uint8_t* V2FuzzFileKey();

// What an input of v2_records_fixed_mac holds, read the way the reader reads
// a v2 file but with the records' plain data (padding included) standing
// where their ciphertext goes.
struct PlainV2Layout {
  bool headerOk = false;       // fixed header passes the reader's checks
  uint32_t recordSize = 0;     // R
  uint32_t slotAreaSize = 0;   // S
  bool complete = false;       // the records fill the file exactly
  bool paddingOk = true;       // every record ends in valid PKCS#7 padding
  struct Record {
    size_t offset;             // of the length field
    uint32_t length;           // L
    bool final;                // the file ends right after it
  };
  std::vector<Record> records;  // framed records, in file order
};

// Walks the records from 160 + S for as long as each one's length field is
// within the reader's limits and the record lies inside the file.
PlainV2Layout ReadPlainV2Layout(const std::vector<uint8_t>& file);

// Turns such an input into a v2 file under V2FuzzFileKey(): the header MAC
// recomputed over header and key slot area, each framed record's plain data
// encrypted in place with AES-256-CBC (its own IV, no padding added, so that
// the length field stays right) and its MAC recomputed for its number and
// final flag.  Bytes after the last framed record stay as they are.
void SealPlainV2(std::vector<uint8_t>& file, const PlainV2Layout& layout);

// The stored name and data the reader must deliver for a sealed input that
// is complete, padded right and has at least two records, or false when the
// name record breaks the name rules.
bool ExpectedPlainV2(const std::vector<uint8_t>& plainFile, const PlainV2Layout& layout, std::string& name,
                     std::vector<uint8_t>& data);

}  // namespace kalshift::fuzz
