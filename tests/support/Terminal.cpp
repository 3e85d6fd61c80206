/*
 * Drives a command in a detached tmux session, with one tmux server per object. The constructor
 * picks a socket name and starts the server; later calls reach it by that name, and the destructor
 * kills it. WaitFor polls Screen, since keys and output are handled asynchronously.
 */
#include "Terminal.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "Process.h"

namespace {
std::string Tmux() { return "/usr/bin/tmux"; }
}

std::string ShellQuote(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

TerminalSession::TerminalSession(const std::string& command) {
  static std::atomic<int> counter{0};
  // The pid separates test processes, the counter sessions within one process.
  socket_ = "kalshift-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  // The sleep keeps the pane open after the command ends, so its last output and status can still
  // be read.
  std::string wrapped = command + "; echo EXIT=$?; sleep 60";
  RunProgram(Tmux(), {"-L", socket_, "-f", "/dev/null", "new-session", "-d", "-x", "200", "-y", "50", wrapped});
}

TerminalSession::~TerminalSession() { RunProgram(Tmux(), {"-L", socket_, "kill-server"}); }

void TerminalSession::SendKeys(const std::string& keys, bool literal) {
  if (literal) RunProgram(Tmux(), {"-L", socket_, "send-keys", "-l", keys});
  else RunProgram(Tmux(), {"-L", socket_, "send-keys", keys});
}

std::string TerminalSession::Screen() const {
  // -J joins wrapped lines, so text crossing column 200 is still found.
  return RunProgram(Tmux(), {"-L", socket_, "capture-pane", "-p", "-J"}).out;
}

bool TerminalSession::WaitFor(const std::string& text, double seconds) const {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (Screen().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

int TerminalSession::PanePid() const {
  std::string out = RunProgram(Tmux(), {"-L", socket_, "display-message", "-p", "#{pane_pid}"}).out;
  return std::atoi(out.c_str());
}

std::string TerminalSession::PaneTty() const {
  std::string out = RunProgram(Tmux(), {"-L", socket_, "display-message", "-p", "#{pane_tty}"}).out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}
