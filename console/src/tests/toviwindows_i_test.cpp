// Console platform layer on the headless console.
#include "console/src/windows/toviwindows_i.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "console/src/tovigraphlib.h"
#include "console/src/tovihelper_i.h"
#include "host/console.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

// The low four bits hold the text colour and the next four the background, so 0x1E is text 14 on
// background 1, the pair that the tests below expect back.
constexpr std::uint16_t kYellowOnBlue = 0x1E;

// Runs each test against a console held in memory. Tests may close the library themselves to check
// what closing restores, so the close in TearDown can be the second one and has to be tolerated.
class ToviConsoleTest : public testing::Test {
 protected:
  host::HeadlessConsole& Open(BOOLEAN fiftyRows, BOOLEAN fullScreen, host::HeadlessConsoleSetup setup = {}) {
    // The headless console has to be in place before the library opens, because opening reads the
    // console's colours and modes and changes them.
    host::HeadlessConsole& console = host::UseHeadlessConsole(setup);
    EXPECT_EQ(ToviInitializeLibraryEx(fiftyRows, fullScreen), OXA_SUCCESS);
    return console;
  }
  void TearDown() override {
    // The library closes first, while the headless console is still in use, so that what it
    // restores goes there and not to the real terminal.
    ToviUninitializeLibrary(FALSE);
    host::UseTerminalConsole();
  }
};

TEST_F(ToviConsoleTest, PlainModeLeavesColoursAndOutputAlone) {
  host::HeadlessConsoleSetup setup;
  setup.Attributes = kYellowOnBlue;
  host::HeadlessConsole& console = Open(FALSE, FALSE, setup);

  EXPECT_TRUE(console.Output.empty());
  EXPECT_EQ(console.Attributes, kYellowOnBlue);
  EXPECT_EQ(console.OutputMode, setup.OutputMode);
  EXPECT_EQ(console.InputMode, host::kConsoleProcessedInput);  // raw input: no line, no echo
  EXPECT_EQ(ToviGetForegroundColor(), 14);
  EXPECT_EQ(ToviGetBackgroundColor(), 1);

  // In plain mode the scheme is built from the console's own colours: the text colours checked
  // here are 14 and the backgrounds 1, with shadow, panel and desktop frame off.
  const TOVI_COLOR_SCHEME* scheme = ToviGetColorScheme();
  ASSERT_EQ(scheme, _ToviGetBuiltInColorScheme());
  EXPECT_EQ(scheme->WindowTextColor, 14);
  EXPECT_EQ(scheme->FieldTextColor, 14);
  EXPECT_EQ(scheme->WindowBackground, 1);
  EXPECT_EQ(scheme->HighlightBackground, 1);
  EXPECT_EQ(scheme->WindowFrame, 14);
  EXPECT_EQ(scheme->Shadow, FALSE);
  EXPECT_EQ(scheme->Panel, FALSE);
  EXPECT_EQ(scheme->DesktopFrame, FALSE);

  // No rows are set in plain mode: every position is out of range.
  EXPECT_EQ(ToviSetCursorPosition(0, 0), TOVI_STATUS_OUT_OF_RANGE);
  EXPECT_STREQ(OxaGetStatusCodeDescription(TOVI_STATUS_OUT_OF_RANGE), "TOVI Out of range error");

  EXPECT_EQ(ToviUninitializeLibrary(FALSE), OXA_SUCCESS);
  EXPECT_EQ(console.InputMode, setup.InputMode);
  EXPECT_EQ(console.Attributes, kYellowOnBlue);
  EXPECT_TRUE(console.Output.empty());
}

TEST_F(ToviConsoleTest, PlainModeClearsATerminalDirectlyAndNothingElse) {
  host::HeadlessConsole& terminal = Open(FALSE, FALSE);
  host::WriteStandardOutput("old text", 8);
  ToviClearScreen();
  EXPECT_EQ(terminal.ScreenClears, 1);
  // The clear reaches the terminal as two escape sequences, cursor home and erase display, written
  // after the earlier text.
  EXPECT_EQ(terminal.Output, "old text\x1b[H\x1b[2J");
  EXPECT_EQ(terminal.RowText(0), std::string(80, ' '));

  // Output that goes to a file must not receive escape sequences, so the same call writes nothing
  // here. This second opening follows the first without a close between them.
  host::HeadlessConsoleSetup redirected;
  redirected.IsTerminal = false;
  host::HeadlessConsole& file = Open(FALSE, FALSE, redirected);
  ToviClearScreen();
  EXPECT_EQ(file.ScreenClears, 0);
  EXPECT_TRUE(file.Output.empty());
}

TEST_F(ToviConsoleTest, InvalidStandardHandlesFailTheOpening) {
  // Each pass makes exactly one of the two handles invalid, which shows that either one alone is
  // enough to fail the opening.
  for (bool inputValid : {false, true}) {
    host::HeadlessConsoleSetup setup;
    setup.InputValid = inputValid;
    setup.OutputValid = !inputValid;
    host::UseHeadlessConsole(setup);
    EXPECT_EQ(ToviInitializeLibraryEx(FALSE, FALSE), TOVI_STATUS_INITIALIZATION_FAILED);
    EXPECT_STREQ(OxaGetStatusCodeDescription(TOVI_STATUS_INITIALIZATION_FAILED),
                 "TOVI library initialization failed");
  }
}

TEST_F(ToviConsoleTest, FullScreenOwnsTheScreenAndGivesTheColoursBack) {
  host::HeadlessConsoleSetup setup;
  setup.Attributes = kYellowOnBlue;
  host::HeadlessConsole& console = Open(FALSE, TRUE, setup);

  EXPECT_EQ(ToviGetForegroundColor(), 15);  // the scheme's white on blue
  EXPECT_EQ(ToviGetBackgroundColor(), 1);
  // 0x1F is background 1 times 16 plus text colour 15.
  EXPECT_EQ(console.Attributes, 0x1F);
  // With wrapping at the end of the line switched off, a character can be put into the bottom
  // right cell without scrolling the screen.
  EXPECT_EQ(console.OutputMode & host::kConsoleWrapAtEolOutput, 0u);
  // The buffer has 50 rows although the window shows 25, rows 0 to 24, so the row count of the
  // mode must not be read from the buffer size.
  EXPECT_EQ(console.Size.X, 80);
  EXPECT_EQ(console.Size.Y, 50);
  EXPECT_EQ(console.Window.Bottom, 24);
  EXPECT_EQ(console.Window.Right, 79);
  EXPECT_FALSE(ToviIsFiftyRowMode());
  EXPECT_EQ(console.CellAt(24, 79).Attributes, 0x1F);

  // Both start at 9, so the zeros below can only come from the call.
  std::uint8_t row = 9, column = 9;
  ASSERT_EQ(ToviGetCursorPosition(&row, &column), OXA_SUCCESS);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(column, 0);
  EXPECT_EQ(ToviGetCursorPosition(nullptr, &column), OXA_INVALID_PARAMETER);

  TOVI_SCREEN saved;
  ASSERT_EQ(ToviSaveScreen(&saved), OXA_SUCCESS);
  for (int r = 0; r < 25; ++r) {
    EXPECT_EQ(saved.Cells[r][0].Character, ' ');
    EXPECT_EQ(saved.Cells[r][79].Background, 1);
    EXPECT_EQ(saved.Cells[r][79].TextColor, 15);
  }

  ToviSetCursorVisible(FALSE);
  EXPECT_FALSE(console.CursorInfo.Visible);
  EXPECT_EQ(ToviIsCursorVisible(), FALSE);

  EXPECT_EQ(ToviUninitializeLibrary(FALSE), OXA_SUCCESS);
  EXPECT_EQ(console.Attributes, kYellowOnBlue);
  EXPECT_EQ(ToviGetForegroundColor(), 14);
  EXPECT_EQ(ToviGetBackgroundColor(), 1);
  EXPECT_TRUE(console.CursorInfo.Visible);
  EXPECT_EQ(console.OutputMode, setup.OutputMode);
  EXPECT_EQ(console.InputMode, setup.InputMode);
}

TEST_F(ToviConsoleTest, PositionsOutsideTheScreenAreRefused) {
  struct Case {
    BOOLEAN fifty;
    std::uint8_t row, column;
    OXA_STATUS status;
  };
  // The last valid place is row 49 or row 24, depending on the mode, and column 79 in both. The
  // refused cases lie one step beyond these limits.
  const Case cases[] = {
      {TRUE, 49, 79, OXA_SUCCESS},       {TRUE, 50, 0, TOVI_STATUS_OUT_OF_RANGE},
      {TRUE, 0, 80, TOVI_STATUS_OUT_OF_RANGE}, {FALSE, 24, 0, OXA_SUCCESS},
      {FALSE, 25, 0, TOVI_STATUS_OUT_OF_RANGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.fifty) << " " << int(c.row) << "," << int(c.column));
    host::HeadlessConsole& console = Open(c.fifty, TRUE);
    // Parks the cursor at a known place, so that a refused move shows as a cursor still at 3,4.
    ASSERT_EQ(ToviSetCursorPosition(3, 4), OXA_SUCCESS);
    EXPECT_EQ(ToviSetCursorPosition(c.row, c.column), c.status);
    std::uint8_t row = 0, column = 0;
    ToviGetCursorPosition(&row, &column);
    const bool moved = c.status == OXA_SUCCESS;
    EXPECT_EQ(row, moved ? c.row : 3);
    EXPECT_EQ(column, moved ? c.column : 4);
    EXPECT_EQ(console.Cursor.Y, moved ? c.row : 3);
    EXPECT_EQ(ToviIsFiftyRowMode(), c.fifty);
  }
}

TEST_F(ToviConsoleTest, PrintingStopsAtTheEndOfTheRow) {
  host::HeadlessConsole& console = Open(FALSE, TRUE);
  ASSERT_EQ(ToviSetCursorPosition(2, 70), OXA_SUCCESS);
  ASSERT_EQ(ToviSetForegroundColor(14), OXA_SUCCESS);
  console.Output.clear();

  // Twelve characters from column 70 would end at column 82. The ten that fit fill columns 70 to
  // 79, and the returned 80 is the column after the last one. The next print starts there, so it
  // writes nothing and returns 80 again.
  EXPECT_EQ(ToviPrint("%s", "ABCDEFGHIJKL"), 80);
  EXPECT_EQ(console.Output, "ABCDEFGHIJ");
  EXPECT_EQ(ToviPrint("more"), 80);
  EXPECT_EQ(console.Output, "ABCDEFGHIJ");
  EXPECT_EQ(console.RowText(2).substr(70), "ABCDEFGHIJ");
  EXPECT_EQ(console.CellAt(2, 79).Attributes, 0x1E);

  TOVI_SCREEN saved;
  ToviSaveScreen(&saved);
  EXPECT_EQ(saved.Cells[2][79].Character, 'J');
  EXPECT_EQ(saved.Cells[2][79].TextColor, 14);
  EXPECT_EQ(saved.Cells[2][79].Background, 1);

  // A long format is cut in its buffer, never overrun.
  ASSERT_EQ(ToviSetCursorPosition(3, 0), OXA_SUCCESS);
  EXPECT_EQ(ToviPrint("%s", std::string(5000, 'x').c_str()), 80);
  EXPECT_EQ(ToviPrint("%d%%", 5), 80);
}

TEST_F(ToviConsoleTest, ColoursAboveFifteenAreRefused) {
  Open(FALSE, TRUE);
  // 16 is the first value above the valid range. A refused call must leave both colours as they
  // were, which the getters check next.
  EXPECT_EQ(ToviSetForegroundColor(16), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviSetBackgroundColor(255), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviGetForegroundColor(), 15);
  EXPECT_EQ(ToviGetBackgroundColor(), 1);
  EXPECT_EQ(ToviSetBackgroundColor(0), OXA_SUCCESS);
  EXPECT_EQ(ToviGetBackgroundColor(), 0);
}

TEST_F(ToviConsoleTest, SavedScreenIsRepaintedCellForCell) {
  host::HeadlessConsole& console = Open(FALSE, TRUE);
  ToviSetCursorPosition(0, 0);
  ToviSetForegroundColor(14);
  // The format prints "100%". The percent sign is there to show that the restore below writes
  // saved characters as they are and does not take them for a format.
  ToviPrint("100%%");
  // Five characters from column 75 reach column 79 of the last row, so the restore has to repaint
  // the very last cell of the screen too.
  ToviSetCursorPosition(24, 75);
  ToviSetBackgroundColor(4);
  ToviSetForegroundColor(15);
  ToviPrint("end!!");
  auto saved = std::make_unique<TOVI_SCREEN>();
  ASSERT_EQ(ToviSaveScreen(saved.get()), OXA_SUCCESS);

  ToviSetBackgroundColor(1);
  ToviClearScreen();
  EXPECT_EQ(console.RowText(0).substr(0, 4), "    ");

  ASSERT_EQ(ToviRestoreScreen(saved.get()), OXA_SUCCESS);
  auto again = std::make_unique<TOVI_SCREEN>();
  ASSERT_EQ(ToviSaveScreen(again.get()), OXA_SUCCESS);
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c) {
      const TOVI_SCREEN_CELL& a = saved->Cells[r][c];
      const TOVI_SCREEN_CELL& b = again->Cells[r][c];
      ASSERT_EQ(a.Character, b.Character) << r << "," << c;
      ASSERT_EQ(a.TextColor, b.TextColor) << r << "," << c;
      ASSERT_EQ(a.Background, b.Background) << r << "," << c;
    }
  }
  EXPECT_EQ(console.RowText(0).substr(0, 4), "100%");
  EXPECT_EQ(console.CellAt(0, 0).Attributes, 0x1E);
  EXPECT_EQ(console.RowText(24).substr(75), "end!!");
  EXPECT_EQ(console.CellAt(24, 79).Attributes, 0x4F);

  EXPECT_EQ(ToviSaveScreen(nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviRestoreScreen(nullptr), OXA_INVALID_PARAMETER);
}

TEST_F(ToviConsoleTest, KeysComeBackAsKeyRecords) {
  host::HeadlessConsole& console = Open(FALSE, FALSE);
  struct Expected {
    std::uint8_t code, isCharacter;
  };
  // Raw bytes as the console delivers them: 0 or 224 announces an extended key whose code is the
  // next byte. The 19 bytes therefore make 12 records. Escape arrives as one byte but is reported
  // as a non-character key, while Enter, Backspace and Tab count as characters.
  console.Keys = {13, 'a', 224, 72, 0, 59, 27, 8, 9, 224, 80, 224, 75, 224, 77, 0, 68, 224, 83};
  const Expected expected[] = {{13, 1}, {97, 1}, {72, 0}, {59, 0}, {27, 0}, {8, 1}, {9, 1},
                               {80, 0}, {75, 0}, {77, 0}, {68, 0}, {83, 0}};
  for (const Expected& e : expected) {
    // The filler 0xEE makes sure that both members are written by the call and not left over.
    TOVI_KEY key = {0xEE, 0xEE};
    ASSERT_EQ(ToviReadKeyNoWait(&key), OXA_SUCCESS);
    EXPECT_EQ(key.Code, e.code);
    EXPECT_EQ(key.IsCharacter, e.isCharacter);
  }

  TOVI_KEY key = {0xEE, 0xEE};
  EXPECT_EQ(ToviReadKeyNoWait(&key), TOVI_STATUS_NO_KEYSTROKE);
  EXPECT_EQ(key.Code, 0);
  EXPECT_EQ(key.IsCharacter, 0);
  EXPECT_STREQ(OxaGetStatusCodeDescription(TOVI_STATUS_NO_KEYSTROKE), "No keystroke was read");

  console.Keys = {'x'};
  // Without a place to store the key, the no-wait read leaves it in the queue, whereas the waiting
  // read below consumes it.
  EXPECT_EQ(ToviReadKeyNoWait(nullptr), TOVI_STATUS_NO_KEYSTROKE);
  EXPECT_EQ(console.Keys.size(), 1u);
  EXPECT_EQ(ToviReadKey(nullptr), OXA_SUCCESS);  // read and dropped
  EXPECT_TRUE(console.Keys.empty());
}

TEST_F(ToviConsoleTest, BreakSignalsOnlyRaiseTheFlag) {
  for (host::ConsoleSignal signal :
       {host::ConsoleSignal::kInterrupt, host::ConsoleSignal::kBreak, host::ConsoleSignal::kAbort}) {
    host::HeadlessConsole& console = Open(FALSE, FALSE);
    EXPECT_FALSE(ToviIsBreakRequested());
    host::InjectConsoleSignal(signal);
    EXPECT_TRUE(ToviIsBreakRequested());
    for (auto* handler : console.Handlers) EXPECT_NE(handler, nullptr);  // still installed
    ToviClearBreakRequest();
    EXPECT_FALSE(ToviIsBreakRequested());
    // Signalling twice shows that the handler stays installed after it has run once.
    host::InjectConsoleSignal(signal);  // a second signal is caught too
    EXPECT_TRUE(ToviIsBreakRequested());

    ToviUninitializeLibrary(FALSE);
    for (auto* handler : console.Handlers) EXPECT_EQ(handler, nullptr);
    // The second signal left the flag raised. It is cleared by hand so that the last check can
    // tell whether the signal sent after closing still reaches it.
    ToviClearBreakRequest();
    host::InjectConsoleSignal(signal);
    EXPECT_FALSE(ToviIsBreakRequested());
  }
}

TEST_F(ToviConsoleTest, ClosingClosesTheDebugLogAndMayClear) {
  host::HeadlessConsole& console = Open(FALSE, TRUE);
  // The process number in the name keeps test processes that run at the same time from sharing one
  // log file.
  const std::filesystem::path log =
      std::filesystem::temp_directory_path() / ("tovi_close_" + std::to_string(::getpid()) + ".log");
  ASSERT_EQ(OxaOpenDebugLogFile(log.c_str()), OXA_SUCCESS);
  ToviSetCursorPosition(5, 5);
  ToviPrint("left behind");
  EXPECT_EQ(ToviUninitializeLibrary(TRUE), OXA_SUCCESS);
  EXPECT_FALSE(OxaIsDebugLogFileOpen());
  EXPECT_EQ(console.RowText(5), std::string(80, ' '));
  EXPECT_EQ(console.CellAt(5, 5).Attributes, 0x07);  // cleared in the console's own colours
  std::filesystem::remove(log);
}

}  // namespace
