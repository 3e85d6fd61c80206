// The file work of the benchmarks' floors, done with plain POSIX calls:
// writing a new file durably (write, fsync, rename, directory fsync),
// copying one file into a new one, and reading a file through once.  A
// writer of encrypted files cannot do less than this for the bytes it puts
// on disk, so the floors add it to the cryptographic work.
//
// Every call returns false when a step fails; the caller reports it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "v2/KalmorV2Format.h"

namespace bench {

// The size of the v2 file this system writes for `plainBytes` bytes of data
// and a stored name of `nameLength` bytes: header, key slot area, header
// MAC, the name record, then full records of 65536 plain bytes and the
// remainder (one empty final record when there is no data).
inline uint64_t V2FileSize(uint64_t plainBytes, uint64_t nameLength,
                           uint32_t slotAreaSize = kalshift::v2::kV2DefaultSlotAreaSize) {
  using namespace kalshift::v2;
  const auto record = [](uint64_t plain) { return kV2AesBlock * (plain / kV2AesBlock + 1) + kV2RecordOverhead; };
  uint64_t size = V2DataOffset(slotAreaSize) + record(kV2NameRecordHead + nameLength);
  const uint64_t full = plainBytes / kV2RecordSize;
  const uint64_t rest = plainBytes % kV2RecordSize;
  size += full * record(kV2RecordSize);
  if (rest > 0 || full == 0) size += record(rest);
  return size;
}

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes now; false when close reports an error.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Moves `from` onto `to` (replacing it) and flushes the directory that
// holds both, so that the new name survives a crash.
inline bool RenameDurably(const std::string& from, const std::string& to, const std::string& directory) {
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir.ok() && ::fsync(dir.get()) == 0 && dir.Close();
}

// One transfer buffer for all the file work, so that none of it pays for
// an allocation.  Every read and write moves up to four full v2 records, as
// the writer does: with a buffer of 1 MiB, writing a 256 MiB file cost the
// kernel about six times as much CPU time here (ext4 in a virtual machine).
class FileWork {
 public:
  FileWork() : buffer_(4 * (size_t{kalshift::v2::kV2RecordSize} + kalshift::v2::kV2RecordSlack)) {
    uint32_t x = 0x9E3779B9u;
    for (uint8_t& b : buffer_) {
      x = x * 1103515245u + 12345u;
      b = static_cast<uint8_t>(x >> 24);
    }
  }

  // Creates `path` (it must not exist), writes `size` bytes into it in
  // chunks, flushes it to the device and closes it.
  bool WriteNew(const std::string& path, uint64_t size) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.ok()) return false;
    for (uint64_t at = 0; at < size;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), size - at));
      const ssize_t written = ::write(fd.get(), buffer_.data(), n);
      if (written <= 0) return false;
      at += static_cast<uint64_t>(written);
    }
    return ::fsync(fd.get()) == 0 && fd.Close();
  }

  // Reads `path` from start to end; false unless it held `size` bytes.
  bool ReadAll(const std::string& path, uint64_t size) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.ok() && ReadThrough(fd.get(), size, [](size_t) { return true; }) && fd.Close();
  }

  // Copies `from` into the new file `to` chunk by chunk, flushes the copy
  // to the device and closes both; false unless `size` bytes were copied.
  bool Copy(const std::string& from, const std::string& to, uint64_t size) {
    Fd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.ok()) return false;
    Fd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!target.ok()) return false;
    const auto writeChunk = [&](size_t n) {
      for (size_t done = 0; done < n;) {
        const ssize_t written = ::write(target.get(), buffer_.data() + done, n - done);
        if (written <= 0) return false;
        done += static_cast<size_t>(written);
      }
      return true;
    };
    return ReadThrough(source.get(), size, writeChunk) && ::fsync(target.get()) == 0 && target.Close() &&
           source.Close();
  }

 private:
  // Reads `fd` to its end into the buffer, handing every chunk's length to
  // `use`; false on a read error, when `use` fails, or unless `size` bytes
  // came.
  template <typename Use>
  bool ReadThrough(int fd, uint64_t size, Use use) {
    uint64_t total = 0;
    for (;;) {
      const ssize_t n = ::read(fd, buffer_.data(), buffer_.size());
      if (n < 0) return false;
      if (n == 0) break;
      if (!use(static_cast<size_t>(n))) return false;
      total += static_cast<uint64_t>(n);
    }
    return total == size;
  }

  std::vector<uint8_t> buffer_;
};

}  // namespace bench
