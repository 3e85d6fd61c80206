// The crypto library's allocations, routed through the platform layer's
// fault seam so that a test program can make any one of them fail.  The
// kalshift program never routes them: OpenSSL then allocates as it always
// does.
#pragma once

namespace kalshift::crypto {

// Installs allocation functions in OpenSSL that ask the fault seam before
// each allocation and reallocation (a refused one returns null, as an
// exhausted heap would).  Must run before OpenSSL allocates anything; false
// when it came too late.
//
// OpenSSL's base initialisation then runs at once, before any plan can
// refuse one of its allocations: OpenSSL 3.5 reports a failed allocation
// there through its error queue, whose set-up waits for that same
// initialisation, and the process hangs for ever.  No caller could handle
// that; the allocations after it fail as they would on a full heap.
[[nodiscard]] bool RouteCryptoAllocationsThroughFaultSeam();

}  // namespace kalshift::crypto
