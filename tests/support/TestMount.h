// A file system of a test's own, mounted on a directory for as long as the
// object lives: a small tmpfs that fills up, a read-only one, a ramfs
// without ACLs.  Mounting needs root (or the right to mount); a test that
// cannot mount says why and skips.
#pragma once

#include <string>

class TestMount {
 public:
  // Mounts a file system of `type` with `options` ("size=64k",
  // "mode=0755") on `where`, made when missing; read-only when asked.
  TestMount(const std::string& where, const std::string& type, const std::string& options, bool readOnly = false);
  ~TestMount();
  TestMount(const TestMount&) = delete;
  TestMount& operator=(const TestMount&) = delete;

  bool Mounted() const { return mounted_; }
  // Why the mount failed, in the system's words.
  const std::string& Why() const { return why_; }

 private:
  std::string where_;
  std::string why_;
  bool mounted_ = false;
};
