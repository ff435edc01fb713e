/*
 * Draws text-mode windows, wrapped text, status lines and the desktop in the colours of one
 * current scheme. Callers build or change a scheme, select it, and the drawing code reads it
 * through the current-scheme pointer, which falls back to a built-in scheme. Formatted text goes
 * into a fixed buffer, is cut or wrapped, and is printed after a cursor move. Window drawing
 * layers shadow, frame, fill and panel in that order and then restores the colours it found. A
 * text window first saves the screen into a single shared slot, and the repaint call puts that
 * slot back.
 */
#include "console/src/tovigraphlib.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/src/tovicontl.h"
#include "console/src/tovihelper_i.h"
#include "console/src/windows/toviwindows_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Starts with zeros in its fields; the usual colours arrive when _ToviResetColorScheme or
// ToviSetColorTheme is run on it.
TOVI_COLOR_SCHEME g_builtInScheme = {};
// Never null, so the readers below use it without a test. It may point to a scheme a caller owns.
TOVI_COLOR_SCHEME* g_currentScheme = &g_builtInScheme;

}  // namespace

TOVI_COLOR_SCHEME* ToviGetColorScheme() { return g_currentScheme; }

// Leaves the desktop-frame and panel colours as they are, so a scheme that had its own keeps them
// through a reset.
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

// Null selects the built-in scheme. Unlike ToviSelectColorScheme this sets neither the output
// colours nor the panel colours.
void _ToviSetCurrentColorScheme(TOVI_COLOR_SCHEME* scheme) {
  g_currentScheme = scheme != nullptr ? scheme : &g_builtInScheme;
}

// ---------------------------------------------------------------------------
// Scheme operations

namespace {

bool IsColor(std::uint32_t color) { return color <= 15; }

// A value above 15 leaves the field alone and is not reported. The setters built on this therefore
// return success even when a colour was ignored, and a caller can pass such a value to keep the
// present colour.
void SetIfColor(std::int32_t* field, std::uint32_t color) {
  if (IsColor(color)) *field = static_cast<std::int32_t>(color);
}

}  // namespace

OXA_STATUS ToviCreateColorScheme(TOVI_COLOR_SCHEME** scheme) {
  if (scheme == nullptr) return OXA_INVALID_PARAMETER;
  auto* made = static_cast<TOVI_COLOR_SCHEME*>(
      OxaAllocateMemory(sizeof(TOVI_COLOR_SCHEME), __FILE__, __LINE__));
  *scheme = made;
  // The caller's pointer was already set, so it is null after a failed allocation.
  if (made == nullptr) return OXA_INVALID_PARAMETER;
  _ToviResetColorScheme(made);  // desktop-frame and panel colours stay 0
  return OXA_SUCCESS;
}

OXA_STATUS ToviDestroyColorScheme(TOVI_COLOR_SCHEME* scheme) {
  // The built-in scheme is the library's own and was never allocated.
  if (scheme == nullptr || scheme == &g_builtInScheme) return OXA_INVALID_PARAMETER;
  // Must come before the memory is freed, or the drawing code would go on reading the destroyed
  // scheme.
  if (g_currentScheme == scheme) g_currentScheme = &g_builtInScheme;
  OxaFreeMemory(scheme, __FILE__, __LINE__);
  return OXA_SUCCESS;
}

// Copies the built-in scheme in its present state, including what ToviSetColorTheme changed while
// it was the current one.
OXA_STATUS ToviGetDefaultColorScheme(TOVI_COLOR_SCHEME* buffer) {
  if (buffer == nullptr) return OXA_INVALID_PARAMETER;
  *buffer = g_builtInScheme;
  return OXA_SUCCESS;
}

OXA_STATUS ToviSetWindowColors(TOVI_COLOR_SCHEME* scheme, std::uint32_t textColor, std::uint32_t background) {
  // Stricter than the other colour setters: one bad colour rejects the call and neither field
  // changes.
  if (scheme == nullptr || !IsColor(textColor) || !IsColor(background)) return OXA_INVALID_PARAMETER;
  scheme->WindowTextColor = static_cast<std::int32_t>(textColor);
  scheme->WindowBackground = static_cast<std::int32_t>(background);
  return OXA_SUCCESS;
}

OXA_STATUS ToviSetWindowShadow(TOVI_COLOR_SCHEME* scheme, BOOLEAN shadow) {
  if (scheme == nullptr) return OXA_INVALID_PARAMETER;
  scheme->Shadow = shadow;
  return OXA_SUCCESS;
}

OXA_STATUS ToviSetWindowPanel(TOVI_COLOR_SCHEME* scheme, BOOLEAN panel, std::uint32_t textColor,
                              std::uint32_t background) {
  if (scheme == nullptr) return OXA_INVALID_PARAMETER;
  scheme->Panel = panel;
  if (panel) {
    SetIfColor(&scheme->PanelTextColor, textColor);
    SetIfColor(&scheme->PanelBackground, background);
  } else {
    // Without a panel its colours mirror the window's. They are copied at this moment, and a later
    // ToviSetWindowColors does not carry over until ToviSelectColorScheme copies them again.
    scheme->PanelTextColor = scheme->WindowTextColor;
    scheme->PanelBackground = scheme->WindowBackground;
  }
  return OXA_SUCCESS;
}

OXA_STATUS ToviSetDesktopFrame(TOVI_COLOR_SCHEME* scheme, BOOLEAN frame, std::uint32_t textColor,
                               std::uint32_t background) {
  if (scheme == nullptr) return OXA_INVALID_PARAMETER;
  scheme->DesktopFrame = frame;
  // The colours are stored even when the frame is switched off, ready for when it is switched on
  // again.
  SetIfColor(&scheme->DesktopFrameTextColor, textColor);
  SetIfColor(&scheme->DesktopFrameBackground, background);
  return OXA_SUCCESS;
}

OXA_STATUS ToviSetFrameColors(TOVI_COLOR_SCHEME* scheme, BOOLEAN frame, std::uint32_t textColor,
                              std::uint32_t background) {
  if (scheme == nullptr) return OXA_INVALID_PARAMETER;
  scheme->WindowFrame = frame;
  SetIfColor(&scheme->FrameTextColor, textColor);
  SetIfColor(&scheme->FrameBackground, background);
  return OXA_SUCCESS;
}

// Takes the background first and the text colour second, the reverse of ToviSetWindowColors;
// ToviSetHighlightColors uses this order too.
OXA_STATUS ToviSetFieldColors(TOVI_COLOR_SCHEME* scheme, std::uint32_t background, std::uint32_t textColor) {
  if (scheme == nullptr) return OXA_INVALID_PARAMETER;
  SetIfColor(&scheme->FieldBackground, background);
  SetIfColor(&scheme->FieldTextColor, textColor);
  return OXA_SUCCESS;
}

OXA_STATUS ToviSetHighlightColors(TOVI_COLOR_SCHEME* scheme, std::uint32_t background, std::uint32_t textColor) {
  if (scheme == nullptr) return OXA_INVALID_PARAMETER;
  // Means "same as the input field". With a field background of 7, passing 255 stores 7; the value
  // is copied, so a later change of the field colours does not reach the highlight.
  constexpr std::uint32_t kFromField = 255;
  if (background == kFromField) {
    scheme->HighlightBackground = scheme->FieldBackground;
  } else {
    SetIfColor(&scheme->HighlightBackground, background);
  }
  if (textColor == kFromField) {
    scheme->HighlightTextColor = scheme->FieldTextColor;
  } else {
    SetIfColor(&scheme->HighlightTextColor, textColor);
  }
  return OXA_SUCCESS;
}

// Keeps the pointer and makes no copy, so the scheme has to live until another is selected or
// ToviDestroyColorScheme removes it. Later changes to it show in the next drawing.
OXA_STATUS ToviSelectColorScheme(TOVI_COLOR_SCHEME* scheme) {
  if (scheme == nullptr) return OXA_INVALID_PARAMETER;
  // Catches window colours that were changed after the panel colours were last copied.
  if (!scheme->Panel) {
    scheme->PanelTextColor = scheme->WindowTextColor;
    scheme->PanelBackground = scheme->WindowBackground;
  }
  g_currentScheme = scheme;
  // The output colours are switched as well, so plain printing matches the scheme at once.
  // ToviSetWindowColors alone does not do this.
  ToviSetForegroundColor(static_cast<std::uint32_t>(scheme->WindowTextColor));
  ToviSetBackgroundColor(static_cast<std::uint32_t>(scheme->WindowBackground));
  return OXA_SUCCESS;
}

OXA_STATUS ToviSetColorTheme(std::uint32_t theme) {
  // Works on the current scheme in place, even when a caller owns it. The reset runs before the
  // theme is looked at, so an unknown theme also leaves the default colours behind. Output colours
  // stay as they were.
  TOVI_COLOR_SCHEME* scheme = g_currentScheme;
  _ToviResetColorScheme(scheme);
  switch (theme) {
    case 0:
      // Theme 0 is the default colours plus a shadow, and theme 1 is the defaults alone.
      scheme->Shadow = TRUE;
      return OXA_SUCCESS;
    case 1:
      return OXA_SUCCESS;
    case 2:
      scheme->WindowTextColor = scheme->FrameTextColor = 15;
      scheme->WindowBackground = scheme->FrameBackground = 3;
      scheme->FieldTextColor = 15;
      scheme->FieldBackground = 0;
      scheme->HighlightTextColor = 0;
      scheme->HighlightBackground = 3;
      scheme->Shadow = TRUE;
      return OXA_SUCCESS;
    default:
      return OXA_INVALID_PARAMETER;
  }
}

// These getters follow the current pointer, so their answers change as soon as another scheme is
// selected.
std::int32_t ToviGetWindowBackground() { return g_currentScheme->WindowBackground; }
std::int32_t ToviGetWindowTextColor() { return g_currentScheme->WindowTextColor; }
std::int32_t ToviGetPanelTextColor() { return g_currentScheme->PanelTextColor; }
std::int32_t ToviGetPanelBackground() { return g_currentScheme->PanelBackground; }
std::int32_t ToviGetDesktopFrameTextColor() { return g_currentScheme->DesktopFrameTextColor; }
std::int32_t ToviGetDesktopFrameBackground() { return g_currentScheme->DesktopFrameBackground; }
std::int32_t ToviGetFrameTextColor() { return g_currentScheme->FrameTextColor; }
std::int32_t ToviGetFrameBackground() { return g_currentScheme->FrameBackground; }
std::int32_t ToviGetFieldBackground() { return g_currentScheme->FieldBackground; }
std::int32_t ToviGetFieldTextColor() { return g_currentScheme->FieldTextColor; }
std::int32_t ToviGetHighlightTextColor() { return g_currentScheme->HighlightTextColor; }
std::int32_t ToviGetHighlightBackground() { return g_currentScheme->HighlightBackground; }

// ---------------------------------------------------------------------------
// Windows and text layout

namespace {

// Formatted text beyond 1499 characters is cut. The functions that take a format keep a buffer of
// this size on the stack.
constexpr std::size_t kFormatBufferSize = 1500;
constexpr std::size_t kPrintAtLimit = 79;
// Printing starts at column 1, so 78 characters end at column 78.
constexpr std::size_t kStatusLimit = 78;
constexpr int kMaxWrapWidth = 80;
constexpr std::uint8_t kDefaultWrapWidth = 70;
// As a colour argument of ToviShowTextWindow this means the colour of the current scheme.
constexpr std::uint32_t kSchemeColor = 255;

// The single save slot. A second text window overwrites it, and a repaint then brings back the
// first window, not the screen below it.
TOVI_SCREEN g_savedScreen = {};

void SetColors(std::int32_t textColor, std::int32_t background) {
  ToviSetBackgroundColor(static_cast<std::uint32_t>(background));
  ToviSetForegroundColor(static_cast<std::uint32_t>(textColor));
}

// Places the cursor and prints the text as it is; nothing when the place is
// off the screen.
void PutText(int row, int column, const char* text) {
  // Row and column are int so that callers can compute them freely. The test must come before the
  // casts, which would turn row 256 into row 0.
  if (row < 0 || column < 0 || row > 255 || column > 255) return;
  if (ToviSetCursorPosition(static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column)) != OXA_SUCCESS) {
    return;
  }
  _ToviPrintText(text);
}

// Leaves a terminated string behind: empty for a null format or a failed conversion, cut when too
// long. The caller starts and ends the argument list.
void FormatInto(char* buffer, std::size_t size, const char* format, va_list args) {
  buffer[0] = '\0';
  if (format == nullptr) return;
  if (std::vsnprintf(buffer, size, format, args) < 0) buffer[0] = '\0';
}

OXA_STATUS PrintAtCut(std::uint8_t row, std::uint8_t column, char* text) {
  // Cuts in the caller's buffer, to 79 characters whatever the start column is.
  if (std::strlen(text) > kPrintAtLimit) text[kPrintAtLimit] = '\0';
  const OXA_STATUS status = ToviSetCursorPosition(row, column);
  if (status == OXA_SUCCESS) _ToviPrintText(text);
  return status;
}

// The second row from the bottom, row 23 on a screen of 25.
std::uint8_t StatusRow() {
  const std::uint8_t rows = _ToviGetScreenRows();
  return rows >= 2 ? static_cast<std::uint8_t>(rows - 2) : 0;
}

// Prints the status text (cut at 78), or as many blanks, at column 1 of the
// status row, and puts the cursor back.
void PrintStatus(const char* text, bool blank) {
  std::uint8_t row = 0;
  std::uint8_t column = 0;
  ToviGetCursorPosition(&row, &column);
  char line[kStatusLimit + 1];
  // Blanking covers as many columns as the text has, so ToviClearStatus needs the same format and
  // arguments that ToviShowStatus got, or a longer old text leaves its end on the screen.
  std::size_t length = strnlen(text, kStatusLimit);
  if (blank) {
    std::memset(line, ' ', length);
  } else {
    std::memcpy(line, text, length);
  }
  line[length] = '\0';
  PutText(StatusRow(), 1, line);
  ToviSetCursorPosition(row, column);
}

// Edges are inclusive, so the last row is the row count minus 1. A window that matches uses the
// desktop-frame colours and gets no shadow.
bool IsWholeScreen(int top, int left, int bottom, int right) {
  return left == 0 && right == TOVI_SCREEN_COLUMNS - 1 && top == 0 && bottom == _ToviGetScreenRows() - 1;
}

}  // namespace

OXA_STATUS ToviDrawWindow(const TOVI_WINDOW* window) {
  if (window == nullptr) return OXA_INVALID_PARAMETER;
  const std::int32_t savedText = ToviGetForegroundColor();
  const std::int32_t savedBackground = ToviGetBackgroundColor();
  int top = window->Top;
  int left = window->Left;
  int bottom = window->Bottom;
  int right = window->Right;
  // Demands at least one cell between opposite edges. It runs before a colour is changed, so this
  // early return has nothing to restore.
  if (!(left + 1 < right && top + 1 < bottom && bottom <= _ToviGetScreenRows() && right <= TOVI_SCREEN_COLUMNS)) {
    return _ToviRaiseStatus(TOVI_STATUS_OUT_OF_RANGE);
  }

  const TOVI_COLOR_SCHEME* scheme = ToviGetColorScheme();
  const bool wholeScreen = IsWholeScreen(top, left, bottom, right);
  bool frame = false;
  std::int32_t frameBackground = 0;
  std::int32_t frameText = 0;
  bool shadow = false;
  bool panel = false;
  std::int32_t panelBackground = 0;
  bool fill = false;
  std::int32_t fillBackground = 0;
  // With UseScheme the window's own colour, fill, panel and shadow fields are ignored and the
  // inside is filled. Otherwise a null FrameColors or PanelColor leaves that part out.
  if (window->UseScheme) {
    if (wholeScreen) {
      frame = scheme->DesktopFrame != FALSE;
      frameBackground = scheme->DesktopFrameBackground;
      frameText = scheme->DesktopFrameTextColor;
    } else {
      frame = scheme->WindowFrame != FALSE;
      frameBackground = scheme->FrameBackground;
      frameText = scheme->FrameTextColor;
      shadow = scheme->Shadow != FALSE;
      panel = scheme->Panel != FALSE;
    }
    fill = true;
    fillBackground = scheme->WindowBackground;
    panelBackground = scheme->PanelBackground;
  } else {
    if (window->FrameColors != nullptr) {
      frame = true;
      // The order is background first, then text; ToviShowTextWindow fills its array the same way.
      frameBackground = window->FrameColors[0];
      frameText = window->FrameColors[1];
    }
    if (window->PanelColor != nullptr) {
      panel = true;
      panelBackground = *window->PanelColor;
    }
    fill = window->Fill != FALSE;
    fillBackground = window->FillBackground;
    shadow = window->Shadow != FALSE && !wholeScreen;
  }

  if (shadow) {
    // The given edges include the shadow, so the frame gives up one column and one row for it.
    --right;
    --bottom;
  }
  // One line of blanks or frame characters is never wider than the screen.
  char line[TOVI_SCREEN_COLUMNS + 2];
  // With a frame the fill covers the cells between its sides. Without one it covers columns left +
  // 1 to right and rows top to bottom, and column left is not painted.
  const int fillWidth = right - left - (frame ? 1 : 0);
  const int fillFirst = frame ? top + 1 : top;
  const int fillLast = frame ? bottom - 1 : bottom;

  if (shadow) {
    ToviSetBackgroundColor(0);
    for (int row = top + 1; row <= bottom; ++row) PutText(row, right + 1, " ");
    // The bottom shadow is shifted to the right of the window's edge and ends under the right-hand
    // shadow. A framed window with left 1 and right 77 gets 77 blanks, in columns 2 to 78.
    const int first = frame ? left + 1 : left + 2;
    const int count = right + 1 - first + 1;
    if (count > 0) {
      std::memset(line, ' ', static_cast<std::size_t>(count));
      line[count] = '\0';
      PutText(bottom + 1, first, line);
    }
  }

  if (frame) {
    // A row takes inner + 2 characters and a terminator. With left at 0 and right at
    // TOVI_SCREEN_COLUMNS that fills the line buffer to its last byte, so a looser range check
    // above would need a larger buffer.
    const int inner = right - left - 1;
    SetColors(frameText, frameBackground);
    line[0] = TOVI_FRAME_BOTTOM_LEFT;
    std::memset(line + 1, TOVI_FRAME_HORIZONTAL, static_cast<std::size_t>(inner));
    line[inner + 1] = TOVI_FRAME_BOTTOM_RIGHT;
    line[inner + 2] = '\0';
    PutText(bottom, left, line);
    // The bottom row is already on the screen, so the same line is reused with other corners, and
    // the title goes into the top row alone.
    line[0] = TOVI_FRAME_TOP_LEFT;
    line[inner + 1] = TOVI_FRAME_TOP_RIGHT;
    if (window->Title != nullptr) {
      std::size_t length = strnlen(window->Title, TOVI_SCREEN_COLUMNS + 1);
      // A title that is too long is cut to the inner width, which keeps the copy within the row. A
      // title of 17 characters between columns 1 and 77 starts (76 - 17) / 2 = 29 places after the
      // left edge.
      if (length >= static_cast<std::size_t>(right - left)) length = static_cast<std::size_t>(inner);
      const std::size_t at = (static_cast<std::size_t>(right - left) - length) / 2;
      std::memcpy(line + at, window->Title, length);
    }
    PutText(top, left, line);
    const char side[2] = {TOVI_FRAME_VERTICAL, '\0'};
    for (int row = top + 1; row < bottom; ++row) {
      PutText(row, left, side);
      PutText(row, right, side);
    }
  }

  // A shadow can shrink the narrowest window to a width of 0 between its frame sides, which this
  // test leaves unpainted.
  if (fill && fillWidth > 0) {
    ToviSetBackgroundColor(static_cast<std::uint32_t>(fillBackground));
    std::memset(line, ' ', static_cast<std::size_t>(fillWidth));
    line[fillWidth] = '\0';
    for (int row = fillFirst; row <= fillLast; ++row) PutText(row, left + 1, line);
  }

  // Drawn after the fill because it lies on top of it, leaving a border one cell wide. In a framed
  // window from column 10 to 30 the fill is 19 wide and the panel 17, in columns 12 to 28. Small
  // windows go without a panel.
  if (panel && right - left > 4 && bottom - top > 4 && fillWidth > 4) {
    ToviSetBackgroundColor(static_cast<std::uint32_t>(panelBackground));
    std::memset(line, ' ', static_cast<std::size_t>(fillWidth - 2));
    line[fillWidth - 2] = '\0';
    for (int row = top + 2; row <= bottom - 2; ++row) PutText(row, left + 2, line);
  }

  SetColors(savedText, savedBackground);
  return OXA_SUCCESS;
}

void ToviDrawDesktop() {
  const TOVI_COLOR_SCHEME* scheme = ToviGetColorScheme();
  SetColors(scheme->WindowTextColor, scheme->WindowBackground);
  ToviClearScreen();
  if (!scheme->DesktopFrame) return;
  const std::uint8_t rows = _ToviGetScreenRows();
  // Without rows the bottom edge would wrap to 255 in the cast below.
  if (rows == 0) return;
  ToviSetBackgroundColor(static_cast<std::uint32_t>(scheme->DesktopFrameBackground));
  PutText(rows - 1, TOVI_SCREEN_COLUMNS - 1, " ");
  ToviSetBackgroundColor(static_cast<std::uint32_t>(scheme->WindowBackground));
  // Top and left stay 0, so ToviDrawWindow sees a whole-screen window and picks the desktop-frame
  // colours.
  TOVI_WINDOW desktop = {};
  desktop.Bottom = static_cast<std::uint8_t>(rows - 1);
  desktop.Right = TOVI_SCREEN_COLUMNS - 1;
  desktop.UseScheme = TRUE;
  ToviDrawWindow(&desktop);
}

std::uint8_t ToviGetLastUsableRow() {
  const std::uint8_t rows = _ToviGetScreenRows();
  // A desktop frame occupies the bottom row. On 25 rows the last usable row is 23 with the frame
  // and 24 without it.
  const std::uint8_t below = ToviGetColorScheme()->DesktopFrame ? 2 : 1;
  return rows >= below ? static_cast<std::uint8_t>(rows - below) : 0;
}

OXA_STATUS ToviPrintAt(std::uint8_t row, std::uint8_t column, const char* format, ...) {
  char text[kFormatBufferSize];
  va_list args;
  va_start(args, format);
  FormatInto(text, sizeof(text), format, args);
  va_end(args);
  return PrintAtCut(row, column, text);
}

OXA_STATUS ToviPrintCentered(std::uint8_t row, const char* format, ...) {
  char text[kFormatBufferSize];
  va_list args;
  va_start(args, format);
  FormatInto(text, sizeof(text), format, args);
  va_end(args);
  // Measured with the limit PrintAtCut cuts at, so an overlong text is centred by the part that is
  // printed.
  const std::size_t length = strnlen(text, kPrintAtLimit);
  return PrintAtCut(row, static_cast<std::uint8_t>((TOVI_SCREEN_COLUMNS - length) / 2), text);
}

void ToviShowStatus(const char* format, ...) {
  char text[kFormatBufferSize];
  va_list args;
  va_start(args, format);
  FormatInto(text, sizeof(text), format, args);
  va_end(args);
  PrintStatus(text, false);
}

void ToviClearStatus(const char* format, ...) {
  char text[kFormatBufferSize];
  va_list args;
  va_start(args, format);
  FormatInto(text, sizeof(text), format, args);
  va_end(args);
  PrintStatus(text, true);
}

void ToviPromptStatus(const char* format, ...) {
  char text[kFormatBufferSize];
  va_list args;
  va_start(args, format);
  FormatInto(text, sizeof(text), format, args);
  va_end(args);
  PrintStatus(text, false);
  TOVI_KEY key = {};
  (void)ToviGetKey(&key);
  PrintStatus(text, true);
}

void ToviWrapText(const char* text, TOVI_TEXT_LINE* lines, std::uint8_t* lineCount, std::uint8_t* widest,
                  std::uint8_t maxLines, std::uint8_t width) {
  // Both results stay 0 for a null text, a null array or a width outside 1 to 80. The array must
  // hold maxLines lines of at least width + 1 characters.
  std::uint8_t count = 0;
  std::uint8_t wide = 0;
  // A width of 0 holds nothing: it would only make empty lines.
  if (text != nullptr && lines != nullptr && width > 0 && width <= kMaxWrapWidth) {
    const char* rest = text;
    while (*rest == '\r' || *rest == '\n') ++rest;
    while (*rest != '\0' && count < maxLines) {
      // The candidate: the whole rest when it fits, else the width and the
      // one character past it (where a break blank may stand).
      const std::size_t remaining = strnlen(rest, static_cast<std::size_t>(width) + 1);
      std::size_t length = 0;
      bool endsAtSeparator = false;  // a blank or line feed ends the line and is dropped
      // A line feed within reach wins over width and blanks, so forced breaks are kept.
      const void* feed = std::memchr(rest, '\n', remaining);
      if (feed != nullptr) {
        length = static_cast<std::size_t>(static_cast<const char*>(feed) - rest);
        endsAtSeparator = true;
      } else if (remaining <= width) {
        length = remaining;
      } else {
        length = width;  // no blank: cut at the width
        // Searches backwards for the last blank, starting one past the width. At width 10, "Hello
        // wide world" has a blank at index 10, so "Hello wide" fits whole and "world" follows.
        for (std::size_t i = remaining; i-- > 0;) {
          if (rest[i] == ' ') {
            length = i;
            endsAtSeparator = true;
            break;
          }
        }
      }
      std::memcpy(lines[count], rest, length);
      lines[count][length] = '\0';
      ++count;
      if (length > wide) wide = static_cast<std::uint8_t>(length);
      rest += length;
      // Steps over the blank or line feed that ended the line. After a cut inside a word nothing
      // is skipped, or a character would be lost.
      if (endsAtSeparator) ++rest;
      // Blanks between lines are dropped; each further line feed is an empty line.
      while (*rest == ' ' || *rest == '\n') {
        if (*rest == '\n') {
          // Stops before writing past the array; the outer loop then ends as well.
          if (count >= maxLines) break;
          lines[count][0] = '\0';
          ++count;
        }
        ++rest;
      }
    }
  }
  if (lineCount != nullptr) *lineCount = count;
  if (widest != nullptr) *widest = wide;
}

void ToviWrapTextDefault(const char* text, TOVI_TEXT_LINE* lines, std::uint8_t* lineCount,
                         std::uint8_t* widest) {
  const std::uint8_t rows = _ToviGetScreenRows();
  // Ten rows are kept free for what surrounds the text, so 25 rows allow 15 lines and 10 or fewer
  // allow none. ToviShowTextWindow sizes its array with the same sum, and the two must stay equal.
  const std::uint8_t maxLines = rows > 10 ? static_cast<std::uint8_t>(rows - 10) : 0;
  ToviWrapText(text, lines, lineCount, widest, maxLines, kDefaultWrapWidth);
}

OXA_STATUS ToviWindowPrintf(TOVI_WINDOW* window, const char* format, ...) {
  if (window == nullptr || format == nullptr) return OXA_INVALID_PARAMETER;
  const int height = window->Bottom - window->Top - 1;
  const int width = window->Right - window->Left - 1;
  // A window without room for text, or wider than the wrapper accepts, is not drawn, yet the call
  // reports success.
  if (height <= 0 || width <= 0 || height > TOVI_SCREEN_MAX_ROWS || width > kMaxWrapWidth) return OXA_SUCCESS;
  char text[kFormatBufferSize];
  va_list args;
  va_start(args, format);
  FormatInto(text, sizeof(text), format, args);
  va_end(args);
  auto* lines = static_cast<TOVI_TEXT_LINE*>(
      OxaAllocateMemory(static_cast<std::uint32_t>(sizeof(TOVI_TEXT_LINE) * height), __FILE__, __LINE__));
  if (lines == nullptr) return _ToviRaiseStatus(TOVI_STATUS_ALLOCATION_FAILED);
  std::uint8_t count = 0;
  std::uint8_t widest = 0;
  ToviWrapText(text, lines, &count, &widest, static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(width));
  // Changes the caller's window, and the setting remains after the call.
  window->Fill = TRUE;
  const OXA_STATUS status = ToviDrawWindow(window);
  if (status == OXA_SUCCESS) {
    // ToviDrawWindow has restored the colours by now, so the text appears in the caller's current
    // colours.
    for (int i = 0; i < count; ++i) PutText(window->Top + 1 + i, window->Left + 1, lines[i]);
  }
  OxaFreeMemory(lines, __FILE__, __LINE__);
  return status;
}

OXA_STATUS ToviShowTextWindow(const char* text, std::uint8_t top, std::uint8_t left, std::uint32_t textColor,
                              std::uint32_t background) {
  if (text == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint8_t rows = _ToviGetScreenRows();
  const int maxLines = rows > 10 ? rows - 10 : 0;
  // Asks for at least one line, so a small screen does not lead to an allocation of 0 bytes.
  auto* lines = static_cast<TOVI_TEXT_LINE*>(OxaAllocateMemory(
      static_cast<std::uint32_t>(sizeof(TOVI_TEXT_LINE) * (maxLines > 0 ? maxLines : 1)), __FILE__, __LINE__));
  if (lines == nullptr) return _ToviRaiseStatus(TOVI_STATUS_ALLOCATION_FAILED);
  // Saved after the allocation, so a failure there leaves the earlier saved screen intact. The
  // window stays up until ToviRepaintSavedScreen is called.
  ToviSaveScreen(&g_savedScreen);
  std::uint8_t count = 0;
  std::uint8_t widest = 0;
  ToviWrapTextDefault(text, lines, &count, &widest);

  const TOVI_COLOR_SCHEME* scheme = ToviGetColorScheme();
  const bool panel = scheme->Panel != FALSE;
  // A left or top of 0 means centred, so a window cannot be asked for at row 0 or column 0. On 25
  // rows a single line gives a top of (25 - 1 - 7) / 2 = 8.
  const int windowLeft = left != 0 ? left : (TOVI_SCREEN_COLUMNS - widest) / 2;
  const int windowTop = top != 0 ? top : (rows - count - 7) / 2;
  int right = windowLeft + widest + (panel ? 4 : 3);
  // Without a panel this leaves one row for the bottom frame; a panel needs two more for the
  // border around it. The shadow row is added below, because ToviDrawWindow takes it off again.
  int bottom = windowTop + count + (panel ? 3 : 1);
  const bool shadow = scheme->Shadow != FALSE;
  if (shadow) ++bottom;
  const std::int32_t fillBackground =
      background != kSchemeColor ? static_cast<std::int32_t>(background) : scheme->WindowBackground;
  const std::int32_t panelBackground =
      background != kSchemeColor ? static_cast<std::int32_t>(background) : scheme->PanelBackground;
  const std::int32_t lineText = textColor != kSchemeColor
                                    ? static_cast<std::int32_t>(textColor)
                                    : (panel ? scheme->PanelTextColor : scheme->WindowTextColor);
  const std::int32_t lineBackground = panel ? panelBackground : fillBackground;
  const std::int32_t frameColors[2] = {scheme->FrameBackground, scheme->FrameTextColor};

  TOVI_WINDOW window = {};
  window.Top = static_cast<std::uint8_t>(windowTop < 0 ? 0 : windowTop);
  window.Left = static_cast<std::uint8_t>(windowLeft);
  window.Bottom = static_cast<std::uint8_t>(bottom > 255 ? 255 : bottom);
  window.Right = static_cast<std::uint8_t>(right > 255 ? 255 : right);
  window.Fill = TRUE;
  window.FillBackground = fillBackground;
  window.Shadow = shadow ? TRUE : FALSE;
  window.FrameColors = scheme->WindowFrame ? frameColors : nullptr;
  window.PanelColor = panel ? &panelBackground : nullptr;
  const OXA_STATUS status = ToviDrawWindow(&window);
  if (status == OXA_SUCCESS) {
    const std::int32_t savedText = ToviGetForegroundColor();
    const std::int32_t savedBackground = ToviGetBackgroundColor();
    SetColors(lineText, lineBackground);
    // Skips the frame row, and with a panel the border row too.
    const int firstRow = window.Top + (panel ? 2 : 1);
    for (int i = 0; i < count; ++i) PutText(firstRow + i, window.Left + 2, lines[i]);
    SetColors(savedText, savedBackground);
  }
  OxaFreeMemory(lines, __FILE__, __LINE__);
  return status;
}

void ToviRepaintSavedScreen() { ToviRestoreScreen(&g_savedScreen); }

// Hands out the slot itself, so a change made through the pointer shows in the next repaint.
TOVI_SCREEN* _ToviGetSavedScreen() { return &g_savedScreen; }
