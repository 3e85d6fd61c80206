/*
 * Turns the raw bytes of a static data area into a list of user records. ScanV1UserBlocks gets the
 * next header from FindBlockHeader, checks the lengths it declares against the bytes that remain,
 * copies the parts into a record and resumes the search where that block ends. A failure at any
 * block goes through Fail, so the caller gets either the complete list or an empty one.
 */
#include "v1/KalmorV1UserKeyBlock.h"

#include <cstring>
#include <new>
#include <utility>

#include "foundation/Base64.h"
#include "foundation/WipedBytes.h"

using namespace kalshift::foundation;

namespace kalshift::v1 {

// A missing or empty text gives 1 with both names empty; 0 is left for failed assignments.
// DecodeBase64 is not told the size of `decoded`, so callers must keep `length` within
// kV1MaxStoredUserNameLength, as ScanV1UserBlocks does.
int KalmorV1UserKeyBlock::SetStoredName(const uint8_t* text, uint32_t length) {
  storedNameText.Clear(false);
  UserName.Clear(false);
  if (text == nullptr) return 1;
  const char* chars = reinterpret_cast<const char*>(text);
  const uint32_t textLength = static_cast<uint32_t>(strnlen(chars, length));
  if (textLength == 0) return 1;
  if (!storedNameText.Assign(chars, textLength)) return 0;
  // Every group of four Base64 characters gives three bytes, so a stored
  // name of at most 1023 characters decodes to at most 767 bytes.
  WipedBytes<kV1MaxStoredUserNameLength + 1> decoded;
  const uint32_t count = DecodeBase64(storedNameText.Text(), decoded.Data());
  const uint32_t kept = count < kV1MaxStoredUserNameLength ? count : kV1MaxStoredUserNameLength;
  decoded[kept] = 0;
  if (decoded[0] == 0) return 1;
  return UserName.Assign(reinterpret_cast<const char*>(decoded.Data()), kept) ? 1 : 0;
}

namespace {

bool HoldsBlockHeader(const uint8_t* at) {
  KalmorV1BlockHeader header;
  std::memcpy(&header, at, sizeof header);
  return header.checkword == kV1BlockCheckword && header.marker == kV1BlockMarker;
}

// Area offset of the next block header at or after `from`, searching in
// steps of one header length; `areaLength` when there is none.
uint64_t FindBlockHeader(const uint8_t* area, uint64_t areaLength, uint64_t from) {
  // The size test comes first because the subtraction would wrap for an area shorter than a
  // header. With 150 bytes and `from` 0, offsets 0 and 60 are tried; 120 is past the limit of 90.
  for (uint64_t p = from; areaLength >= kV1BlockHeaderSize && p <= areaLength - kV1BlockHeaderSize;
       p += kV1BlockHeaderSize) {
    if (HoldsBlockHeader(area + p)) return p;
  }
  return areaLength;
}

int Fail(KalmorV1UserList& list, KalmorV1AreaScan& scan) {
  list.ClearList();
  scan = KalmorV1AreaScan{};
  return 0;
}

}  // namespace

int ScanV1UserBlocks(const uint8_t* area, uint32_t areaLength, KalmorV1UserList& list, KalmorV1AreaScan& scan) {
  list.ClearList();
  scan = KalmorV1AreaScan{};
  if (area == nullptr) return 1;

  const uint64_t size = areaLength;
  uint64_t end = 0;
  for (uint64_t p = FindBlockHeader(area, size, 0); p < size; p = FindBlockHeader(area, size, end)) {
    KalmorV1UserKeyBlock record;
    std::memcpy(&record.header, area + p, sizeof record.header);
    const uint64_t rest = size - (p + kV1BlockHeaderSize);
    const uint64_t wrapped = record.header.wrappedKeyLength;
    const uint64_t name = record.header.nameLength;
    // Each subtraction is reached only after the test that keeps it from wrapping. With 340 bytes
    // behind the header and W = 256, 84 remain: 32 for the MAC and at most 52 for the name.
    if (wrapped > kV1MaxWrappedKeyLength || wrapped > rest || rest - wrapped < kV1BlockMacLength ||
        name > kV1MaxStoredUserNameLength || name > rest - wrapped - kV1BlockMacLength) {
      return Fail(list, scan);
    }
    const uint8_t* at = area + p + kV1BlockHeaderSize;
    if (!record.WrappedKey.Assign(at, static_cast<uint32_t>(wrapped)) ||
        !record.BlockMac.Assign(at + wrapped, kV1BlockMacLength) ||
        !record.SetStoredName(at + wrapped + kV1BlockMacLength, static_cast<uint32_t>(name))) {
      return Fail(list, scan);
    }
    auto* node = new (std::nothrow) KalmorV1UserList::Node{std::move(record), nullptr, nullptr};
    if (node == nullptr) return Fail(list, scan);
    list.InsertAfter(list.tail, node);
    ++scan.blockCount;
    // The search resumes exactly here in steps of 60, so a header lying 5 bytes further on would
    // not be found.
    end = p + kV1BlockHeaderSize + wrapped + kV1BlockMacLength + name;
  }
  scan.freeOffset = static_cast<uint32_t>(end);
  return 1;
}

}  // namespace kalshift::v1
