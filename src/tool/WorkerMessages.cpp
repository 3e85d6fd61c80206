#include "tool/WorkerMessages.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/PipeMessages.h"

using namespace kalshift::platform;

namespace kalshift::tool {

namespace {

// The fixed part of a message as it crosses the pipe.
struct Wire {
  uint8_t type;
  uint8_t stream;
  uint8_t lineEnd;
  uint8_t reserved;
  uint32_t length;
  uint64_t value;
};

// The most a message may carry: far more than any file's report (its
// lines hold paths and user names of bounded length), little enough that a
// broken length cannot make the parent allocate without end.
constexpr uint32_t kMaxText = 256u << 20;

}  // namespace

int SendWorkerMessage(int fd, const WorkerMessage& message) {
  // A text cut short would be read as another message, or as a broken one.
  if (message.text.size() > kMaxText) return EMSGSIZE;
  std::string bytes(sizeof(Wire), '\0');
  Wire wire{static_cast<uint8_t>(message.type), message.stream, message.lineEnd, 0,
            static_cast<uint32_t>(message.text.size()), message.value};
  std::memcpy(bytes.data(), &wire, sizeof wire);
  bytes.append(message.text, 0, wire.length);
  return PlatformWriteAll(fd, bytes.data(), bytes.size());
}

int ReceiveWorkerMessage(int fd, WorkerMessage& message) {
  Wire wire{};
  const int got = PlatformReadAll(fd, &wire, sizeof wire);
  if (got <= 0) return got;
  if (wire.length > kMaxText) return -1;
  message.type = static_cast<WorkerMessageType>(wire.type);
  message.stream = wire.stream;
  message.lineEnd = wire.lineEnd;
  message.value = wire.value;
  message.text.assign(wire.length, '\0');
  if (wire.length > 0 && PlatformReadAll(fd, message.text.data(), wire.length) != 1) return -1;
  return 1;
}

namespace {

// The report of a file as the text of a kDone message: its lines, each as
// its stream (one byte) and its text, then its facts; every text as its
// length (32 bits) and its bytes, every number in 64 bits.
class ReportWriter {
 public:
  void Byte(uint8_t byte) { text_ += static_cast<char>(byte); }
  void Number(uint64_t number) { text_.append(reinterpret_cast<const char*>(&number), sizeof number); }
  void Text(const std::string& text) {
    const uint32_t length = static_cast<uint32_t>(text.size());
    text_.append(reinterpret_cast<const char*>(&length), sizeof length);
    text_ += text;
  }
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

class ReportReader {
 public:
  explicit ReportReader(const std::string& text) : text_(text) {}
  bool Byte(uint8_t& byte) {
    if (text_.size() - at_ < 1) return false;
    byte = static_cast<uint8_t>(text_[at_++]);
    return true;
  }
  bool Number(uint64_t& number) { return Fixed(&number, sizeof number); }
  bool Text(std::string& text) {
    uint32_t length = 0;
    if (!Fixed(&length, sizeof length) || text_.size() - at_ < length) return false;
    text.assign(text_, at_, length);
    at_ += length;
    return true;
  }
  bool AtEnd() const { return at_ == text_.size(); }

 private:
  bool Fixed(void* out, size_t size) {
    if (text_.size() - at_ < size) return false;
    std::memcpy(out, text_.data() + at_, size);
    at_ += size;
    return true;
  }

  const std::string& text_;
  size_t at_ = 0;
};

}  // namespace

std::string EncodeFileReport(const FileReport& report) {
  ReportWriter out;
  out.Number(report.Lines().size());
  for (const ReportLine& line : report.Lines()) {
    out.Byte(line.stream == Stream::kOut ? 1 : 2);
    out.Text(line.text);
  }
  const FileFacts& f = report.facts;
  out.Text(f.path);
  out.Text(f.outputPath);
  out.Number(static_cast<uint64_t>(f.reason));
  out.Byte(f.leftoverRemoved ? 1 : 0);
  out.Number(f.oldFormat);
  out.Number(f.newFormat);
  out.Number(static_cast<uint64_t>(f.plainBytes));
  uint64_t seconds = 0;
  static_assert(sizeof seconds == sizeof f.seconds);
  std::memcpy(&seconds, &f.seconds, sizeof seconds);
  out.Number(seconds);
  out.Number(f.usersToAddBack.size());
  for (const UserToAddBack& user : f.usersToAddBack) {
    out.Byte(user.smartCard ? 1 : 0);
    out.Text(user.name);
  }
  out.Text(f.rsaUserCarried);
  out.Number(static_cast<uint64_t>(static_cast<int64_t>(f.integrityRecord)));
  return out.Take();
}

bool DecodeFileReport(const std::string& text, FileReport& report) {
  ReportReader in(text);
  uint64_t count = 0;
  if (!in.Number(count)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t stream = 0;
    std::string line;
    if (!in.Byte(stream) || (stream != 1 && stream != 2) || !in.Text(line)) return false;
    report.Add({stream == 1 ? Stream::kOut : Stream::kErr, std::move(line)});
  }
  FileFacts& f = report.facts;
  uint64_t reason = 0, oldFormat = 0, newFormat = 0, plainBytes = 0, seconds = 0, users = 0, integrity = 0;
  uint8_t removed = 0;
  if (!in.Text(f.path) || !in.Text(f.outputPath) || !in.Number(reason) ||
      reason > static_cast<uint64_t>(FileReason::kWorkerFailed) || !in.Byte(removed) || !in.Number(oldFormat) ||
      !in.Number(newFormat) || !in.Number(plainBytes) || !in.Number(seconds) || !in.Number(users)) {
    return false;
  }
  f.reason = static_cast<FileReason>(reason);
  f.leftoverRemoved = removed != 0;
  f.oldFormat = static_cast<uint32_t>(oldFormat);
  f.newFormat = static_cast<uint32_t>(newFormat);
  f.plainBytes = static_cast<int64_t>(plainBytes);
  std::memcpy(&f.seconds, &seconds, sizeof seconds);
  for (uint64_t i = 0; i < users; ++i) {
    UserToAddBack user;
    uint8_t smartCard = 0;
    if (!in.Byte(smartCard) || !in.Text(user.name)) return false;
    user.smartCard = smartCard != 0;
    f.usersToAddBack.push_back(std::move(user));
  }
  if (!in.Text(f.rsaUserCarried) || !in.Number(integrity)) return false;
  f.integrityRecord = static_cast<int>(static_cast<int64_t>(integrity));
  return in.AtEnd();
}

}  // namespace kalshift::tool
