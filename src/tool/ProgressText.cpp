/*
 * Turns byte counts and elapsed time into progress lines, keeping no state between calls.
 * BytesProgressText joins the size, rate and time texts. The line for one file and the line for
 * the run put their own head before it and cut the result to the room the terminal leaves.
 */
#include "tool/ProgressText.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kalshift::tool {

std::string ByteSizeText(uint64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  char text[48];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    return text;
  }
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  // The second condition stops at the last unit, so 2048 TiB shows as "2048.0 TiB" instead of
  // reading past the table.
  while (value >= 1024.0 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1024.0;
    ++unit;
  }
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string DurationText(uint64_t seconds) {
  char text[48];
  const unsigned long long h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h == 0) {
    std::snprintf(text, sizeof text, "%llu:%02llu", m, s);
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", h, m, s);
  }
  return text;
}

std::string BytesProgressText(uint64_t done, uint64_t total, uint64_t elapsedMs) {
  // Without this cap the unsigned total - done below would wrap to a huge value.
  if (done > total) done = total;
  std::string text = ByteSizeText(done) + " of " + ByteSizeText(total) + ", ";
  if (done == 0 || elapsedMs == 0) return text + "? /s, ? left";
  const double perSecond = static_cast<double>(done) * 1000.0 / static_cast<double>(elapsedMs);
  // For 1000 of 4000 bytes in 2000 ms the rate is 500 bytes a second and 3000 / 500 gives "0:06
  // left". The check above keeps the rate above zero.
  const double left = static_cast<double>(total - done) / perSecond;
  text += ByteSizeText(static_cast<uint64_t>(perSecond)) + "/s, ";
  text += DurationText(static_cast<uint64_t>(left + 0.5)) + " left";
  return text;
}

namespace {
// The widest line that does not wrap (a wrapped line could not be erased
// in place).
size_t Room(int columns) { return columns > 1 ? static_cast<size_t>(columns - 1) : 0; }
}  // namespace

std::string FileProgressText(const char* path, uint64_t done, uint64_t size, uint64_t elapsedMs, int columns) {
  const std::string tail = ": " + BytesProgressText(done, size, elapsedMs);
  const size_t room = Room(columns);
  std::string name = path;
  if (name.size() + tail.size() > room) {
    // With room 79 and a tail of 50, keep is 26: three dots, the last 26 bytes of the path and the
    // tail fill the 79.
    const size_t keep = room > tail.size() + 3 ? room - tail.size() - 3 : 0;
    name = "..." + name.substr(name.size() - std::min(keep, name.size()));
  }
  std::string line = name + tail;
  // Still needed when the tail alone is too wide.
  if (line.size() > room) line.resize(room);
  return line;
}

std::string RunProgressText(uint64_t filesDone, uint64_t files, uint64_t done, uint64_t total, uint64_t elapsedMs,
                            int columns) {
  char head[64];
  std::snprintf(head, sizeof head, "%llu of %llu files, ", static_cast<unsigned long long>(filesDone),
                static_cast<unsigned long long>(files));
  std::string line = head + BytesProgressText(done, total, elapsedMs);
  if (line.size() > Room(columns)) line.resize(Room(columns));
  return line;
}

}  // namespace kalshift::tool
