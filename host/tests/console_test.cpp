// Terminal back end of the host console, driven through pipes in place of
// standard input and output.
#include "host/console.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Puts the read end (for standard input) or the write end (for standard
// output) of a fresh pipe in place of fd until destroyed.
class PipedDescriptor {
 public:
  // Takes over the given descriptor and keeps a duplicate of the old one in saved_, so that the
  // destructor can put it back.
  explicit PipedDescriptor(int fd) : fd_(fd) {
    // Text that stdio still buffers belongs to the old output; unflushed, it would come out later
    // through the pipe and spoil an exact comparison.
    std::fflush(stdout);
    EXPECT_EQ(pipe(ends_), 0);
    saved_ = dup(fd_);
    // For standard input the code under test reads and the test writes; for any other descriptor
    // it is the other way round.
    dup2(fd_ == STDIN_FILENO ? ends_[0] : ends_[1], fd_);
  }
  // Flushes while the replacement may still be in place, so leftover buffered text does not reach
  // the restored descriptor. After ReadAll the descriptor is already restored and the second dup2
  // changes nothing.
  ~PipedDescriptor() {
    std::fflush(stdout);
    dup2(saved_, fd_);
    close(saved_);
    CloseOtherEnd();
    if (ends_[0] >= 0) close(ends_[0]);
  }
  void Write(const std::string& bytes) { ASSERT_EQ(write(ends_[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // The -1 mark makes a second call harmless; otherwise the destructor could close a number that
  // has since been given to another file.
  void CloseOtherEnd() {
    if (ends_[1] >= 0) close(ends_[1]);
    ends_[1] = -1;
  }
  // Good for one use, at the end of a test: it restores the real descriptor first. A read on a
  // pipe ends only when no write end is open, and there are two here, the copy at fd_ and
  // ends_[1].
  std::string ReadAll() {
    std::fflush(stdout);
    dup2(saved_, fd_);  // drop the pipe's last writer so the read ends
    CloseOtherEnd();
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(ends_[0], buffer, sizeof(buffer))) > 0;) text.append(buffer, n);
    return text;
  }

 private:
  int fd_;
  int saved_ = -1;
  int ends_[2] = {-1, -1};
};

TEST(TerminalConsole, KeySequencesBecomePrefixedCodes) {
  host::UseTerminalConsole();
  PipedDescriptor input(STDIN_FILENO);
  // Besides the known keys this feeds a sequence with an unknown number (99), one with a modifier
  // (1;5H) and a lone escape byte at the very end.
  input.Write(std::string("a\n\x1b[A\x1b[B\x1b[D\x1b[C\x1bOP\x1b[21~\x1b[3~\x1b[5~\x7f\t") + "\x1b[99~" +
              "\x1b[1;5H" + "\x1b");
  // With the writer gone, a read past the last byte reports the end of input instead of blocking,
  // which the lone escape and the extra read below depend on.
  input.CloseOtherEnd();
  // Cursor and editing keys give 224 and a second code, function keys give 0 and a second code:
  // ESC [ A becomes 224, 72 and ESC O P becomes 0, 59. Line feed turns into 13 and byte 0x7f into
  // 8. The 99 sequence yields nothing, so 224, 71 follows the tab's 9 directly.
  const std::vector<int> expected = {'a', 13, 224, 72, 224, 80, 224, 75, 224, 77, 0, 59, 0, 68,
                                     224, 83, 224, 73, 8, 9, 224, 71, 27};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(host::ReadKeyCode(), expected[i]) << "code " << i;
  }
  EXPECT_EQ(host::ReadKeyCode(), 27);  // end of input answers Escape
}

TEST(TerminalConsole, KeyWaitingFollowsTheInput) {
  host::UseTerminalConsole();
  PipedDescriptor input(STDIN_FILENO);
  // The write end is still open, so this is the case of no input yet, not of input that has ended.
  EXPECT_FALSE(host::IsKeyWaiting());
  input.Write("z");
  EXPECT_TRUE(host::IsKeyWaiting());
  EXPECT_EQ(host::ReadKeyCode(), 'z');
  EXPECT_FALSE(host::IsKeyWaiting());
}

TEST(TerminalConsole, OutputThatIsNotATerminalGetsPlainText) {
  host::UseTerminalConsole();
  PipedDescriptor output(STDOUT_FILENO);
  const host::ConsoleHandle handle = host::GetStdHandle(host::StandardHandle::kOutput);
  ASSERT_NE(handle, host::kInvalidConsoleHandle);
  // None of the calls up to the write may put a byte into the pipe; the comparison below takes the
  // whole output, so a single control sequence would show.
  host::ClearScreen();
  host::SetConsoleTextAttribute(handle, 0x1E);
  host::SetConsoleCursorPosition(handle, {5, 5});
  host::SetConsoleCursorInfo(handle, {25, false});
  host::FillConsoleOutputCharacter(handle, ' ', 2000, {0, 0});
  host::SetConsoleMode(handle, host::kConsoleProcessedOutput);
  host::WriteStandardOutput("plain", 5);
  EXPECT_EQ(output.ReadAll(), "plain");
  // Sets the wrap flag again, which the mode set before the write had left out.
  host::SetConsoleMode(handle, host::kConsoleProcessedOutput | host::kConsoleWrapAtEolOutput);
}

TEST(TerminalConsole, InputModesRoundTripWithoutATerminal) {
  host::UseTerminalConsole();
  PipedDescriptor input(STDIN_FILENO);
  const host::ConsoleHandle handle = host::GetStdHandle(host::StandardHandle::kInput);
  std::uint32_t original = 0;
  ASSERT_TRUE(host::GetConsoleMode(handle, &original));
  ASSERT_TRUE(host::SetConsoleMode(handle, host::kConsoleProcessedInput));
  std::uint32_t mode = 0;
  ASSERT_TRUE(host::GetConsoleMode(handle, &mode));
  // A pipe has no terminal settings, yet the mode that was set must be read back unchanged.
  EXPECT_EQ(mode, host::kConsoleProcessedInput);
  ASSERT_TRUE(host::SetConsoleMode(handle, original));
  EXPECT_FALSE(host::GetConsoleMode(host::kInvalidConsoleHandle, &mode));
}

// Filled from inside the signal handler. std::raise returns only after the handler has run, so the
// list is complete when it is compared.
std::vector<host::ConsoleSignal> g_caught;
void Catch(host::ConsoleSignal signal) { g_caught.push_back(signal); }

TEST(TerminalConsole, SignalsReachTheInstalledHandler) {
  host::UseTerminalConsole();
  g_caught.clear();
  host::SetConsoleSignalHandler(host::ConsoleSignal::kInterrupt, Catch);
  host::SetConsoleSignalHandler(host::ConsoleSignal::kBreak, Catch);
  std::raise(SIGINT);
  std::raise(SIGQUIT);
  EXPECT_EQ(g_caught, (std::vector<host::ConsoleSignal>{host::ConsoleSignal::kInterrupt,
                                                        host::ConsoleSignal::kBreak}));

  // A null handler must bring back the default action. The sigaction calls below pass no new
  // action, so they only query the current one.
  host::SetConsoleSignalHandler(host::ConsoleSignal::kInterrupt, nullptr);
  host::SetConsoleSignalHandler(host::ConsoleSignal::kBreak, nullptr);
  struct sigaction current {};
  sigaction(SIGINT, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
  sigaction(SIGQUIT, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
}

TEST(HeadlessConsole, GridFollowsWritesFillsAndResizes) {
  host::HeadlessConsoleSetup setup;
  setup.Columns = 10;
  setup.Rows = 3;
  host::HeadlessConsole& console = host::UseHeadlessConsole(setup);
  const host::ConsoleHandle out = host::GetStdHandle(host::StandardHandle::kOutput);
  // Twelve characters on ten columns: ten fill row 0, and "ab" starts row 1, whose other cells
  // stay blank.
  host::WriteStandardOutput("0123456789ab", 12);  // wraps at the end of the row
  EXPECT_EQ(console.RowText(0), "0123456789");
  EXPECT_EQ(console.RowText(1), "ab        ");

  host::SetConsoleMode(out, host::kConsoleProcessedOutput);
  host::SetConsoleCursorPosition(out, {8, 2});
  // From column 8, x lands in 8 and y in 9; z then overwrites y, which leaves "xz".
  host::WriteStandardOutput("xyz", 3);  // no wrapping: the last column takes the rest
  EXPECT_EQ(console.RowText(2), "        xz");
  EXPECT_FALSE(host::SetConsoleCursorPosition(out, {10, 0}));

  // Only columns 5 to 9 of the last row remain for the 1000 cells asked for; column 4, just before
  // the start, keeps its attribute 0x07.
  host::FillConsoleOutputAttribute(out, 0x4F, 1000, {5, 2});  // cut at the buffer's end
  EXPECT_EQ(console.CellAt(2, 9).Attributes, 0x4F);
  EXPECT_EQ(console.CellAt(2, 4).Attributes, 0x07);

  // Growing keeps each character at its row and column and pads with blanks; 12 columns by 4 rows
  // make the 48 cells.
  ASSERT_TRUE(host::SetConsoleScreenBufferSize(out, {12, 4}));
  EXPECT_EQ(console.RowText(0), "0123456789  ");
  EXPECT_EQ(console.Cells.size(), 48u);
  host::UseTerminalConsole();
}

}  // namespace
