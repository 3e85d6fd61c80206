// A real terminal for tests: runs a command inside a detached tmux session,
// types keys into it and reads the screen.
#pragma once

#include <string>
#include <vector>

class TerminalSession {
 public:
  // Runs `command` (a shell command line) in a new tmux server of its own.
  // When it ends, the screen shows "EXIT=<status>".
  explicit TerminalSession(const std::string& command);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // tmux key names ("Enter", "BSpace", "Up") or literal text (literal=true).
  void SendKeys(const std::string& keys, bool literal = false);
  std::string Screen() const;
  // Polls the screen until it contains `text`; false after `seconds`.
  bool WaitFor(const std::string& text, double seconds = 10.0) const;
  // The pid of the command's shell pane.
  int PanePid() const;
  // The path of the pane's terminal (/dev/pts/N).
  std::string PaneTty() const;

 private:
  std::string socket_;
};

// Shell-quotes one word.
std::string ShellQuote(const std::string& word);
