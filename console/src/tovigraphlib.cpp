#include "console/src/tovigraphlib.h"

namespace {

TOVI_COLOR_SCHEME g_builtInScheme = {};
TOVI_COLOR_SCHEME* g_currentScheme = &g_builtInScheme;

}  // namespace

TOVI_COLOR_SCHEME* ToviGetColorScheme() { return g_currentScheme; }

void _ToviResetColorScheme(TOVI_COLOR_SCHEME* scheme) {
  if (scheme == nullptr) return;
  scheme->WindowBackground = 1;
  scheme->WindowTextColor = 15;
  scheme->WindowFrame = TRUE;
  scheme->FrameBackground = 1;
  scheme->FrameTextColor = 15;
  scheme->DesktopFrame = FALSE;
  scheme->Shadow = FALSE;
  scheme->Panel = FALSE;
  scheme->FieldBackground = 7;
  scheme->FieldTextColor = 0;
  scheme->HighlightTextColor = 14;
  scheme->HighlightBackground = 1;
}

TOVI_COLOR_SCHEME* _ToviGetBuiltInColorScheme() { return &g_builtInScheme; }

void _ToviSetCurrentColorScheme(TOVI_COLOR_SCHEME* scheme) {
  g_currentScheme = scheme != nullptr ? scheme : &g_builtInScheme;
}
