// Colour-scheme operations and themes.
#include <gtest/gtest.h>

#include "console/src/tests/headless_screen.h"
#include "console/src/tovigraphlib.h"

namespace tovigraphlib_scheme_test {

// Checks how colour schemes are reset, changed, created and destroyed. Setters take a scheme
// pointer, while most getters read the current scheme, so tests first fetch or select the scheme
// they change. Steps within a test build on each other: later expectations rely on colours set
// earlier.
class SchemeTest : public HeadlessScreenTest {};

// Covers the built-in values that themes and new schemes start from. Panel and desktop-frame
// colours are left out, so tests check those separately.
void ExpectDefaults(const TOVI_COLOR_SCHEME& s) {
  EXPECT_EQ(s.WindowBackground, 1);
  EXPECT_EQ(s.WindowTextColor, 15);
  EXPECT_EQ(s.WindowFrame, TRUE);
  EXPECT_EQ(s.FrameBackground, 1);
  EXPECT_EQ(s.FrameTextColor, 15);
  EXPECT_EQ(s.DesktopFrame, FALSE);
  EXPECT_EQ(s.Shadow, FALSE);
  EXPECT_EQ(s.Panel, FALSE);
  EXPECT_EQ(s.FieldBackground, 7);
  EXPECT_EQ(s.FieldTextColor, 0);
  EXPECT_EQ(s.HighlightTextColor, 14);
  EXPECT_EQ(s.HighlightBackground, 1);
}

TEST_F(SchemeTest, ThemesResetTheCurrentSchemeFirst) {
  TOVI_COLOR_SCHEME* scheme = ToviGetColorScheme();
  // Moves the field colours away from 7 and 0, so that the reset becomes visible.
  ASSERT_EQ(ToviSetFieldColors(scheme, 2, 3), OXA_SUCCESS);
  // Even a refused theme number resets the scheme; the status alone does not mean that nothing
  // changed.
  EXPECT_EQ(ToviSetColorTheme(5), OXA_INVALID_PARAMETER);
  ExpectDefaults(*scheme);

  ASSERT_EQ(ToviSetColorTheme(0), OXA_SUCCESS);
  EXPECT_EQ(scheme->Shadow, TRUE);
  // Theme 1 is the plain default, so it also has to clear the shadow that theme 0 set.
  ASSERT_EQ(ToviSetColorTheme(1), OXA_SUCCESS);
  ExpectDefaults(*scheme);

  ASSERT_EQ(ToviSetColorTheme(2), OXA_SUCCESS);
  EXPECT_EQ(ToviGetWindowTextColor(), 15);
  EXPECT_EQ(ToviGetWindowBackground(), 3);
  EXPECT_EQ(ToviGetFrameTextColor(), 15);
  EXPECT_EQ(ToviGetFrameBackground(), 3);
  EXPECT_EQ(ToviGetFieldTextColor(), 15);
  EXPECT_EQ(ToviGetFieldBackground(), 0);
  EXPECT_EQ(ToviGetHighlightTextColor(), 0);
  EXPECT_EQ(ToviGetHighlightBackground(), 3);
  EXPECT_EQ(scheme->Shadow, TRUE);
}

TEST_F(SchemeTest, ColourArgumentsAboveFifteenLeaveTheirField) {
  TOVI_COLOR_SCHEME* scheme = ToviGetColorScheme();
  // With both arguments out of range the highlight becomes 7 and 0, the values of the default
  // field colours, not its own defaults 1 and 14.
  ASSERT_EQ(ToviSetHighlightColors(scheme, 255, 255), OXA_SUCCESS);
  EXPECT_EQ(ToviGetHighlightBackground(), 7);
  EXPECT_EQ(ToviGetHighlightTextColor(), 0);
  // The background comes first here, as in ToviSetFieldColors; the window, frame, desktop and
  // panel setters take the text colour first.
  ASSERT_EQ(ToviSetHighlightColors(scheme, 16, 12), OXA_SUCCESS);
  EXPECT_EQ(ToviGetHighlightBackground(), 7);
  EXPECT_EQ(ToviGetHighlightTextColor(), 12);

  // Window colours refuse the whole call.
  EXPECT_EQ(ToviSetWindowColors(scheme, 16, 2), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviGetWindowBackground(), 1);
  ASSERT_EQ(ToviSetWindowColors(scheme, 14, 2), OXA_SUCCESS);
  EXPECT_EQ(ToviGetWindowTextColor(), 14);
  EXPECT_EQ(ToviGetWindowBackground(), 2);

  // The text colour 99 is skipped and stays 15, while the background 4 of the same call is
  // applied.
  ASSERT_EQ(ToviSetFrameColors(scheme, FALSE, 99, 4), OXA_SUCCESS);
  EXPECT_EQ(scheme->WindowFrame, FALSE);
  EXPECT_EQ(ToviGetFrameTextColor(), 15);
  EXPECT_EQ(ToviGetFrameBackground(), 4);
  ASSERT_EQ(ToviSetDesktopFrame(scheme, TRUE, 9, 99), OXA_SUCCESS);
  EXPECT_EQ(ToviGetDesktopFrameTextColor(), 9);
  EXPECT_EQ(ToviGetDesktopFrameBackground(), 0);
  ASSERT_EQ(ToviSetFieldColors(scheme, 99, 5), OXA_SUCCESS);
  EXPECT_EQ(ToviGetFieldBackground(), 7);
  EXPECT_EQ(ToviGetFieldTextColor(), 5);
  ASSERT_EQ(ToviSetWindowShadow(scheme, TRUE), OXA_SUCCESS);
  EXPECT_EQ(scheme->Shadow, TRUE);

  ASSERT_EQ(ToviSetWindowPanel(scheme, TRUE, 11, 6), OXA_SUCCESS);
  EXPECT_EQ(ToviGetPanelTextColor(), 11);
  EXPECT_EQ(ToviGetPanelBackground(), 6);
  // The colours 3 and 3 are ignored when the panel is switched off. The panel takes 14 and 2, set
  // as window colours above.
  ASSERT_EQ(ToviSetWindowPanel(scheme, FALSE, 3, 3), OXA_SUCCESS);  // cleared: the window colours
  EXPECT_EQ(ToviGetPanelTextColor(), 14);
  EXPECT_EQ(ToviGetPanelBackground(), 2);

  // A null scheme is refused by these setters and never means the current scheme.
  EXPECT_EQ(ToviSetWindowShadow(nullptr, TRUE), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviSetWindowPanel(nullptr, TRUE, 1, 1), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviSetDesktopFrame(nullptr, TRUE, 1, 1), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviSetFrameColors(nullptr, TRUE, 1, 1), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviSetFieldColors(nullptr, 1, 1), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviSetHighlightColors(nullptr, 1, 1), OXA_INVALID_PARAMETER);
}

TEST_F(SchemeTest, CreatedSchemeIsSelectedAndDestroyedBackToTheBuiltIn) {
  // The test owns the created scheme until ToviDestroyColorScheme and must not use the pointer
  // after that.
  TOVI_COLOR_SCHEME* made = nullptr;
  ASSERT_EQ(ToviCreateColorScheme(&made), OXA_SUCCESS);
  ASSERT_NE(made, nullptr);
  ExpectDefaults(*made);
  // The panel colours start at 0 and get the window colours only when the scheme is selected
  // below.
  EXPECT_EQ(made->PanelBackground, 0);
  EXPECT_EQ(made->DesktopFrameTextColor, 0);
  ASSERT_EQ(ToviSetWindowColors(made, 10, 5), OXA_SUCCESS);
  ASSERT_EQ(ToviSelectColorScheme(made), OXA_SUCCESS);
  EXPECT_EQ(ToviGetColorScheme(), made);
  EXPECT_EQ(ToviGetForegroundColor(), 10);
  EXPECT_EQ(ToviGetBackgroundColor(), 5);
  EXPECT_EQ(made->PanelTextColor, 10);  // no panel: the window colours
  EXPECT_EQ(made->PanelBackground, 5);

  TOVI_COLOR_SCHEME copy = {};
  // Fills the caller's structure with the defaults, so the text colour is 15 although the selected
  // scheme has 10.
  ASSERT_EQ(ToviGetDefaultColorScheme(&copy), OXA_SUCCESS);
  EXPECT_EQ(copy.WindowTextColor, 15);
  EXPECT_EQ(ToviGetDefaultColorScheme(nullptr), OXA_INVALID_PARAMETER);

  // Destroying the selected scheme makes the built-in one current again, so the current pointer
  // does not refer to freed memory.
  ASSERT_EQ(ToviDestroyColorScheme(made), OXA_SUCCESS);
  EXPECT_EQ(ToviGetColorScheme(), _ToviGetBuiltInColorScheme());
  // The built-in scheme is the fallback for destroyed ones, so it cannot be destroyed itself.
  EXPECT_EQ(ToviDestroyColorScheme(_ToviGetBuiltInColorScheme()), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviDestroyColorScheme(nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviCreateColorScheme(nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviSelectColorScheme(nullptr), OXA_INVALID_PARAMETER);
}

}  // namespace tovigraphlib_scheme_test
