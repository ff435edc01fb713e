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

// ---------------------------------------------------------------------------
// Scheme operations. A colour argument above 15 leaves that field unchanged;
// a null scheme gives 1; everything else returns 0.

OXA_STATUS ToviCreateColorScheme(TOVI_COLOR_SCHEME** scheme);
// Frees a scheme made by ToviCreateColorScheme; the built-in scheme becomes
// current when it was. The built-in scheme itself is refused with 1.
OXA_STATUS ToviDestroyColorScheme(TOVI_COLOR_SCHEME* scheme);
OXA_STATUS ToviGetDefaultColorScheme(TOVI_COLOR_SCHEME* buffer);
// Here a colour above 15 refuses the whole call with 1.
OXA_STATUS ToviSetWindowColors(TOVI_COLOR_SCHEME* scheme, std::uint32_t textColor, std::uint32_t background);
OXA_STATUS ToviSetWindowShadow(TOVI_COLOR_SCHEME* scheme, BOOLEAN shadow);
OXA_STATUS ToviSetWindowPanel(TOVI_COLOR_SCHEME* scheme, BOOLEAN panel, std::uint32_t textColor,
                              std::uint32_t background);
OXA_STATUS ToviSetDesktopFrame(TOVI_COLOR_SCHEME* scheme, BOOLEAN frame, std::uint32_t textColor,
                               std::uint32_t background);
OXA_STATUS ToviSetFrameColors(TOVI_COLOR_SCHEME* scheme, BOOLEAN frame, std::uint32_t textColor,
                              std::uint32_t background);
OXA_STATUS ToviSetFieldColors(TOVI_COLOR_SCHEME* scheme, std::uint32_t background, std::uint32_t textColor);
// 255 takes the corresponding field colour.
OXA_STATUS ToviSetHighlightColors(TOVI_COLOR_SCHEME* scheme, std::uint32_t background, std::uint32_t textColor);
OXA_STATUS ToviSelectColorScheme(TOVI_COLOR_SCHEME* scheme);
// Resets the current scheme, then: 0 shadow on; 1 defaults; 2 white on cyan
// with a shadow; any other theme 1 (after the reset).
OXA_STATUS ToviSetColorTheme(std::uint32_t theme);

std::int32_t ToviGetWindowBackground();
std::int32_t ToviGetWindowTextColor();
std::int32_t ToviGetPanelTextColor();
std::int32_t ToviGetPanelBackground();
std::int32_t ToviGetDesktopFrameTextColor();
std::int32_t ToviGetDesktopFrameBackground();
std::int32_t ToviGetFrameTextColor();
std::int32_t ToviGetFrameBackground();
std::int32_t ToviGetFieldBackground();
std::int32_t ToviGetFieldTextColor();
std::int32_t ToviGetHighlightTextColor();
std::int32_t ToviGetHighlightBackground();

// ---------------------------------------------------------------------------
// Windows and text layout.

// Code-page-437 double-line frame characters.
inline constexpr char TOVI_FRAME_TOP_LEFT = static_cast<char>(0xC9);
inline constexpr char TOVI_FRAME_TOP_RIGHT = static_cast<char>(0xBB);
inline constexpr char TOVI_FRAME_BOTTOM_LEFT = static_cast<char>(0xC8);
inline constexpr char TOVI_FRAME_BOTTOM_RIGHT = static_cast<char>(0xBC);
inline constexpr char TOVI_FRAME_HORIZONTAL = static_cast<char>(0xCD);
inline constexpr char TOVI_FRAME_VERTICAL = static_cast<char>(0xBA);

// A window to draw. Rows and columns are inclusive, the shadow included.
// With UseScheme only the rectangle and the title are read.
struct TOVI_WINDOW {
  std::uint8_t Top;
  std::uint8_t Left;
  std::uint8_t Bottom;
  std::uint8_t Right;
  BOOLEAN UseScheme;
  BOOLEAN Fill;
  std::int32_t FillBackground;
  BOOLEAN Shadow;
  const char* Title;               // may be null
  const std::int32_t* FrameColors;  // background, then text colour; null: no frame
  const std::int32_t* PanelColor;   // background; null: no panel
};

// One wrapped line: at most 80 characters and the terminating zero.
inline constexpr std::size_t TOVI_LINE_SIZE = 81;
typedef char TOVI_TEXT_LINE[TOVI_LINE_SIZE];

// 0 after drawing; 0xC86C0006 for a bad rectangle; 1 for null. The current
// colours are the same afterwards.
OXA_STATUS ToviDrawWindow(const TOVI_WINDOW* window);
void ToviDrawDesktop();
std::uint8_t ToviGetLastUsableRow();
// Format, cut at 79 characters, place the cursor and print as plain text;
// the placing status (nothing printed when it fails).
OXA_STATUS ToviPrintAt(std::uint8_t row, std::uint8_t column, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
OXA_STATUS ToviPrintCentered(std::uint8_t row, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The status row (screen rows - 2, from column 1); the cursor goes back.
void ToviShowStatus(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ToviClearStatus(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ToviPromptStatus(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Wraps the text into at most maxLines lines of at most width characters
// (none for a width of 0 or above 80); reports the lines made (empty lines
// included) and the widest.
void ToviWrapText(const char* text, TOVI_TEXT_LINE* lines, std::uint8_t* lineCount, std::uint8_t* widest,
                  std::uint8_t maxLines, std::uint8_t width);
// Screen rows - 10 lines of width 70.
void ToviWrapTextDefault(const char* text, TOVI_TEXT_LINE* lines, std::uint8_t* lineCount,
                         std::uint8_t* widest);
// Wraps the formatted text into the window's interior, fills and draws the
// window and prints the lines inside. 1 for null arguments; the drawing's
// status otherwise (0 also when the interior is empty and nothing happens).
OXA_STATUS ToviWindowPrintf(TOVI_WINDOW* window, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Saves the screen into the library's saved screen and draws a window with
// the wrapped text, centred unless top or left is given (non-zero); colours
// of 255 take the scheme's. 1 for a null text, 0xC86C0009 when the lines
// cannot be allocated (nothing drawn), else 0.
OXA_STATUS ToviShowTextWindow(const char* text, std::uint8_t top, std::uint8_t left, std::uint32_t textColor,
                              std::uint32_t background);
// Paints the library's saved screen back.
void ToviRepaintSavedScreen();
// The library's saved screen (the text window and the message boxes fill it).
struct TOVI_SCREEN* _ToviGetSavedScreen();
