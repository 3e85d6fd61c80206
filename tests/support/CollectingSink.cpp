/*
 * Counts an offered block, calls the hook, then refuses or copies it, so a refused block is
 * counted but not kept.
 */
#include "CollectingSink.h"

int CollectingSink::Write(const uint8_t* data, uint32_t length) {
  ++offered;
  if (onOffer) onOffer();
  // The count is already at least 1 here, so a refuseAt of 0 never matches.
  if (offered == refuseAt) return 0;
  blocks.emplace_back(reinterpret_cast<const char*>(data), length);
  return 1;
}

std::string CollectingSink::Joined() const {
  std::string all;
  for (const std::string& block : blocks) all += block;
  return all;
}

std::vector<uint32_t> CollectingSink::Lengths() const {
  std::vector<uint32_t> lengths;
  for (const std::string& block : blocks) lengths.push_back(static_cast<uint32_t>(block.size()));
  return lengths;
}
