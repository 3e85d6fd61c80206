// The console's text in UTF-8, the form every text has inside the program.
#pragma once

namespace kalshift::platform {

// On Windows, while an object lives, the console (when the process has one)
// shows the bytes written to it as UTF-8, so that a name outside the ANSI
// code page prints readably, and its input code page is UTF-8 too (the key
// reader reads characters whole whatever it is); the code pages it had come
// back when the object goes.  On POSIX the terminal takes the bytes as they are and this
// does nothing.
class Utf8Console {
 public:
  Utf8Console();
  ~Utf8Console();
  Utf8Console(const Utf8Console&) = delete;
  Utf8Console& operator=(const Utf8Console&) = delete;

 private:
  unsigned outputCodePage_ = 0;  // 0: not changed
  unsigned inputCodePage_ = 0;
};

}  // namespace kalshift::platform
