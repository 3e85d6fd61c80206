// Writing a whole buffer to a file descriptor, for the support code that
// talks to child processes.
#pragma once

#include <string>

// Writes all of `data` to `fd`, retrying after interrupts.  False when a
// write fails before everything is written.
bool WriteAll(int fd, const std::string& data);
