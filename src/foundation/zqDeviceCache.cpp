#include "foundation/zqDeviceCache.h"

zqDeviceCache::~zqDeviceCache() = default;
