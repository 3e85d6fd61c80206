#include "tool/WorkerMessages.h"

#include <algorithm>
#include <cstring>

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

constexpr uint32_t kMaxText = 1u << 20;

}  // namespace

int SendWorkerMessage(int fd, const WorkerMessage& message) {
  std::string bytes(sizeof(Wire), '\0');
  Wire wire{static_cast<uint8_t>(message.type), message.stream, message.lineEnd, 0,
            static_cast<uint32_t>(std::min<size_t>(message.text.size(), kMaxText)), message.value};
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

std::string EncodeReportLines(const FileReport& report) {
  std::string text;
  for (const ReportLine& line : report.Lines()) {
    const uint32_t length = static_cast<uint32_t>(line.text.size());
    text += static_cast<char>(line.stream == Stream::kOut ? 1 : 2);
    text.append(reinterpret_cast<const char*>(&length), sizeof length);
    text += line.text;
  }
  return text;
}

bool DecodeReportLines(const std::string& text, FileReport& report) {
  for (size_t at = 0; at < text.size();) {
    uint32_t length = 0;
    if (text.size() - at < 1 + sizeof length) return false;
    const char stream = text[at];
    std::memcpy(&length, text.data() + at + 1, sizeof length);
    at += 1 + sizeof length;
    if ((stream != 1 && stream != 2) || text.size() - at < length) return false;
    report.Add({stream == 1 ? Stream::kOut : Stream::kErr, text.substr(at, length)});
    at += length;
  }
  return true;
}

}  // namespace kalshift::tool
