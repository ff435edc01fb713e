/*
 * Provides the keyboard input, line editor, controls, message boxes and menus of a text-mode
 * screen. Keys come from the console or a playback file through ToviGetKey, which records them and
 * lets hooks take them; the editor, buttons and menus wait on it. ToviRunControls turns keys into
 * navigation codes and follows the links between controls, and boxes are sets of linked controls
 * whose handlers leave the answer in a file-wide variable. Menus reuse controls as items but run
 * their own loop. A menu must be initialised before items are added and ends with
 * ToviFreeMenuItems. Key file, hooks, box answer and input buffer are shared without locking.
 */
#include "console/src/tovicontl.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "console/src/tovigraphlib.h"
#include "console/src/tovihelper_i.h"
#include "host/console.h"
#include "host/files.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

// ---------------------------------------------------------------------------
// Key reading

namespace {

// The pause after each played-back key, so that a playback can be followed on the screen.
constexpr std::uint32_t kPlaybackPauseMs = 200;
constexpr int kLargestKeyNumber = 511;  // flag 1, code 255

// The file is open exactly while one of the two flags is TRUE, and they are not TRUE together:
// StartKeyFile sets all three and CloseKeyFile resets all three.
struct ToviKeyFileState {
  std::FILE* file = nullptr;
  BOOLEAN recording = FALSE;
  BOOLEAN playback = FALSE;
};

// Key 0 marks a free slot, which is why ToviAddKeyHook and ToviRemoveKeyHook refuse that key.
struct ToviKeyHookSlot {
  std::uint8_t key;  // 0: free
  TOVI_KEY_HOOK callback;
  std::uint64_t argument;
};

ToviKeyFileState g_keyFile;
ToviKeyHookSlot g_keyHooks[TOVI_KEY_HOOK_SLOTS] = {};

// Resets the flags along with the handle, so the next ToviGetKey reads the keyboard again. With no
// file open it changes nothing.
void CloseKeyFile() {
  if (g_keyFile.file != nullptr) std::fclose(g_keyFile.file);
  g_keyFile = {};
}

// The flag has to be tested as well as the code, because a typed character can carry the same
// number as an extended key.
bool IsF1(const TOVI_KEY& key) { return key.IsCharacter == 0 && key.Code == TOVI_KEY_F1; }

// Code 0 with flag 0 is the cleared record left behind when no key was read, so it does not count
// as a key.
bool IsExtended(const TOVI_KEY& key) { return key.IsCharacter == 0 && key.Code != 0; }

constexpr std::size_t kLongestKeyLine = 30;

// The number of one key-file line: blanks, decimal digits, blanks (a
// carriage return counts as one). 0 for anything else and for numbers
// outside 1-511.
int ParseKeyLine(const char* line) {
  // For example " 315" followed by a carriage return gives 315, while "12x", an empty line and
  // "512" give 0.
  const char* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  int number = 0;
  int digits = 0;
  while (*p >= '0' && *p <= '9') {
    number = number * 10 + (*p - '0');
    // Checking after each digit also keeps a long run of digits from overflowing: the largest
    // value reached is 511 * 10 + 9 = 5119.
    if (number > kLargestKeyNumber) return 0;
    ++p;
    ++digits;
  }
  while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
  return digits > 0 && *p == '\0' ? number : 0;
}

// The next key of the playback file. The end of the file, and a line that is
// not a number in 1-511 (a zero byte or more than 30 characters included),
// give no key and end the playback; so does the end of the file after the
// last line.
OXA_STATUS NextPlaybackKey(TOVI_KEY* key) {
  *key = {};
  char line[kLongestKeyLine + 1];
  std::size_t length = 0;
  bool junk = false;
  int c = 0;
  while ((c = std::fgetc(g_keyFile.file)) != EOF && c != '\n') {
    // The 31st character or a zero byte marks the line as junk. The rest of the line can stay
    // unread, because the playback is closed for it below.
    if (length == kLongestKeyLine || c == '\0') {
      junk = true;
      break;
    }
    line[length++] = static_cast<char>(c);
  }
  line[length] = '\0';
  const int number = junk ? 0 : ParseKeyLine(line);
  // A last line without a line feed still delivers its key, but the file is closed at once. A file
  // that ends in a line feed is closed by the next call, which finds an empty line and reports
  // that there is no key.
  if (number == 0 || c == EOF) CloseKeyFile();
  if (number == 0) return _ToviRaiseStatus(TOVI_STATUS_NO_KEYSTROKE);
  // Undoes the sum written by ToviGetKey: 315 is flag 1 and code 59, and 59 alone is the extended
  // key with code 59.
  key->IsCharacter = static_cast<std::uint8_t>(number / 256);
  key->Code = static_cast<std::uint8_t>(number % 256);
  OxaDelayMilliseconds(kPlaybackPauseMs);
  return OXA_SUCCESS;
}

// Calls the hook of an extended key; false when no slot holds the key.
bool RunKeyHook(const TOVI_KEY& key) {
  if (!IsExtended(key)) return false;
  for (const ToviKeyHookSlot& slot : g_keyHooks) {
    if (slot.key != key.Code) continue;
    // A slot without a callback still takes the key away from the caller, because true is returned
    // either way.
    if (slot.callback != nullptr) slot.callback(slot.argument);
    return true;
  }
  return false;
}

// An empty name leaves a running recording or playback untouched. Otherwise the old file is closed
// before the new one is opened, so after a failed open neither mode is active.
OXA_STATUS StartKeyFile(const char* fileName, const char* mode, bool playback) {
  if (fileName == nullptr) return OXA_INVALID_PARAMETER;
  CloseKeyFile();  // a file left open by an earlier start
  std::FILE* file = host::OpenFile(fileName, mode);
  if (file == nullptr) return OXA_INVALID_PARAMETER;
  g_keyFile.file = file;
  g_keyFile.recording = playback ? FALSE : TRUE;
  g_keyFile.playback = playback ? TRUE : FALSE;
  return OXA_SUCCESS;
}

}  // namespace

// Returns the first key that no hook takes; hooked keys are used up inside the loop. During a
// playback the keyboard is not read. When the playback ends, the call returns the failure status
// with a zeroed key, and the following call goes back to the keyboard.
OXA_STATUS ToviGetKey(TOVI_KEY* key) {
  TOVI_KEY own = {};
  // A caller that only waits for a key may pass null; the local record lets the rest of the loop
  // use the pointer without further checks.
  if (key == nullptr) key = &own;
  for (;;) {
    OXA_STATUS status = OXA_SUCCESS;
    if (g_keyFile.playback) {
      status = NextPlaybackKey(key);
    } else {
      status = ToviReadKey(key);
      // F1 ends a recording. It is returned to the caller but neither written to the file nor
      // offered to a hook. Without a recording it goes to the hooks like other extended keys.
      if (IsF1(*key) && g_keyFile.recording) {
        CloseKeyFile();
        return status;
      }
      // The key is written before its hook runs, so hooked keys are in the file and trigger their
      // hooks again on playback.
      if (g_keyFile.recording) {
        std::fprintf(g_keyFile.file, "%d\n", key->IsCharacter * 256 + key->Code);
        // Flushing after each key keeps the file complete up to the last key even if the program
        // ends abnormally.
        std::fflush(g_keyFile.file);
      }
    }
    if (!RunKeyHook(*key)) return status;
  }
}

// Polls the keyboard even during a playback, so that F1 can stop it. Keys read here are not
// written to a recording.
OXA_STATUS ToviGetKeyNoWait(TOVI_KEY* key) {
  if (key == nullptr) return _ToviRaiseStatus(TOVI_STATUS_NO_KEYSTROKE);
  OXA_STATUS status = ToviReadKeyNoWait(key);
  if (status == OXA_SUCCESS && IsF1(*key) && (g_keyFile.recording || g_keyFile.playback)) CloseKeyFile();
  // While the playback is still on, its next key replaces whatever was polled, so other keys typed
  // meanwhile are dropped. This includes the 200 ms pause, so the call is not immediate then.
  if (g_keyFile.playback) status = NextPlaybackKey(key);
  // Unlike in ToviGetKey, a key that a hook has handled is still handed to the caller.
  RunKeyHook(*key);
  return status;
}

OXA_STATUS ToviStartKeyRecording(const char* fileName) { return StartKeyFile(fileName, "w", false); }

OXA_STATUS ToviStartKeyPlayback(const char* fileName) { return StartKeyFile(fileName, "r", true); }

// Ends a playback as well, since both modes share one file, and succeeds when neither is active.
OXA_STATUS ToviStopKeyRecording() {
  CloseKeyFile();
  return OXA_SUCCESS;
}

BOOLEAN _ToviIsKeyRecording() { return g_keyFile.recording; }

BOOLEAN _ToviIsKeyPlayback() { return g_keyFile.playback; }

// Adding a key that already has a hook replaces its callback and argument. A new key takes the
// first free slot and fails with TOVI_STATUS_OUT_OF_RANGE when there is none.
OXA_STATUS ToviAddKeyHook(std::uint8_t key, TOVI_KEY_HOOK callback, std::uint64_t argument) {
  if (key == 0) return OXA_INVALID_PARAMETER;
  // The key's own slot first, so that a key is never held by two slots.
  ToviKeyHookSlot* target = nullptr;
  for (ToviKeyHookSlot& slot : g_keyHooks) {
    if (slot.key == key) {
      target = &slot;
      break;
    }
  }
  for (ToviKeyHookSlot& slot : g_keyHooks) {
    if (target != nullptr) break;
    if (slot.key == 0) target = &slot;
  }
  if (target == nullptr) return _ToviRaiseStatus(TOVI_STATUS_OUT_OF_RANGE);
  *target = {key, callback, argument};
  return OXA_SUCCESS;
}

OXA_STATUS ToviRemoveKeyHook(std::uint8_t key) {
  // Without this test, key 0 would match a free slot and report a removal that never happened.
  if (key != 0) {
    for (ToviKeyHookSlot& slot : g_keyHooks) {
      if (slot.key != key) continue;
      slot = {};
      return OXA_SUCCESS;
    }
  }
  return _ToviRaiseStatus(TOVI_STATUS_OUT_OF_RANGE);
}

// ---------------------------------------------------------------------------
// Line editor

namespace {

// One column less than the 80 of a row, so the cursor still has a place on the row after the last
// character of a field that starts in column 0.
constexpr std::uint8_t kLongestField = 79;

// Asked by ToviEditLine for character keys it has not already handled as Enter, Tab or Backspace.
// Field kinds not listed here admit any character.
bool FieldAdmits(std::uint8_t kind, char c) {
  switch (kind) {
    case TOVI_FIELD_DECIMAL:
      return ToviIsDecimalDigit(c) != FALSE;
    case TOVI_FIELD_DECIMAL_POINT:
      return ToviIsDecimalDigit(c) != FALSE || c == '.';
    case TOVI_FIELD_HEX:
    case TOVI_FIELD_HEX_NO_BACKSPACE:
      return ToviIsHexDigit(c) != FALSE;
    case TOVI_FIELD_BINARY:
      return c == '0' || c == '1';
    default:
      return true;
  }
}

// Navigation code of an extended key that ends the editing; TOVI_NAV_NONE
// for the others.
std::uint8_t ExtendedNavigation(std::uint8_t code) {
  // Relies on both number ranges being consecutive: the third function key becomes TOVI_NAV_F1 +
  // 2.
  if (code >= TOVI_KEY_F1 && code <= TOVI_KEY_F10) return static_cast<std::uint8_t>(TOVI_NAV_F1 + code - TOVI_KEY_F1);
  switch (code) {
    case TOVI_KEY_UP: return TOVI_NAV_UP;
    case TOVI_KEY_DOWN: return TOVI_NAV_DOWN;
    case TOVI_KEY_HOME: return TOVI_NAV_HOME;
    case TOVI_KEY_END: return TOVI_NAV_END;
    case TOVI_KEY_PAGE_DOWN: return TOVI_NAV_PAGE_DOWN;
    case TOVI_KEY_PAGE_UP: return TOVI_NAV_PAGE_UP;
    case TOVI_KEY_DELETE: return TOVI_NAV_DELETE;
    case TOVI_KEY_INSERT: return TOVI_NAV_INSERT;
    case TOVI_KEY_ESCAPE: return TOVI_NAV_ESCAPE;
    default: return TOVI_NAV_NONE;
  }
}

// Works from the real cursor position, so the editor's index and the cursor must move together. At
// column 0 a move by -1 becomes column 255 and is refused.
void MoveCursorBy(int cells) {
  std::uint8_t row = 0;
  std::uint8_t column = 0;
  ToviGetCursorPosition(&row, &column);
  // A place off the row (below 0 wraps above 79) is refused and the cursor stays.
  (void)ToviSetCursorPosition(row, static_cast<std::uint8_t>(column + cells));
}

}  // namespace

// Edits the text in place by overwriting, without inserting, until a key ends the editing, and
// returns that key's navigation code. The caller puts the cursor on the first column of the field
// beforehand. The buffer must hold width + 1 characters, or the whole initial text if that is
// longer.
std::uint8_t ToviEditLine(char* text, std::uint8_t width, std::uint8_t fieldKind, std::uint32_t options,
                          BOOLEAN arrowsEdit) {
  if (text == nullptr) return TOVI_NAV_NONE;
  if (width > kLongestField) width = kLongestField;
  const bool fullScreen = _ToviIsFullScreenMode() != FALSE;
  // The visibility is read before the cursor is switched on, so that it can be put back after the
  // editing.
  const BOOLEAN wasVisible = ToviIsCursorVisible();
  if (fullScreen) ToviSetCursorVisible(TRUE);
  std::size_t length = std::strlen(text);
  std::size_t pos = 0;
  // Starting behind the text makes typed characters append instead of overwriting. If the text
  // already fills the width, they are refused until a backspace makes room.
  if ((options & TOVI_EDIT_AT_END) != 0) {
    if (fullScreen) MoveCursorBy(static_cast<int>(length));
    pos = length;
  }

  std::uint8_t result = TOVI_NAV_NONE;
  while (result == TOVI_NAV_NONE) {
    TOVI_KEY key = {};
    (void)ToviGetKey(&key);
    if (key.IsCharacter == 0) {
      if (key.Code == TOVI_KEY_RIGHT || key.Code == TOVI_KEY_LEFT) {
        const bool right = key.Code == TOVI_KEY_RIGHT;
        // Where arrows do not edit, they end the editing, so that the caller can move to a
        // neighbouring control.
        if (!arrowsEdit) {
          result = right ? TOVI_NAV_RIGHT : TOVI_NAV_LEFT;
        } else if (right && pos < length) {
          if (fullScreen) {
            MoveCursorBy(1);
            ++pos;
          }
        } else if (!right && pos > 0) {
          if (fullScreen) MoveCursorBy(-1);
          --pos;
        }
      } else {
        result = ExtendedNavigation(key.Code);  // unlisted keys change nothing
      }
      continue;
    }
    const char c = static_cast<char>(key.Code);
    if (key.Code == TOVI_KEY_ENTER) {
      result = TOVI_NAV_ENTER;
    } else if (key.Code == TOVI_KEY_TAB) {
      result = TOVI_NAV_TAB;
    } else if (key.Code == TOVI_KEY_BACKSPACE && fieldKind != TOVI_FIELD_HEX_NO_BACKSPACE) {
      if (pos > 0) {
        --pos;
        // The zero ends the string at once, while length keeps its value. In "AB" with the index
        // behind the B, a backspace gives "A", and a C typed next replaces the zero and gives
        // "AC".
        text[pos] = '\0';
        if (fullScreen) {
          MoveCursorBy(-1);
          _ToviPrintText(" ");
          MoveCursorBy(-1);
        } else {
          // Outside full-screen mode the character is removed on the terminal itself: step back,
          // overwrite with a blank, step back again.
          host::WriteStandardOutput("\b \b", 3);
        }
      }
    } else if (pos < width && FieldAdmits(fieldKind, c)) {
      const char echo[2] = {c, '\0'};
      _ToviPrintText(echo);
      if (fullScreen) {
        std::uint8_t row = 0;
        std::uint8_t column = 0;
        ToviGetCursorPosition(&row, &column);
        ToviSetCursorPosition(row, column);
      }
      text[pos] = c;
      // The text grows when the character was put at its end; elsewhere it replaced one and the
      // length stays.
      if (pos == length) ++length;
      ++pos;
    }
  }
  text[length] = '\0';
  if (fullScreen) ToviSetCursorVisible(wasVisible);
  return result;
}

// ---------------------------------------------------------------------------
// Controls

namespace {

// The longest text that one control shows. Widths above it are cut before they are used as an
// index into a line buffer.
constexpr std::uint8_t kLongestControl = 79;
constexpr int kPageRingLimit = 1000;  // page rings longer than this are taken as ended

bool IsTextField(const TOVI_CONTROL* control) {
  return control->Type != TOVI_CONTROL_BUTTON && control->Type != TOVI_CONTROL_GAUGE &&
         control->Type != TOVI_CONTROL_BUSY;
}

// The setters refuse values above 15, and a negative colour becomes a large unsigned number here,
// so either way the old colour stays in force.
void SetColors(std::int32_t textColor, std::int32_t background) {
  ToviSetBackgroundColor(static_cast<std::uint32_t>(background));
  ToviSetForegroundColor(static_cast<std::uint32_t>(textColor));
}

// Calling it twice restores the original colours, so each swap for the focus needs exactly one
// swap back.
void SwapColors(TOVI_CONTROL* control) {
  std::swap(control->TextColor, control->FocusTextColor);
  std::swap(control->Background, control->FocusBackground);
}

// Prints the control's text padded with blanks to its width (at most 79).
void PrintPadded(const TOVI_CONTROL* control, std::int32_t textColor, std::int32_t background) {
  // Limiting the search for the end of the text to the width means the text needs no terminator
  // within it. With width 10, "OK" is printed with eight blanks behind it, which wipes a longer
  // text shown there earlier.
  const std::size_t width = control->Width > kLongestControl ? kLongestControl : control->Width;
  char line[TOVI_CONTROL_TEXT_SIZE];
  const std::size_t length = strnlen(control->Text, width);
  std::memcpy(line, control->Text, length);
  std::memset(line + length, ' ', width - length);
  line[width] = '\0';
  const std::int32_t savedText = ToviGetForegroundColor();
  const std::int32_t savedBackground = ToviGetBackgroundColor();
  SetColors(textColor, background);
  // A position off the screen is refused and nothing is printed, rather than printing wherever the
  // cursor happens to be.
  if (ToviSetCursorPosition(control->Row, control->Column) == OXA_SUCCESS) _ToviPrintText(line);
  SetColors(savedText, savedBackground);
}

// A link back to the control itself means that there is no neighbour, which is how
// ToviInitializeControl sets all four. A null link counts the same.
bool IsLink(const TOVI_CONTROL* link, const TOVI_CONTROL* control) { return link != nullptr && link != control; }

// The control before C in its page ring: the one whose successor's page link
// is C's page link, or the last of a chain that ends.
TOVI_CONTROL* PagePredecessor(TOVI_CONTROL* control) {
  // In a ring A, B, C the search from A passes A and B and stops at C, because the control after C
  // is A, whose page link is also B. Page links are compared, not the controls themselves. A
  // control without a page link is its own predecessor.
  TOVI_CONTROL* walk = control;
  // A chain may run into a loop that does not lead back to the start; the limit ends the walk
  // there.
  for (int step = 0; step < kPageRingLimit; ++step) {
    TOVI_CONTROL* next = walk->PageLink;
    if (next == nullptr || next->PageLink == control->PageLink) return walk;
    walk = next;
  }
  return walk;
}

// Without a next page the control stands for its own page, so the caller gets a usable target for
// each code.
TOVI_CONTROL* PageTarget(TOVI_CONTROL* control, std::uint8_t code) {
  if (code == TOVI_NAV_PAGE_DOWN) return control->PageLink != nullptr ? control->PageLink : control;
  if (code == TOVI_NAV_PAGE_UP) return PagePredecessor(control);
  return control;
}

}  // namespace

// Besides filling empty handler slots, this function is a marker: ToviRunControls compares
// OnEscape with it to learn whether Escape has a real handler.
void _ToviDoNothing(TOVI_CONTROL*) {}

void _ToviDoNothingWithKey(TOVI_CONTROL*, std::uint8_t) {}

// Overwrites the whole record, so position, text, width and own handlers must be set after this
// call. A wrong type is refused before the record is touched.
OXA_STATUS ToviInitializeControl(TOVI_CONTROL* control, std::int32_t type, BOOLEAN useScheme) {
  if (control == nullptr || type < 0 || type > TOVI_CONTROL_LAST_TYPE) return OXA_INVALID_PARAMETER;
  const TOVI_COLOR_SCHEME* scheme = ToviGetColorScheme();
  *control = {};
  control->Type = type;
  control->Width = 10;
  control->Height = 1;
  // A gauge takes its normal colours from the scheme even when the caller asks for the current
  // ones.
  const bool schemeColors = useScheme || type == TOVI_CONTROL_GAUGE;
  control->TextColor = schemeColors ? scheme->WindowTextColor : ToviGetForegroundColor();
  control->Background = schemeColors ? scheme->WindowBackground : ToviGetBackgroundColor();
  control->FocusTextColor = scheme->FieldTextColor;
  control->FocusBackground = scheme->FieldBackground;
  // Links start out pointing at the control itself, which the navigation reads as no neighbour.
  // LinkItems also uses this to recognise links the caller has not set.
  control->Left = control->Right = control->Up = control->Down = control;
  control->Run = _ToviDoNothing;
  control->Leave = _ToviDoNothing;
  control->OnEnter = _ToviDoNothing;
  control->OnEscape = _ToviDoNothing;
  control->OnFunctionKey = _ToviDoNothingWithKey;
  control->UseScheme = useScheme;
  control->Visible = TRUE;
  switch (type) {
    case TOVI_CONTROL_BUTTON:
      control->Draw = _ToviDrawButton;
      control->Leave = _ToviLeaveButton;
      control->Run = ToviRunControls;
      break;
    case TOVI_CONTROL_GAUGE:
      control->Width = 78;
      // Three rows are the frame with one bar row inside; the fourth is for the shadow.
      control->Height = scheme->Shadow ? 4 : 3;
      control->Draw = _ToviDrawFramedField;
      control->OnEnter = _ToviDrawFramedField;
      break;
    case TOVI_CONTROL_BUSY:
      control->Width = 1;
      control->Text[0] = '-';
      control->FocusTextColor = useScheme ? scheme->FrameTextColor : ToviGetForegroundColor();
      control->FocusBackground = useScheme ? scheme->FrameBackground : ToviGetBackgroundColor();
      control->Draw = _ToviDrawSpinner;
      control->OnEnter = _ToviRedrawControl;
      break;
    default:
      // Types other than button, gauge and busy are text fields; their differences are sorted out
      // in ToviEditTextField.
      control->Draw = _ToviDrawTextField;
      control->Leave = _ToviLeaveTextField;
      control->Run = ToviRunControls;
      break;
  }
  return OXA_SUCCESS;
}

void _ToviDrawTextField(TOVI_CONTROL* control) {
  if (control == nullptr) return;
  ToviSetCursorVisible(TRUE);
  PrintPadded(control, control->TextColor, control->Background);
}

// Pads the text inside the control, so afterwards it is exactly Width characters long, also for a
// control that is not visible and is not printed.
void _ToviDrawButton(TOVI_CONTROL* control) {
  if (control == nullptr) return;
  // Limited in the control itself, because the width is used below as an index into its text.
  if (control->Width > kLongestControl) control->Width = kLongestControl;
  const std::size_t length = strnlen(control->Text, control->Width);
  std::memset(control->Text + length, ' ', control->Width - length);
  control->Text[control->Width] = '\0';
  if (control->Visible) PrintPadded(control, control->TextColor, control->Background);
}

void _ToviDrawSpinner(TOVI_CONTROL* control) {
  if (control == nullptr) return;
  static constexpr char kTurns[] = {'-', '\\', '|', '/'};
  char line[TOVI_CONTROL_TEXT_SIZE] = {};
  if (control->Width <= 1) {
    // Each draw advances the picture one step. From a fresh control, with Value 0, the first draw
    // shows the second sign of the table, and the fourth draw is back at the first.
    control->Value = (control->Value + 1) % 4;
    // The remainder of a negative number can be negative, which would index before the table.
    line[0] = kTurns[control->Value < 0 ? 0 : control->Value];
  } else {
    const int width = control->Width > kLongestControl ? kLongestControl : control->Width;
    ++control->Value;
    // A wide control shows a growing row of dots: with width 3, successive draws from 0 show one,
    // two, three and then no dots.
    if (control->Value > width || control->Value < 0) control->Value = 0;
    std::memset(line, ' ', static_cast<std::size_t>(width));
    std::memset(line, '.', static_cast<std::size_t>(control->Value));
  }
  std::memcpy(control->Text, line, sizeof(line));
  const std::uint8_t width = control->Width;
  // PrintPadded works from the control's width, which may be 0 or above 79. The length of the
  // finished line stands in for it during the print, and the caller's width is put back
  // afterwards.
  control->Width = static_cast<std::uint8_t>(std::strlen(line));
  PrintPadded(control, control->TextColor, control->Background);
  control->Width = width;
}

void _ToviDrawFramedField(TOVI_CONTROL* control) {
  if (control == nullptr) return;
  // The height selects the look: 3 is a frame, 4 adds a shadow, 5 is a frame with a panel, and 6
  // has panel and shadow. Below 3 the bar stands alone.
  const int height = control->Height > 6 ? 6 : control->Height;
  if (height >= 3) {
    const TOVI_COLOR_SCHEME* scheme = ToviGetColorScheme();
    // Frame colours are passed as a pair with the background first and the text colour second.
    const std::int32_t frame[2] = {control->UseScheme ? scheme->FrameBackground : control->FocusBackground,
                                   control->UseScheme ? scheme->FrameTextColor : control->FocusTextColor};
    const std::int32_t panel = control->Background;
    TOVI_WINDOW window = {};
    window.Top = control->Row;
    window.Left = control->Column;
    // Bottom and Right are the last row and column inside the window: row 5 with height 4 ends at
    // row 8.
    window.Bottom = static_cast<std::uint8_t>(control->Row + height - 1);
    window.Right = static_cast<std::uint8_t>(control->Column + control->Width - 1);
    window.Fill = TRUE;
    window.FillBackground = control->UseScheme ? scheme->WindowBackground : control->Background;
    window.Shadow = height == 4 || height == 6 ? TRUE : FALSE;
    window.FrameColors = frame;
    window.PanelColor = height >= 5 ? &panel : nullptr;
    (void)ToviDrawWindow(&window);
  }
  // The bar comes after the window, whose fill would otherwise cover it.
  ToviDrawGaugeBody(control);
}

// Clears Focused, so leaving with this handler succeeds. A replacement that leaves Focused set
// keeps the focus on the field, because ToviRunControls reads the flag after the call.
void _ToviLeaveTextField(TOVI_CONTROL* control) {
  if (control == nullptr) return;
  ToviSetCursorVisible(FALSE);
  control->Focused = FALSE;
  if (control->Draw != nullptr) control->Draw(control);
}

void _ToviLeaveButton(TOVI_CONTROL* control) {
  // The swap must undo the one made in ToviWaitButtonKey. The focus test makes a second call
  // harmless, which happens when ToviRunControls has left the button and its handler calls Leave
  // again.
  if (control == nullptr || !control->Focused) return;
  SwapColors(control);
  if (control->Draw != nullptr) control->Draw(control);
  control->Focused = FALSE;
}

void _ToviRedrawControl(TOVI_CONTROL* control) {
  if (control != nullptr && control->Draw != nullptr) control->Draw(control);
}

// Shows the field in its focus colours, lets ToviEditLine work directly on the control's text and
// returns the key that ended it. The field stays marked as focused; going back to the normal
// colours is the task of its leave handler.
std::uint8_t ToviEditTextField(TOVI_CONTROL* control) {
  if (control == nullptr) return TOVI_NAV_NONE;
  struct FieldMode {
    std::uint8_t kind;
    bool options;  // the control's editor options, else none
    bool arrows;
  };
  FieldMode mode = {TOVI_FIELD_ANY, false, false};
  switch (control->Type) {
    // Each entry gives the characters admitted, whether the control's editor options apply, and
    // whether left and right move within the text. With false in the last place, as for types 3, 5
    // and 10, these arrows leave the field.
    case 1: mode = {TOVI_FIELD_HEX, true, true}; break;
    case 2: mode = {TOVI_FIELD_HEX_NO_BACKSPACE, true, true}; break;
    case 3: mode = {TOVI_FIELD_HEX, true, false}; break;
    case 4: mode = {TOVI_FIELD_ANY, true, true}; break;
    case 5: mode = {TOVI_FIELD_DECIMAL, true, false}; break;
    case 6: mode = {TOVI_FIELD_DECIMAL, true, true}; break;
    case 10: mode = {TOVI_FIELD_BINARY, true, false}; break;
    case 11: mode = {TOVI_FIELD_BINARY, true, true}; break;
    default: break;
  }
  const std::int32_t savedText = ToviGetForegroundColor();
  const std::int32_t savedBackground = ToviGetBackgroundColor();
  ToviSetCursorVisible(TRUE);
  PrintPadded(control, control->FocusTextColor, control->FocusBackground);
  control->Focused = TRUE;
  char before[TOVI_CONTROL_TEXT_SIZE];
  std::memcpy(before, control->Text, sizeof(before));
  // Makes sure the text ends inside the buffer before the editor measures its length.
  control->Text[TOVI_CONTROL_TEXT_SIZE - 1] = '\0';
  SetColors(control->FocusTextColor, control->FocusBackground);
  (void)ToviSetCursorPosition(control->Row, control->Column);
  const std::uint8_t code = ToviEditLine(control->Text, control->Width, mode.kind,
                                         mode.options ? control->EditorOptions : 0, mode.arrows ? TRUE : FALSE);
  // The mark is set here but not cleared, so it collects changes over several edits until the
  // owner of the control resets it.
  if (std::strcmp(before, control->Text) != 0) control->Changed = TRUE;
  SetColors(savedText, savedBackground);
  return code;
}

// Waits for a key that means something to this button and returns its code. Arrows and Tab are
// ignored where no neighbour exists, so a returned direction has a link behind it.
std::uint8_t ToviWaitButtonKey(TOVI_CONTROL* control) {
  if (control == nullptr) return TOVI_NAV_NONE;
  ToviSetCursorVisible(FALSE);
  // A button that already has the focus must not swap again, or it would be drawn in its normal
  // colours while marked as focused.
  if (!control->Focused) {
    SwapColors(control);
    if (control->Draw != nullptr) control->Draw(control);
    control->Focused = TRUE;
  }
  for (;;) {
    TOVI_KEY key = {};
    (void)ToviGetKey(&key);
    if (key.IsCharacter) {
      if (key.Code == TOVI_KEY_TAB && IsLink(control->Right, control)) return TOVI_NAV_RIGHT;
      if (key.Code == TOVI_KEY_ENTER) return TOVI_NAV_ENTER;
      continue;
    }
    if (key.Code >= TOVI_KEY_F1 && key.Code <= TOVI_KEY_F10) {
      return static_cast<std::uint8_t>(TOVI_NAV_F1 + key.Code - TOVI_KEY_F1);
    }
    switch (key.Code) {
      case TOVI_KEY_RIGHT:
        if (IsLink(control->Right, control)) return TOVI_NAV_RIGHT;
        break;
      case TOVI_KEY_LEFT:
        if (IsLink(control->Left, control)) return TOVI_NAV_LEFT;
        break;
      case TOVI_KEY_DOWN:
        if (IsLink(control->Down, control)) return TOVI_NAV_DOWN;
        break;
      case TOVI_KEY_UP:
        if (IsLink(control->Up, control)) return TOVI_NAV_UP;
        break;
      case TOVI_KEY_ESCAPE: return TOVI_NAV_ESCAPE;
      case TOVI_KEY_PAGE_UP: return TOVI_NAV_PAGE_UP;
      case TOVI_KEY_PAGE_DOWN: return TOVI_NAV_PAGE_DOWN;
      case TOVI_KEY_HOME: return TOVI_NAV_HOME;
      case TOVI_KEY_END: return TOVI_NAV_END;
      default: break;
    }
  }
}

// Draws the bar in two parts, the filled one in the focus colours and the rest in the normal ones,
// with the number laid over both. Value is a percentage of the inner width.
void ToviDrawGaugeBody(TOVI_CONTROL* control) {
  if (control == nullptr) return;
  int row = control->Row;
  int column = control->Column;
  int width = control->Width;
  if (control->Height > 2) {
    // The frame takes one cell on each side, and a panel one more. Heights 4 and 6 lose another
    // column to the shadow. A control 78 wide has 76 columns for the bar with height 3 and 75 with
    // height 4.
    const int inset = control->Height > 4 ? 2 : 1;
    row += inset;
    column += inset;
    width -= 2 * inset;
  }
  if (control->Height == 4 || control->Height == 6) --width;
  if (width < 1) return;
  if (width > kLongestControl) width = kLongestControl;
  // A negative value fills nothing, although the number printed is still the real one.
  const int value = control->Value < 0 ? 0 : control->Value;
  const long filled = static_cast<long>(width) * value / 100;
  // With 76 columns, 105 percent gives 79, which is cut to a full bar of 76 further down; 106
  // percent gives 80 and the bar is not drawn at all.
  if (filled >= TOVI_SCREEN_COLUMNS) return;
  char bar[TOVI_CONTROL_TEXT_SIZE];
  std::memset(bar, ' ', static_cast<std::size_t>(width));
  bar[width] = '\0';
  char number[16];
  const int digits = std::snprintf(number, sizeof(number), "%d", control->Value);
  const int at = (control->Width - digits) / 2;
  for (int i = 0; i < digits; ++i) {
    // Digits that would fall outside a narrow bar are left out one by one.
    if (at + i >= 0 && at + i < width) bar[at + i] = number[i];
  }
  const std::int32_t savedText = ToviGetForegroundColor();
  const std::int32_t savedBackground = ToviGetBackgroundColor();
  const int split = filled < width ? static_cast<int>(filled) : width;
  const std::string focusPart(bar, static_cast<std::size_t>(split));
  if (ToviSetCursorPosition(static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column)) == OXA_SUCCESS) {
    SetColors(control->FocusTextColor, control->FocusBackground);
    // The second print relies on the cursor standing behind the first, so the position is set once
    // and the filled part must go first.
    _ToviPrintText(focusPart.c_str());
    SetColors(control->TextColor, control->Background);
    _ToviPrintText(bar + split);
  }
  SetColors(savedText, savedBackground);
}

// Runs a group of linked controls from the given one on. Each round calls the two handlers before
// input, waits for a navigation code, and then either moves the focus along a link or calls one
// final handler and returns. Handlers run after the control has been left, so it is no longer
// drawn as focused by then.
void ToviRunControls(TOVI_CONTROL* control) {
  TOVI_CONTROL* c = control;
  if (c == nullptr) return;
  // Leaves C; true when its leave handler kept the focus on it.
  const auto leave = [&c]() {
    if (c->Leave != nullptr) c->Leave(c);
    return c->Focused != FALSE;
  };
  const auto call = [](TOVI_CONTROL_HANDLER handler, TOVI_CONTROL* target) {
    if (handler != nullptr) handler(target);
  };
  const auto callKey = [](TOVI_CONTROL* target, std::uint8_t code) {
    if (target->OnFunctionKey != nullptr) target->OnFunctionKey(target, code);
  };
  for (;;) {
    call(c->BeforeInput, c);
    call(c->BeforeInput2, c);
    const std::uint8_t code = c->Type == TOVI_CONTROL_BUTTON ? ToviWaitButtonKey(c) : ToviEditTextField(c);
    // Escape has an effect only where a handler other than the empty default is set.
    const bool hasEscape = c->OnEscape != nullptr && c->OnEscape != _ToviDoNothing;

    TOVI_CONTROL* neighbour = nullptr;
    switch (code) {
      case TOVI_NAV_DOWN: neighbour = c->Down; break;
      case TOVI_NAV_UP: neighbour = c->Up; break;
      case TOVI_NAV_LEFT: neighbour = c->Left; break;
      case TOVI_NAV_RIGHT: neighbour = c->Right; break;
      default: break;
    }
    // Needs the four direction codes to be consecutive, with up first and left last. If the leave
    // handler keeps the focus, the next round starts again on the same control.
    if (code >= TOVI_NAV_UP && code <= TOVI_NAV_LEFT) {
      if (IsLink(neighbour, c) && !leave()) c = neighbour;
      continue;
    }

    if (c->Type != TOVI_CONTROL_BUTTON) {
      if (code == TOVI_NAV_ENTER || code == TOVI_NAV_TAB) {
        if (c->AcceptOnEnter) {
          // A leave handler that keeps the focus suppresses OnEnter, but the run ends in both
          // cases.
          if (!leave()) call(c->OnEnter, c);
          return;
        }
        // Enter and Tab go on to the next control, to the right if there is one, else below. A
        // field linked only to itself accepts the entry instead. With a null link on one side and
        // no neighbour on the other, neither applies and the editing goes on.
        TOVI_CONTROL* next = IsLink(c->Right, c) ? c->Right : IsLink(c->Down, c) ? c->Down : nullptr;
        if (next != nullptr) {
          if (!leave()) c = next;
        } else if (c->Right == c && c->Down == c) {
          if (!leave()) call(c->OnEnter, c);
          return;
        }
        continue;
      }
      if (code == TOVI_NAV_ESCAPE) {
        if (!hasEscape) continue;
        if (!leave()) call(c->OnEscape, c);
        return;
      }
      // Function keys end a field only when it has a real Escape handler; Home, End and the page
      // keys do so without one. Both tests rely on the order of the navigation codes.
      if ((code >= TOVI_NAV_F1 && code <= TOVI_NAV_F10 && hasEscape) ||
          (code >= TOVI_NAV_HOME && code <= TOVI_NAV_PAGE_UP)) {
        if (leave()) return;
        // Page keys call the handler of the control on the other page and pass that control to it.
        // For the other codes PageTarget returns the control itself.
        callKey(PageTarget(c, code), code);
        return;
      }
      continue;
    }

    // Buttons.
    if (code == TOVI_NAV_ENTER) {
      // For buttons the result of leaving is ignored: the handler runs and the loop ends even if
      // the button kept the focus.
      leave();
      call(c->OnEnter, c);
      return;
    }
    if (code == TOVI_NAV_ESCAPE && hasEscape) {
      leave();
      call(c->OnEscape, c);
      return;
    }
    if (code >= TOVI_NAV_F1 && code <= TOVI_NAV_END) {
      leave();
      callKey(c, code);
      return;
    }
    if (code == TOVI_NAV_PAGE_DOWN || code == TOVI_NAV_PAGE_UP) {
      leave();
      callKey(PageTarget(c, code), code);
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Message boxes and input boxes

namespace {

// Formatted box texts are cut to one character less than this.
constexpr std::size_t kBoxFormatSize = 1500;
constexpr std::size_t kInputBufferSize = 80;
constexpr int kButtonWidth = 10;
constexpr int kInputBoxWidth = 70;
constexpr std::uint32_t kBoxDebugMask = 0x800000;
constexpr char kBoxAllocationError[] = "Error: Memory allocation for GUI object failed!";

// The handlers of a box write the pressed button here, and ShowBox reads it right after the run. A
// box opened in between would replace it.
std::int32_t g_lastBoxResult = TOVI_BUTTON_CANCEL;
// ToviInputBox returns a pointer to this buffer, so each call overwrites the text that an earlier
// call returned.
char g_inputBuffer[kInputBufferSize] = {};

struct ButtonSpec {
  // Ten characters including the blanks, matching kButtonWidth: ShowBox copies that many bytes
  // without looking for the end.
  const char* caption;
  std::int32_t code;
};

constexpr ButtonSpec kOk = {"    OK    ", TOVI_BUTTON_OK};
constexpr ButtonSpec kCancel = {"  CANCEL  ", TOVI_BUTTON_CANCEL};
constexpr ButtonSpec kYes = {"    YES   ", TOVI_BUTTON_YES};
constexpr ButtonSpec kNo = {"    NO    ", TOVI_BUTTON_NO};
constexpr ButtonSpec kAbort = {"  ABORT   ", TOVI_BUTTON_ABORT};
constexpr ButtonSpec kRetry = {"  RETRY   ", TOVI_BUTTON_RETRY};

struct ButtonRow {
  int count;
  ButtonSpec buttons[3];
};

// Kinds that are not listed get a single OK button, so a box can be closed whatever number was
// passed.
ButtonRow ButtonsOf(std::uint32_t kind) {
  switch (kind) {
    case TOVI_BOX_OK_CANCEL: return {2, {kOk, kCancel}};
    case TOVI_BOX_YES_NO: return {2, {kYes, kNo}};
    case TOVI_BOX_YES_NO_CANCEL: return {3, {kYes, kNo, kCancel}};
    case TOVI_BOX_ABORT_RETRY: return {2, {kAbort, kRetry}};
    case TOVI_BOX_ABORT_RETRY_CANCEL: return {3, {kAbort, kRetry, kCancel}};
    case TOVI_BOX_INPUT_TEXT:
    case TOVI_BOX_INPUT_DECIMAL: return {2, {kOk, kCancel}};
    default: return {1, {kOk}};
  }
}

std::int32_t FillOf(std::uint32_t colorKind) {
  switch (colorKind) {
    case TOVI_BOX_COLOR_RED: return 4;
    case TOVI_BOX_COLOR_BROWN: return 6;
    default: return ToviGetColorScheme()->WindowBackground;
  }
}

// Escape counts as the cancel button for the fields and buttons of a box.
void RecordCancel(TOVI_CONTROL* control) {
  g_lastBoxResult = TOVI_BUTTON_CANCEL;
  if (control != nullptr && control->Leave != nullptr) control->Leave(control);
}

std::int32_t ShowBox(const char* text, std::uint32_t kind, std::uint32_t colorKind, char* input,
                     std::size_t inputSize, bool errorBox);

// Nothing could be allocated for the box: the failure goes to the debug
// output and, unless this is already that report, into a red box.
std::int32_t ReportBoxAllocationFailure(bool errorBox) {
  OxaDebugPrint(kBoxDebugMask, "%s\n", kBoxAllocationError);
  // The flag stops the recursion after one step: if the error box cannot be allocated either, the
  // message goes to the debug output and nothing more is tried.
  if (!errorBox) (void)ShowBox(kBoxAllocationError, TOVI_BOX_OK, TOVI_BOX_COLOR_RED, nullptr, 0, true);
  return TOVI_BUTTON_CANCEL;
}

// Lays out and draws a box, builds its controls, runs them and returns the code of the chosen
// button. It does not save what lies under the box; the public callers do that around it.
std::int32_t ShowBox(const char* text, std::uint32_t kind, std::uint32_t colorKind, char* input,
                     std::size_t inputSize, bool errorBox) {
  const bool inputKind = kind == TOVI_BOX_INPUT_TEXT || kind == TOVI_BOX_INPUT_DECIMAL;
  const std::uint8_t rows = _ToviGetScreenRows();
  // Leaves ten rows for frame, spacing and buttons: 25 screen rows allow 15 lines.
  // ToviWrapTextDefault is not told this size, so its own limit must agree with it.
  const std::size_t maxLines = rows > 10 ? rows - 10u : 1u;
  const ButtonRow row = ButtonsOf(kind);
  const int controlCount = row.count + (inputKind ? 1 : 0);
  auto* lines = static_cast<TOVI_TEXT_LINE*>(
      OxaAllocateMemory(static_cast<std::uint32_t>(sizeof(TOVI_TEXT_LINE) * maxLines), __FILE__, __LINE__));
  auto* controls = static_cast<TOVI_CONTROL*>(
      OxaAllocateMemory(static_cast<std::uint32_t>(sizeof(TOVI_CONTROL) * controlCount), __FILE__, __LINE__));
  // Either allocation may have failed alone, so both are released before the failure is reported.
  if (lines == nullptr || controls == nullptr) {
    OxaFreeMemory(lines, __FILE__, __LINE__);
    OxaFreeMemory(controls, __FILE__, __LINE__);
    return ReportBoxAllocationFailure(errorBox);
  }

  std::uint8_t count = 0;
  std::uint8_t widest = 0;
  ToviWrapTextDefault(text, lines, &count, &widest);
  int width = widest;
  if (inputKind) {
    width = kInputBoxWidth;
  } else if (kind == TOVI_BOX_YES_NO_CANCEL || kind == TOVI_BOX_ABORT_RETRY_CANCEL) {
    // Three buttons of ten columns need 30. A single button accepts 10, so a text 5 wide gives 10,
    // while one 12 wide falls through to the minimum of 20.
    if (width < 30) width = 30;
  } else if (row.count == 1 && width < 10) {
    width = 10;
  } else if (width < 20) {
    width = 20;
  }

  const TOVI_COLOR_SCHEME* scheme = ToviGetColorScheme();
  const bool panel = scheme->Panel != FALSE;
  // With 25 rows, one line of text, width 20 and a panel, the box runs from row 8 to 16 and from
  // column 27 to 53. Without a panel it ends at row 14 and column 51. An input box gets two more
  // rows for its field.
  const int left = (TOVI_SCREEN_COLUMNS - width) / 2 - 3;
  const int top = (rows - count - 7) / 2;
  const int right = left + width + (panel ? 6 : 4);
  const int bottom = top + count + (panel ? 7 : 5) + (inputKind ? 2 : 0);
  const std::int32_t panelBackground = panel ? scheme->PanelBackground : scheme->WindowBackground;
  const std::int32_t panelText = panel ? scheme->PanelTextColor : scheme->WindowTextColor;
  const std::int32_t frameColors[2] = {scheme->FrameBackground, scheme->FrameTextColor};

  TOVI_WINDOW window = {};
  window.Top = static_cast<std::uint8_t>(top < 0 ? 0 : top);
  window.Left = static_cast<std::uint8_t>(left < 0 ? 0 : left);
  window.Bottom = static_cast<std::uint8_t>(bottom);
  window.Right = static_cast<std::uint8_t>(right);
  window.Fill = TRUE;
  window.FillBackground = FillOf(colorKind);
  window.Shadow = scheme->Shadow;
  window.FrameColors = frameColors;
  // A colour is passed even when the scheme has no panel; it is then the window background.
  window.PanelColor = &panelBackground;
  (void)ToviDrawWindow(&window);

  const std::int32_t savedText = ToviGetForegroundColor();
  const std::int32_t savedBackground = ToviGetBackgroundColor();
  ToviSetBackgroundColor(static_cast<std::uint32_t>(panelBackground));
  ToviSetForegroundColor(static_cast<std::uint32_t>(panelText));
  for (int i = 0; i < count; ++i) {
    if (ToviSetCursorPosition(static_cast<std::uint8_t>(window.Top + 2 + i),
                              static_cast<std::uint8_t>(window.Left + 2)) == OXA_SUCCESS) {
      _ToviPrintText(lines[i]);
    }
  }
  ToviSetBackgroundColor(static_cast<std::uint32_t>(savedBackground));
  ToviSetForegroundColor(static_cast<std::uint32_t>(savedText));

  // One row stays empty under the text. With Top 8 and one line, the text is in row 10 and the
  // band in row 12. An input box puts its field there and the buttons two rows lower.
  const int band = window.Top + 3 + count;
  const int first = window.Left + 2;
  const int span = window.Right - window.Left - 4;
  TOVI_CONTROL* field = inputKind ? &controls[0] : nullptr;
  TOVI_CONTROL* buttons = inputKind ? &controls[1] : &controls[0];
  const int buttonRow = inputKind ? band + 2 : band;
  // Centres the buttons between the inner edges: from column 29 with a span of 22, two buttons
  // start at column 30.
  const int buttonColumn = first + (span - kButtonWidth * row.count) / 2;
  for (int i = 0; i < row.count; ++i) {
    TOVI_CONTROL* button = &buttons[i];
    (void)ToviInitializeControl(button, TOVI_CONTROL_BUTTON, TRUE);
    button->Row = static_cast<std::uint8_t>(buttonRow);
    button->Column = static_cast<std::uint8_t>(buttonColumn + kButtonWidth * i);
    button->Width = kButtonWidth;
    button->Value = row.buttons[i].code;
    button->TextColor = panelText;
    button->Background = panelBackground;
    // No terminator is copied; the control was zeroed by the initialisation, so one already
    // follows.
    std::memcpy(button->Text, row.buttons[i].caption, kButtonWidth);
    button->OnEnter = _ToviOnButtonAccept;
    button->OnEscape = RecordCancel;
    // Neighbouring buttons are linked in both directions. The outer ends keep pointing at
    // themselves, so the arrows stop there.
    if (i > 0) {
      button->Left = &buttons[i - 1];
      buttons[i - 1].Right = button;
    }
  }
  if (field != nullptr) {
    (void)ToviInitializeControl(field, kind == TOVI_BOX_INPUT_TEXT ? TOVI_CONTROL_TEXT : TOVI_CONTROL_DECIMAL, TRUE);
    field->Row = static_cast<std::uint8_t>(band);
    field->Column = static_cast<std::uint8_t>(first + 1);
    field->Width = static_cast<std::uint8_t>(span - 2);
    field->TextColor = scheme->FieldTextColor;
    field->Background = scheme->FieldBackground;
    // The user continues behind the initial text instead of overwriting it from the start.
    field->EditorOptions = TOVI_EDIT_AT_END;
    if (input != nullptr) {
      // Leaves at least one zero of the freshly initialised control behind the text.
      const std::size_t length = strnlen(input, TOVI_CONTROL_TEXT_SIZE - 1);
      std::memcpy(field->Text, input, length);
    }
    field->OnEscape = RecordCancel;
    TOVI_CONTROL* ok = &buttons[0];
    TOVI_CONTROL* cancel = &buttons[1];
    // Because the field has OK as its neighbour, Enter in the field moves to that button and a
    // second Enter accepts the box.
    field->Right = field->Down = ok;
    ok->Left = ok->Up = field;
    ok->Right = cancel;
    cancel->Up = field;
    cancel->Left = ok;
  }

  for (int i = 0; i < controlCount; ++i) controls[i].Draw(&controls[i]);
  // Set before the run so that an ending that records nothing, such as a function key on a button,
  // counts as cancel.
  g_lastBoxResult = TOVI_BUTTON_CANCEL;
  ToviRunControls(&controls[0]);
  const std::int32_t result = g_lastBoxResult;
  // The caller's text changes only after OK. The copy is cut to its buffer, with room kept for the
  // terminator.
  if (field != nullptr && result == TOVI_BUTTON_OK && input != nullptr && inputSize > 0) {
    const std::size_t length = strnlen(field->Text, inputSize - 1);
    std::memcpy(input, field->Text, length);
    input[length] = '\0';
  }
  OxaFreeMemory(controls, __FILE__, __LINE__);
  OxaFreeMemory(lines, __FILE__, __LINE__);
  return result;
}

struct SavedState {
  std::int32_t textColor;
  std::int32_t background;
  std::uint8_t row;
  std::uint8_t column;
  BOOLEAN cursorVisible;
};

SavedState SaveState() {
  SavedState state = {ToviGetForegroundColor(), ToviGetBackgroundColor(), 0, 0, ToviIsCursorVisible()};
  ToviGetCursorPosition(&state.row, &state.column);
  // Each box uses this same buffer, so a box opened from inside another one would overwrite the
  // screen that the outer box wants back.
  ToviSaveScreen(_ToviGetSavedScreen());
  return state;
}

void RestoreScreenAndColors(const SavedState& state) {
  ToviRestoreScreen(_ToviGetSavedScreen());
  // The colours are set after the repaint, which works with the colours of the saved cells.
  ToviSetBackgroundColor(static_cast<std::uint32_t>(state.background));
  ToviSetForegroundColor(static_cast<std::uint32_t>(state.textColor));
}

}  // namespace

void _ToviOnButtonAccept(TOVI_CONTROL* control) {
  if (control == nullptr) return;
  g_lastBoxResult = control->Value;
  // During a box run the button has already been left, so this call finds it unfocused and does
  // nothing. It matters when the handler is called directly.
  if (control->Leave != nullptr) control->Leave(control);
}

std::int32_t _ToviGetLastBoxResult() { return g_lastBoxResult; }

std::int32_t ToviMessageBox(const char* text, std::uint32_t buttonKind, std::uint32_t colorKind) {
  constexpr std::int32_t kNoText = 6;
  // Without a text no box is opened and this fixed value is returned.
  if (text == nullptr) return kNoText;
  // Input kinds belong to ToviInputBox; here they are plain OK boxes.
  if (buttonKind == TOVI_BOX_INPUT_TEXT || buttonKind == TOVI_BOX_INPUT_DECIMAL) buttonKind = TOVI_BOX_OK;
  // The state must be taken before ShowBox draws over the screen, and it is put back in the
  // reverse sense below: picture and colours first, then the cursor.
  const SavedState state = SaveState();
  const std::int32_t result = ShowBox(text, buttonKind, colorKind, nullptr, 0, false);
  RestoreScreenAndColors(state);
  ToviSetCursorPosition(state.row, state.column);
  ToviSetCursorVisible(state.cursorVisible);
  return result;
}

std::int32_t ToviMessagePrintf(const char* format, ...) {
  char text[kBoxFormatSize] = {};
  va_list args;
  va_start(args, format);
  // A null format or a formatting error shows an empty box. A text longer than 1499 characters is
  // cut.
  if (format != nullptr && std::vsnprintf(text, sizeof(text), format, args) < 0) text[0] = '\0';
  va_end(args);
  return ToviMessageBox(text, TOVI_BOX_OK, TOVI_BOX_COLOR_WINDOW);
}

std::int32_t ToviErrorPrintf(const char* format, ...) {
  char text[kBoxFormatSize] = {};
  va_list args;
  va_start(args, format);
  if (format != nullptr && std::vsnprintf(text, sizeof(text), format, args) < 0) text[0] = '\0';
  va_end(args);
  return ToviMessageBox(text, TOVI_BOX_OK, TOVI_BOX_COLOR_RED);
}

// Returns the entered text, or an empty string after a cancel, so the result is not null. A
// textKind of 0 admits decimal digits only. The text stays valid until the next input box.
const char* ToviInputBox(const char* text, const char* initialText, std::uint32_t textKind,
                         std::uint32_t colorKind) {
  char entered[kInputBufferSize] = {};
  if (initialText != nullptr) {
    const std::size_t length = strnlen(initialText, kInputBufferSize - 1);
    std::memcpy(entered, initialText, length);
  }
  const SavedState state = SaveState();
  const std::uint32_t kind = textKind == 0 ? TOVI_BOX_INPUT_DECIMAL : TOVI_BOX_INPUT_TEXT;
  const std::int32_t result = ShowBox(text != nullptr ? text : "", kind, colorKind, entered, sizeof(entered), false);
  std::memset(g_inputBuffer, 0, sizeof(g_inputBuffer));
  // One byte less than the buffer is copied, so the last zero from the memset remains as
  // terminator.
  if (result == TOVI_BUTTON_OK) std::memcpy(g_inputBuffer, entered, sizeof(g_inputBuffer) - 1);
  RestoreScreenAndColors(state);
  return g_inputBuffer;
}

// ---------------------------------------------------------------------------
// Menus

namespace {

constexpr std::size_t kLongestMenuText = 79;
constexpr std::uint32_t kMenuDebugMask = 0x800000;
constexpr std::uint32_t kMostRedrawnItems = 400;
constexpr std::uint32_t kMostBarItems = 50;
constexpr std::uint8_t kRepaintKey = 82;  // 'R', and the extended Insert key
constexpr char kTableEnd[] = "End";

TOVI_CLEAR_SCREEN_HOOK g_clearScreenHook = nullptr;
void* g_clearScreenArgument = nullptr;

// Changes the letters a to z and nothing else, so comparisons do not depend on the locale.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The target must have room for 80 bytes: up to 79 characters and the terminator.
void CopyCut(char* target, const char* text) {
  const std::size_t length = strnlen(text, kLongestMenuText);
  std::memcpy(target, text, length);
  target[length] = '\0';
}

// An item owns its description and its control. It must be out of the list before this is called,
// or its successor read beforehand.
void FreeItem(TOVI_MENU_ITEM* item) {
  OxaFreeMemory(item->Description, __FILE__, __LINE__);
  OxaFreeMemory(item->Control, __FILE__, __LINE__);
  OxaFreeMemory(item, __FILE__, __LINE__);
}

// The menu's items in list order.
std::vector<TOVI_MENU_ITEM*> ItemsOf(const TOVI_MENU* menu) {
  std::vector<TOVI_MENU_ITEM*> items;
  for (TOVI_MENU_ITEM* item = menu->Items; item != nullptr; item = item->Next) items.push_back(item);
  return items;
}

bool Paging(const TOVI_MENU* menu) {
  // Pages are used only if at least two items would not fit: with 10 items a page size of 8
  // scrolls, while 9 shows the whole list. The signed 64-bit comparison keeps an empty menu from
  // wrapping around to a huge count.
  return menu->PageSize != 0 && static_cast<std::int64_t>(menu->PageSize) < static_cast<std::int64_t>(menu->ItemCount) - 1;
}

// Scrolling moves items only when PageSize is below ItemCount.
bool Scrolls(const TOVI_MENU* menu) { return menu->PageSize != 0 && menu->PageSize < menu->ItemCount; }

int ClampTo(int value, int most) { return value > most ? most : value; }

// Where the laid-out items start.
struct MenuOrigin {
  int row;
  int column;
};

// Lays the window out (and draws it when it has a frame); returns where the
// items start.
MenuOrigin LayOutMenu(TOVI_MENU* menu) {
  const int rows = _ToviGetScreenRows();
  const bool paging = Paging(menu);
  int widest = 0;
  for (TOVI_MENU_ITEM* item = menu->Items; item != nullptr; item = item->Next) {
    const int length = static_cast<int>(strnlen(item->Control->Text, kLongestMenuText));
    if (length > widest) widest = length;
  }
  const int titleLength = static_cast<int>(std::strlen(menu->Title));
  // The title needs one extra column on each side.
  if (titleLength + 2 > widest) widest = titleLength + 2;
  widest = ClampTo(widest, static_cast<int>(kLongestMenuText));
  int height = paging ? menu->PageSize : static_cast<int>(menu->ItemCount);

  if (menu->FullScreen) {
    // The window record covers the screen with or without a frame, so that
    // a page redraw finds its items and the scroll marks their rows.
    TOVI_WINDOW whole = {};
    whole.Bottom = static_cast<std::uint8_t>(rows - 1);
    whole.Right = TOVI_SCREEN_COLUMNS - 1;
    whole.Fill = TRUE;
    whole.FillBackground = menu->ItemBackground;
    whole.FrameColors = menu->FrameColors;
    menu->Window = whole;
    if (menu->Frame) {
      // The clear must come before the frame is drawn, which it would otherwise wipe out. The
      // frameless case clears further down.
      ToviClearScreen();
      (void)ToviDrawWindow(&whole);
    }
    MenuOrigin origin = {menu->Top, menu->Left};
    if (menu->Centred) origin = {(rows - height) / 2, (TOVI_SCREEN_COLUMNS - widest) / 2};
    if (!menu->Frame) ToviClearScreen();
    return origin;
  }

  int width = widest > menu->MinimumWidth ? widest : menu->MinimumWidth;
  if (menu->Frame) {
    // The frame adds two rows and two columns, and a panel adds two more of each. The limits are
    // applied at each step so that the window stays on the screen.
    width = ClampTo(width + 2, static_cast<int>(kLongestMenuText));
    height = ClampTo(height + 2, rows);
    if (menu->Panel) {
      width = ClampTo(width + 2, static_cast<int>(kLongestMenuText));
      height = ClampTo(height + 2, rows);
    }
  }
  // Bottom and Right are inclusive. Five items in a frame need seven rows, so height becomes 6 and
  // Bottom is Top + 6. With a shadow the extra row and column are kept for it.
  if (!menu->Shadow) {
    --width;
    --height;
  }
  // Paging needs rows for the scroll marks above and below the items.
  if (paging) height += menu->Frame ? 2 : 4;
  int top = menu->Top;
  int left = menu->Left;
  if (menu->Centred) {
    left = (TOVI_SCREEN_COLUMNS - width) / 2;
    top = (rows - height - menu->ReservedRowsBelow) / 2;
    // The rows reserved below the menu are given up if the window would not fit with them. With 25
    // rows, height 6 and 3 reserved rows, Top is 8.
    if (rows - height - menu->ReservedRowsBelow < 0) top = (rows - height) / 2;
  }
  if (paging) --top;
  if (top < 0) top = 0;
  if (left < 0) left = 0;
  TOVI_WINDOW window = {};
  window.Top = static_cast<std::uint8_t>(top);
  window.Left = static_cast<std::uint8_t>(left);
  window.Bottom = static_cast<std::uint8_t>(top + height);
  window.Right = static_cast<std::uint8_t>(left + width);
  window.Fill = TRUE;
  window.Shadow = menu->Shadow;
  window.Title = menu->Title[0] != '\0' ? menu->Title : nullptr;
  window.FillBackground = menu->ItemBackground;
  window.FrameColors = menu->FrameColors;
  window.PanelColor = menu->Panel ? menu->PanelColors : nullptr;
  // Stored before the drawing, also for a frameless menu, because RedrawPage and DrawScrollMarks
  // take their places from it.
  menu->Window = window;
  if (menu->Frame) (void)ToviDrawWindow(&window);
  MenuOrigin origin = {top, left};
  // The colour pointer decides here, not the Frame flag, so a menu whose frame was switched off
  // keeps the inset of one cell.
  if (window.FrameColors != nullptr) origin = {top + 1, left + 1};
  if (window.PanelColor != nullptr) origin = {origin.row + 1, origin.column + 1};
  return origin;
}

// Leaves its colours in force, so the callers save and restore the current ones. Negative
// positions are refused before the cast could turn them into large ones.
void PrintInColors(int row, int column, const char* text, std::int32_t textColor, std::int32_t background) {
  if (row < 0 || column < 0) return;
  SetColors(textColor, background);
  if (ToviSetCursorPosition(static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column)) == OXA_SUCCESS) {
    _ToviPrintText(text);
  }
}

// Draws an item in its normal colours, its hotkey letter highlighted when
// hotkeys are on.
void DrawItem(const TOVI_MENU* menu, TOVI_MENU_ITEM* item) {
  TOVI_CONTROL* control = item->Control;
  int width = control->Width;
  const int length = static_cast<int>(strnlen(control->Text, kLongestMenuText));
  if (length > width) width = length;
  // Cuts the item at the right edge: at column 60 a text of 30 characters gets 79 - 60 = 19. The
  // result is stored in the control, so that _ToviDrawButton later paints the focused item with
  // the same width.
  if (control->Column + width > static_cast<int>(kLongestMenuText)) width = kLongestMenuText - control->Column;
  width = ClampTo(width < 0 ? 0 : width, 78);
  control->Width = static_cast<std::uint8_t>(width);
  char line[TOVI_MENU_TEXT_SIZE];
  const std::size_t shown = strnlen(control->Text, static_cast<std::size_t>(width));
  std::memcpy(line, control->Text, shown);
  std::memset(line + shown, ' ', static_cast<std::size_t>(width) - shown);
  line[width] = '\0';
  const std::int32_t savedText = ToviGetForegroundColor();
  const std::int32_t savedBackground = ToviGetBackgroundColor();
  int hot = -1;
  if (menu->HotkeysEnabled && control->Hotkey != '\0') {
    // The first match is highlighted, ignoring case. For "Exit" with the hotkey x it is position
    // 1, and the line is printed in three pieces: "E", "x" and "it".
    for (int i = 0; i < width && hot < 0; ++i) {
      if (Upper(line[i]) == Upper(control->Hotkey)) hot = i;
    }
  }
  if (hot < 0) {
    PrintInColors(control->Row, control->Column, line, control->TextColor, control->Background);
  } else {
    const TOVI_COLOR_SCHEME* scheme = ToviGetColorScheme();
    const char letter[2] = {line[hot], '\0'};
    // The zero ends the first piece; the third piece starts right behind it in the same buffer.
    line[hot] = '\0';
    PrintInColors(control->Row, control->Column, line, control->TextColor, control->Background);
    PrintInColors(control->Row, control->Column + hot, letter, scheme->HighlightTextColor, scheme->HighlightBackground);
    PrintInColors(control->Row, control->Column + hot + 1, line + hot + 1, control->TextColor, control->Background);
  }
  SetColors(savedText, savedBackground);
}

// Swapping back right after the drawing keeps the normal colours in the control, so DrawItem is
// enough to take the highlight away again.
void DrawItemFocused(TOVI_MENU_ITEM* item) {
  SwapColors(item->Control);
  _ToviDrawButton(item->Control);
  SwapColors(item->Control);
}

// Clearing writes as many blanks as this item's own text is long. A caller must therefore clear
// the old description before showing the next, or the end of a longer one would stay visible.
void ShowDescription(const TOVI_MENU* menu, const TOVI_MENU_ITEM* item, bool clear) {
  if (item->Description == nullptr) return;
  std::uint8_t row = 0;
  std::uint8_t column = 0;
  ToviGetCursorPosition(&row, &column);
  const std::int32_t savedText = ToviGetForegroundColor();
  const std::int32_t savedBackground = ToviGetBackgroundColor();
  if (clear) {
    const std::string blanks(std::strlen(item->Description), ' ');
    PrintInColors(menu->DescriptionRow, menu->DescriptionColumn, blanks.c_str(), menu->ItemForeground,
                  menu->ItemBackground);
  } else {
    PrintInColors(menu->DescriptionRow, menu->DescriptionColumn, item->Description, menu->DescriptionForeground,
                  menu->DescriptionBackground);
  }
  SetColors(savedText, savedBackground);
  ToviSetCursorPosition(row, column);
}

void DrawScrollMarks(const TOVI_MENU* menu, bool firstVisible, bool lastVisible) {
  const TOVI_WINDOW& w = menu->Window;
  // Centres the three characters: between columns 20 and 40 they start at 29 and their middle is
  // at 30.
  const int column = w.Left + (w.Right - w.Left) / 2 - 1;
  const char* above = " /\\";
  const char* below = " \\/";
  // Dashes mean that nothing more lies in that direction; arrows show that there are further
  // items.
  if (firstVisible) {
    above = "---";
  } else if (lastVisible) {
    below = "---";
  }
  const std::int32_t savedText = ToviGetForegroundColor();
  const std::int32_t savedBackground = ToviGetBackgroundColor();
  const TOVI_COLOR_SCHEME* scheme = ToviGetColorScheme();
  PrintInColors(w.Top + 1, column, above, scheme->WindowTextColor, scheme->WindowBackground);
  PrintInColors(w.Bottom - 1, column, below, scheme->WindowTextColor, scheme->WindowBackground);
  SetColors(savedText, savedBackground);
}

// State of one menu run.
struct MenuRun {
  TOVI_MENU* menu;
  // A list position is used for the current item and for page placement alike, so the order must
  // stay that of the menu's list.
  std::vector<TOVI_MENU_ITEM*> items;
  int firstRow;  // row of the page's first item
  bool bar;
};

void RedrawPage(MenuRun& run) {
  TOVI_MENU* menu = run.menu;
  (void)LayOutMenu(menu);
  // Without frame colours the items are not redrawn.
  if (menu->Window.FrameColors == nullptr) return;
  const std::size_t count = run.items.size() < kMostRedrawnItems ? run.items.size() : kMostRedrawnItems;
  for (std::size_t i = 0; i < count; ++i) {
    if (run.items[i]->Control->Visible) DrawItem(menu, run.items[i]);
  }
  if (Paging(menu) && !run.items.empty()) {
    DrawScrollMarks(menu, run.items.front()->Control->Visible != FALSE, run.items.back()->Control->Visible != FALSE);
  }
}

// Places a page: the item at position `at` on the page row `slot`, the
// others of the page around it.
void PlacePage(MenuRun& run, std::size_t at, bool down) {
  // Going down, the target is put on the last row of the page and the items before it fill
  // upwards: with page size 5 and target 7, items 3 to 7 are shown. Going up, the target is on the
  // first row and its successors follow. Rows beyond the end of the list stay empty.
  const int page = run.menu->PageSize;
  // All items are hidden first, so that exactly the placed ones are visible afterwards.
  for (TOVI_MENU_ITEM* item : run.items) item->Control->Visible = FALSE;
  for (int k = 0; k < page; ++k) {
    const std::int64_t position = down ? static_cast<std::int64_t>(at) - k : static_cast<std::int64_t>(at) + k;
    if (position < 0 || position >= static_cast<std::int64_t>(run.items.size())) break;
    TOVI_CONTROL* control = run.items[static_cast<std::size_t>(position)]->Control;
    control->Row = static_cast<std::uint8_t>(down ? run.firstRow + page - 1 - k : run.firstRow + k);
    control->Visible = TRUE;
  }
  RedrawPage(run);
}

// Returns the number of items when the control is not among them; callers must test for that
// before using it as an index.
std::size_t PositionOf(const MenuRun& run, const TOVI_CONTROL* control) {
  for (std::size_t i = 0; i < run.items.size(); ++i) {
    if (run.items[i]->Control == control) return i;
  }
  return run.items.size();
}

// Moves the highlight. The old description and highlight go first, since a page change redraws the
// window and the new item is painted last, over it. The caller keeps its own current position and
// has to update it.
void MoveTo(MenuRun& run, std::size_t from, std::size_t to) {
  TOVI_MENU* menu = run.menu;
  TOVI_MENU_ITEM* old = run.items[from];
  ShowDescription(menu, old, true);
  DrawItem(menu, old);
  TOVI_MENU_ITEM* target = run.items[to];
  if (!run.bar && Scrolls(menu) && !target->Control->Visible) PlacePage(run, to, to > from);
  // Kept in the menu, so that its next run opens on the same item.
  menu->CurrentItem = static_cast<std::uint8_t>(to);
  ShowDescription(menu, target, false);
  DrawItemFocused(target);
}

bool SameKey(std::uint8_t a, std::uint8_t b) { return Upper(static_cast<char>(a)) == Upper(static_cast<char>(b)); }

// Handles keys until one ends the menu, and returns the value of the chosen item,
// TOVI_MENU_CANCELLED or TOVI_MENU_REPAINT. The order of the tests sets the priority: arrows, page
// keys and Enter, then registered keys, Escape, repaint, and the items' own hotkeys last.
std::uint8_t RunMenuLoop(MenuRun& run) {
  TOVI_MENU* menu = run.menu;
  if (menu->Items == nullptr || run.items.empty()) {
    OxaDebugPrint(kMenuDebugMask, "Error: Current selection item is invalid!\n");
    return TOVI_MENU_CANCELLED;
  }
  // Items may have been removed or cut since the position was set, so one that no longer fits
  // starts at the first item.
  if (menu->CurrentItem >= menu->ItemCount || menu->CurrentItem >= run.items.size()) menu->CurrentItem = 0;
  std::size_t current = menu->CurrentItem;
  // An item beyond the first page opens on the page's last row.
  if (!run.bar && Paging(menu) && current >= menu->PageSize) PlacePage(run, current, true);
  for (;;) {
    TOVI_MENU_ITEM* item = run.items[current];
    if (item->Control == nullptr) {
      OxaDebugPrint(kMenuDebugMask, "Error: Current 'Control' is invalid!\n");
      return TOVI_MENU_CANCELLED;
    }
    ShowDescription(menu, item, false);
    ToviSetCursorVisible(FALSE);
    DrawItemFocused(item);
    for (;;) {
      TOVI_KEY key = {};
      (void)ToviGetKey(&key);
      TOVI_CONTROL* control = item->Control;
      TOVI_CONTROL* link = nullptr;
      if (!key.IsCharacter) {
        switch (key.Code) {
          case TOVI_KEY_RIGHT: link = control->Right; break;
          case TOVI_KEY_LEFT: link = control->Left; break;
          case TOVI_KEY_DOWN: link = control->Down; break;
          case TOVI_KEY_UP: link = control->Up; break;
          default: break;
        }
      }
      if (link != nullptr) {
        // An arrow that points back at the item is used up here. A registered key for an arrow
        // gets its turn only when that link is null.
        if (link == control) continue;
        const std::size_t to = PositionOf(run, link);
        // The link may lead to a control that is not part of this run; the move is then ignored.
        if (to >= run.items.size()) continue;
        MoveTo(run, current, to);
        current = to;
        item = run.items[current];
        continue;
      }
      if (!key.IsCharacter && (key.Code == TOVI_KEY_PAGE_DOWN || key.Code == TOVI_KEY_PAGE_UP)) {
        // Moves by one item less than the page, so that the old item can stay in view: from item 2
        // with page size 5 it goes to item 6. A menu that does not scroll jumps to the end of the
        // list.
        const std::uint32_t steps = Scrolls(menu) ? menu->PageSize - 1u : menu->ItemCount - 1u;
        const bool down = key.Code == TOVI_KEY_PAGE_DOWN;
        std::size_t to = current;
        TOVI_CONTROL* walk = control;
        for (std::uint32_t s = 0; s < steps; ++s) {
          TOVI_CONTROL* next = down ? walk->Down : walk->Up;
          // The last item links to itself, which ends the walk early near the end of the list.
          if (next == nullptr || next == walk) break;
          walk = next;
        }
        to = PositionOf(run, walk);
        if (to == current || to >= run.items.size()) continue;
        MoveTo(run, current, to);
        current = to;
        item = run.items[current];
        continue;
      }
      if (key.IsCharacter && key.Code == TOVI_KEY_ENTER) {
        ShowDescription(menu, item, true);
        return static_cast<std::uint8_t>(control->Value);
      }
      // Registered keys come before Escape and the repaint key, so a callback can take these over.
      // The first matching entry wins.
      bool hooked = false;
      for (std::uint32_t h = 0; h < menu->HotkeyCount && h < TOVI_MENU_HOTKEY_SLOTS; ++h) {
        const TOVI_MENU_HOTKEY& hotkey = menu->Hotkeys[h];
        if (hotkey.IsCharacterKey != key.IsCharacter || !SameKey(hotkey.Key, key.Code)) continue;
        if (hotkey.Callback != nullptr) hotkey.Callback(hotkey.Argument, static_cast<std::uint8_t>(control->Value));
        hooked = true;
        break;
      }
      if (hooked) {
        // A callback ends the menu by setting this flag; otherwise the menu waits for the next
        // key.
        if (menu->ManualEntryRequested) return TOVI_MENU_CANCELLED;
        continue;
      }
      if (!key.IsCharacter && key.Code == TOVI_KEY_ESCAPE) return TOVI_MENU_CANCELLED;
      // The flag is not tested, so both the typed R and the extended key with this code ask for a
      // repaint. An item with the hotkey R is therefore reached by typing the small letter.
      if (key.Code == kRepaintKey) return TOVI_MENU_REPAINT;
      if (menu->HotkeysEnabled && key.IsCharacter) {
        for (TOVI_MENU_ITEM* candidate : run.items) {
          if (candidate->Hotkey == '\0' || !SameKey(static_cast<std::uint8_t>(candidate->Hotkey), key.Code)) continue;
          ShowDescription(menu, item, true);
          // The value of the matching item is returned without moving the highlight or changing
          // CurrentItem.
          return static_cast<std::uint8_t>(candidate->Control->Value);
        }
      }
    }
  }
}

// Links item i with item i - 1 where the links still point at themselves.
void LinkItems(std::vector<TOVI_MENU_ITEM*>& items, bool bar) {
  for (std::size_t i = 1; i < items.size(); ++i) {
    TOVI_CONTROL* before = items[i - 1]->Control;
    TOVI_CONTROL* control = items[i]->Control;
    TOVI_CONTROL*& forward = bar ? before->Right : before->Down;
    TOVI_CONTROL*& backward = bar ? control->Left : control->Up;
    // Links set by the caller are kept, and a second run changes nothing. The first and the last
    // item keep their outer links on themselves, so the selection does not wrap around.
    if (forward == before) forward = control;
    if (backward == control) backward = before;
  }
}

bool MissingControl(const std::vector<TOVI_MENU_ITEM*>& items) {
  for (const TOVI_MENU_ITEM* item : items) {
    if (item->Control == nullptr) return true;
  }
  return false;
}

OXA_STATUS FinishRun(MenuRun& run, std::uint8_t* choice, std::int32_t savedText, std::int32_t savedBackground) {
  *choice = RunMenuLoop(run);
  SetColors(savedText, savedBackground);
  return OXA_SUCCESS;
}

// 255 lies outside the valid colours and stands for the scheme's own colour.
std::int32_t SchemeOr(std::uint32_t color, std::int32_t schemeColor) {
  return color == 255 ? schemeColor : static_cast<std::int32_t>(color);
}

}  // namespace

// Wipes the record and allocates its two colour pairs, which ToviFreeMenuItems releases. On a menu
// that still has items, this call would lose them and the old pairs.
OXA_STATUS ToviInitializeMenu(TOVI_MENU* menu) {
  if (menu == nullptr) return OXA_INVALID_PARAMETER;
  *menu = {};
  const TOVI_COLOR_SCHEME* scheme = ToviGetColorScheme();
  menu->FrameColors = static_cast<std::int32_t*>(OxaAllocateMemory(2 * sizeof(std::int32_t), __FILE__, __LINE__));
  menu->PanelColors = static_cast<std::int32_t*>(OxaAllocateMemory(2 * sizeof(std::int32_t), __FILE__, __LINE__));
  if (menu->FrameColors == nullptr || menu->PanelColors == nullptr) {
    OxaFreeMemory(menu->FrameColors, __FILE__, __LINE__);
    OxaFreeMemory(menu->PanelColors, __FILE__, __LINE__);
    menu->FrameColors = menu->PanelColors = nullptr;
    return _ToviRaiseStatus(TOVI_STATUS_ALLOCATION_FAILED);
  }
  // In both pairs the background comes first and the text colour second.
  menu->FrameColors[0] = scheme->FrameBackground;
  menu->FrameColors[1] = scheme->FrameTextColor;
  menu->PanelColors[0] = scheme->PanelBackground;
  menu->PanelColors[1] = scheme->PanelTextColor;
  menu->Frame = scheme->WindowFrame;
  menu->Panel = scheme->Panel;
  menu->Shadow = scheme->Shadow;
  menu->Centred = TRUE;
  const std::uint8_t rows = _ToviGetScreenRows();
  // The row above the last one: row 23 of 25. Outside full-screen mode there may be no rows, and 0
  // is used.
  menu->DescriptionRow = static_cast<std::uint8_t>(rows >= 2 ? rows - 2 : 0);
  menu->DescriptionColumn = 2;
  menu->ItemForeground = scheme->WindowTextColor;
  menu->ItemBackground = scheme->WindowBackground;
  menu->DescriptionForeground = menu->ItemForeground;
  menu->DescriptionBackground = menu->ItemBackground;
  return OXA_SUCCESS;
}

// Releases the colour pairs along with the items, so the menu needs ToviInitializeMenu before it
// is used again.
OXA_STATUS ToviFreeMenuItems(TOVI_MENU* menu) {
  if (menu == nullptr) return OXA_INVALID_PARAMETER;
  TOVI_MENU_ITEM* item = menu->Items;
  while (item != nullptr) {
    // The successor is read before the item that holds it is released.
    TOVI_MENU_ITEM* next = item->Next;
    FreeItem(item);
    item = next;
  }
  menu->Items = nullptr;
  menu->ItemCount = 0;
  menu->CurrentItem = 0;
  OxaFreeMemory(menu->FrameColors, __FILE__, __LINE__);
  OxaFreeMemory(menu->PanelColors, __FILE__, __LINE__);
  menu->FrameColors = nullptr;
  menu->PanelColors = nullptr;
  return OXA_SUCCESS;
}

OXA_STATUS ToviAddMenuItem(TOVI_MENU* menu, const char* text, BOOLEAN makeCurrent, char hotkey,
                           std::uint8_t* index) {
  if (menu == nullptr || text == nullptr) return OXA_INVALID_PARAMETER;
  auto* item = static_cast<TOVI_MENU_ITEM*>(OxaAllocateMemory(sizeof(TOVI_MENU_ITEM), __FILE__, __LINE__));
  if (item == nullptr) return _ToviRaiseStatus(TOVI_STATUS_ALLOCATION_FAILED);
  *item = {};
  item->Control = static_cast<TOVI_CONTROL*>(OxaAllocateMemory(sizeof(TOVI_CONTROL), __FILE__, __LINE__));
  if (item->Control == nullptr) {
    // The item is not in the list yet, so the menu is unchanged when this allocation fails.
    FreeItem(item);
    return OXA_INVALID_PARAMETER;
  }
  (void)ToviInitializeControl(item->Control, TOVI_CONTROL_BUTTON, TRUE);
  CopyCut(item->Control->Text, text);
  item->Control->Width = static_cast<std::uint8_t>(std::strlen(item->Control->Text));
  item->Control->Hotkey = hotkey;
  item->Control->Value = static_cast<std::int32_t>(menu->ItemCount);
  item->Hotkey = hotkey;
  // Walking the links themselves lets an empty list and the end of a filled one be handled by the
  // same assignment.
  TOVI_MENU_ITEM** tail = &menu->Items;
  while (*tail != nullptr) tail = &(*tail)->Next;
  *tail = item;
  // Positions are handed out as 8-bit numbers, so they are distinct for at most 256 items.
  const std::uint8_t added = static_cast<std::uint8_t>(menu->ItemCount);
  ++menu->ItemCount;
  if (makeCurrent) menu->CurrentItem = added;
  if (index != nullptr) *index = added;
  return OXA_SUCCESS;
}

OXA_STATUS ToviRemoveMenuItem(TOVI_MENU* menu, std::uint32_t index) {
  if (menu == nullptr || index >= menu->ItemCount) return OXA_INVALID_PARAMETER;
  TOVI_MENU_ITEM** link = &menu->Items;
  for (std::uint32_t i = 0; i < index && *link != nullptr; ++i) link = &(*link)->Next;
  TOVI_MENU_ITEM* removed = *link;
  if (removed == nullptr) return OXA_INVALID_PARAMETER;
  *link = removed->Next;
  // The items behind move up one place; links that led to the removed item
  // point back at their own control, so the next run links them anew.
  for (TOVI_MENU_ITEM* item = menu->Items; item != nullptr; item = item->Next) {
    TOVI_CONTROL* control = item->Control;
    if (control == nullptr) continue;
    // Values follow the list positions: after item 2 of five is removed, the items with 3 and 4
    // become 2 and 3.
    if (control->Value > static_cast<std::int32_t>(index)) --control->Value;
    for (TOVI_CONTROL** neighbour : {&control->Up, &control->Down, &control->Left, &control->Right}) {
      if (*neighbour == removed->Control) *neighbour = control;
    }
  }
  FreeItem(removed);
  --menu->ItemCount;
  // The selection stays on the same item if that one lay behind the removed one. If the selected
  // item itself goes, its successor takes over, or the new last item when there was none.
  if (menu->CurrentItem > index) {
    --menu->CurrentItem;
  } else if (menu->CurrentItem >= menu->ItemCount) {
    menu->CurrentItem = static_cast<std::uint8_t>(menu->ItemCount > 0 ? menu->ItemCount - 1 : 0);
  }
  return OXA_SUCCESS;
}

TOVI_MENU_ITEM* ToviGetMenuItem(TOVI_MENU* menu, std::uint32_t index) {
  if (menu == nullptr || index >= menu->ItemCount) return nullptr;
  TOVI_MENU_ITEM* item = menu->Items;
  for (std::uint32_t i = 0; i < index && item != nullptr; ++i) item = item->Next;
  return item;
}

std::uint32_t ToviGetMenuItemCount(const TOVI_MENU* menu) { return menu != nullptr ? menu->ItemCount : 0; }

// The buffer's size is not passed; it needs room for 78 characters and the terminator.
OXA_STATUS ToviGetMenuItemText(TOVI_MENU* menu, std::uint32_t index, char* buffer) {
  TOVI_MENU_ITEM* item = ToviGetMenuItem(menu, index);
  if (item == nullptr || buffer == nullptr || item->Control == nullptr) return OXA_INVALID_PARAMETER;
  const std::size_t length = strnlen(item->Control->Text, TOVI_CONTROL_TEXT_SIZE - 1);
  if (length < kLongestMenuText) std::memcpy(buffer, item->Control->Text, length + 1);
  return OXA_SUCCESS;
}

OXA_STATUS ToviSetMenuItemDescription(TOVI_MENU* menu, std::uint32_t index, const char* text) {
  TOVI_MENU_ITEM* item = ToviGetMenuItem(menu, index);
  if (item == nullptr || text == nullptr) return OXA_INVALID_PARAMETER;
  auto* description = static_cast<char*>(OxaAllocateMemory(TOVI_MENU_TEXT_SIZE, __FILE__, __LINE__));
  if (description == nullptr) return _ToviRaiseStatus(TOVI_STATUS_ALLOCATION_FAILED);
  // The new text is complete before the old one is released, so a failed allocation keeps the old
  // description, and the caller may even pass the old text itself.
  CopyCut(description, text);
  OxaFreeMemory(item->Description, __FILE__, __LINE__);  // an earlier description
  item->Description = description;
  return OXA_SUCCESS;
}

OXA_STATUS ToviEnableMenuHotkeys(TOVI_MENU* menu, BOOLEAN on) {
  if (menu == nullptr) return OXA_INVALID_PARAMETER;
  menu->HotkeysEnabled = on ? TRUE : FALSE;
  return OXA_SUCCESS;
}

OXA_STATUS ToviSetMenuTitle(TOVI_MENU* menu, const char* title) {
  if (menu == nullptr || title == nullptr) return OXA_INVALID_PARAMETER;
  CopyCut(menu->Title, title);
  return OXA_SUCCESS;
}

OXA_STATUS ToviSetMenuCurrentItem(TOVI_MENU* menu, std::uint32_t index) {
  if (menu == nullptr || index >= menu->ItemCount) return OXA_INVALID_PARAMETER;
  menu->CurrentItem = static_cast<std::uint8_t>(index);
  return OXA_SUCCESS;
}

// A page size of 0 switches paging off. The minimum width applies to windows, not to full-screen
// menus.
OXA_STATUS ToviSetMenuPageSize(TOVI_MENU* menu, std::uint8_t pageSize, std::uint8_t minimumWidth) {
  if (menu == nullptr) return OXA_INVALID_PARAMETER;
  menu->PageSize = pageSize;
  menu->MinimumWidth = minimumWidth;
  return OXA_SUCCESS;
}

OXA_STATUS ToviSetMenuDescriptionPosition(TOVI_MENU* menu, std::uint8_t row, std::uint8_t column) {
  if (menu == nullptr) return OXA_INVALID_PARAMETER;
  if (row >= _ToviGetScreenRows() || column > kLongestMenuText) return _ToviRaiseStatus(TOVI_STATUS_OUT_OF_RANGE);
  menu->DescriptionRow = row;
  menu->DescriptionColumn = column;
  return OXA_SUCCESS;
}

OXA_STATUS ToviSetMenuDescriptionColors(TOVI_MENU* menu, std::uint32_t foreground, std::uint32_t background) {
  if (menu == nullptr || foreground > 16) return OXA_INVALID_PARAMETER;
  menu->DescriptionForeground = static_cast<std::int32_t>(foreground);
  menu->DescriptionBackground = static_cast<std::int32_t>(background);
  return OXA_SUCCESS;
}

// The colours are given text first but stored background first. Switching the frame off leaves the
// stored colours as they are, and after ToviFreeMenuItems the call fails because the pair is gone.
OXA_STATUS ToviSetMenuFrame(TOVI_MENU* menu, BOOLEAN on, std::uint32_t foreground, std::uint32_t background) {
  if (menu == nullptr || menu->FrameColors == nullptr) return OXA_INVALID_PARAMETER;
  menu->Frame = on ? TRUE : FALSE;
  if (on) {
    const TOVI_COLOR_SCHEME* scheme = ToviGetColorScheme();
    menu->FrameColors[0] = SchemeOr(background, scheme->FrameBackground);
    menu->FrameColors[1] = SchemeOr(foreground, scheme->FrameTextColor);
  }
  return OXA_SUCCESS;
}

OXA_STATUS ToviSetMenuPanel(TOVI_MENU* menu, BOOLEAN on, std::uint32_t foreground, std::uint32_t background) {
  if (menu == nullptr || menu->PanelColors == nullptr) return OXA_INVALID_PARAMETER;
  menu->Panel = on ? TRUE : FALSE;
  if (on) {
    const TOVI_COLOR_SCHEME* scheme = ToviGetColorScheme();
    menu->PanelColors[0] = SchemeOr(background, scheme->PanelBackground);
    menu->PanelColors[1] = SchemeOr(foreground, scheme->PanelTextColor);
  }
  return OXA_SUCCESS;
}

OXA_STATUS ToviSetMenuColors(TOVI_MENU* menu, BOOLEAN fullScreen, BOOLEAN useScheme, std::uint32_t background,
                             std::uint32_t foreground) {
  if (menu == nullptr) return OXA_INVALID_PARAMETER;
  menu->FullScreen = fullScreen ? TRUE : FALSE;
  const TOVI_COLOR_SCHEME* scheme = ToviGetColorScheme();
  menu->ItemForeground = useScheme ? scheme->WindowTextColor : static_cast<std::int32_t>(foreground);
  menu->ItemBackground = useScheme ? scheme->WindowBackground : static_cast<std::int32_t>(background);
  // Items already in the list are recoloured here.
  for (TOVI_MENU_ITEM* item = menu->Items; item != nullptr; item = item->Next) {
    if (item->Control == nullptr) continue;
    item->Control->TextColor = menu->ItemForeground;
    item->Control->Background = menu->ItemBackground;
  }
  // A menu that covers the screen has no room for a shadow. Switching full screen off later does
  // not bring it back.
  if (fullScreen) menu->Shadow = FALSE;
  return OXA_SUCCESS;
}

// Draws the menu and lets the user choose. The function succeeds also when the user cancels, so
// callers must look at the choice and not just at the status.
OXA_STATUS ToviRunMenu(TOVI_MENU* menu, std::uint8_t* choice) {
  if (menu == nullptr || choice == nullptr) return OXA_INVALID_PARAMETER;
  const std::int32_t savedText = ToviGetForegroundColor();
  const std::int32_t savedBackground = ToviGetBackgroundColor();
  MenuRun run = {menu, ItemsOf(menu), 0, false};
  if (MissingControl(run.items)) {
    OxaDebugPrint(kMenuDebugMask, "Error: Current 'Control' is invalid!\n");
    *choice = TOVI_MENU_CANCELLED;
    return OXA_SUCCESS;
  }
  // Draws the window and yields the place of the items, so it has to come before the first item is
  // drawn.
  const MenuOrigin origin = LayOutMenu(menu);
  const bool paging = Paging(menu);
  const std::size_t shown = paging ? menu->PageSize : run.items.size();
  // While paging, the first row inside the window belongs to the upper scroll mark.
  run.firstRow = origin.row + (paging ? 1 : 0);
  // Panel colours are used only where LayOutMenu draws a panel for the items to stand on.
  const bool panelColors = menu->Frame && menu->Panel && !menu->FullScreen;
  LinkItems(run.items, false);
  for (std::size_t i = 0; i < run.items.size(); ++i) {
    TOVI_CONTROL* control = run.items[i]->Control;
    // 0 means not placed yet. Positions set by the caller are kept, and so are those left from an
    // earlier run.
    if (control->Column == 0) control->Column = static_cast<std::uint8_t>(origin.column);
    if (control->Row == 0) control->Row = static_cast<std::uint8_t>(run.firstRow + static_cast<int>(i));
    control->TextColor = panelColors ? menu->PanelColors[1] : menu->ItemForeground;
    control->Background = panelColors ? menu->PanelColors[0] : menu->ItemBackground;
    // Numbering the items afresh makes the returned value equal to the list position.
    control->Value = static_cast<std::int32_t>(i);
    control->OnEnter = _ToviOnButtonAccept;
    // Items beyond the first page stay hidden until PlacePage gives them a row on the page.
    control->Visible = i < shown ? TRUE : FALSE;
    if (control->Visible) DrawItem(menu, run.items[i]);
  }
  if (paging && !run.items.empty()) DrawScrollMarks(menu, true, run.items.size() <= shown);
  return FinishRun(run, choice, savedText, savedBackground);
}

OXA_STATUS ToviRunMenuBar(TOVI_MENU* menu, std::uint8_t* choice) {
  if (menu == nullptr || choice == nullptr) return OXA_INVALID_PARAMETER;
  const std::int32_t savedText = ToviGetForegroundColor();
  const std::int32_t savedBackground = ToviGetBackgroundColor();
  MenuRun run = {menu, ItemsOf(menu), 0, true};
  // The cut affects this run's list only; the menu keeps its further items.
  if (run.items.size() > kMostBarItems) run.items.resize(kMostBarItems);
  if (MissingControl(run.items)) {
    OxaDebugPrint(kMenuDebugMask, "Error: Current 'Control' is invalid!\n");
    *choice = TOVI_MENU_CANCELLED;
    return OXA_SUCCESS;
  }
  const TOVI_COLOR_SCHEME* scheme = ToviGetColorScheme();
  const int row = scheme->DesktopFrame ? 1 : 0;
  if (menu->Panel) {
    // Inside a desktop frame the bar loses one column on each side, which leaves 78 of 80.
    const std::string blanks(scheme->DesktopFrame ? 78 : 80, ' ');
    PrintInColors(row, scheme->DesktopFrame ? 1 : 0, blanks.c_str(), menu->PanelColors[1], menu->PanelColors[0]);
  }
  LinkItems(run.items, true);
  int column = 1;
  for (std::size_t i = 0; i < run.items.size(); ++i) {
    TOVI_CONTROL* control = run.items[i]->Control;
    control->Row = static_cast<std::uint8_t>(row);
    control->Column = static_cast<std::uint8_t>(column);
    control->Width = static_cast<std::uint8_t>(strnlen(control->Text, kLongestMenuText));
    // Two columns separate the entries: if the first has four letters and starts at column 1, the
    // second starts at column 7.
    column += control->Width + 2;
    control->TextColor = menu->Panel ? menu->PanelColors[1] : menu->ItemForeground;
    control->Background = menu->Panel ? menu->PanelColors[0] : menu->ItemBackground;
    control->Value = static_cast<std::int32_t>(i);
    control->OnEnter = _ToviOnButtonAccept;
    control->Visible = TRUE;
    DrawItem(menu, run.items[i]);
  }
  SetColors(savedText, savedBackground);
  return FinishRun(run, choice, savedText, savedBackground);
}

OXA_STATUS ToviAddMenuHotkey(TOVI_MENU* menu, TOVI_MENU_HOTKEY_CALLBACK callback, char key, void* argument) {
  if (menu == nullptr || callback == nullptr) return OXA_INVALID_PARAMETER;
  if (menu->HotkeyCount >= TOVI_MENU_HOTKEY_SLOTS) return _ToviRaiseStatus(TOVI_STATUS_OUT_OF_RANGE);
  // The 1 marks a typed character, which is compared without regard to case.
  // ToviAddMenuFunctionKey stores 0 instead, so equal numbers from the two kinds of key are not
  // confused.
  menu->Hotkeys[menu->HotkeyCount++] = {callback, static_cast<std::uint8_t>(key), 1, argument};
  return OXA_SUCCESS;
}

OXA_STATUS ToviAddMenuFunctionKey(TOVI_MENU* menu, TOVI_MENU_HOTKEY_CALLBACK callback, std::uint8_t scanCode,
                                  void* argument) {
  if (menu == nullptr || callback == nullptr) return OXA_INVALID_PARAMETER;
  if (menu->HotkeyCount >= TOVI_MENU_HOTKEY_SLOTS) return _ToviRaiseStatus(TOVI_STATUS_OUT_OF_RANGE);
  menu->Hotkeys[menu->HotkeyCount++] = {callback, scanCode, 0, argument};
  return OXA_SUCCESS;
}

// Covers the whole life of a menu: it initialises the record, fills it from the table, runs it and
// releases it, so the caller must not pass a menu that still owns items. The choice is read as the
// starting item and overwritten with the result.
OXA_STATUS ToviShowTableMenu(TOVI_MENU* menu, const char* title, const TOVI_MENU_TABLE_ENTRY* table,
                             std::uint8_t* choice, BOOLEAN withDescriptions) {
  if (menu == nullptr || table == nullptr || choice == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint8_t last = ToviGetLastUsableRow();
  if (withDescriptions) ToviClearWorkArea();
  const OXA_STATUS status = ToviInitializeMenu(menu);
  if (status != OXA_SUCCESS) return status;
  (void)ToviEnableMenuHotkeys(menu, TRUE);
  if (withDescriptions) {
    (void)ToviSetMenuDescriptionPosition(menu, static_cast<std::uint8_t>(last - 2), 3);
    TOVI_WINDOW window = {};
    window.Top = static_cast<std::uint8_t>(last - 3);
    window.Left = 2;
    window.Bottom = static_cast<std::uint8_t>(last - 1);
    window.Right = 78;
    window.UseScheme = TRUE;
    window.Title = "[Action Description]";
    (void)ToviDrawWindow(&window);
    // Keeps the centred menu clear of the three rows of the description box. If the last usable
    // row is 23, that box covers rows 20 to 22 and the text stands in row 21.
    menu->ReservedRowsBelow = 3;
  } else {
    menu->FrameColors[0] = 0;
  }
  if (title != nullptr) (void)ToviSetMenuTitle(menu, title);
  // The table ends at an entry without text or with the text "End", so no item can carry exactly
  // that text.
  for (const TOVI_MENU_TABLE_ENTRY* entry = table; entry->Text != nullptr && std::strcmp(entry->Text, kTableEnd) != 0;
       ++entry) {
    // A hotkey used twice is reported in a box, but the entry is still added; typing the key then
    // picks the earlier item.
    for (const TOVI_MENU_TABLE_ENTRY* earlier = table; earlier != entry; ++earlier) {
      if (entry->Hotkey != '\0' && Upper(earlier->Hotkey) == Upper(entry->Hotkey)) {
        (void)ToviMessagePrintf("Duplicated '%c' HotKey detected !!!", entry->Hotkey);
        break;
      }
    }
    std::uint8_t index = 0;
    if (ToviAddMenuItem(menu, entry->Text, FALSE, entry->Hotkey, &index) != OXA_SUCCESS) continue;
    if (withDescriptions && entry->Description != nullptr) (void)ToviSetMenuItemDescription(menu, index, entry->Description);
  }
  // A starting item outside the table is ignored, and the menu opens on its first item.
  if (*choice < menu->ItemCount) menu->CurrentItem = *choice;
  (void)ToviRunMenu(menu, choice);
  (void)ToviFreeMenuItems(menu);
  // The repaint value stays in the choice, so the caller can open the menu again.
  if (*choice == TOVI_MENU_REPAINT) ToviRepaintScreen();
  return OXA_SUCCESS;
}

// Shows the table entries whose mark is 1, and translates the choice from table positions to menu
// positions and back. With marks 1, 0, 1, 1 the menu positions 0, 1, 2 stand for table entries 0,
// 2, 3, so a starting choice of 2 opens on menu position 1.
OXA_STATUS ToviShowMaskedTableMenu(TOVI_MENU* menu, const char* title, const TOVI_MENU_TABLE_ENTRY* table,
                                   const std::uint8_t* shown, std::uint8_t* choice, BOOLEAN withDescriptions) {
  if (menu == nullptr || table == nullptr || shown == nullptr || choice == nullptr) return OXA_INVALID_PARAMETER;
  std::size_t count = 0;
  while (table[count].Text != nullptr && std::strcmp(table[count].Text, kTableEnd) != 0) ++count;
  // One entry more than the table holds, for the end mark written behind the picked ones.
  auto* picked = static_cast<TOVI_MENU_TABLE_ENTRY*>(
      OxaAllocateMemory(static_cast<std::uint32_t>(sizeof(TOVI_MENU_TABLE_ENTRY) * (count + 1)), __FILE__, __LINE__));
  if (picked == nullptr) {
    *choice = TOVI_MENU_CANCELLED;
    return _ToviRaiseStatus(TOVI_STATUS_ALLOCATION_FAILED);
  }
  std::vector<std::uint8_t> wholeIndex;
  // Remains in place when the starting entry is not among those shown.
  std::uint8_t position = TOVI_MENU_CANCELLED;
  for (std::size_t i = 0; i < count; ++i) {
    if (shown[i] != 1) continue;
    if (i == *choice) position = static_cast<std::uint8_t>(wholeIndex.size());
    picked[wholeIndex.size()] = table[i];
    wholeIndex.push_back(static_cast<std::uint8_t>(i));
  }
  picked[wholeIndex.size()] = {'\0', kTableEnd, nullptr};
  std::uint8_t result = position;
  const OXA_STATUS status = ToviShowTableMenu(menu, title, picked, &result, withDescriptions);
  // The shortened table is needed only while the menu runs, so it can go before the result is
  // translated.
  OxaFreeMemory(picked, __FILE__, __LINE__);
  *choice = status == OXA_SUCCESS && result < wholeIndex.size() ? wholeIndex[result] : TOVI_MENU_CANCELLED;
  return status;
}

// The argument is kept as a pointer and passed on at each clear, so what it points to must live
// until the hook is replaced or reset.
void ToviSetClearScreenHook(TOVI_CLEAR_SCREEN_HOOK callback, void* argument) {
  g_clearScreenHook = callback;
  g_clearScreenArgument = argument;
}

void ToviResetClearScreenHook() { ToviSetClearScreenHook(nullptr, nullptr); }

void ToviClearWorkArea() {
  // A registered hook replaces the default clearing completely. Without one, full-screen mode gets
  // the desktop drawn anew and plain mode a simple clear.
  if (g_clearScreenHook != nullptr) {
    g_clearScreenHook(g_clearScreenArgument);
  } else if (_ToviIsFullScreenMode()) {
    ToviDrawDesktop();
  } else {
    ToviClearScreen();
  }
}

void ToviRepaintScreen() {
  const std::int32_t savedText = ToviGetForegroundColor();
  const std::int32_t savedBackground = ToviGetBackgroundColor();
  // Static to keep a whole screen of cells off the stack. Saving the screen and restoring it at
  // once rewrites each cell with its own content.
  static TOVI_SCREEN copy;
  (void)ToviSaveScreen(&copy);
  (void)ToviRestoreScreen(&copy);
  SetColors(savedText, savedBackground);
}
