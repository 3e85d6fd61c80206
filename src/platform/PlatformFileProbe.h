// Small file probes of the platform layer.
#pragma once

// True when the file can be opened for reading (it is closed again at once).
bool PlatformCanOpenForReading(const char* path);
