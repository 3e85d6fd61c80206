#include "foundation/TemporaryFileLocks.h"

#include <cstddef>
#include <utility>
#include <vector>

using namespace kalshift::platform;

namespace kalshift::foundation {

namespace {

struct Entry {
  UString name;
  std::vector<FileLock> locks;
};

// Process-wide: the system's record locks belong to the process, so that
// every lock of one file must be known in one place.
std::vector<Entry>& Entries() {
  static std::vector<Entry> entries;
  return entries;
}

Entry* Find(const UString& name) {
  if (name.IsEmpty()) return nullptr;
  for (Entry& e : Entries()) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

}  // namespace

void TemporaryFileLocks::Open(const UString& name) {
  if (name.IsEmpty() || Find(name) != nullptr) return;
  Entries().push_back(Entry{name, {}});
}

void TemporaryFileLocks::Add(const UString& name, FileLock&& lock) {
  if (!lock.Held()) return;
  Entry* entry = Find(name);
  if (entry != nullptr) {
    entry->locks.push_back(std::move(lock));
  } else {
    lock.Release();
  }
}

void TemporaryFileLocks::Close(const UString& name, const UString& movedTo) {
  std::vector<Entry>& entries = Entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].name != name) continue;
    std::vector<FileLock> locks = std::move(entries[i].locks);
    entries.erase(entries.begin() + static_cast<long>(i));
    // Handed on before they are released: the file is never unlocked in
    // between.
    for (FileLock& lock : locks) Add(movedTo, std::move(lock));
    return;
  }
}

void TemporaryFileLocks::Release(const UString& name) {
  Entry* entry = Find(name);
  if (entry != nullptr) entry->locks.clear();
}

}  // namespace kalshift::foundation
