// The texts of the progress lines: sizes, rates and time left, fitted into
// the width of the terminal.
#pragma once

#include <cstdint>
#include <string>

namespace kalshift::tool {

// "512 B", "4.0 KiB", "12.3 MiB", "1.5 GiB".
[[nodiscard]] std::string ByteSizeText(uint64_t bytes);
// "m:ss" below an hour, else "h:mm:ss".
[[nodiscard]] std::string DurationText(uint64_t seconds);
// done + " of " + total + ", " + rate + "/s, " + time + " left"; the rate
// and the time left are "?" while nothing is done or no time has passed.
[[nodiscard]] std::string BytesProgressText(uint64_t done, uint64_t total, uint64_t elapsedMs);

// One file: path + ": " + BytesProgressText; the path loses its start
// (shown as "...") so that the line fits in `columns` - 1 characters.
[[nodiscard]] std::string FileProgressText(const char* path, uint64_t done, uint64_t size, uint64_t elapsedMs,
                                           int columns);
// The run: filesDone + " of " + files + " files, " + BytesProgressText,
// cut to `columns` - 1 characters.
[[nodiscard]] std::string RunProgressText(uint64_t filesDone, uint64_t files, uint64_t done, uint64_t total,
                                          uint64_t elapsedMs, int columns);

}  // namespace kalshift::tool
