// The line editor by field kind, options and arrow mode, as tables of cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/src/tests/headless_screen.h"
#include "console/src/tovicontl.h"

namespace tovicontl_edit_test {

// One row of the edit table: the text and keys that go in, and the text and end code that must
// come out. The test body passes width, kind, options and arrows on unchanged, so a row can also
// ask for a width beyond the buffer.
struct EditCase {
  const char* name;
  // Kind 0 takes digits, 1 also dots, 2 and 3 hexadecimal digits, 4 zeros and ones; 5 and the
  // unlisted 9 take any character. Kind 3 differs from 2 in refusing Backspace.
  std::uint8_t kind;
  // With 1 the cursor starts behind the initial text, with 0 on its first character, so typing
  // "ab" over "xyz" gives "abz".
  std::uint32_t options;
  // When TRUE, Left and Right move inside the text; when FALSE they end the edit with codes 6 and
  // 5.
  BOOLEAN arrows;
  std::uint8_t width;
  std::string initial;
  std::vector<std::string> keys;
  std::string text;
  std::uint8_t code;
};

class EditLineTest : public HeadlessScreenTest, public testing::WithParamInterface<EditCase> {};

TEST_P(EditLineTest, EditsTheTextAndEndsWithTheKeysCode) {
  const EditCase& c = GetParam();
  // The zero fill supplies the terminator that the copy below leaves out. The longest initial text
  // has 79 characters, so at least two zero bytes remain.
  char buffer[81] = {};
  std::memcpy(buffer, c.initial.data(), c.initial.size());
  ASSERT_TRUE(console().QueueKeys(c.keys));
  ASSERT_EQ(ToviSetCursorPosition(3, 5), OXA_SUCCESS);
  EXPECT_EQ(ToviEditLine(buffer, c.width, c.kind, c.options, c.arrows), c.code);
  // The comparison stops at the first zero byte. Backspace behind "abc" in "abcdef" leaves "ab" by
  // this reading, yet "def" is still in the buffer: typing Z into the gap gives "abZdef".
  EXPECT_EQ(std::string(buffer), c.text);
  EXPECT_TRUE(console().Keys.empty());  // the key that ended the edit was the last one
}

// The lambda turns each row's name into the test's name, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EditLineTest,
    testing::Values(
        EditCase{"DecimalIgnoresLetters", 0, 0, FALSE, 10, "", {"1", "a", "2", "Enter"}, "12", 0},
        EditCase{"DecimalPointTakesDots", 1, 0, FALSE, 10, "", {"1", ".", "5", "x", "Enter"}, "1.5", 0},
        EditCase{"HexTakesBothCases", 2, 0, FALSE, 10, "", {"a", "F", "g", "9", "Tab"}, "aF9", 1},
        EditCase{"HexKindThreeRefusesBackspace", 3, 1, FALSE, 5, "AB", {"Backspace", "C", "Enter"}, "ABC", 0},
        EditCase{"HexKindTwoTakesBackspace", 2, 1, FALSE, 5, "AB", {"Backspace", "C", "Enter"}, "AC", 0},
        EditCase{"BinaryTakesOnlyZeroAndOne", 4, 0, FALSE, 10, "", {"0", "2", "1", "x", "Enter"}, "01", 0},
        EditCase{"AnyTakesEverything", 5, 0, FALSE, 10, "", {"%", "a", " ", "Enter"}, "%a ", 0},
        EditCase{"UnknownKindTakesEverything", 9, 0, FALSE, 10, "", {"z", "!", "Enter"}, "z!", 0},
        EditCase{"FullFieldIgnoresMore", 0, 1, FALSE, 5, "12345", {"6", "Backspace", "Enter"}, "1234", 0},
        EditCase{"WithoutEndOptionTypingOverwrites", 5, 0, FALSE, 10, "xyz", {"a", "b", "Enter"}, "abz", 0},
        EditCase{"ArrowsMoveInsideAndTypingOverwrites", 5, 1, TRUE, 10, "abc", {"Left", "X", "Enter"}, "abX", 0},
        EditCase{"RightStopsAtTheEnd", 5, 0, TRUE, 10, "ab", {"Right", "Right", "Right", "c", "Enter"}, "abc", 0},
        EditCase{"LeftStopsAtTheStart", 5, 0, TRUE, 10, "ab", {"Left", "c", "Enter"}, "cb", 0},
        EditCase{"LeftWithoutArrowsEnds", 5, 1, FALSE, 10, "abc", {"Left"}, "abc", 6},
        EditCase{"RightWithoutArrowsEnds", 5, 1, FALSE, 10, "abc", {"Right"}, "abc", 5},
        EditCase{"BackspaceInTheMiddleEndsTheText", 5, 0, TRUE, 10, "abcdef",
                 {"Right", "Right", "Right", "Backspace", "Enter"}, "ab", 0},
        EditCase{"TypingRefillsTheBackspacedPlace", 5, 0, TRUE, 10, "abcdef",
                 {"Right", "Right", "Right", "Backspace", "Z", "Enter"}, "abZdef", 0},
        EditCase{"BackspaceAtTheStartDoesNothing", 5, 0, FALSE, 10, "ab", {"Backspace", "Enter"}, "ab", 0},
        EditCase{"BackspaceRemovesTheFirstCharacter", 5, 1, FALSE, 10, "a", {"Backspace", "Enter"}, "", 0},
        EditCase{"UnlistedExtendedKeysChangeNothing", 5, 0, FALSE, 10, "", {"F11", "a", "Enter"}, "a", 0},
        EditCase{"WidthIsAtMost79", 5, 1, FALSE, 200, std::string(79, 'w'), {"x", "Enter"}, std::string(79, 'w'), 0}),
    [](const testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

struct EndCase {
  const char* key;
  std::uint8_t code;
};

class EditLineEndTest : public HeadlessScreenTest, public testing::WithParamInterface<EndCase> {};

// The x is typed before the ending key, so the check on "abx" proves that the typed text stays in
// the buffer whichever key ends the edit, Escape included.
TEST_P(EditLineEndTest, KeyEndsTheEditWithItsCode) {
  char buffer[11] = "ab";
  ASSERT_TRUE(console().QueueKeys({"x", GetParam().key}));
  // Arrow mode is on here, so Left and Right would move the cursor instead of ending the edit;
  // that is why they are missing from the keys below.
  EXPECT_EQ(ToviEditLine(buffer, 10, 5, 1, TRUE), GetParam().code);
  EXPECT_STREQ(buffer, "abx");
}

// Function keys count on from F1 at 7, so F10 gives 7 + 9 = 16 and Home follows with 17. Codes 5
// and 6 belong to Right and Left without arrow mode.
INSTANTIATE_TEST_SUITE_P(Keys, EditLineEndTest,
                         testing::Values(EndCase{"Enter", 0}, EndCase{"Tab", 1}, EndCase{"Escape", 2},
                                         EndCase{"Up", 3}, EndCase{"Down", 4}, EndCase{"F1", 7},
                                         EndCase{"F2", 8}, EndCase{"F10", 16}, EndCase{"Home", 17},
                                         EndCase{"End", 18}, EndCase{"PageDown", 19}, EndCase{"PageUp", 20},
                                         EndCase{"Delete", 21}, EndCase{"Insert", 22}),
                         [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.key); });

class EditLineScreenTest : public HeadlessScreenTest {};

TEST_F(EditLineScreenTest, TypedCharactersEchoAndBackspaceBlanks) {
  char buffer[11] = "";
  // Hidden beforehand so that the last cursor check can tell a restored state from one that the
  // editor left behind.
  ToviSetCursorVisible(FALSE);
  ASSERT_EQ(ToviSetCursorPosition(3, 5), OXA_SUCCESS);
  ASSERT_TRUE(console().QueueKeys({"a", "b", "c", "Backspace", "Enter"}));
  EXPECT_EQ(ToviEditLine(buffer, 10, 5, 0, FALSE), 0);
  EXPECT_STREQ(buffer, "ab");
  // Four cells cover "ab", the place of the erased c and one cell behind it.
  EXPECT_EQ(Text(3, 5, 4), "ab  ");
  std::uint8_t row = 0, column = 0;
  ToviGetCursorPosition(&row, &column);
  EXPECT_EQ(row, 3);
  // Column 5 plus the two characters left: the cursor stays behind the text after the edit.
  EXPECT_EQ(column, 7);
  EXPECT_FALSE(ToviIsCursorVisible());  // shown while editing, hidden again after

  // With the end option the cursor starts behind the text.
  char more[11] = "12";
  ASSERT_EQ(ToviSetCursorPosition(4, 5), OXA_SUCCESS);
  ASSERT_TRUE(console().QueueKeys({"3", "Enter"}));
  EXPECT_EQ(ToviEditLine(more, 10, 0, 1, FALSE), 0);
  // The editor draws what is typed but not the initial text: "12" leaves columns 5 and 6 blank and
  // the 3 lands in column 7. Showing the old value is up to the caller.
  EXPECT_EQ(Text(4, 5, 3), "  3");
}

}  // namespace tovicontl_edit_test
