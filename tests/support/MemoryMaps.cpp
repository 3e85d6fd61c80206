#include "MemoryMaps.h"

#include <fstream>
#include <sstream>
#include <string>

long LockedKbOfMapping(int pid, uintptr_t address) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long start = 0;
    unsigned long end = 0;
    char dash = 0;
    std::istringstream fields(line);
    // A mapping's first line: "start-end perms …"; its fields follow, one
    // "Name: value" a line.
    if (line.find(':') > line.find(' ') && (fields >> std::hex >> start >> dash >> end) && dash == '-') {
      inside = address >= start && address < end;
      continue;
    }
    if (inside && line.rfind("Locked:", 0) == 0) return std::stol(line.substr(7));
  }
  return -1;
}
