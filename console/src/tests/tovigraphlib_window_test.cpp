// Framed windows, the desktop and positioned printing on the headless console.
#include <gtest/gtest.h>

#include <string>

#include "console/src/tests/headless_screen.h"
#include "console/src/tovigraphlib.h"
#include "console/src/tovihelper_i.h"

namespace tovigraphlib_window_test {

// Draws windows, the desktop, status lines and text windows on the headless console, then reads
// the resulting cells back. The tests fill a TOVI_WINDOW or call a print function and check
// characters, colour attributes, the cursor and the recorded output. Rows and columns count from
// zero on a screen of 25 by 80. A window's far edge depends on its shadow: without one the frame
// stands on Bottom and Right themselves, with one the shadow takes that row and column and the
// frame moves in by one. The constants are the corner and side characters of the frame.
constexpr unsigned kC9 = 0xC9, kCD = 0xCD, kBB = 0xBB, kBA = 0xBA, kC8 = 0xC8, kBC = 0xBC;

// Coordinates are narrowed to a byte, so a value above 255 would wrap before the drawing code
// could refuse it. Fields not set here stay zero, and UseScheme makes frame, fill and shadow come
// from the current colour scheme.
TOVI_WINDOW SchemeWindow(int top, int left, int bottom, int right, const char* title = nullptr) {
  TOVI_WINDOW window = {};
  window.Top = static_cast<std::uint8_t>(top);
  window.Left = static_cast<std::uint8_t>(left);
  window.Bottom = static_cast<std::uint8_t>(bottom);
  window.Right = static_cast<std::uint8_t>(right);
  window.UseScheme = TRUE;
  window.Title = title;
  return window;
}

class WindowTest : public HeadlessScreenTest {};

TEST_F(WindowTest, ThemeZeroWindowHasFrameFillAndShadow) {
  ASSERT_EQ(ToviSetColorTheme(0), OXA_SUCCESS);
  // These colours differ from the ones the window is drawn with, so the checks at the end can tell
  // restored colours from leftover ones.
  ToviSetForegroundColor(14);
  ToviSetBackgroundColor(4);
  const TOVI_WINDOW window = SchemeWindow(5, 10, 15, 50);
  ASSERT_EQ(ToviDrawWindow(&window), OXA_SUCCESS);

  EXPECT_EQ(Char(5, 10), kC9);
  // Right is 50, but the shadow uses that column, so the right corner stands at 49 and 38 line
  // characters fill columns 11 to 48.
  for (int c = 11; c <= 48; ++c) EXPECT_EQ(Char(5, c), kCD) << c;
  EXPECT_EQ(Char(5, 49), kBB);
  EXPECT_EQ(Char(14, 10), kC8);
  for (int c = 11; c <= 48; ++c) EXPECT_EQ(Char(14, c), kCD) << c;
  EXPECT_EQ(Char(14, 49), kBC);
  for (int r = 6; r <= 13; ++r) {
    EXPECT_EQ(Char(r, 10), kBA) << r;
    EXPECT_EQ(Char(r, 49), kBA) << r;
    // Frame white on blue, interior blanks on the window background.
    EXPECT_EQ(console().CellAt(r, 10).Attributes, 0x1F) << r;
    EXPECT_EQ(Text(r, 11, 38), std::string(38, ' ')) << r;
    EXPECT_EQ(Background(r, 11), 1u) << r;
    EXPECT_EQ(Background(r, 48), 1u) << r;
  }
  // The shadow: column 50 of rows 6-14 and row 15 from column 11 to 50, on black.
  for (int r = 6; r <= 14; ++r) EXPECT_EQ(Background(r, 50), 0u) << r;
  for (int c = 11; c <= 50; ++c) EXPECT_EQ(Background(15, c), 0u) << c;
  // Cells beside the shadow keep the cleared screen's blue.
  EXPECT_EQ(Background(5, 50), 1u);
  // The shadow row starts one column right of the frame, so the cell under the bottom left corner
  // is untouched.
  EXPECT_EQ(Background(15, 10), 1u);
  EXPECT_EQ(Background(15, 51), 1u);
  EXPECT_EQ(Background(6, 51), 1u);
  // The current colours are those from before.
  EXPECT_EQ(ToviGetForegroundColor(), 14);
  EXPECT_EQ(ToviGetBackgroundColor(), 4);
  // An attribute holds the background in the high four bits and the foreground in the low four: 4
  // and 14 give 0x4E.
  EXPECT_EQ(console().Attributes, 0x4E);
}

TEST_F(WindowTest, BadRectanglesAreRefusedAndDrawNothing) {
  struct Case {
    int top, left, bottom, right;
  };
  // Each row breaks one limit and keeps the other coordinates valid, apart from the reversed one,
  // so a failure points at a single check.
  const Case cases[] = {
      {5, 10, 15, 11},  // L + 1 = R
      {5, 10, 6, 50},   // T + 1 = B
      {5, 10, 26, 50},  // B beyond the screen rows
      {5, 10, 15, 81},  // R beyond 80
      {5, 50, 15, 10},  // reversed
  };
  const std::string before = console().ScreenText();
  // Equal screen text would not reveal a colour change or a rewrite of the same characters; an
  // unchanged output length shows that nothing was written at all.
  const std::size_t output = console().Output.size();
  for (const Case& c : cases) {
    const TOVI_WINDOW window = SchemeWindow(c.top, c.left, c.bottom, c.right);
    EXPECT_EQ(ToviDrawWindow(&window), 0xC86C0006u) << c.top << "," << c.left << "," << c.bottom << "," << c.right;
  }
  EXPECT_EQ(console().ScreenText(), before);
  EXPECT_EQ(console().Output.size(), output);
  EXPECT_EQ(ToviDrawWindow(nullptr), OXA_INVALID_PARAMETER);
}

TEST_F(WindowTest, TitlesAreCentredAndLongOnesCutFromTheLeftColumn) {
  struct Case {
    std::string title;
    int column;        // where the title starts
    std::string shown;  // what of it the top line shows
  };
  const std::string sixty(60, 'T');
  // R - L is 40 here. A title of 40 or more characters is cut to 39, and 39 characters centre at
  // 10 + (40 - 39) / 2 = 10, so the longest titles replace the top left corner. "Done" starts at
  // 10 + 18 = 28.
  const Case cases[] = {
      {"Done", 10 + (40 - 4) / 2, "Done"},
      {sixty, 10, std::string(39, 'T')},
      {std::string(40, 'X'), 10, std::string(39, 'X')},  // as long as R - L: cut too
      {std::string(39, 'Y'), 10, std::string(39, 'Y')},
  };
  for (const Case& c : cases) {
    // Without clearing, the long title of one case could still be on the row when the next is
    // checked.
    ToviClearScreen();
    const TOVI_WINDOW window = SchemeWindow(2, 10, 8, 50, c.title.c_str());
    ASSERT_EQ(ToviDrawWindow(&window), OXA_SUCCESS);
    EXPECT_EQ(Text(2, c.column, static_cast<int>(c.shown.size())), c.shown) << c.title;
    // The line holds exactly the cut title: the next cell is frame again.
    EXPECT_EQ(Char(2, c.column + static_cast<int>(c.shown.size())), kCD) << c.title;
    // A 39-character title ends at column 48, which leaves one frame character at 49 and the
    // corner at 50.
    EXPECT_EQ(Char(2, 50), kBB) << c.title;
  }
}

// A difference of 2 between the edges is the least that is accepted, since a difference of 1 is
// refused. No shadow is cast here, so the frame spans rows and columns 3 to 5 and encloses the
// cell at 4, 4.
TEST_F(WindowTest, SmallestWindowFramesOneCell) {
  const TOVI_WINDOW window = SchemeWindow(3, 3, 5, 5);
  ASSERT_EQ(ToviDrawWindow(&window), OXA_SUCCESS);
  EXPECT_EQ(Text(3, 3, 3), "\xC9\xCD\xBB");
  EXPECT_EQ(Text(4, 3, 3), "\xBA \xBA");
  EXPECT_EQ(Text(5, 3, 3), "\xC8\xCD\xBC");
}

TEST_F(WindowTest, PanelIsInsetFromTheFrame) {
  // The setter changes the scheme through this pointer, and the window drawn afterwards with
  // UseScheme shows the change.
  TOVI_COLOR_SCHEME* scheme = ToviGetColorScheme();
  ASSERT_EQ(ToviSetWindowPanel(scheme, TRUE, 0, 7), OXA_SUCCESS);
  const TOVI_WINDOW window = SchemeWindow(2, 2, 12, 40);
  ASSERT_EQ(ToviDrawWindow(&window), OXA_SUCCESS);
  // Fill line 37 blanks; the panel is 35 of them from column 4, rows 4-10.
  for (int r = 3; r <= 11; ++r) {
    for (int c = 3; c <= 39; ++c) {
      // The panel leaves one cell of ordinary fill on every side: the interior is rows 3 to 11 and
      // columns 3 to 39, the panel one less at each end.
      const bool inPanel = r >= 4 && r <= 10 && c >= 4 && c <= 38;
      EXPECT_EQ(Background(r, c), inPanel ? 7u : 1u) << r << "," << c;
    }
  }
}

TEST_F(WindowTest, WindowWithoutSchemeDrawsOnlyWhatItNames) {
  ToviPrintAt(4, 5, "%s", "XXXXXXXXXXXX");
  // The background comes first, then the foreground, which gives the attribute 4 * 16 + 14 = 0x4E
  // checked below.
  const std::int32_t frame[2] = {4, 14};  // yellow on red
  TOVI_WINDOW window = {};
  window.Top = 3;
  window.Left = 4;
  window.Bottom = 6;
  window.Right = 20;
  window.FrameColors = frame;
  ASSERT_EQ(ToviDrawWindow(&window), OXA_SUCCESS);
  EXPECT_EQ(Char(3, 4), kC9);
  EXPECT_EQ(console().CellAt(3, 4).Attributes, 0x4E);
  EXPECT_EQ(Text(4, 5, 12), "XXXXXXXXXXXX");  // no fill

  // Fill and shadow without a frame: the fill starts at L + 1, the shadow row at L + 2.
  ToviClearScreen();
  // The window is zeroed again so that FrameColors is null and no frame is drawn from the first
  // half.
  window = {};
  window.Top = 3;
  window.Left = 4;
  window.Bottom = 6;
  window.Right = 20;
  window.Fill = TRUE;
  window.FillBackground = 2;
  window.Shadow = TRUE;
  ASSERT_EQ(ToviDrawWindow(&window), OXA_SUCCESS);
  EXPECT_EQ(Char(3, 5), static_cast<unsigned>(' '));
  for (int r = 3; r <= 5; ++r) {
    EXPECT_EQ(Background(r, 4), 1u) << r;
    for (int c = 5; c <= 19; ++c) EXPECT_EQ(Background(r, c), 2u) << r << "," << c;
    // The shadow column starts one row below the top of the fill, so row 3 keeps the cleared
    // screen's blue.
    EXPECT_EQ(Background(r, 20), r == 3 ? 1u : 0u) << r;
  }
  EXPECT_EQ(Background(6, 5), 1u);
  for (int c = 6; c <= 20; ++c) EXPECT_EQ(Background(6, c), 0u) << c;
}

TEST_F(WindowTest, DesktopFrameSurroundsTheScreenWithoutShadow) {
  TOVI_COLOR_SCHEME* scheme = ToviGetColorScheme();
  ASSERT_EQ(ToviSetColorTheme(0), OXA_SUCCESS);  // windows cast shadows
  EXPECT_EQ(ToviGetLastUsableRow(), 24);
  ASSERT_EQ(ToviSetDesktopFrame(scheme, TRUE, 11, 5), OXA_SUCCESS);
  // The desktop frame occupies the bottom row, so the last usable row drops from 24 to 23.
  EXPECT_EQ(ToviGetLastUsableRow(), 23);
  ToviDrawDesktop();
  EXPECT_EQ(Char(0, 0), kC9);
  EXPECT_EQ(Char(0, 79), kBB);
  EXPECT_EQ(Char(24, 0), kC8);
  EXPECT_EQ(Char(24, 79), kBC);
  EXPECT_EQ(Char(12, 79), kBA);
  // The setter takes the foreground before the background: 11 on 5 reads back as 0x5B.
  EXPECT_EQ(console().CellAt(24, 40).Attributes, 0x5B);
  EXPECT_EQ(Background(12, 40), 1u);
  EXPECT_EQ(ToviGetForegroundColor(), 15);
  EXPECT_EQ(ToviGetBackgroundColor(), 1);
}

TEST_F(WindowTest, PositionedPrintingCutsAndKeepsPercentSigns) {
  const std::string long_text(100, 'a');
  ASSERT_EQ(ToviPrintAt(3, 0, "%s", long_text.c_str()), OXA_SUCCESS);
  // Printing from column 0 stops after 79 characters and leaves the last column blank.
  EXPECT_EQ(Text(3, 0, 80), std::string(79, 'a') + " ");
  ASSERT_EQ(ToviPrintAt(4, 2, "%s", "50%"), OXA_SUCCESS);
  EXPECT_EQ(Text(4, 2, 4), "50% ");
  ASSERT_EQ(ToviPrintCentered(5, "%s", "Done"), OXA_SUCCESS);
  // Four characters centre at (80 - 4) / 2 = 38.
  EXPECT_EQ(Text(5, 38, 4), "Done");
  const std::string before = console().ScreenText();
  // Row 25 and column 80 are each one past the last valid position, and get the same status as a
  // bad window rectangle.
  EXPECT_EQ(ToviPrintAt(25, 0, "%s", "x"), 0xC86C0006u);
  EXPECT_EQ(ToviPrintAt(0, 80, "%s", "x"), 0xC86C0006u);
  EXPECT_EQ(console().ScreenText(), before);
}

TEST_F(WindowTest, StatusRowShowsClearsAndPrompts) {
  ASSERT_EQ(ToviSetCursorPosition(7, 9), OXA_SUCCESS);
  const std::string long_text(90, 's');
  ToviShowStatus("%s", long_text.c_str());
  // Status text starts at column 1 and is cut to 78 characters, so both outer columns of row 23
  // stay blank.
  EXPECT_EQ(Text(23, 0, 80), " " + std::string(78, 's') + " ");
  std::uint8_t row = 0, column = 0;
  ToviGetCursorPosition(&row, &column);
  EXPECT_EQ(row, 7);
  EXPECT_EQ(column, 9);
  // Clearing blanks only as many cells as the formatted text is long: columns 1 to 4 go, and the s
  // in column 5 remains.
  ToviClearStatus("%s", "ssss");
  EXPECT_EQ(Text(23, 0, 6), "     s");

  ASSERT_TRUE(console().QueueKeys({"x", "y"}));
  ToviPromptStatus("%s", "Press a key");
  EXPECT_EQ(console().Keys.size(), 1u);  // one key was read
  // The prompt is erased once the key is read, so it can be found only in the recorded output and
  // not on the screen.
  EXPECT_NE(console().Output.find("Press a key"), std::string::npos);
  EXPECT_EQ(Text(23, 1, 11), std::string(11, ' '));
  ToviGetCursorPosition(&row, &column);
  EXPECT_EQ(row, 7);
  EXPECT_EQ(column, 9);
}

TEST_F(WindowTest, WindowPrintfWrapsIntoTheInterior) {
  TOVI_WINDOW window = SchemeWindow(2, 10, 6, 20);
  ASSERT_EQ(ToviWindowPrintf(&window, "%s %d%%", "alpha beta gamma", 7), OXA_SUCCESS);
  // The call sets Fill in the caller's own structure, which SchemeWindow had left at zero.
  EXPECT_EQ(window.Fill, TRUE);
  // The interior is 9 wide. "alpha beta" and "beta gamma" each need 10, so both break at the
  // blank, while "gamma 7%" needs 8 and fits.
  EXPECT_EQ(Text(3, 11, 9), "alpha    ");
  EXPECT_EQ(Text(4, 11, 9), "beta     ");
  EXPECT_EQ(Text(5, 11, 9), "gamma 7% ");  // the third line is the last the interior has
  EXPECT_EQ(Char(6, 10), kC8);
  EXPECT_EQ(ToviWindowPrintf(nullptr, "x"), OXA_INVALID_PARAMETER);
}

TEST_F(WindowTest, TextWindowIsCentredAndItsScreenRepaintedAfter) {
  ToviPrintAt(10, 30, "%s", "under the window");
  const std::string before = console().ScreenText();
  // Zero for top and left asks for centring, and 255 for both colours leaves them to the scheme.
  ASSERT_EQ(ToviShowTextWindow("Blinking Adapter, press [ESC] to stop..", 0, 0, 255, 255), OXA_SUCCESS);
  // 39 characters, one line: left (80 - 39) / 2 = 20, top (25 - 1 - 7) / 2 = 8,
  // right 20 + 39 + 3 = 62, bottom 8 + 1 + 1 = 10.
  EXPECT_EQ(Char(8, 20), kC9);
  EXPECT_EQ(Char(8, 62), kBB);
  EXPECT_EQ(Text(9, 22, 39), "Blinking Adapter, press [ESC] to stop..");
  EXPECT_EQ(Char(9, 21), static_cast<unsigned>(' '));
  EXPECT_EQ(Char(10, 20), kC8);
  EXPECT_EQ(console().CellAt(9, 22).Attributes, 0x1F);
  EXPECT_NE(console().ScreenText(), before);
  ToviRepaintSavedScreen();
  EXPECT_EQ(console().ScreenText(), before);

  // Given place and colours; a shadow adds one row below.
  ASSERT_EQ(ToviSetColorTheme(0), OXA_SUCCESS);
  ASSERT_EQ(ToviShowTextWindow("ab", 3, 4, 14, 4), OXA_SUCCESS);
  EXPECT_EQ(Char(3, 4), kC9);
  EXPECT_EQ(Char(3, 8), kBB);  // right 4 + 2 + 3 = 9, less the shadow column
  EXPECT_EQ(Text(4, 6, 2), "ab");
  // The last two arguments are foreground 14 and background 4, hence 0x4E.
  EXPECT_EQ(console().CellAt(4, 6).Attributes, 0x4E);
  EXPECT_EQ(Char(5, 4), kC8);
  EXPECT_EQ(Background(6, 5), 0u);
  EXPECT_EQ(ToviShowTextWindow(nullptr, 0, 0, 255, 255), OXA_INVALID_PARAMETER);
}

}  // namespace tovigraphlib_window_test
