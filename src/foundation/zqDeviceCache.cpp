/*
 * Defines the abstract device's virtual destructor out of line, in one place.
 */
#include "foundation/zqDeviceCache.h"

namespace kalshift::foundation {

zqDeviceCache::~zqDeviceCache() = default;

}  // namespace kalshift::foundation
