// The masked prompt in a real terminal (tmux), and what other users can see
// of command-line secrets while the program waits there.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "Process.h"
#include "TempDir.h"
#include "V2TestFiles.h"
#include "Terminal.h"

namespace {


std::string PromptLine(const TerminalSession& t) {
  std::string screen = t.Screen();
  size_t at = screen.rfind("Password: ");
  if (at == std::string::npos) return "";
  size_t end = screen.find('\n', at);
  std::string line = screen.substr(at, end == std::string::npos ? std::string::npos : end - at);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

bool WaitForPrompt(const TerminalSession& t, const std::string& expected) {
  for (int i = 0; i < 200; ++i) {
    if (PromptLine(t) == expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// The kalshift process started by the pane's shell.
int ToolPid(const TerminalSession& t) {
  int shell = t.PanePid();
  for (int i = 0; i < 200; ++i) {
    std::ifstream children("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) + "/children");
    int pid = 0;
    if (children >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return 0;
}

class TerminalPrompt : public ::testing::Test {
 protected:
  void SetUp() override { file = dir.Write("new.enc", kV2Magic); }
  std::string Command(const std::string& switches) {
    return "cd " + ShellQuote(dir.path()) + " && " + ToolShellCommand() + " " + switches + " new.enc";
  }
  TempDir dir;
  std::string file;
};

TEST_F(TerminalPrompt, EchoesStarsAndEditsTheEntry) {
  KALSHIFT_SKIP_ON_WINDOWS("the console's raw keys cannot be typed into a Windows program under wine from a test; the key handling is tested on Linux");
  TerminalSession t(Command(""));
  ASSERT_TRUE(t.WaitFor("Password: "));
  t.SendKeys("abcd", true);
  EXPECT_TRUE(WaitForPrompt(t, "Password: ****"));
  t.SendKeys("BSpace");
  EXPECT_TRUE(WaitForPrompt(t, "Password: ***"));
  t.SendKeys("DC");  // Delete erases the last character too
  EXPECT_TRUE(WaitForPrompt(t, "Password: **"));
  t.SendKeys("F5");  // function keys do nothing
  t.SendKeys("Up");  // recalls the (always empty) history: the entry is cleared
  EXPECT_TRUE(WaitForPrompt(t, "Password:"));
  t.SendKeys("xy", true);
  EXPECT_TRUE(WaitForPrompt(t, "Password: **"));
  t.SendKeys("Down");
  EXPECT_TRUE(WaitForPrompt(t, "Password:"));
  t.SendKeys("z", true);
  EXPECT_TRUE(WaitForPrompt(t, "Password: *"));
  t.SendKeys("Enter");
  ASSERT_TRUE(t.WaitFor("EXIT=0"));
  EXPECT_NE(t.Screen().find("Skipping new.enc, already in the 2026102 format"), std::string::npos) << t.Screen();
}

TEST_F(TerminalPrompt, EnterOnAnEmptyEntryGoesOn) {
  KALSHIFT_SKIP_ON_WINDOWS("the console's raw keys cannot be typed into a Windows program under wine from a test; the key handling is tested on Linux");
  TerminalSession t(Command("--password"));
  ASSERT_TRUE(t.WaitFor("Password: "));
  t.SendKeys("Enter");
  ASSERT_TRUE(t.WaitFor("EXIT=0")) << t.Screen();
  EXPECT_EQ(t.Screen().find("Invalid entry!"), std::string::npos);
}

TEST_F(TerminalPrompt, TheTerminalIsRestoredAfterThePrompt) {
  KALSHIFT_SKIP_ON_WINDOWS("the console's raw keys cannot be typed into a Windows program under wine from a test; the key handling is tested on Linux");
  TerminalSession t(Command("") + "; stty -a | tr ' ' '\\n' | grep -x -e echo -e icanon -e isig | tr '\\n' ','");
  ASSERT_TRUE(t.WaitFor("Password: "));
  t.SendKeys("pw", true);
  t.SendKeys("Enter");
  ASSERT_TRUE(t.WaitFor("EXIT=")) << t.Screen();
  EXPECT_NE(t.Screen().find("isig,icanon,echo,"), std::string::npos) << t.Screen();
}

TEST_F(TerminalPrompt, CommandLineSecretsAreMaskedWhileWaiting) {
  KALSHIFT_SKIP_ON_WINDOWS("the console's raw keys cannot be typed into a Windows program under wine from a test; the key handling is tested on Linux");
  TerminalSession t(Command("--rsa-key-passphrase=' Pass Phrase ' --SmartCard-PIN=123456 --Password"));
  ASSERT_TRUE(t.WaitFor("Password: "));
  int pid = ToolPid(t);
  ASSERT_GT(pid, 0);
  std::string cmdline = CommandLineOf(pid);
  // Each accepted switch has its leading '-' cleared and its value
  // overwritten, whatever the spelling of the switch name.
  EXPECT_NE(cmdline.find(std::string("\0-rsa-key-passphrase=xxxxxxxxxxxxx\0", 35)), std::string::npos)
      << cmdline;
  EXPECT_NE(cmdline.find(std::string("\0-SmartCard-PIN=xxxxxx\0", 23)), std::string::npos) << cmdline;
  EXPECT_EQ(cmdline.find("Phrase"), std::string::npos);
  EXPECT_EQ(cmdline.find("123456"), std::string::npos);
  t.SendKeys("Enter");
  EXPECT_TRUE(t.WaitFor("EXIT=0"));
}

}  // namespace
