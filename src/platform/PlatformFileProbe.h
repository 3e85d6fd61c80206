// Small file probes of the platform layer.
#pragma once

namespace kalshift::platform {

// True when the file can be opened for reading (it is closed again at once).
[[nodiscard]] bool PlatformCanOpenForReading(const char* path);

}  // namespace kalshift::platform
