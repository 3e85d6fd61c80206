// Chains of SHA-256 over 32-byte values, several independent chains at
// once: each value is replaced by the digest of its 32 bytes, again and
// again.  A 32-byte message is one block with fixed padding and length, so
// every step is a single compression straight on the state words; running
// the chains interleaved keeps the processor's SHA-256 unit busy while one
// chain waits on the latency of the last instruction.
//
// Needs the x86-64 SHA instructions, checked at run time: the code that
// uses them is compiled for them alone, the rest of the build stays
// generic.
#pragma once

#include <cstdint>

namespace kalshift::v1 {

// Most chains one call runs side by side.
constexpr uint32_t kSha256MaxLanes = 8;

// True when Sha256ChainLanes can run on this processor.
bool Sha256LanesAvailable();

// For each of the `lanes` (1 to kSha256MaxLanes) 32-byte values stored one
// after the other at `values`, replaces the value `steps` times by its
// SHA-256 digest.  Only when Sha256LanesAvailable(); does nothing for 0
// lanes or more than kSha256MaxLanes.  The stack where the intermediate
// states were spilled is wiped before it returns; `values` is the caller's
// to wipe.
void Sha256ChainLanes(uint8_t* values, uint32_t lanes, uint32_t steps);

}  // namespace kalshift::v1
