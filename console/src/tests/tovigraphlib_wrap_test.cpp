// Wrapping a text into lines, as a table of cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/src/tests/headless_screen.h"
#include "console/src/tovigraphlib.h"

namespace tovigraphlib_wrap_test {

// Checks how a text is broken into lines, given a maximum number of lines and a width. Each table
// row holds a text, both limits and the exact lines expected; Wrap runs the call and turns its
// fixed buffers into strings, and the parameterised test also derives the widest line from the
// expected ones. A separate test on the headless console covers the variant that takes its limits
// from the screen size.
struct WrapCase {
  const char* name;
  std::string text;
  int maxLines;
  int width;
  std::vector<std::string> lines;
};

// The buffer holds 60 lines, so maxLines must not exceed that; the table uses at most 10. Both
// limits are narrowed to a byte, and count starts at 99 so that a call which never wrote it would
// not pass for an empty result.
std::vector<std::string> Wrap(const std::string& text, int maxLines, int width, std::uint8_t* widest) {
  TOVI_TEXT_LINE lines[60];
  std::uint8_t count = 99;
  ToviWrapText(text.c_str(), lines, &count, widest, static_cast<std::uint8_t>(maxLines),
               static_cast<std::uint8_t>(width));
  return std::vector<std::string>(lines, lines + count);
}

class WrapTextTest : public testing::TestWithParam<WrapCase> {};

TEST_P(WrapTextTest, GivesTheLinesAndTheWidest) {
  const WrapCase& c = GetParam();
  // Starting at 99 makes the cases that yield no lines prove that the widest length is set to 0
  // and not merely left alone.
  std::uint8_t widest = 99;
  EXPECT_EQ(Wrap(c.text, c.maxLines, c.width, &widest), c.lines);
  std::size_t expectedWidest = 0;
  for (const std::string& line : c.lines) expectedWidest = std::max(expectedWidest, line.size());
  EXPECT_EQ(widest, expectedWidest);
}

const std::string kHundred(100, 'w');

// With width 7, "one two" fills the line and the blank after it is the break, so "three" starts
// clean. A word longer than the width is cut instead: 100 characters at width 70 give 70 and 30.
// Empty lines count toward the maximum, so "a" followed by four line feeds and "b" with a limit of
// 3 never reaches "b".
INSTANTIATE_TEST_SUITE_P(
    Cases, WrapTextTest,
    testing::Values(
        WrapCase{"BreaksAtTheLastBlank", "one two three", 10, 7, {"one two", "three"}},
        WrapCase{"LongWordIsCut", kHundred, 10, 70, {std::string(70, 'w'), std::string(30, 'w')}},
        WrapCase{"LineFeedsMakeEmptyLines", "first\n\n\nsecond", 10, 70, {"first", "", "", "second"}},
        WrapCase{"LeadingLineEndsAreSkipped", "\r\n\n\rtext", 10, 70, {"text"}},
        WrapCase{"BlankJustPastTheWidthBreaks", "abcde fgh", 10, 5, {"abcde", "fgh"}},
        WrapCase{"BlanksBetweenLinesAreDropped", "abcde    fgh", 10, 5, {"abcde", "fgh"}},
        WrapCase{"LineFeedBeforeTheBreakEndsTheLine", "aaa bbb\nccc", 10, 9, {"aaa bbb", "ccc"}},
        WrapCase{"CutLineLosesNoCharacter", "abcdefgh", 10, 3, {"abc", "def", "gh"}},
        WrapCase{"MaximumCountsEmptyLines", "a\n\n\n\nb", 3, 70, {"a", "", ""}},
        WrapCase{"StopsAtTheMaximum", "aa bb cc dd", 2, 2, {"aa", "bb"}},
        WrapCase{"ExactFit", "abc", 10, 3, {"abc"}},
        WrapCase{"WidthAbove80GivesNone", "abc", 10, 81, {}},
        WrapCase{"WidthZeroGivesNone", "abc", 10, 0, {}},
        WrapCase{"EmptyText", "", 10, 70, {}},
        WrapCase{"TrailingLineFeedAddsNothing", "abc\n", 10, 70, {"abc"}},
        WrapCase{"PercentStays", "100% done", 10, 4, {"100%", "done"}}),
    [](const testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

// The default variant depends on the number of screen rows, so unlike the table cases it needs the
// console fixture.
class WrapTextDefaultTest : public HeadlessScreenTest {};

TEST_F(WrapTextDefaultTest, TakesScreenRowsLessTenLinesOfSeventy) {
  std::string text;
  // Thirty short lines are twice what the default allows, so the limit and not the text decides
  // the count.
  for (int i = 0; i < 30; ++i) text += "line" + std::to_string(i) + "\n";
  TOVI_TEXT_LINE lines[40];
  std::uint8_t count = 0;
  std::uint8_t widest = 0;
  ToviWrapTextDefault(text.c_str(), lines, &count, &widest);
  // The screen has 25 rows, and 25 - 10 leaves 15 lines, numbered 0 to 14.
  ASSERT_EQ(count, 15);
  EXPECT_STREQ(lines[14], "line14");
  ToviWrapTextDefault(std::string(75, 'z').c_str(), lines, &count, &widest);
  ASSERT_EQ(count, 2);
  // The 75 characters hold no blank, so they are cut at 70 and the last five go to a second line.
  EXPECT_EQ(widest, 70);
  EXPECT_EQ(std::string(lines[1]), "zzzzz");
}

}  // namespace tovigraphlib_wrap_test
