// tovi-screens bits on a real terminal: tmux runs the bit editor in an 80 x 25
// window; the pane shows the cells of the headless capture of the same
// editor, and Enter ends it with the text printed.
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
#include "console/src/tovicontl_regs.h"
#include "host/console.h"
#include "sim/temp_machine.h"

namespace tovi_screens_bits_tmux_test {

namespace fs = std::filesystem;

// Checks the bit editor by comparing 25 rows, captured in process by a key hook, with the rows of
// a tmux pane running the same editor. A session starts in its constructor; a test then waits for
// the editor's help text, sends keys and polls for the exit code. Only after that does it look for
// the printed text, because the pane is held open until the release signal. The shell helper
// returns an empty string when its pipe cannot be opened.
std::string BitsRun(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Strips spaces only. Both sides of a row comparison pass through it, so a difference in trailing
// blanks does not count.
std::string BitsTrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// One tmux server of the test's own with one 80 x 25 session; the command's
// exit code lands in a file, and the session waits to be released.
class BitsTmux {
 public:
  explicit BitsTmux(const std::string& command) {
    folder_ = sim::MakeTempDirectory("torq-tmux-bits-");
    fs::create_directories(folder_ / "state");
    // The process id keeps test processes running side by side on separate servers. Tests within
    // one process reuse the name, which works because each destructor kills the server first.
    socket_ = "torq-screens-bits-" + std::to_string(getpid());
    const std::string shell = "XDG_STATE_HOME=" + (folder_ / "state").string() + " timeout --foreground 120 " + command +
                              "; echo $? > " + (folder_ / "rc").string() + "; timeout 60 " + Tmux() +
                              " wait-for closing";
    // The single quotes leave $? and the redirections to the pane's shell instead of the shell
    // started here, so the command itself must not contain a single quote.
    std::system((Tmux() + " new-session -d -s screens -x 80 -y 25 '" + shell + "'").c_str());
  }
  ~BitsTmux() {
    // The server goes before the folder, since the pane's program has its state there. Errors are
    // dropped because the server may already have ended after the release.
    std::system((Tmux() + " kill-server 2>/dev/null").c_str());
    fs::remove_all(folder_);
  }
  std::string Tmux() const { return "tmux -u -L " + socket_; }
  std::vector<std::string> Capture() const {
    std::vector<std::string> lines;
    std::stringstream in(BitsRun(Tmux() + " capture-pane -p -t screens"));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }
  void SendKeys(const std::string& keys) const { std::system((Tmux() + " send-keys -t screens " + keys).c_str()); }
  bool WaitFor(const std::string& text) const {
    // 600 rounds with 100 ms pauses give about 60 s. The text has to lie within one pane row to be
    // found.
    for (int i = 0; i < 600; ++i) {
      for (const std::string& line : Capture()) {
        if (line.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  int ExitCode() const {
    for (int i = 0; i < 600; ++i) {
      std::ifstream in(folder_ / "rc");
      int code = -1;
      // Extraction fails while the file is missing or still empty, so the loop tries again until a
      // number can be read.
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

class ToviScreensBits : public HeadlessScreenTest {};

TEST_F(ToviScreensBits, BitEditorShowsTheHeadlessCellsAndEnterPrintsTheText) {
  // The hook lambda captures nothing and reaches these variables through static storage, which is
  // also why the list is cleared on entry.
  static std::vector<std::string> expected;
  expected.clear();
  static host::HeadlessConsole* headless = nullptr;
  headless = console_;
  ASSERT_EQ(ToviAddKeyHook(133, [](std::uint64_t) {
    for (int row = 0; row < 25; ++row) {
      const std::string text = headless->RowText(row);
      expected.push_back(BitsTrimRight(host::Cp437ToUtf8(text.data(), text.size())));
    }
  }, 0), OXA_SUCCESS);
  // Queued before the editor starts: F11 fires the hook while the popup is up, then Enter ends it.
  ASSERT_TRUE(console().QueueKeys({"F11", "Enter"}));
  ASSERT_EQ(ToviSetCursorPosition(5, 10), OXA_SUCCESS);
  char text[80] = "1A2B";
  ASSERT_EQ(ToviEditBits(text, 4, 1), 1);
  ASSERT_EQ(ToviRemoveKeyHook(133), OXA_SUCCESS);
  ASSERT_EQ(expected.size(), 25u);
  ASSERT_NE(expected[6].find("Hex: 1A2B"), std::string::npos);

  BitsTmux tmux(std::string(TORQ_BINARY_DIR) + "/tovi-screens bits 1A2B");
  ASSERT_TRUE(tmux.WaitFor("[ENTER]=save")) << BitsRun(tmux.Tmux() + " capture-pane -p -t screens");
  std::vector<std::string> shown = tmux.Capture();
  // Guarantees that rows 0 to 24 exist for the loop below; missing rows become empty strings.
  shown.resize(25);
  for (int row = 0; row < 25; ++row) EXPECT_EQ(BitsTrimRight(shown[row]), expected[row]) << "row " << row;
  tmux.SendKeys("Enter");
  EXPECT_EQ(tmux.ExitCode(), 0);
  bool printed = false;
  // The whole row must equal the text, so a row reading "Hex: 1A2B" inside a window would not
  // count.
  for (const std::string& line : tmux.Capture()) printed = printed || BitsTrimRight(line) == "1A2B";
  EXPECT_TRUE(printed) << BitsRun(tmux.Tmux() + " capture-pane -p -t screens");
  tmux.Release();
}

TEST(ToviScreensBitsTmux, EscapeKeepsTheTextAndExitsWithOne) {
  BitsTmux tmux(std::string(TORQ_BINARY_DIR) + "/tovi-screens bits 5A");
  ASSERT_TRUE(tmux.WaitFor("ENT=save ESC=quit")) << BitsRun(tmux.Tmux() + " capture-pane -p -t screens");
  // The typed 7 changes only the editor's field; after Escape the program still prints 5A and
  // exits with 1.
  tmux.SendKeys("7 Escape");
  EXPECT_EQ(tmux.ExitCode(), 1);
  bool printed = false;
  for (const std::string& line : tmux.Capture()) printed = printed || BitsTrimRight(line) == "5A";
  EXPECT_TRUE(printed) << BitsRun(tmux.Tmux() + " capture-pane -p -t screens");
  tmux.Release();
}

}  // namespace tovi_screens_bits_tmux_test
