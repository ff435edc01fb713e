// Message boxes and input boxes on the headless console. A hook on F11 takes
// a picture of the screen while a box waits for its keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/src/tests/headless_screen.h"
#include "console/src/tovicontl.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace tovicontl_box_test {

// Runs message and input boxes to their end with queued keys and checks the result code, the
// entered text and the screen during and after the box. The hook on this key code copies all
// cells, attributes included, so a test can measure frame, colours and buttons after the call has
// returned. Positions are found from the top-left corner character of the frame. Keys are queued
// before each call, and F11 must come before the key that ends the box.
constexpr std::uint8_t kF11 = 133;

host::HeadlessConsole* g_console = nullptr;
// Holds only the latest picture. Tests that open a second box clear it first, so that a hook that
// did not run leaves it empty instead of stale.
std::vector<host::HeadlessCell> g_picture;

void TakePicture(std::uint64_t) { g_picture = g_console->Cells; }

class BoxTest : public HeadlessScreenTest {
 protected:
  void SetUp() override {
    HeadlessScreenTest::SetUp();
    g_console = console_;
    g_picture.clear();
    // Added last, once the console pointer that the hook dereferences is set.
    ASSERT_EQ(ToviAddKeyHook(kF11, TakePicture, 0), OXA_SUCCESS);
  }
  void TearDown() override {
    (void)ToviRemoveKeyHook(kF11);
    HeadlessScreenTest::TearDown();
  }
  // The picture's cells (the console has 80 columns).
  unsigned PictureChar(int row, int column) const {
    // The cast keeps frame characters such as 0xC9 positive where char is signed. at() throws when
    // no picture was taken.
    return static_cast<unsigned char>(g_picture.at(static_cast<std::size_t>(row * 80 + column)).Character);
  }
  unsigned PictureAttributes(int row, int column) const {
    // The high four bits are the background and the low four the foreground, hence the shifts by 4
    // in the tests.
    return g_picture.at(static_cast<std::size_t>(row * 80 + column)).Attributes;
  }
  std::string PictureText(int row, int column, int length) const {
    std::string text;
    for (int c = column; c < column + length; ++c) text += static_cast<char>(PictureChar(row, c));
    return text;
  }
  // Column of the box's top-left corner on the row, -1 when there is none.
  int CornerColumn(int row) const {
    // 0xC9 is the double-line top-left corner in code page 437.
    for (int c = 0; c < 80; ++c) {
      if (PictureChar(row, c) == 0xC9) return c;
    }
    return -1;
  }
  int CornerRow() const {
    // Scans downwards, so the topmost corner wins when there are several.
    for (int r = 0; r < 25; ++r) {
      if (CornerColumn(r) >= 0) return r;
    }
    return -1;
  }
};

TEST_F(BoxTest, DoneBoxIsFramedCentredAndPutsEverythingBack) {
  // Text under the box, unusual colours, a cursor position and a visible cursor give the box
  // something to restore in each respect.
  ToviPrintAt(10, 30, "%s", "text under the box");
  ToviSetForegroundColor(14);
  ToviSetBackgroundColor(2);
  ASSERT_EQ(ToviSetCursorPosition(20, 7), OXA_SUCCESS);
  ToviSetCursorVisible(TRUE);
  const std::string before = console().ScreenText();
  const std::vector<host::HeadlessCell> cellsBefore = console().Cells;

  ASSERT_TRUE(console().QueueKeys({"F11", "Enter"}));
  EXPECT_EQ(ToviMessageBox("Done", 0, 0), TOVI_BUTTON_OK);

  ASSERT_FALSE(g_picture.empty());
  // For width 10 the left edge is (80 - 10) / 2 - 3 = 32 and the right edge 32 + 10 + 4 = 46. One
  // text line gives top (25 - 1 - 7) / 2 = 8.
  EXPECT_EQ(PictureChar(8, 32), 0xC9u);
  EXPECT_EQ(PictureChar(8, 46), 0xBBu);
  EXPECT_EQ(PictureChar(14, 32), 0xC8u);
  EXPECT_EQ(PictureChar(14, 46), 0xBCu);
  EXPECT_EQ(PictureText(10, 34, 4), "Done");
  // 0x1F is bright white on blue.
  EXPECT_EQ(PictureAttributes(10, 34), 0x1Fu);
  EXPECT_EQ(PictureText(12, 34, 10), "    OK    ");
  for (int c = 34; c < 44; ++c) EXPECT_EQ(PictureAttributes(12, c), 0x70u) << c;  // black on light grey

  EXPECT_EQ(console().ScreenText(), before);
  // ScreenText compares characters only, so the attributes are checked cell by cell.
  for (std::size_t i = 0; i < cellsBefore.size(); ++i) {
    ASSERT_EQ(console().Cells[i].Attributes, cellsBefore[i].Attributes) << i;
  }
  EXPECT_EQ(ToviGetForegroundColor(), 14);
  EXPECT_EQ(ToviGetBackgroundColor(), 2);
  std::uint8_t row = 0, column = 0;
  ToviGetCursorPosition(&row, &column);
  EXPECT_EQ(row, 20);
  EXPECT_EQ(column, 7);
  EXPECT_TRUE(ToviIsCursorVisible());
}

struct WidthCase {
  const char* name;
  std::string text;
  std::uint32_t kind;
  // The cases show ten columns per button as the minimum, and a longer text rounded up to a
  // multiple of ten: 15 characters with one button give 20.
  int width;  // W: the box spans (80 - W) / 2 - 3 to that + W + 4
};

class BoxWidthTest : public BoxTest, public testing::WithParamInterface<WidthCase> {};

TEST_P(BoxWidthTest, WidthFollowsTheTextAndTheButtons) {
  const WidthCase& c = GetParam();
  // Escape ends a box of any kind, so one key list serves all cases.
  ASSERT_TRUE(console().QueueKeys({"F11", "Escape"}));
  (void)ToviMessageBox(c.text.c_str(), c.kind, 0);
  // With W 40, for example, the left edge is 17 and the right edge 17 + 40 + 4 = 61.
  const int left = (80 - c.width) / 2 - 3;
  EXPECT_EQ(CornerRow(), 8);
  EXPECT_EQ(CornerColumn(8), left);
  EXPECT_EQ(PictureChar(8, left + c.width + 4), 0xBBu);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, BoxWidthTest,
    testing::Values(WidthCase{"OkShortTextIsTen", "Done", 0, 10},
                    WidthCase{"OkFifteenCharactersIsTwenty", "fifteen chars!!", 0, 20},
                    WidthCase{"OkCancelShortIsTwenty", "Done", 1, 20},
                    WidthCase{"YesNoCancelIsThirty", "Done", 3, 30},
                    WidthCase{"AbortRetryCancelIsThirty", "Done", 5, 30},
                    WidthCase{"LongTextKeepsItsWidth", std::string(40, 'x'), 3, 40},
                    WidthCase{"UnlistedKindIsAnOkBox", "Done", 99, 10}),
    [](const testing::TestParamInfo<WidthCase>& info) { return std::string(info.param.name); });

struct ButtonCase {
  const char* name;
  std::uint32_t kind;
  // Focus starts on the first button and stops at both ends: three Rights in a box of three
  // buttons stay on the third, and Left from the first stays there.
  std::vector<std::string> keys;
  std::int32_t result;
};

class BoxButtonTest : public BoxTest, public testing::WithParamInterface<ButtonCase> {};

TEST_P(BoxButtonTest, ReturnsTheCodeOfTheButtonThatEndedIt) {
  const ButtonCase& c = GetParam();
  ASSERT_TRUE(console().QueueKeys(c.keys));
  EXPECT_EQ(ToviMessageBox("Question?", c.kind, 0), c.result);
  // The result stays readable after the box has closed.
  EXPECT_EQ(_ToviGetLastBoxResult(), c.result);
  // An empty queue shows that the box did not end before the last key.
  EXPECT_TRUE(console().Keys.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, BoxButtonTest,
    testing::Values(ButtonCase{"OkEnter", 0, {"Enter"}, 0},
                    ButtonCase{"OkEscape", 0, {"Escape"}, 11},
                    ButtonCase{"OkCancelRightEnter", 1, {"Right", "Enter"}, 11},
                    ButtonCase{"YesEnter", 2, {"Enter"}, 7},
                    ButtonCase{"NoByTab", 2, {"Tab", "Enter"}, 8},
                    ButtonCase{"YesNoEscape", 2, {"Escape"}, 11},
                    ButtonCase{"LeftFromYesStays", 2, {"Left", "Enter"}, 7},
                    ButtonCase{"BackLeftToYes", 2, {"Right", "Left", "Enter"}, 7},
                    ButtonCase{"YesNoCancelThird", 3, {"Right", "Right", "Right", "Enter"}, 11},
                    ButtonCase{"Abort", 4, {"Enter"}, 9},
                    ButtonCase{"Retry", 5, {"Right", "Enter"}, 10},
                    ButtonCase{"UpDownAndLettersIgnored", 2, {"Up", "Down", "x", "Right", "Enter"}, 8}),
    [](const testing::TestParamInfo<ButtonCase>& info) { return std::string(info.param.name); });

TEST_F(BoxTest, LongTextShowsItsFirstFifteenLinesAndPercentSigns) {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "L" + std::to_string(i) + "%\n";
  ASSERT_TRUE(console().QueueKeys({"F11", "Enter"}));
  EXPECT_EQ(ToviMessageBox(text.c_str(), 0, 0), 0);
  // 15 lines: top (25 - 15 - 7) / 2 = 1, lines from row 3.
  EXPECT_EQ(CornerRow(), 1);
  const int left = CornerColumn(1);
  EXPECT_EQ(PictureText(3, left + 2, 3), "L0%");
  EXPECT_EQ(PictureText(17, left + 2, 4), "L14%");
  std::string screen;
  for (const host::HeadlessCell& cell : g_picture) screen += cell.Character;
  // The cells are joined without row breaks, so this covers the entire screen.
  EXPECT_EQ(screen.find("L15"), std::string::npos);

  g_picture.clear();
  ASSERT_TRUE(console().QueueKeys({"F11", "Enter"}));
  // The percent sign comes from an argument and must appear as it stands, not be formatted a
  // second time.
  EXPECT_EQ(ToviMessagePrintf("%s", "50%d done"), 0);
  std::string shown;
  for (const host::HeadlessCell& cell : g_picture) shown += cell.Character;
  EXPECT_NE(shown.find("50%d done"), std::string::npos);
  // A null text returns 6 without a box; no key is queued for it here.
  EXPECT_EQ(ToviMessageBox(nullptr, 0, 0), 6);
}

TEST_F(BoxTest, ColourKindFillsTheBandBetweenFrameAndPanel) {
  ASSERT_TRUE(console().QueueKeys({"F11", "Enter"}));
  EXPECT_EQ(ToviErrorPrintf("%s", "Failed"), 0);
  const int top = CornerRow();
  const int left = CornerColumn(top);
  EXPECT_EQ(PictureAttributes(top, left) >> 4, 1u);          // frame
  EXPECT_EQ(PictureAttributes(top + 1, left + 1) >> 4, 4u);  // red band
  EXPECT_EQ(PictureAttributes(top + 2, left + 2) >> 4, 1u);  // panel in the window colours
  g_picture.clear();
  ASSERT_TRUE(console().QueueKeys({"F11", "Enter"}));
  // The third argument picks the band: 2 gives background 6, while the error box above has
  // background 4.
  EXPECT_EQ(ToviMessageBox("Brown", 0, 2), 0);
  EXPECT_EQ(PictureAttributes(CornerRow() + 1, CornerColumn(CornerRow()) + 1) >> 4, 6u);
}

TEST_F(BoxTest, AllocationFailureShowsTheErrorInARedBox) {
  // The one control of an OK box: its allocation fails once.
  _OxaFailAllocationsOfSize(sizeof(TOVI_CONTROL), 0, 1);
  // These keys go to the error box that appears in place of the requested one.
  ASSERT_TRUE(console().QueueKeys({"F11", "Enter"}));
  // The Enter that closed the error box does not count as OK; the requested box reports cancel.
  EXPECT_EQ(ToviMessageBox("Done", 0, 0), TOVI_BUTTON_CANCEL);
  // A count of 0 turns the failure off for the tests that follow.
  _OxaFailAllocationsOfSize(sizeof(TOVI_CONTROL), 0, 0);
  ASSERT_FALSE(g_picture.empty());
  std::string shown;
  for (const host::HeadlessCell& cell : g_picture) shown += cell.Character;
  EXPECT_NE(shown.find("Error: Memory allocation for GUI object failed!"), std::string::npos);
  EXPECT_EQ(shown.find("Done"), std::string::npos);
  EXPECT_EQ(PictureAttributes(CornerRow() + 1, CornerColumn(CornerRow()) + 1) >> 4, 4u);
}

struct InputCase {
  const char* name;
  // 1 accepts text and types over what is there; 0 accepts digits only and appends.
  std::uint32_t textKind;
  const char* initial;
  // Enter in the field moves to OK and a second Enter presses it, so accepted input ends in two
  // Enters.
  std::vector<std::string> keys;
  std::string entered;
  std::int32_t result;
};

class InputBoxTest : public BoxTest, public testing::WithParamInterface<InputCase> {};

TEST_P(InputBoxTest, ReturnsTheEnteredTextAfterOk) {
  const InputCase& c = GetParam();
  const std::string before = console().ScreenText();
  ASSERT_TRUE(console().QueueKeys(c.keys));
  // The returned text is copied into a string at once, before another library call is made.
  EXPECT_EQ(std::string(ToviInputBox("Name?", c.initial, c.textKind, 0)), c.entered);
  EXPECT_EQ(_ToviGetLastBoxResult(), c.result);
  EXPECT_TRUE(console().Keys.empty());
  EXPECT_EQ(console().ScreenText(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, InputBoxTest,
    testing::Values(InputCase{"TextThenOk", 1, nullptr, {"a", "b", "c", "Enter", "Enter"}, "abc", 0},
                    InputCase{"EscapeGivesNothing", 1, nullptr, {"a", "Escape"}, "", 11},
                    InputCase{"EscapeOnOkGivesNothing", 1, nullptr, {"a", "Enter", "Escape"}, "", 11},
                    InputCase{"CancelButton", 1, nullptr, {"a", "Enter", "Right", "Enter"}, "", 11},
                    InputCase{"DecimalIgnoresLetters", 0, nullptr, {"1", "a", "2", "Enter", "Enter"}, "12", 0},
                    InputCase{"TextTypesOverTheInitialText", 1, "xyz", {"a", "b", "Enter", "Enter"}, "abz", 0},
                    InputCase{"DecimalAppendsToItsInitialText", 0, "12", {"3", "Enter", "Enter"}, "123", 0},
                    InputCase{"BackInTheTextFieldTypingStartsOver", 1, nullptr,
                              {"a", "Enter", "Up", "b", "Enter", "Enter"}, "b", 0},
                    InputCase{"BackInTheDecimalFieldTypingAppends", 0, nullptr,
                              {"1", "Enter", "Left", "2", "Enter", "Enter"}, "12", 0}),
    [](const testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

TEST_F(BoxTest, InputBoxIsSeventyWideWithTheFieldOnTheFieldColours) {
  // F11 follows the a, so the picture already holds the typed character.
  ASSERT_TRUE(console().QueueKeys({"a", "F11", "Enter", "Enter"}));
  EXPECT_STREQ(ToviInputBox("Name?", nullptr, 1, 0), "a");
  // W 70: left 2, right 76; one line: top 8, bottom 8 + 1 + 7 = 16.
  EXPECT_EQ(CornerRow(), 8);
  EXPECT_EQ(CornerColumn(8), 2);
  EXPECT_EQ(PictureChar(8, 76), 0xBBu);
  EXPECT_EQ(PictureChar(16, 2), 0xC8u);
  EXPECT_EQ(PictureText(10, 4, 5), "Name?");
  // The field: row 12 from column 5, 68 cells, typed 'a' first.
  EXPECT_EQ(PictureChar(12, 5), static_cast<unsigned>('a'));
  EXPECT_EQ(PictureAttributes(12, 5) >> 4, 7u);
  // The field's last cell is 5 + 68 - 1 = 72; column 73 is back on the window's blue.
  EXPECT_EQ(PictureAttributes(12, 72) >> 4, 7u);
  EXPECT_EQ(PictureAttributes(12, 73) >> 4, 1u);
  // OK and CANCEL two rows below, centred.
  EXPECT_EQ(PictureText(14, 4 + (70 - 20) / 2, 20), "    OK      CANCEL  ");
}

}  // namespace tovicontl_box_test
