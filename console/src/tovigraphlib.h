// Colour schemes of the console library: which colours windows, frames, the
// desktop frame, panels, focused fields and highlighted characters take, and
// whether windows cast a shadow. One scheme is current at any time.
#pragma once
#include "sdk/oxa/src/oxatypes.h"

struct TOVI_COLOR_SCHEME {
  std::int32_t WindowBackground;
  std::int32_t WindowTextColor;
  BOOLEAN WindowFrame;
  std::int32_t FrameBackground;
  std::int32_t FrameTextColor;
  BOOLEAN DesktopFrame;
  std::int32_t DesktopFrameBackground;
  std::int32_t DesktopFrameTextColor;
  BOOLEAN Shadow;
  BOOLEAN Panel;
  std::int32_t PanelBackground;
  std::int32_t PanelTextColor;
  std::int32_t FieldBackground;
  std::int32_t FieldTextColor;
  std::int32_t HighlightTextColor;
  std::int32_t HighlightBackground;
};

// The current scheme.
TOVI_COLOR_SCHEME* ToviGetColorScheme();

// Sets every field to its default except the desktop-frame and panel colours.
void _ToviResetColorScheme(TOVI_COLOR_SCHEME* scheme);
// The library's built-in scheme (all fields zero until the library opens).
TOVI_COLOR_SCHEME* _ToviGetBuiltInColorScheme();
// Makes the scheme current without touching the current colours.
void _ToviSetCurrentColorScheme(TOVI_COLOR_SCHEME* scheme);
