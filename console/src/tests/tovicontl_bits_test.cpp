// The bit editor and the hexadecimal popup on the headless console: the
// window's lines, the group entry, Escape at each level, the window moved in
// from the right edge, and the binary texts. A hook on F11 takes a picture of
// the screen while a popup waits for its keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/src/tests/headless_screen.h"
#include "console/src/tovicontl.h"
#include "console/src/tovicontl_regs.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace tovicontl_bits_test {

// Drives the bit editor with queued keys and checks three things: the returned code, the caller's
// text and pictures of the screen. The fixture installs a hook for this key code, so an F11 in the
// key list appends the screen as it stands at that point, while the popup is still open. Keys must
// be queued before the editor is called, because the call returns only once it has ended. The last
// test calls the text conversions directly, without a console.
constexpr std::uint8_t kBitsF11 = 133;

// The hook is a plain function without access to the fixture, so the console and the pictures are
// globals that SetUp sets afresh.
host::HeadlessConsole* g_bitsConsole = nullptr;
std::vector<std::string> g_bitsPictures;

void BitsTakePicture(std::uint64_t) { g_bitsPictures.push_back(g_bitsConsole->ScreenText()); }

// Row r of a picture.
std::string BitsRow(const std::string& picture, int r) {
  // Rows count from 0 and r must lie inside the picture: each step moves just past the next
  // newline, and npos + 1 would wrap to 0.
  std::size_t at = 0;
  for (int i = 0; i < r; ++i) at = picture.find('\n', at) + 1;
  return picture.substr(at, picture.find('\n', at) - at);
}

class BitEditorTest : public HeadlessScreenTest {
 protected:
  void SetUp() override {
    HeadlessScreenTest::SetUp();
    // Read after the base SetUp, and set before the hook is added, since the hook dereferences it.
    g_bitsConsole = console_;
    g_bitsPictures.clear();
    ASSERT_EQ(ToviAddKeyHook(kBitsF11, BitsTakePicture, 0), OXA_SUCCESS);
  }
  void TearDown() override {
    (void)ToviRemoveKeyHook(kBitsF11);
    HeadlessScreenTest::TearDown();
  }
  // Runs the bit editor at (row, column) on the text with the keys.
  std::uint8_t Edit(char* text, std::uint8_t width, const std::vector<std::string>& keys, std::uint8_t row = 5,
                    std::uint8_t column = 10) {
    EXPECT_TRUE(console().QueueKeys(keys));
    // The popup opens with its top-left corner at the cursor, unless it has to move to fit on the
    // screen.
    EXPECT_EQ(ToviSetCursorPosition(row, column), OXA_SUCCESS);
    return ToviEditBits(text, width, 1);
  }
};

TEST_F(BitEditorTest, FourDigitsShowHexGroupsBitNumbersAndHelpAndEnterKeepsTheText) {
  const std::string before = console().ScreenText();
  char text[80] = "1A2B";
  EXPECT_EQ(Edit(text, 4, {"F11", "Enter"}), 1);
  EXPECT_STREQ(text, "1A2B");
  ASSERT_EQ(g_bitsPictures.size(), 1u);
  const std::string& p = g_bitsPictures[0];
  // Window (5,10)-(11,36): inner width 25.
  EXPECT_EQ(static_cast<unsigned char>(BitsRow(p, 5)[10]), 0xC9u);
  // Left border at column 10 plus 25 inner columns puts the right border at 10 + 25 + 1 = 36.
  EXPECT_EQ(static_cast<unsigned char>(BitsRow(p, 5)[36]), 0xBBu);
  EXPECT_EQ(static_cast<unsigned char>(BitsRow(p, 11)[10]), 0xC8u);
  EXPECT_EQ(BitsRow(p, 6).substr(11, 9), "Hex: 1A2B");
  EXPECT_EQ(BitsRow(p, 7).substr(11, 24), "Bin: 0001 1010 0010 1011");
  // Each number is that of the lowest bit in the group above it and ends under the group's last
  // digit.
  EXPECT_EQ(BitsRow(p, 8).substr(11, 24), "Bit#   12   08   04   00");
  EXPECT_EQ(BitsRow(p, 10).substr(11, 25), "[ENTER]=save   [ESC]=quit");
  // The screen under the popup is painted back.
  EXPECT_EQ(console().ScreenText(), before);
}

TEST_F(BitEditorTest, GroupEntryRewritesItsDigitAndTheEditorResumesAtThatGroup) {
  char text[80] = "1A2B";
  // Down to group 1, Right to group 2, Enter: 1111. The editor resumes at
  // group 2, whose Enter opens its entry again: 0000 gives 102B.
  EXPECT_EQ(Edit(text, 4,
                 {"Down", "Right", "Enter", "1", "1", "1", "1", "Enter", "F11", "Enter", "0", "0", "0", "0",
                  "Enter", "Up", "Enter"}),
            1);
  // Group 2 is the digit A: 1111 makes it F, as in the picture, and 0000 then makes it 0. Up
  // returns to the hex field, where Enter accepts.
  EXPECT_STREQ(text, "102B");
  ASSERT_EQ(g_bitsPictures.size(), 1u);
  EXPECT_EQ(BitsRow(g_bitsPictures[0], 6).substr(11, 9), "Hex: 1F2B");
  EXPECT_EQ(BitsRow(g_bitsPictures[0], 7).substr(11, 24), "Bin: 0001 1111 0010 1011");
}

TEST_F(BitEditorTest, LowerCaseTextGetsALowerCaseDigitAndIsAcceptedInUpperCase) {
  char text[80] = "a0";
  // Entering 1100 in group 2 turns a0 into ac, keeping the case of the text while editing. Only
  // accepting it converts the result to AC.
  EXPECT_EQ(Edit(text, 2, {"Down", "Right", "Enter", "1", "1", "0", "0", "Enter", "F11", "Up", "Enter"}), 1);
  ASSERT_EQ(g_bitsPictures.size(), 1u);
  EXPECT_EQ(BitsRow(g_bitsPictures[0], 6).substr(11, 7), "Hex: ac");
  EXPECT_STREQ(text, "AC");
}

TEST_F(BitEditorTest, EscapeInTheGroupEntryReturnsToTheEditorAtThatGroupUnchanged) {
  char text[80] = "1A2B";
  EXPECT_EQ(Edit(text, 4,
                 {"Down", "Right", "Enter", "1", "1", "1", "1", "Escape", "F11", "Enter", "0", "0", "0", "0",
                  "Enter", "Up", "Enter"}),
            1);
  ASSERT_EQ(g_bitsPictures.size(), 1u);
  // The four typed ones are dropped, so the digit is still A. The Enter that follows F11 opens the
  // same group again, which the final 102B proves.
  EXPECT_EQ(BitsRow(g_bitsPictures[0], 6).substr(11, 9), "Hex: 1A2B");
  EXPECT_STREQ(text, "102B");
}

TEST_F(BitEditorTest, EscapeInTheEditorKeepsTheCallersText) {
  char text[80] = "1A2B";
  EXPECT_EQ(Edit(text, 4, {"5", "5", "Escape"}), 0);
  EXPECT_STREQ(text, "1A2B");
  char other[80] = "1A2B";
  // Escape also quits from a binary group whose entry has not been opened.
  EXPECT_EQ(Edit(other, 4, {"Down", "Escape"}), 0);
  EXPECT_STREQ(other, "1A2B");
}

TEST_F(BitEditorTest, TypedHexIsAcceptedInUpperCase) {
  char text[80] = "0000";
  EXPECT_EQ(Edit(text, 4, {"b", "e", "e", "f", "Enter"}), 1);
  EXPECT_STREQ(text, "BEEF");
}

struct BitsHelpCase {
  const char* text;
  std::uint8_t width;
  // Inner width is 5 * digits + 5, or the help's length if that is greater. Two digits give 15,
  // but the help needs 17, so the edge is 10 + 17 + 1 = 28; eight digits give 45 and edge 56.
  int right;  // column of the window's right edge, opened at column 10
  const char* help;
};

class BitEditorHelpTest : public BitEditorTest, public testing::WithParamInterface<BitsHelpCase> {};

TEST_P(BitEditorHelpTest, WidthOfTheWindowChoosesTheHelp) {
  const BitsHelpCase& c = GetParam();
  char text[80] = {};
  // The editor writes into its text, so the constant case text is copied to a buffer first.
  std::snprintf(text, sizeof text, "%s", c.text);
  EXPECT_EQ(Edit(text, c.width, {"F11", "Escape"}), 0);
  ASSERT_EQ(g_bitsPictures.size(), 1u);
  const std::string row5 = BitsRow(g_bitsPictures[0], 5);
  EXPECT_EQ(static_cast<unsigned char>(row5[static_cast<std::size_t>(c.right)]), 0xBBu) << row5;
  // Compares just the help's own length; in a wider window the rest of the row is left unchecked.
  EXPECT_EQ(BitsRow(g_bitsPictures[0], 10).substr(11, std::strlen(c.help)), c.help);
}

INSTANTIATE_TEST_SUITE_P(Digits, BitEditorHelpTest,
                         testing::Values(BitsHelpCase{"5A", 2, 28, "ENT=save ESC=quit"},  // 15 widened to 17
                                         BitsHelpCase{"1A2B", 4, 36, "[ENTER]=save   [ESC]=quit"},
                                         BitsHelpCase{"12345678", 8, 56,
                                                      "[ENTER] on hex=save  [ESC]=quit no save"}));

TEST_F(BitEditorTest, PopupOpenedAtTheRightEdgeEndsOnTheScreen) {
  for (const char* value : {"5A", "1A2B", "12345678"}) {
    SCOPED_TRACE(value);
    // Each value must add exactly one picture, so those of the round before are dropped.
    g_bitsPictures.clear();
    char text[80] = {};
    std::snprintf(text, sizeof text, "%s", value);
    EXPECT_EQ(Edit(text, static_cast<std::uint8_t>(std::strlen(value)), {"F11", "Escape"}, 5, 75), 0);
    ASSERT_EQ(g_bitsPictures.size(), 1u);
    const std::string row5 = BitsRow(g_bitsPictures[0], 5);
    // Opened at column 75, even the two-digit window would reach 75 + 18 = 93, so it has to move
    // left. Either of the last two columns is accepted for its edge.
    const std::size_t right = row5.rfind(static_cast<char>(0xBB));
    ASSERT_NE(right, std::string::npos) << row5;
    EXPECT_GE(right, 78u);
    EXPECT_LE(right, 79u);
  }
}

TEST_F(BitEditorTest, PopupNearTheBottomMovesUp) {
  char text[80] = "1A2B";
  EXPECT_EQ(Edit(text, 4, {"F11", "Escape"}, 22, 10), 0);
  ASSERT_EQ(g_bitsPictures.size(), 1u);
  // The window is 7 rows high. From row 22 it would end on row 28, so it moves up by 4 to rows 18
  // to 24.
  EXPECT_EQ(static_cast<unsigned char>(BitsRow(g_bitsPictures[0], 18)[10]), 0xC9u);
  EXPECT_EQ(static_cast<unsigned char>(BitsRow(g_bitsPictures[0], 24)[10]), 0xC8u);
}

TEST_F(BitEditorTest, SixteenDigitsOpenTheHexPopup) {
  char text[80] = "0123456789ABCDEF";
  EXPECT_EQ(Edit(text, 16, {"F11", "f", "e", "Enter"}), 1);
  // Typing replaces digits from the left: f and e take the places of 0 and 1, and the other
  // fourteen stay.
  EXPECT_STREQ(text, "FE23456789ABCDEF");
  ASSERT_EQ(g_bitsPictures.size(), 1u);
  const std::string& p = g_bitsPictures[0];
  // One field in a three-row window (5,10)-(7,27), no binary groups.
  EXPECT_EQ(static_cast<unsigned char>(BitsRow(p, 5)[10]), 0xC9u);
  EXPECT_EQ(static_cast<unsigned char>(BitsRow(p, 5)[27]), 0xBBu);
  EXPECT_EQ(static_cast<unsigned char>(BitsRow(p, 7)[10]), 0xC8u);
  EXPECT_EQ(BitsRow(p, 6).substr(11, 16), "0123456789ABCDEF");
  EXPECT_EQ(p.find("Bin:"), std::string::npos);
  char kept[80] = "0123456789ABCDEF";
  EXPECT_EQ(Edit(kept, 16, {"1", "Escape"}), 0);
  EXPECT_STREQ(kept, "0123456789ABCDEF");
}

TEST_F(BitEditorTest, ControlsThatCannotBeAllocatedGiveZeroAndKeepTheText) {
  char text[80] = "1A2B";
  // Makes one allocation of exactly five controls fail, the size the editor requests for four
  // digits.
  _OxaFailAllocationsOfSize(static_cast<std::uint32_t>(sizeof(TOVI_CONTROL) * 5), 0, 1);
  const std::string before = console().ScreenText();
  EXPECT_EQ(Edit(text, 4, {"Enter"}), 0);
  // Switches the failure off again so that it cannot reach later allocations.
  _OxaFailAllocationsOfSize(0, 0, 0);
  EXPECT_STREQ(text, "1A2B");
  EXPECT_EQ(console().ScreenText(), before);
  EXPECT_EQ(console().Keys.size(), 1u);  // nothing read the key
}

TEST(BitTexts, BinaryTextsOfValuesAndHexTexts) {
  EXPECT_STREQ(ToviFormatBinary(0x5A, 2, 1), "0101 1010");
  EXPECT_STREQ(ToviFormatBinary(0x5A, 2, 0), "01011010");
  // The count selects the low digits: three digits of 1A2B are A2B, and the leading 1 is dropped.
  EXPECT_STREQ(ToviFormatBinary(0x1A2B, 3, 1), "1010 0010 1011");
  // A count of 12 still gives eight groups, the full 32 bits.
  EXPECT_STREQ(ToviFormatBinary(0xF0000001, 12, 1), "1111 0000 0000 0000 0000 0000 0000 0001");
  EXPECT_STREQ(ToviFormatBinary(0x7, 0, 1), "");
  EXPECT_STREQ(ToviFormatHexAsBinary("1A2B", 1), "0001 1010 0010 1011");
  EXPECT_STREQ(ToviFormatHexAsBinary("c", 0), "1100");
  EXPECT_EQ(ToviFormatHexAsBinary(nullptr, 1), nullptr);
  EXPECT_EQ(ToviBinaryTextToValue("1011"), 11u);
  // A character other than 0 or 1 takes up a bit position as 0: 1x01 reads as 1001, which is 9.
  // Skipping it would give 5.
  EXPECT_EQ(ToviBinaryTextToValue("1x01"), 9u);
  EXPECT_EQ(ToviBinaryTextToValue(""), 0u);
}

}  // namespace tovicontl_bits_test
