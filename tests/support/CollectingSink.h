// A data sink for tests: it keeps every block it takes, in order.  It can
// refuse one block, and it can call back as each block is offered, so that
// a test can look at the producer at that moment.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/CryptDataSink.h"

class CollectingSink : public kalshift::foundation::CryptDataSink {
 public:
  int Write(const uint8_t* data, uint32_t length) override;

  // All blocks taken, joined.
  std::string Joined() const;
  // The length of each block taken.
  std::vector<uint32_t> Lengths() const;

  std::vector<std::string> blocks;  // the blocks taken
  int offered = 0;                  // calls of Write, the refused one included
  int refuseAt = 0;                 // the offered block (counted from 1) to refuse; 0 takes every block
  std::function<void()> onOffer;    // called at each Write before the block is taken or refused
};
