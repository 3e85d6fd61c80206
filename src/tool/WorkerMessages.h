// What a conversion worker reports to its parent over its pipe: how far its
// file has come, each file's report (its outcome and its lines, which the
// parent's reporter prints), any other line it prints, and that the system
// refused to lock its secrets in memory.  The parent sends the index of the
// next file as one 32-bit number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tool/FileReport.h"

namespace kalshift::tool {

enum class WorkerMessageType : uint8_t { kLine = 1, kProgress = 2, kDone = 3, kLockRefused = 4 };

struct WorkerMessage {
  WorkerMessageType type = WorkerMessageType::kLine;
  uint8_t stream = 2;   // kLine: 1 standard output, 2 standard error
  uint8_t lineEnd = 1;  // kLine: 1 when the text ends a line
  uint64_t value = 0;   // kProgress: old-file bytes; kDone: the outcome; kLockRefused: the system's error
  std::string text;     // kLine: the line without its end; kDone: the file's report (EncodeFileReport)
};

// The lines and facts of `report` (not its outcome, which the message's
// value carries) as the text of a kDone message, and back: false when
// `text` is not such a text (`report` then holds what was read).
[[nodiscard]] std::string EncodeFileReport(const FileReport& report);
[[nodiscard]] bool DecodeFileReport(const std::string& text, FileReport& report);

// 0, or an errno value when the message could not be written.
[[nodiscard]] int SendWorkerMessage(int fd, const WorkerMessage& message);
// 1 with `message` filled, 0 at end of input between messages, -1 on an
// error or a message cut short (its sender died while writing).
[[nodiscard]] int ReceiveWorkerMessage(int fd, WorkerMessage& message);

}  // namespace kalshift::tool
