// The bit editor and the hexadecimal popup: small windows opened at the
// cursor that edit one hexadecimal value text in place. The bit editor
// shows the value as a hexadecimal field and one 4-bit binary group per
// digit under it; Enter on a group opens a one-line binary entry for it.
#include <cstdio>
#include <cstring>

#include "console/src/tovicontl.h"
#include "console/src/tovicontl_regs.h"
#include "console/src/tovigraphlib.h"
#include "console/src/tovihelper_i.h"
#include "console/src/windows/toviwindows_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Exactly the longest text ToviFormatBinary writes: 8 digits of 4 bits are 32 characters, the
// blanks between groups add 7, and the terminator is the 40th. It has to grow together with
// kWidestHexDigits.
constexpr std::size_t kBinaryTextSize = 40;
constexpr std::uint8_t kWidestHexDigits = 8;
constexpr int kRightmostColumn = 78;

// One buffer serves all calls of ToviFormatBinary, so a returned text holds until the next call;
// copy it before formatting another value.
char g_binaryText[kBinaryTextSize] = {};
// Each popup paints back the screen it covered.
TOVI_SCREEN g_bitEditorScreen;
// Kept apart from g_bitEditorScreen because the binary entry opens while the bit editor is still
// up; sharing one buffer would lose what lay under the editor.
TOVI_SCREEN g_nibbleScreen;
TOVI_SCREEN g_hexPopupScreen;

// The edit loops tell Escape from Enter by this last-action value, which is why they clear it
// before running their controls.
void _ToviEditorEscape(TOVI_CONTROL*) { ToviSetLastAction(TOVI_ACTION_EDITOR_ESCAPE); }

// Turns lower-case hexadecimal letters to upper case; false when a
// character is no hexadecimal digit.
bool NormaliseHex(char* text) {
  // Works in place from the left, so a text rejected at a later character keeps the letters
  // already raised. An empty text passes.
  for (char* c = text; *c != '\0'; ++c) {
    if (!ToviIsHexDigit(*c)) return false;
    if (*c >= 'a' && *c <= 'f') *c = static_cast<char>(*c - 'a' + 'A');
  }
  return true;
}

// An empty text passes as well; ToviBinaryTextToValue then reads it as 0.
bool IsBinaryText(const char* text) {
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c != '0' && *c != '1') return false;
  }
  return true;
}

// Copies at most width characters of the edited text over the caller's.
void CopyBack(char* target, const char* edited, std::uint8_t width) {
  // The terminator comes on top of the copied characters, so the target needs room for width + 1
  // bytes.
  const std::size_t length = strnlen(edited, width);
  std::memcpy(target, edited, length);
  target[length] = '\0';
}

void DrawPopupWindow(int top, int left, int bottom, int right) {
  TOVI_WINDOW window = {};
  window.Top = static_cast<std::uint8_t>(top);
  window.Left = static_cast<std::uint8_t>(left);
  window.Bottom = static_cast<std::uint8_t>(bottom);
  window.Right = static_cast<std::uint8_t>(right);
  window.UseScheme = TRUE;
  (void)ToviDrawWindow(&window);
}

// A one-line field in a framed window at the cursor, moved left so that it
// ends by the screen's right edge.
void PlaceFieldPopup(TOVI_CONTROL* field) {
  std::uint8_t row = 0;
  std::uint8_t column = 0;
  (void)ToviGetCursorPosition(&row, &column);
  int c = column;
  // With a width of 4 and the cursor in column 77, c becomes 74: the frame spans columns 74 to 79
  // and the field 75 to 78.
  if (c + field->Width > kRightmostColumn) c = kRightmostColumn - field->Width;
  if (c < 0) c = 0;
  DrawPopupWindow(row, c, row + 2, c + field->Width + 1);
  field->Row = static_cast<std::uint8_t>(row + 1);
  field->Column = static_cast<std::uint8_t>(c + 1);
}

// Enter handler of a binary group: a one-line binary entry for its four
// bits. Escape leaves the group as it was and the editor resumes there.
void _ToviEditNibble(TOVI_CONTROL* group) {
  (void)ToviSaveScreen(&g_nibbleScreen);
  TOVI_CONTROL field;
  (void)ToviInitializeControl(&field, 11, TRUE);
  field.Width = group->Width;
  std::snprintf(field.Text, sizeof field.Text, "%s", group->Text);
  field.OnEscape = _ToviEditorEscape;
  PlaceFieldPopup(&field);
  ToviSetLastAction(0);
  // An entry with a character other than 0 or 1 runs the same field again with its text still in
  // place.
  do {
    ToviRunControls(&field);
  } while (ToviGetLastAction() != TOVI_ACTION_EDITOR_ESCAPE && !IsBinaryText(field.Text));
  if (ToviGetLastAction() == TOVI_ACTION_EDITOR_ESCAPE) {
    // The group's index goes back as the last action on both ways out; ToviEditBits takes it as
    // the control to resume from.
    ToviSetLastAction(static_cast<std::uint16_t>(group->CallerValue));
  } else {
    std::snprintf(group->Text, sizeof group->Text, "%s", field.Text);
    ToviSetLastAction(static_cast<std::uint16_t>(group->CallerValue));
    auto* hex = static_cast<TOVI_CONTROL*>(group->CallerContext);
    const std::size_t length = std::strlen(hex->Text);
    // group->Value counts digits from the right, so the place holds even if the hexadecimal text
    // has changed length. In "1A3F" the second group has Value 2 and 4 - 2 - 1 = 1 selects the
    // 'A'. A text that has become too short gives a negative position and takes no digit.
    const auto position = static_cast<long>(length) - group->Value - 1;
    if (position >= 0) {
      const std::uint32_t digit = ToviBinaryTextToValue(field.Text) & 0xF;
      // The first character alone decides the case, so a text starting with a decimal digit gets
      // an upper-case letter.
      const bool lower = hex->Text[0] >= 'a' && hex->Text[0] <= 'z';
      hex->Text[position] = (lower ? "0123456789abcdef" : "0123456789ABCDEF")[digit];
    }
  }
  (void)ToviRestoreScreen(&g_nibbleScreen);
}

const char* KeyHelp(std::uint32_t innerWidth) {
  // The limits follow the text lengths of 17, 25 and 39 columns. ToviEditBits passes 20 for three
  // digits, 25 for four and 40 for seven, and each choice fits.
  if (innerWidth <= 24) return "ENT=save ESC=quit";
  if (innerWidth <= 39) return "[ENTER]=save   [ESC]=quit";
  return "[ENTER] on hex=save  [ESC]=quit no save";
}

}  // namespace

// Returns 1 when the edited value was written to text and 0 when text is null, memory is short or
// the user escaped; in those cases text stays as it was. The number of groups is fixed from the
// digits present on entry, so an empty text shows the hexadecimal field alone.
std::uint8_t ToviEditBits(char* text, std::uint8_t width, std::int32_t controlType) {
  if (text == nullptr) return 0;
  if (width >= 9) return ToviEditHexValue(text, width);
  const std::uint32_t n = static_cast<std::uint32_t>(strnlen(text, kWidestHexDigits));
  // Five columns per digit, four bits and a gap, plus five for the "Hex: " label.
  std::uint32_t w = 5 * n + 5;
  auto* controls = static_cast<TOVI_CONTROL*>(
      OxaAllocateMemory(static_cast<std::uint32_t>(sizeof(TOVI_CONTROL) * (n + 1)), __FILE__, __LINE__));
  if (controls == nullptr) return 0;
  (void)ToviSaveScreen(&g_bitEditorScreen);

  TOVI_CONTROL* hex = &controls[0];
  (void)ToviInitializeControl(hex, controlType, TRUE);
  hex->Width = width;
  std::snprintf(hex->Text, sizeof hex->Text, "%s", text);
  hex->AcceptOnEnter = TRUE;
  // Index 0 is the hexadecimal field and 1 to n are the groups. CallerValue repeats that index so
  // that the last action can name a control.
  hex->CallerValue = 0;
  hex->OnEscape = _ToviEditorEscape;
  hex->TextColor = ToviGetHighlightTextColor();

  // The short help needs 17 columns; the window is widened before it is
  // placed so that a popup at the right edge still ends on the screen.
  if (w < 16) w = 17;
  std::uint8_t cursorRow = 0;
  std::uint8_t cursorColumn = 0;
  (void)ToviGetCursorPosition(&cursorRow, &cursorColumn);
  int r = cursorRow;
  int c = cursorColumn;
  if (c + static_cast<int>(w) + 7 >= TOVI_SCREEN_COLUMNS) c = kRightmostColumn - static_cast<int>(w);
  const int rows = _ToviGetScreenRows();
  // The bottom border is at r + 6. On 25 rows with the cursor in row 20, r becomes 18 and the
  // border lands in row 24.
  if (r + 6 >= rows) r = rows - 7;
  if (r < 0) r = 0;
  if (c < 0) c = 0;

  hex->Row = static_cast<std::uint8_t>(r + 1);
  hex->Column = static_cast<std::uint8_t>(c + 6);
  hex->Down = n > 0 ? &controls[1] : hex;
  for (std::uint32_t i = 1; i <= n; ++i) {
    TOVI_CONTROL* group = &controls[i];
    (void)ToviInitializeControl(group, TOVI_CONTROL_BUTTON, TRUE);
    group->Width = 4;
    group->Value = static_cast<std::int32_t>(n - i);
    group->CallerValue = static_cast<std::int32_t>(i);
    group->CallerContext = hex;
    group->Up = hex;
    // Left and right form a ring: the last group leads to the first and back.
    group->Right = &controls[i == n ? 1 : i + 1];
    group->Left = &controls[i == 1 ? n : i - 1];
    group->OnEnter = _ToviEditNibble;
    group->OnEscape = _ToviEditorEscape;
    group->TextColor = ToviGetHighlightTextColor();
    group->Row = static_cast<std::uint8_t>(r + 2);
    group->Column = static_cast<std::uint8_t>(hex->Column + 5 * (i - 1));
  }

  DrawPopupWindow(r, c, r + 6, c + static_cast<int>(w) + 1);
  const std::int32_t savedText = ToviGetForegroundColor();
  const std::int32_t savedBackground = ToviGetBackgroundColor();
  (void)ToviSetForegroundColor(static_cast<std::uint32_t>(ToviGetWindowTextColor()));
  (void)ToviSetBackgroundColor(static_cast<std::uint32_t>(ToviGetWindowBackground()));
  (void)ToviPrintAt(static_cast<std::uint8_t>(r + 1), static_cast<std::uint8_t>(c + 1), "Hex: ");
  (void)ToviPrintAt(static_cast<std::uint8_t>(r + 2), static_cast<std::uint8_t>(c + 1), "Bin: ");
  (void)ToviPrintAt(static_cast<std::uint8_t>(r + 3), static_cast<std::uint8_t>(c + 1), "Bit# ");
  (void)ToviPrintAt(static_cast<std::uint8_t>(r + 5), static_cast<std::uint8_t>(c + 1), "%s", KeyHelp(w));
  (void)ToviSetCursorPosition(static_cast<std::uint8_t>(r + 3), static_cast<std::uint8_t>(c + 6));
  // Each label is five columns wide like a group and names its lowest bit, which puts the number
  // under the group's last two bits. Four digits give 12, 08, 04 and 00.
  for (std::uint32_t i = n; i >= 1; --i) (void)ToviPrint("  %.2d ", static_cast<int>(4 * i - 4));
  (void)ToviSetForegroundColor(static_cast<std::uint32_t>(savedText));
  (void)ToviSetBackgroundColor(static_cast<std::uint32_t>(savedBackground));

  ToviSetLastAction(0);
  for (;;) {
    const auto value = static_cast<std::uint32_t>(ToviHexStringToValue(hex->Text));
    // The groups are rebuilt from the hexadecimal text each round, so it is the one source of the
    // value and a short entry such as "1" reappears as "0001". For "1A3F" the second group shifts
    // by 8 and shows 1010.
    for (std::uint32_t i = 1; i <= n; ++i) {
      std::snprintf(controls[i].Text, sizeof controls[i].Text, "%s",
                    ToviFormatBinary(value >> (4 * (n - i)), 1, 0));
    }
    for (std::uint32_t i = 0; i <= n; ++i) controls[i].Draw(&controls[i]);
    const std::uint16_t from = ToviGetLastAction();
    ToviSetLastAction(0);
    ToviRunControls(from < n + 1 ? &controls[from] : hex);
    const std::uint16_t after = ToviGetLastAction();
    // A group was edited or its entry escaped, so redraw and go on there. The escape action must
    // lie outside 1 to n, or it would be taken for a group.
    if (after >= 1 && after <= n) continue;
    if (!NormaliseHex(hex->Text)) continue;
    break;
  }
  std::uint8_t result = 0;
  if (ToviGetLastAction() == TOVI_ACTION_EDITOR_ESCAPE) {
    // Cleared so that the caller does not find this popup's escape in the shared last action.
    ToviSetLastAction(0);
  } else {
    CopyBack(text, hex->Text, width);
    result = 1;
  }
  (void)ToviRestoreScreen(&g_bitEditorScreen);
  OxaFreeMemory(controls, __FILE__, __LINE__);
  return result;
}

// Same result convention as ToviEditBits: 1 after writing text, 0 for null or Escape. An entry
// that is not hexadecimal reopens the field, and an accepted one comes back in upper case.
std::uint8_t ToviEditHexValue(char* text, std::uint8_t width) {
  if (text == nullptr) return 0;
  (void)ToviSaveScreen(&g_hexPopupScreen);
  TOVI_CONTROL field;
  (void)ToviInitializeControl(&field, 1, TRUE);
  field.Width = width;
  std::snprintf(field.Text, sizeof field.Text, "%.79s", text);
  field.OnEscape = _ToviEditorEscape;
  PlaceFieldPopup(&field);
  ToviSetLastAction(0);
  do {
    ToviRunControls(&field);
  } while (ToviGetLastAction() != TOVI_ACTION_EDITOR_ESCAPE && !NormaliseHex(field.Text));
  std::uint8_t result = 0;
  if (ToviGetLastAction() == TOVI_ACTION_EDITOR_ESCAPE) {
    ToviSetLastAction(0);
  } else {
    CopyBack(text, field.Text, width);
    result = 1;
  }
  (void)ToviRestoreScreen(&g_hexPopupScreen);
  return result;
}

std::uint8_t ToviEditHexText(char* text, std::uint8_t width) { return ToviEditHexValue(text, width); }

const char* ToviFormatBinary(std::uint32_t value, std::uint32_t digits, std::uint8_t grouped) {
  // Beyond eight digits the shift below would reach 32 bits or more, which is undefined for this
  // type. Zero digits give an empty text.
  if (digits > kWidestHexDigits) digits = kWidestHexDigits;
  std::size_t at = 0;
  for (std::uint32_t d = digits; d >= 1; --d) {
    const std::uint32_t nibble = (value >> (4 * (d - 1))) & 0xF;
    for (int bit = 3; bit >= 0; --bit) g_binaryText[at++] = (nibble >> bit) & 1 ? '1' : '0';
    // No blank follows the last group: 0x2C with two digits becomes "0010 1100".
    if (grouped != 0 && d > 1) g_binaryText[at++] = ' ';
  }
  g_binaryText[at] = '\0';
  return g_binaryText;
}

const char* ToviFormatHexAsBinary(const char* text, std::uint8_t grouped) {
  if (text == nullptr) return nullptr;
  // The text's length sets the number of groups, so leading zeros survive: "0F" gives eight bits.
  return ToviFormatBinary(static_cast<std::uint32_t>(ToviHexStringToValue(text)),
                          static_cast<std::uint32_t>(std::strlen(text)), grouped);
}

std::uint32_t ToviBinaryTextToValue(const char* text) {
  std::uint32_t value = 0;
  if (text == nullptr) return 0;
  // Characters other than '1' shift in a 0, blanks included, so grouped text does not read back:
  // "0001 0001" yields 0x21, not 0x11. "1010" builds up as 1, 2, 5, 10.
  for (const char* c = text; *c != '\0'; ++c) value = (value << 1) | (*c == '1' ? 1u : 0u);
  return value;
}
