// tovi-screens on a real terminal: tmux runs it in an 80 x 25 window; the
// pane shows the cells of the headless capture of the same screen, and keys
// sent to the pane drive it to its end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/src/tests/headless_screen.h"
#include "console/src/tovicontl.h"
#include "host/console.h"
#include "sim/temp_machine.h"

namespace tovi_screens_tmux_test {

namespace fs = std::filesystem;

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// One tmux server of the test's own, with one 80 x 25 session running a command.
class TmuxSession {
 public:
  explicit TmuxSession(const std::string& command) {
    folder_ = sim::MakeTempDirectory("torq-tmux-");
    fs::create_directories(folder_ / "state");
    socket_ = "torq-screens-" + std::to_string(getpid());
    // Each run has a machine folder of its own (runs side by side never wait
    // for each other's lock), and nothing outlives a test that died: the
    // program and the final wait are bounded.
    const std::string shell = "XDG_STATE_HOME=" + (folder_ / "state").string() + " timeout --foreground 120 " + command +
                              "; echo $? > " + (folder_ / "rc").string() + "; timeout 60 " + Tmux() +
                              " wait-for closing";
    std::system((Tmux() + " new-session -d -s screens -x 80 -y 25 '" + shell + "'").c_str());
  }
  ~TmuxSession() {
    std::system((Tmux() + " kill-server 2>/dev/null").c_str());
    fs::remove_all(folder_);
  }
  std::string Tmux() const { return "tmux -u -L " + socket_; }
  std::vector<std::string> Capture() const { return Lines(RunCommand(Tmux() + " capture-pane -p -t screens")); }
  void SendKeys(const std::string& keys) const { std::system((Tmux() + " send-keys -t screens " + keys).c_str()); }
  // Waits (up to 60 s of real time) until the pane shows the text.
  bool WaitFor(const std::string& text) const {
    for (int i = 0; i < 600; ++i) {
      for (const std::string& line : Capture()) {
        if (line.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // The command's exit code once it has ended, -1 when it has not within 60 s.
  int ExitCode() const {
    const fs::path rc = folder_ / "rc";
    for (int i = 0; i < 600; ++i) {
      std::ifstream in(rc);
      int code = -1;
      if (in >> code) return code;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }
  void Release() const { std::system((Tmux() + " wait-for -S closing").c_str()); }

 private:
  fs::path folder_;
  std::string socket_;
};

std::string Screens() { return std::string(TORQ_BINARY_DIR) + "/tovi-screens"; }

class ToviScreensHeadless : public HeadlessScreenTest {};

TEST(ToviScreensTmux, TmuxIsThere) {
  ASSERT_EQ(std::system("tmux -V >/dev/null 2>&1"), 0) << "tmux is missing: scripts/deps.sh installs it";
  ASSERT_TRUE(fs::exists(Screens()));
}

TEST_F(ToviScreensHeadless, MessageScreenShowsTheHeadlessCellsAndEnterEndsIt) {
  // The same box headless: its screen while it waits, in UTF-8.
  static std::vector<std::string> expected;
  expected.clear();
  static host::HeadlessConsole* headless = nullptr;
  headless = console_;
  ASSERT_EQ(ToviAddKeyHook(133, [](std::uint64_t) {
    for (int row = 0; row < 25; ++row) {
      const std::string text = headless->RowText(row);
      expected.push_back(TrimRight(host::Cp437ToUtf8(text.data(), text.size())));
    }
  }, 0), OXA_SUCCESS);
  ASSERT_TRUE(console().QueueKeys({"F11", "Enter"}));
  ASSERT_EQ(ToviMessageBox("Done", 0, 0), 0);
  ASSERT_EQ(ToviRemoveKeyHook(133), OXA_SUCCESS);
  ASSERT_EQ(expected.size(), 25u);
  ASSERT_EQ(expected[8].substr(32, 3), "\u2554");

  TmuxSession tmux(Screens() + " message Done");
  ASSERT_TRUE(tmux.WaitFor("\u2554\u2550\u2550")) << RunCommand(tmux.Tmux() + " capture-pane -p -t screens");
  ASSERT_TRUE(tmux.WaitFor("OK"));
  std::vector<std::string> shown = tmux.Capture();
  shown.resize(25);
  for (int row = 0; row < 25; ++row) EXPECT_EQ(TrimRight(shown[row]), expected[row]) << "row " << row;
  // The colours as the terminal got them: the focused OK black on light grey,
  // the box after it white (bright) on blue.
  const std::string coloured = RunCommand(tmux.Tmux() + " capture-pane -p -e -t screens");
  EXPECT_NE(coloured.find("\x1b[30m\x1b[47m    OK    \x1b[97m\x1b[44m"), std::string::npos) << coloured;
  tmux.SendKeys("Enter");
  EXPECT_EQ(tmux.ExitCode(), 0);
  tmux.Release();
}

TEST(ToviScreensTmux, InputScreenTakesTheTypedText) {
  TmuxSession tmux(Screens() + " input Name?");
  ASSERT_TRUE(tmux.WaitFor("CANCEL")) << RunCommand(tmux.Tmux() + " capture-pane -p -t screens");
  tmux.SendKeys("a b c Enter Enter");
  EXPECT_EQ(tmux.ExitCode(), 0);
  bool printed = false;
  for (const std::string& line : tmux.Capture()) printed = printed || TrimRight(line) == "abc";
  EXPECT_TRUE(printed);
  tmux.Release();
}

TEST(ToviScreensTmux, EscapeEndsAMessageWithCancel) {
  TmuxSession tmux(Screens() + " message Escaped");
  ASSERT_TRUE(tmux.WaitFor("Escaped"));
  tmux.SendKeys("Escape");
  EXPECT_EQ(tmux.ExitCode(), 11);
  tmux.Release();
}

TEST(ToviScreensTmux, MenuScreenPrintsTheChosenItem) {
  TmuxSession tmux(Screens() + " menu");
  ASSERT_TRUE(tmux.WaitFor("Registers")) << RunCommand(tmux.Tmux() + " capture-pane -p -t screens");
  ASSERT_TRUE(tmux.WaitFor("Lists the adapters of the machine"));
  tmux.SendKeys("Down Down Enter");
  EXPECT_EQ(tmux.ExitCode(), 0);
  bool printed = false;
  for (const std::string& line : tmux.Capture()) printed = printed || TrimRight(line) == "2";
  EXPECT_TRUE(printed) << RunCommand(tmux.Tmux() + " capture-pane -p -t screens");
  tmux.Release();
}

TEST(ToviScreensTmux, MenuScreenHotkeyAndEscape) {
  struct Case {
    const char* keys;
    const char* printed;
  };
  for (const Case& c : {Case{"f", "3"}, Case{"Escape", "255"}}) {
    SCOPED_TRACE(c.keys);
    TmuxSession tmux(Screens() + " menu");
    ASSERT_TRUE(tmux.WaitFor("Registers"));
    tmux.SendKeys(c.keys);
    EXPECT_EQ(tmux.ExitCode(), 0);
    bool printed = false;
    for (const std::string& line : tmux.Capture()) printed = printed || TrimRight(line) == c.printed;
    EXPECT_TRUE(printed);
    tmux.Release();
  }
}

// The default machine's 40G adapter on the device screen (its title counts
// the adapters once they overflow the window); Enter chooses it.
TEST(ToviScreensTmux, SelectScreenListsTheAdapterAndEnterChoosesIt) {
  TmuxSession tmux(Screens() + " select");
  ASSERT_TRUE(tmux.WaitFor("[Select a Device")) << RunCommand(tmux.Tmux() + " capture-pane -p -t screens");
  ASSERT_TRUE(tmux.WaitFor("Blink Adapter = B"));
  bool listed = false;
  for (const std::string& line : tmux.Capture()) {
    listed = listed || (line.find(" 01) ") != std::string::npos && line.find("1F5A-4A01   24:00.0") != std::string::npos);
  }
  EXPECT_TRUE(listed) << RunCommand(tmux.Tmux() + " capture-pane -p -t screens");
  tmux.SendKeys("Enter");
  EXPECT_EQ(tmux.ExitCode(), 0);
  bool printed = false;
  for (const std::string& line : tmux.Capture()) printed = printed || TrimRight(line) == "24:00.0";
  EXPECT_TRUE(printed) << RunCommand(tmux.Tmux() + " capture-pane -p -t screens");
  tmux.Release();
}

// The debug-output settings on the terminal: Enter on the second option
// switches its bit on, Escape leaves with the debugger mode.
TEST(ToviScreensTmux, DebugOptionsScreenTogglesTheOptionEnterReaches) {
  TmuxSession tmux(Screens() + " debug-options");
  ASSERT_TRUE(tmux.WaitFor("[Debug Print Options]")) << RunCommand(tmux.Tmux() + " capture-pane -p -t screens");
  ASSERT_TRUE(tmux.WaitFor("Reserved For User"));
  ASSERT_TRUE(tmux.WaitFor("- Send debug output to file"));
  tmux.SendKeys("Down Enter");
  ASSERT_TRUE(tmux.WaitFor("(*) MAC Register Reads")) << RunCommand(tmux.Tmux() + " capture-pane -p -t screens");
  tmux.SendKeys("Escape");
  EXPECT_EQ(tmux.ExitCode(), 0);
  bool printed = false;
  for (const std::string& line : tmux.Capture()) printed = printed || TrimRight(line) == "0x00000002 0";
  EXPECT_TRUE(printed) << RunCommand(tmux.Tmux() + " capture-pane -p -t screens");
  tmux.Release();
}

// The memory view on the terminal: an edited byte committed by F6 is
// printed with the changed flag after the screen is closed.
TEST(ToviScreensTmux, MemoryScreenEditsAByteAndF6CommitsIt) {
  TmuxSession tmux(Screens() + " memory");
  ASSERT_TRUE(tmux.WaitFor("[ Memory ]")) << RunCommand(tmux.Tmux() + " capture-pane -p -t screens");
  ASSERT_TRUE(tmux.WaitFor("[F6] - Commit and Exit [F7] - Save to File"));
  tmux.SendKeys("Right Enter");
  ASSERT_TRUE(tmux.WaitFor("Hex: 01")) << RunCommand(tmux.Tmux() + " capture-pane -p -t screens");
  tmux.SendKeys("4 1 Enter");
  ASSERT_TRUE(tmux.WaitFor("0x00000000 00 41 02")) << RunCommand(tmux.Tmux() + " capture-pane -p -t screens");
  tmux.SendKeys("F6");
  EXPECT_EQ(tmux.ExitCode(), 0);
  bool printed = false;
  for (const std::string& line : tmux.Capture()) printed = printed || TrimRight(line) == "1 00 41 02 03";
  EXPECT_TRUE(printed) << RunCommand(tmux.Tmux() + " capture-pane -p -t screens");
  tmux.Release();
}

// The PCI displays on the terminal show the first adapter's space and end
// by Escape without a write.
TEST(ToviScreensTmux, PciScreensShowTheFirstAdapterAndEscapeEndsThem) {
  for (const char* which : {"pci", "pcie"}) {
    SCOPED_TRACE(which);
    TmuxSession tmux(Screens() + " " + which);
    const std::string title =
        std::string(which) == "pci" ? "[ PCI Raw Register Display ]" : "[ PCI Express Raw Display ]";
    ASSERT_TRUE(tmux.WaitFor(title)) << RunCommand(tmux.Tmux() + " capture-pane -p -t screens");
    // The extended space pages; the header space fits on one page.
    if (std::string(which) == "pcie") ASSERT_TRUE(tmux.WaitFor("[PGDN] - Page Down"));
    tmux.SendKeys("Escape");
    EXPECT_EQ(tmux.ExitCode(), 0);
    tmux.Release();
  }
}

// The PHY register dialog on the terminal: its fields and labels, and
// Escape ends it with status 0.
TEST(ToviScreensTmux, DialogsScreenShowsThePhyDialogAndEscapeEndsIt) {
  TmuxSession tmux(Screens() + " dialogs");
  ASSERT_TRUE(tmux.WaitFor("[PHY Register]")) << RunCommand(tmux.Tmux() + " capture-pane -p -t screens");
  ASSERT_TRUE(tmux.WaitFor("[ESC] to Exit"));
  ASSERT_TRUE(tmux.WaitFor("Register Value"));
  tmux.SendKeys("Escape");
  EXPECT_EQ(tmux.ExitCode(), 0);
  bool printed = false;
  for (const std::string& line : tmux.Capture()) printed = printed || TrimRight(line) == "0x00000000";
  EXPECT_TRUE(printed) << RunCommand(tmux.Tmux() + " capture-pane -p -t screens");
  tmux.Release();
}

}  // namespace tovi_screens_tmux_test
