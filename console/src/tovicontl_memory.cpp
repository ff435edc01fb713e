// The memory buffer view: an address column, a grid of item cells (one
// button each) over the caller's buffer, an optional character column for
// bytes, and buttons for refresh, commit, save, exit, paging and one
// optional caller action. The buffer is edited in place; Escape and F5 put
// back the contents copied at the start.
#include "console/src/tovicontl_memory.h"

#include <cstdio>
#include <cstring>

#include "console/src/tovicontl.h"
#include "console/src/tovicontl_regs.h"
#include "console/src/tovigraphlib.h"
#include "console/src/tovihelper_i.h"
#include "console/src/toviout_i.h"
#include "console/src/windows/toviwindows_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Shows a buffer as a grid of hex cells and edits it in place. ToviShowMemoryBufferEx computes the
// layout, copies the buffer as a backup, links the controls and draws; then MemoryRun handles
// actions and asks for a redraw after each page turn. Handlers communicate through the last-action
// value and g_memoryCurrent, the control at which the next run starts. Since edits reach the
// buffer at once, leaving without saving means copying the backup back, and committing only
// compares the two. The sized entry points fill in defaults and end in the same function.
constexpr std::uint32_t kMemoryDebugMask = 0x800000;
// Row limit when the caller gives no row count, and the limit that decides whether paging is
// offered.
constexpr std::uint32_t kMemoryShownRows = 16;
constexpr std::uint32_t kMemoryTitleLength = 75;
constexpr std::uint32_t kMemoryFileNameLength = 79;
constexpr std::uint32_t kMemoryAnyText = 1;
constexpr std::uint8_t kMemoryBar = 179;
constexpr std::uint8_t kMemoryDot = 250;

// The control at which the next run of the controls starts. There is one for the process, and it
// is null when no view is open. It points into memory the view frees at its end, so it must be
// cleared before then.
TOVI_CONTROL* g_memoryCurrent = nullptr;
// Holds the screen while the file name is asked for.
TOVI_SCREEN g_memorySavedScreen;

// What the drawing and the loop need besides the record.
struct MemoryLayout {
  std::uint32_t bits;
  std::uint32_t bytes;   // per item
  std::uint32_t perRow;  // items per row
  std::uint32_t digits;  // address digits for the layout
  std::uint32_t total;   // bytes of the buffer
  // Contents at the start, total bytes long. Owned by ToviShowMemoryBufferEx, and used both to
  // undo edits and to detect them.
  const std::uint8_t* backup;
};

// The index counts items, not bytes. memcpy lets the caller's buffer have any alignment, and the
// item is read in the machine's byte order: on a little-endian machine the bytes 34 12 give
// 0x1234. The index is widened before the multiplication, so the offset is computed in size_t.
std::uint64_t MemoryReadItem(const void* data, std::uint32_t bytes, std::uint32_t index) {
  const auto* at = static_cast<const std::uint8_t*>(data) + static_cast<std::size_t>(index) * bytes;
  std::uint8_t b8 = 0;
  std::uint16_t b16 = 0;
  std::uint32_t b32 = 0;
  std::uint64_t b64 = 0;
  switch (bytes) {
    case 1: std::memcpy(&b8, at, 1); return b8;
    case 2: std::memcpy(&b16, at, 2); return b16;
    case 4: std::memcpy(&b32, at, 4); return b32;
    default: std::memcpy(&b64, at, 8); return b64;
  }
}

// Unlike MemoryReadItem this takes the address of the item itself, because a cell keeps that
// pointer. Bits beyond the item's size are dropped.
void MemoryWriteItem(void* data, std::uint32_t bytes, std::uint64_t value) {
  const auto b8 = static_cast<std::uint8_t>(value);
  const auto b16 = static_cast<std::uint16_t>(value);
  const auto b32 = static_cast<std::uint32_t>(value);
  switch (bytes) {
    case 1: std::memcpy(data, &b8, 1); break;
    case 2: std::memcpy(data, &b16, 2); break;
    case 4: std::memcpy(data, &b32, 4); break;
    default: std::memcpy(data, &value, 8); break;
  }
}

// The item's text in its size's format.
void MemoryFormatItem(char* text, std::size_t size, std::uint32_t bytes, std::uint64_t value) {
  switch (bytes) {
    case 1: std::snprintf(text, size, "%-2.2X", static_cast<unsigned>(value)); break;
    case 2: std::snprintf(text, size, "%-4.4X", static_cast<unsigned>(value)); break;
    case 4: std::snprintf(text, size, "%-8.8X", static_cast<unsigned>(value)); break;
    default: {
      char digits[17];
      std::snprintf(text, size, "%s", ToviFormatHex64(digits, value));
      break;
    }
  }
}

// Digit counts other than 2, 3 and 4 print eight digits. That includes 0, for which the layout
// takes 8 as well. The 0x prefix comes on top, so an address fills two columns more than its
// digits.
const char* MemoryAddressFormat(std::uint32_t flags) {
  switch (flags & TOVI_MEMORY_ADDRESS_DIGITS) {
    case 2: return "0x%2.2X";
    case 3: return "0x%3.3X";
    case 4: return "0x%4.4X";
    default: return "0x%8.8X";
  }
}

void MemoryEscape(TOVI_CONTROL*) { ToviSetLastAction(TOVI_MEMORY_ACTION_ESCAPE); }
// Turns a key code into an action by adding it to a common base. The extra action's key goes
// through the same sum, so pressing the key and pressing its button give the same action.
void MemoryFunctionKey(TOVI_CONTROL*, std::uint8_t code) {
  ToviSetLastAction(static_cast<std::uint16_t>(TOVI_MEMORY_ACTION_BASE + code));
}
void MemoryOnRefresh(TOVI_CONTROL*) { ToviSetLastAction(TOVI_MEMORY_ACTION_REFRESH); }
void MemoryOnCommit(TOVI_CONTROL*) { ToviSetLastAction(TOVI_MEMORY_ACTION_COMMIT); }
void MemoryOnSave(TOVI_CONTROL*) { ToviSetLastAction(TOVI_MEMORY_ACTION_SAVE); }
void MemoryOnPageDown(TOVI_CONTROL*) { ToviSetLastAction(TOVI_MEMORY_ACTION_PAGE_DOWN); }
void MemoryOnPageUp(TOVI_CONTROL*) { ToviSetLastAction(TOVI_MEMORY_ACTION_PAGE_UP); }
// The button carries its record in CallerPointer, which is where the key comes from.
void MemoryOnExtraAction(TOVI_CONTROL* control) {
  const auto* extra = static_cast<const TOVI_EXTRA_ACTION*>(control->CallerPointer);
  if (extra == nullptr) return;
  ToviSetLastAction(static_cast<std::uint16_t>(TOVI_MEMORY_ACTION_BASE + extra->Key));
}
// Enter handler for cells that cannot be edited, either read-only or blank. It only remembers the
// position, so the next run starts there.
void MemoryKeepFocus(TOVI_CONTROL* control) { g_memoryCurrent = control; }

// The width is measured on the stored text, so it fits even if the caption was cut. Each button
// shares the cells' Escape and function-key handlers, so these keys work wherever the cursor is.
// Links are left to MemoryLink.
void MemoryInitButton(TOVI_CONTROL* button, const char* caption, std::uint8_t row, std::uint8_t column,
                      TOVI_CONTROL_HANDLER onEnter) {
  (void)ToviInitializeControl(button, TOVI_CONTROL_BUTTON, TRUE);
  std::snprintf(button->Text, sizeof button->Text, "%s", caption);
  button->Row = row;
  button->Column = column;
  button->Width = static_cast<std::uint8_t>(std::strlen(button->Text));
  button->Height = 1;
  button->TextColor = ToviGetHighlightTextColor();
  button->OnEscape = MemoryEscape;
  button->OnFunctionKey = MemoryFunctionKey;
  button->OnEnter = onEnter;
}

void MemoryLink(TOVI_CONTROL* c, TOVI_CONTROL* left, TOVI_CONTROL* right, TOVI_CONTROL* up, TOVI_CONTROL* down) {
  c->Left = left;
  c->Right = right;
  c->Up = up;
  c->Down = down;
}

// An empty buffer shown without a caller's row count has no cells. The exit button then stands in,
// so links and the starting control have a valid target.
TOVI_CONTROL* MemoryFirstCell(TOVI_MEMORY_VIEW* view) {
  return view->Rows > 0 ? view->Cells[0][0] : &view->ExitButton;
}
TOVI_CONTROL* MemoryLastRowCell(TOVI_MEMORY_VIEW* view) {
  return view->Rows > 0 ? view->Cells[view->Rows - 1][0] : &view->ExitButton;
}

// The cells of the visible page; cells past the item count stay blank and
// do nothing.
void MemoryDrawCells(TOVI_MEMORY_VIEW* view, const MemoryLayout& layout) {
  const std::uint32_t flags = view->Flags;
  const std::uint32_t P = layout.perRow;
  const std::uint32_t D = layout.digits;
  // The character column makes sense only for single bytes, and addresses between items are drawn
  // only for 32-bit items; for other sizes these flags have no effect here.
  const bool characters = (flags & TOVI_MEMORY_CHARACTERS) != 0 && layout.bytes == 1;
  const bool perItemAddress = (flags & TOVI_MEMORY_PER_ITEM_ADDRESS) != 0 && layout.bits == 32;
  const std::uint32_t unit = flags & TOVI_MEMORY_ITEM_ADDRESSES;
  std::uint64_t a0 = 0;
  std::uint64_t step = 0;
  std::uint64_t e = 0;
  // Addresses count either items or bytes. With 16-bit items, 8 per row, base 0x100 and start 8,
  // bytes give 2 * 0x108 = 0x210 for the first row and 0x220 for the next. Counted in items with
  // flag 0x20 the rows are 0x108 and 0x110; the other unit advances by half a row's items, to
  // 0x10C.
  if (unit != 0) {
    a0 = static_cast<std::uint64_t>(view->BaseItem) + static_cast<std::uint64_t>(view->StartItem);
    step = unit == 0x20 ? P : P / 2;
    e = 1;
  } else {
    e = layout.bytes;
    a0 = layout.bytes * (static_cast<std::uint64_t>(view->BaseItem) + static_cast<std::uint64_t>(view->StartItem));
    step = static_cast<std::uint64_t>(P) * layout.bytes;
  }
  const char* addressFormat = MemoryAddressFormat(flags);
  const std::uint8_t top = view->Window.Top;
  const std::uint8_t left = view->Window.Left;
  // Leaves room for the frame, the 0x prefix, the digits and one blank. With left 0 and 8 digits
  // the address fills columns 1 to 10 and the first cell starts at 12.
  const std::uint32_t firstColumn = left + 1 + D + 3;
  (void)ToviSetForegroundColor(static_cast<std::uint32_t>(ToviGetWindowTextColor()));
  (void)ToviSetBackgroundColor(static_cast<std::uint32_t>(ToviGetWindowBackground()));

  for (std::uint32_t j = 0; j < view->Rows; ++j) {
    const auto row = static_cast<std::uint8_t>(top + j + 2);
    const std::uint64_t rowAddress = a0 + step * j;
    (void)ToviPrintAt(row, static_cast<std::uint8_t>(left + 1), addressFormat, static_cast<unsigned>(rowAddress));
    if (characters) (void)ToviPrintAt(row, static_cast<std::uint8_t>(left + D + 3 * P + 5), "%c", kMemoryBar);
    for (std::uint32_t k = 0; k < P; ++k) {
      TOVI_CONTROL* cell = view->Cells[j][k];
      // Signed 64-bit, because StartItem may be negative; cells before the first item are then
      // blank just like those past the end.
      const std::int64_t i = static_cast<std::int64_t>(view->StartItem) + static_cast<std::int64_t>(j) * P + k;
      const bool present = i >= 0 && i < static_cast<std::int64_t>(view->ItemCount);
      (void)ToviInitializeControl(cell, TOVI_CONTROL_BUTTON, TRUE);
      cell->OnEnter = view->ReadOnly || !present ? MemoryKeepFocus : ToviEditMemoryCell;
      cell->OnEscape = MemoryEscape;
      cell->OnFunctionKey = MemoryFunctionKey;
      cell->Row = row;
      cell->Visible = TRUE;
      // Keeps the item's index, from which MemoryRestoreCells reads the value back.
      cell->CallerValue = static_cast<std::int32_t>(i);
      // Null marks a blank cell, which the editor and the restore both skip.
      cell->CallerPointer = present ? static_cast<std::uint8_t*>(view->Data) + i * layout.bytes : nullptr;
      std::uint64_t value = present ? MemoryReadItem(view->Data, layout.bytes, static_cast<std::uint32_t>(i)) : 0;
      std::uint32_t column = 0;
      switch (layout.bytes) {
        case 1: column = firstColumn + 3 * k; cell->Width = 2; break;
        case 2: column = firstColumn + 5 * k; cell->Width = 4; break;
        case 4:
          cell->Width = 8;
          // Each step holds a cell of 8, an address of D digits and two blanks. With left 0 and D
          // = 4 the cells start at 8 and 22, and the address between them fills columns 17 to 20.
          column = perItemAddress ? firstColumn + k * (D + 10) : firstColumn + 9 * k;
          if (perItemAddress && k > 0) {
            (void)ToviPrintAt(row, static_cast<std::uint8_t>(column - (D + 1)), "%4.4X",
                              static_cast<unsigned>(rowAddress + e * k));
          }
          break;
        default: column = firstColumn + 17 * k; cell->Width = 16; break;
      }
      cell->Column = static_cast<std::uint8_t>(column);
      if (present) {
        MemoryFormatItem(cell->Text, sizeof cell->Text, layout.bytes, value);
      } else {
        std::memset(cell->Text, ' ', cell->Width);
        cell->Text[cell->Width] = '\0';
      }
      // Links within the grid; edges link to themselves.
      cell->Left = k > 0 ? view->Cells[j][k - 1] : cell;
      cell->Right = k + 1 < P ? view->Cells[j][k + 1] : cell;
      cell->Up = j > 0 ? view->Cells[j - 1][k] : cell;
      cell->Down = j + 1 < view->Rows ? view->Cells[j + 1][k] : cell;
    }
  }
  // Joins the grid and the buttons, after the loop above has set each edge cell to point to
  // itself. Only the first column connects: down from its last cell leads to the buttons, and up
  // from the first cell leads to the lowest button row in use.
  if (view->Rows > 0) {
    TOVI_CONTROL* last = MemoryLastRowCell(view);
    last->Down = &view->RefreshButton;
    view->RefreshButton.Up = last;
    view->ExitButton.Up = last;
    TOVI_CONTROL* first = MemoryFirstCell(view);
    TOVI_CONTROL* above = view->Paging ? &view->PageDownButton
                          : view->ReadOnly ? &view->RefreshButton
                                           : &view->CommitButton;
    first->Up = above;
    above->Down = first;
  }
  // Drawing waits until the links are complete. With characters on, each cell is followed by its
  // character, so the window colours are set again before each one.
  for (std::uint32_t j = 0; j < view->Rows; ++j) {
    for (std::uint32_t k = 0; k < P; ++k) {
      TOVI_CONTROL* cell = view->Cells[j][k];
      cell->TextColor = ToviGetHighlightTextColor();
      if (cell->Draw != nullptr) cell->Draw(cell);
      if (characters) {
        const std::int64_t i = static_cast<std::int64_t>(view->StartItem) + static_cast<std::int64_t>(j) * P + k;
        const bool present = i >= 0 && i < static_cast<std::int64_t>(view->ItemCount);
        std::uint8_t shown = ' ';
        if (present) {
          shown = static_cast<std::uint8_t>(MemoryReadItem(view->Data, 1, static_cast<std::uint32_t>(i)));
          // Control codes would disturb the screen, so bytes up to 31 appear as a dot: 0x0A is
          // drawn as one, 0x41 as A.
          if (shown <= 31) shown = kMemoryDot;
        }
        (void)ToviSetForegroundColor(static_cast<std::uint32_t>(ToviGetWindowTextColor()));
        (void)ToviSetBackgroundColor(static_cast<std::uint32_t>(ToviGetWindowBackground()));
        (void)ToviPrintAt(cell->Row, static_cast<std::uint8_t>(view->Window.Left + D + 3 * P + 7 + k), "%c",
                          shown);
      }
    }
  }
}

// Puts the contents of the start back and shows them in the changed cells.
void MemoryRestoreCells(TOVI_MEMORY_VIEW* view, const MemoryLayout& layout) {
  std::memcpy(view->Data, layout.backup, layout.total);
  for (std::uint32_t j = 0; j < view->Rows; ++j) {
    for (std::uint32_t k = 0; k < layout.perRow; ++k) {
      TOVI_CONTROL* cell = view->Cells[j][k];
      if (!cell->Changed || cell->CallerPointer == nullptr) continue;
      cell->Changed = FALSE;
      MemoryFormatItem(cell->Text, sizeof cell->Text, layout.bytes,
                       MemoryReadItem(view->Data, layout.bytes, static_cast<std::uint32_t>(cell->CallerValue)));
      if (cell->Draw != nullptr) cell->Draw(cell);
    }
  }
}

// Changed when any item of the whole buffer differs from the start, edits
// on pages no longer shown included.
void MemoryCheckChanges(TOVI_MEMORY_VIEW* view, const MemoryLayout& layout) {
  view->Changed = std::memcmp(view->Data, layout.backup, layout.total) != 0 ? 1 : 0;
}

// Writes the entire buffer, not just the page on screen, with any edits made so far. The file has
// one line per grid row, values separated by single blanks and no addresses. Dismissing the name
// box or leaving it empty writes nothing.
void MemorySaveToFile(TOVI_MEMORY_VIEW* view, const MemoryLayout& layout) {
  (void)ToviSaveScreen(&g_memorySavedScreen);
  const char* typed = ToviInputBox("              Enter Legal File Name for this OS              ", "",
                                   kMemoryAnyText, TOVI_BOX_COLOR_WINDOW);
  // The name is copied before the screen is restored and is limited to 79 characters.
  char name[kMemoryFileNameLength + 1] = {};
  (void)OxaStringCopy(name, sizeof name, typed != nullptr ? typed : "", kMemoryFileNameLength);
  (void)ToviRestoreScreen(&g_memorySavedScreen);
  if (name[0] == '\0') return;
  std::FILE* file = OxaOpenFile(name, "w");
  if (file == nullptr) {
    (void)ToviMessageBox("Could not open file for writing", TOVI_BOX_OK, TOVI_BOX_COLOR_WINDOW);
    return;
  }
  const std::uint32_t count = layout.total / layout.bytes;
  const int width = static_cast<int>(layout.bytes * 2);
  for (std::uint32_t first = 0; first < count; first += layout.perRow) {
    for (std::uint32_t k = 0; k < layout.perRow; ++k) {
      const std::uint32_t i = first + k;
      // The last line is filled up with zeros: 10 bytes at 16 per row give one line whose last 6
      // values are 00, although the buffer has no such items.
      const std::uint64_t value = i < count ? MemoryReadItem(view->Data, layout.bytes, i) : 0;
      char text[TOVI_CONTROL_TEXT_SIZE];
      if (layout.bytes == 8) {
        MemoryFormatItem(text, sizeof text, 8, value);
      } else {
        std::snprintf(text, sizeof text, "%*.*X", width, width, static_cast<unsigned>(value));
      }
      std::fprintf(file, k == 0 ? "%s" : " %s", text);
    }
    std::fputs("\n", file);
  }
  // A full disk shows at a write, or only when the close flushes the lines.
  const bool written = std::ferror(file) == 0;
  const bool closed = OxaCloseFile(file) == 0;
  if (!written || !closed) (void)ToviMessageBox("Cannot write file.", TOVI_BOX_OK, TOVI_BOX_COLOR_RED);
}

// One run of the controls and the action on the key that ended them:
// true when the page changed (the cells are drawn again), false when the
// view ends.
bool MemoryRun(TOVI_MEMORY_VIEW* view, const MemoryLayout& layout) {
  // Computed in 64 bits, so adding or subtracting a page cannot overflow before the range checks.
  const auto pageItems = static_cast<std::int64_t>(layout.perRow) * view->Rows;
  const auto count = static_cast<std::int64_t>(view->ItemCount);
  for (;;) {
    // Cleared for each run, so an action already handled is not taken for a new one.
    ToviSetLastAction(0);
    ToviRunControls(g_memoryCurrent);
    const std::uint16_t action = ToviGetLastAction();
    switch (action) {
      case TOVI_MEMORY_ACTION_ESCAPE:
        MemoryRestoreCells(view, layout);
        view->Changed = 0;
        return false;
      case TOVI_MEMORY_ACTION_REFRESH:
        MemoryRestoreCells(view, layout);
        view->Changed = 0;
        continue;
      // The edits are already in the buffer, so committing only works out whether something
      // changed.
      case TOVI_MEMORY_ACTION_COMMIT:
        MemoryCheckChanges(view, layout);
        return false;
      case TOVI_MEMORY_ACTION_SAVE:
        MemorySaveToFile(view, layout);
        continue;
      case TOVI_MEMORY_ACTION_PAGE_DOWN:
      case TOVI_MEMORY_ACTION_NEXT_PAGE: {
        // After the button was used, the cursor stays on it, so Enter can be pressed repeatedly.
        // The key leaves the cursor where it was.
        if (action == TOVI_MEMORY_ACTION_PAGE_DOWN) g_memoryCurrent = &view->PageDownButton;
        if (!view->Paging) continue;
        std::int64_t start = view->StartItem + pageItems;
        // Wraps to the start. With 600 items and 256 per page the pages start at 0, 256, 512 and
        // then 0 again.
        if (start >= count) start = 0;
        view->StartItem = static_cast<std::int32_t>(start);
        return true;
      }
      case TOVI_MEMORY_ACTION_PAGE_UP:
      case TOVI_MEMORY_ACTION_PREVIOUS_PAGE: {
        if (action == TOVI_MEMORY_ACTION_PAGE_UP) g_memoryCurrent = &view->PageUpButton;
        if (!view->Paging) continue;
        std::int64_t start = view->StartItem - pageItems;
        // Wraps to a full last page: from 0, with 600 items and 256 per page, the start becomes
        // 600 - 256 = 344, then 88, then 344 again.
        if (start < 0) start = count - pageItems;
        // A page taller than the buffer starts at the first item.
        if (start < 0) start = 0;
        view->StartItem = static_cast<std::int32_t>(start);
        return true;
      }
      default: break;
    }
    // Reached only by actions the switch does not handle, so a built-in key wins over an extra
    // action with the same key. The view goes on after the action unless Exit is 1.
    TOVI_EXTRA_ACTION* extra = view->ExtraAction;
    if (extra != nullptr && action == static_cast<std::uint16_t>(TOVI_MEMORY_ACTION_BASE + extra->Key)) {
      if (extra->Action != nullptr) extra->Action(extra);
      if (extra->Exit == 1) return false;
    }
  }
}

}  // namespace

TOVI_CONTROL* ToviGetMemoryCurrentControl() { return g_memoryCurrent; }

// Shared by this view and by the address fields of the register dialogs. The control's width gives
// the number of bytes written through CallerPointer, so a caller must set both to match.
void ToviEditMemoryCell(TOVI_CONTROL* control) {
  if (control == nullptr) return;
  // Recorded even for a blank cell, so the cursor returns to where Enter was pressed.
  g_memoryCurrent = control;
  if (control->CallerPointer == nullptr) return;  // a blank cell past the items
  char before[TOVI_CONTROL_TEXT_SIZE];
  std::memcpy(before, control->Text, sizeof before);
  (void)ToviEditValueText(control->Text, control->Width);
  // Unchanged text writes nothing and sets no mark. Otherwise the text is parsed as hex and stored
  // at once; there is no later step that copies cells into the buffer.
  if (std::strcmp(before, control->Text) != 0) {
    control->Changed = TRUE;
    const std::uint64_t value = ToviHexStringToValue(control->Text);
    std::uint32_t bytes = 8;
    switch (control->Width) {
      case 2: bytes = 1; break;
      case 4: bytes = 2; break;
      case 8: bytes = 4; break;
      default: break;
    }
    MemoryWriteItem(control->CallerPointer, bytes, value);
  }
  if (control->Draw != nullptr) control->Draw(control);
}

// Returns when the user leaves the view. The caller keeps ownership of the data, which must stay
// valid for the whole call. Rejected sizes return before anything is allocated, and each later
// exit frees what was allocated by then.
OXA_STATUS ToviShowMemoryBufferEx(void* data, std::uint32_t itemCount, std::uint32_t baseItem,
                                  std::int32_t startItem, TOVI_EXTRA_ACTION* extraAction, std::uint32_t rows,
                                  std::uint8_t readOnly, const char* title, std::uint32_t itemBits,
                                  std::uint32_t flags, std::uint8_t* changed) {
  if (itemBits != 8 && itemBits != 16 && itemBits != 32 && itemBits != 64) return OXA_INVALID_PARAMETER;
  MemoryLayout layout = {};
  layout.bits = itemBits;
  layout.bytes = itemBits / 8;
  layout.total = itemCount * layout.bytes;
  layout.digits = flags & TOVI_MEMORY_ADDRESS_DIGITS;
  if (layout.digits == 0) layout.digits = 8;
  // A count of items per row sits in the flags from bit 8 up. Without one, rows hold 16 bytes for
  // 8-, 16- and 32-bit items, and 32 bytes for 64-bit items.
  layout.perRow = (flags & TOVI_MEMORY_ITEMS_PER_ROW) >> 8;
  if (layout.perRow == 0) layout.perRow = layout.bytes == 1 ? 16 : layout.bytes == 2 ? 8 : 4;
  // Columns from one cell to the next: two digits per byte plus a blank. These must agree with the
  // columns used in MemoryDrawCells.
  std::uint32_t cellStep = 0;
  switch (layout.bytes) {
    case 1: cellStep = 3; break;
    case 2: cellStep = 5; break;
    case 4: cellStep = 9; break;
    default: cellStep = 17; break;
  }
  std::uint32_t width = layout.perRow * cellStep + layout.digits + 5;
  if ((flags & TOVI_MEMORY_PER_ITEM_ADDRESS) != 0 && itemBits == 32) {
    // Each item but the first gets an address of its own and a blank. Four 32-bit items with 8
    // digits need 4 * 9 + 8 + 5 = 49 columns plus 3 * 9 = 27, which is 76 and passes the limit of
    // 77.
    width += (layout.perRow - 1) * (layout.digits + 1);
    if (width > 77) return OXA_INVALID_PARAMETER;
  }

  auto* view = static_cast<TOVI_MEMORY_VIEW*>(OxaAllocateMemory(sizeof(TOVI_MEMORY_VIEW), __FILE__, __LINE__));
  // Asks for at least one byte, so an empty buffer is not mistaken for a failed allocation.
  auto* backup = static_cast<std::uint8_t*>(OxaAllocateMemory(layout.total > 0 ? layout.total : 1, __FILE__, __LINE__));
  if (view == nullptr || backup == nullptr) {
    if (view != nullptr) OxaFreeMemory(view, __FILE__, __LINE__);
    if (backup != nullptr) OxaFreeMemory(backup, __FILE__, __LINE__);
    return _ToviRaiseStatus(TOVI_STATUS_ALLOCATION_FAILED);
  }
  // Clears counts, flags and the change mark, so an exit that does not set the mark reports no
  // change.
  std::memset(view, 0, sizeof *view);
  if (layout.total > 0) std::memcpy(backup, data, layout.total);
  layout.backup = backup;
  view->Data = data;
  view->StartItem = startItem;
  view->BaseItem = baseItem;
  view->ExtraAction = extraAction;
  view->ItemCount = itemCount;
  view->Flags = flags;
  view->ReadOnly = readOnly;
  if (title != nullptr) {
    char format[16];
    // First builds the format "[ %.75s ]", which then cuts the title to 75 characters inside its
    // brackets.
    std::snprintf(format, sizeof format, "[ %%.%us ]", kMemoryTitleLength);
    std::snprintf(view->Title, sizeof view->Title, format, title);
  } else {
    std::snprintf(view->Title, sizeof view->Title, "[ Memory Buffer ]");
  }

  // Rounds up to whole rows: 100 bytes at 16 per row need 7. Paging is decided from this count
  // against 16, so 256 bytes need none and 257 do; the caller's row count is looked at only
  // afterwards.
  const std::uint32_t needed = (itemCount + layout.perRow - 1) / layout.perRow;
  const std::uint32_t shown = needed < kMemoryShownRows ? needed : kMemoryShownRows;
  view->Paging = shown < needed ? 1 : 0;
  view->Rows = rows != 0 ? rows : shown;
  // The table of cell pointers has a fixed number of rows, so a larger request is cut and reported
  // to the debug output.
  if (view->Rows > TOVI_MEMORY_MAX_ROWS) {
    (void)OxaDebugPrint(kMemoryDebugMask, "Error: TOVI screen rows %d > maximum %d. Some controls are not visible!",
                        static_cast<int>(view->Rows), static_cast<int>(TOVI_MEMORY_MAX_ROWS));
    view->Rows = TOVI_MEMORY_MAX_ROWS;
  }
  TOVI_CONTROL* cells = nullptr;
  if (view->Rows > 0) {
    // One block holds all cells row by row, and the table points into it. One call therefore frees
    // them, and single cells must not be freed.
    cells = static_cast<TOVI_CONTROL*>(OxaAllocateMemory(
        static_cast<std::uint32_t>(sizeof(TOVI_CONTROL) * view->Rows * layout.perRow), __FILE__, __LINE__));
    if (cells == nullptr) {
      OxaFreeMemory(backup, __FILE__, __LINE__);
      OxaFreeMemory(view, __FILE__, __LINE__);
      return _ToviRaiseStatus(TOVI_STATUS_ALLOCATION_FAILED);
    }
    for (std::uint32_t j = 0; j < view->Rows; ++j) {
      for (std::uint32_t k = 0; k < layout.perRow; ++k) view->Cells[j][k] = &cells[j * layout.perRow + k];
    }
  }

  ToviClearWorkArea();
  // The window keeps a pointer to this array, which is fine because the window is freed before the
  // function returns.
  const std::int32_t frameColors[2] = {ToviGetFrameBackground(), ToviGetFrameTextColor()};
  // The character column adds one column per item and four for the bar and the spacing. At least
  // 46 columns are needed for the key help. Sixteen bytes with 8 digits and characters come to 61
  // + 20 = 81, cut to 79; the last character, in column 78, still fits inside the frame.
  if ((flags & TOVI_MEMORY_CHARACTERS) != 0) width += layout.perRow + 4;
  if (width < 46) width = 46;
  if (width > 79) width = 79;
  const int screenRows = ToviIsFiftyRowMode() ? 50 : 25;
  int top = 0;
  int left = 0;
  if ((flags & TOVI_MEMORY_CENTRED) != 0) {
    // The rows and the 6 lines around them are centred: 16 rows on a 25-row screen give (25 - 16 -
    // 6) / 2 = 1. A view taller than the screen starts at row 0.
    top = (screenRows - static_cast<int>(view->Rows) - 6) / 2;
    left = (80 - static_cast<int>(width)) / 2;
    if (top < 0) top = 0;
  }
  view->Window.Top = static_cast<std::uint8_t>(top);
  view->Window.Left = static_cast<std::uint8_t>(left);
  // The 6 covers a blank line above and below the cells, three button lines and the frame. With
  // top 0 and 16 rows the cells are on rows 2 to 17, the buttons on 19 to 21 and the frame on 22.
  view->Window.Bottom = static_cast<std::uint8_t>(top + static_cast<int>(view->Rows) + 6);
  view->Window.Right = static_cast<std::uint8_t>(left + static_cast<int>(width));
  view->Window.UseScheme = TRUE;
  view->Window.Fill = TRUE;
  view->Window.Shadow = FALSE;
  view->Window.Title = view->Title;
  view->Window.FrameColors = frameColors;
  const std::uint8_t bottom = view->Window.Bottom;
  const auto l = static_cast<std::uint8_t>(left);

  MemoryInitButton(&view->RefreshButton, "[F5]", bottom - 3, l + 2, MemoryOnRefresh);
  MemoryInitButton(&view->CommitButton, "[F6]", bottom - 2, l + 2, MemoryOnCommit);
  MemoryInitButton(&view->SaveButton, "[F7]", bottom - 2, l + 25, MemoryOnSave);
  MemoryInitButton(&view->ExitButton, "[ESC]", bottom - 3, l + 25, MemoryEscape);
  MemoryInitButton(&view->PageDownButton, "[PGDN]", bottom - 1, l + 2, MemoryOnPageDown);
  MemoryInitButton(&view->PageUpButton, "[PGUP]", bottom - 1, l + 25, MemoryOnPageUp);
  if (extraAction != nullptr) {
    MemoryInitButton(&view->ActionButton, "", bottom - 3, l + 50, MemoryOnExtraAction);
    // The precision limits how much of the key label is read to what the text can hold. The width
    // is set again because the button was created with an empty caption.
    std::snprintf(view->ActionButton.Text, sizeof view->ActionButton.Text, "%.*s",
                  static_cast<int>(sizeof view->ActionButton.Text - 1), extraAction->KeyLabel);
    view->ActionButton.Width = static_cast<std::uint8_t>(std::strlen(view->ActionButton.Text));
    view->ActionButton.CallerPointer = extraAction;
  }
  TOVI_CONTROL* refresh = &view->RefreshButton;
  TOVI_CONTROL* commit = &view->CommitButton;
  TOVI_CONTROL* save = &view->SaveButton;
  TOVI_CONTROL* exitButton = &view->ExitButton;
  TOVI_CONTROL* pageDown = &view->PageDownButton;
  TOVI_CONTROL* pageUp = &view->PageUpButton;
  TOVI_CONTROL* action = extraAction != nullptr ? &view->ActionButton : nullptr;
  TOVI_CONTROL* first = MemoryFirstCell(view);
  TOVI_CONTROL* lastRow = MemoryLastRowCell(view);
  // Down from the middle button line leads to the page buttons when they exist, otherwise back to
  // the first cell.
  TOVI_CONTROL* belowSave = view->Paging ? pageDown : first;
  // The top line forms a ring of refresh, exit and, if given, the extra action. In a read-only
  // view no link leads to the commit button, so the cursor cannot reach it, and save then links to
  // itself sideways.
  MemoryLink(refresh, action != nullptr ? action : exitButton, exitButton, lastRow,
             readOnly ? (view->Paging ? pageDown : first) : commit);
  MemoryLink(commit, save, save, refresh, belowSave);
  MemoryLink(save, readOnly ? save : commit, readOnly ? save : commit, exitButton, belowSave);
  MemoryLink(exitButton, refresh, action != nullptr ? action : refresh, lastRow, save);
  if (action != nullptr) MemoryLink(action, exitButton, refresh, action, action);
  MemoryLink(pageDown, pageUp, pageUp, readOnly ? save : commit, first);
  MemoryLink(pageUp, pageDown, pageDown, save, first);

  (void)ToviDrawWindow(&view->Window);
  (void)ToviPrintAt(bottom - 3, l + 2, "%s", "[F5] - Refresh Screen  [ESC] - Exit No Save");
  if (readOnly) {
    (void)ToviPrintAt(bottom - 2, l + 2, "%s", "                       [F7] - Save to File");
  } else {
    (void)ToviPrintAt(bottom - 2, l + 2, "%s", "[F6] - Commit and Exit [F7] - Save to File");
  }
  if (action != nullptr) {
    (void)ToviPrintAt(bottom - 3, l + 50, "%s", action->Text);
    (void)ToviPrintAt(bottom - 3, static_cast<std::uint8_t>(l + 50 + action->Width + 1), "%.*s",
                      static_cast<int>(sizeof extraAction->Description - 1), extraAction->Description);
  }
  if (view->Paging) (void)ToviPrintAt(bottom - 1, l + 2, "%s", "[PGDN] - Page Down     [PGUP] - Page Up");
  // The buttons are drawn over the key names in the help text just printed, so their columns must
  // match it: the second name of each line starts 23 characters in, at l + 25. Buttons that do not
  // apply are null and are skipped.
  TOVI_CONTROL* buttons[] = {refresh, readOnly ? nullptr : commit, save, exitButton, action,
                             view->Paging ? pageDown : nullptr, view->Paging ? pageUp : nullptr};
  for (TOVI_CONTROL* button : buttons) {
    if (button != nullptr && button->Draw != nullptr) button->Draw(button);
  }

  // Must precede the first run, since this is what initialises the cells and joins them to the
  // buttons.
  MemoryDrawCells(view, layout);
  g_memoryCurrent = MemoryFirstCell(view);
  while (MemoryRun(view, layout)) MemoryDrawCells(view, layout);

  if (changed != nullptr) *changed = view->Changed;
  // Cleared before the cells and the view are freed, as it points into one of them.
  g_memoryCurrent = nullptr;
  if (cells != nullptr) OxaFreeMemory(cells, __FILE__, __LINE__);
  OxaFreeMemory(backup, __FILE__, __LINE__);
  OxaFreeMemory(view, __FILE__, __LINE__);
  return OXA_SUCCESS;
}

// Same view with base 0, so the addresses shown start at the beginning of the buffer.
OXA_STATUS ToviShowMemoryBuffer(void* data, std::uint32_t itemCount, std::int32_t startItem,
                                TOVI_EXTRA_ACTION* extraAction, std::uint32_t rows, std::uint8_t readOnly,
                                const char* title, std::uint32_t itemBits, std::uint32_t flags,
                                std::uint8_t* changed) {
  return ToviShowMemoryBufferEx(data, itemCount, 0, startItem, extraAction, rows, readOnly, title, itemBits, flags,
                                changed);
}

namespace {

// Null flags mean 0: byte addresses with eight digits, the default items per row, no character
// column and the window at the top left.
std::uint32_t MemoryFlags(const std::uint32_t* flags) { return flags != nullptr ? *flags : 0; }

}  // namespace

// This and the following sized variants fix the item size and have no extra action. The item count
// is in items of that size, so 16 items are 16 bytes here and 128 bytes in the 64-bit form.
OXA_STATUS ToviShowMemoryBuffer8(void* data, std::uint32_t itemCount, std::int32_t startItem, std::uint32_t rows,
                                 std::uint8_t readOnly, const char* title, const std::uint32_t* flags,
                                 std::uint8_t* changed) {
  return ToviShowMemoryBuffer(data, itemCount, startItem, nullptr, rows, readOnly, title, 8, MemoryFlags(flags),
                              changed);
}
OXA_STATUS ToviShowMemoryBuffer16(void* data, std::uint32_t itemCount, std::int32_t startItem, std::uint32_t rows,
                                  std::uint8_t readOnly, const char* title, const std::uint32_t* flags,
                                  std::uint8_t* changed) {
  return ToviShowMemoryBuffer(data, itemCount, startItem, nullptr, rows, readOnly, title, 16, MemoryFlags(flags),
                              changed);
}
OXA_STATUS ToviShowMemoryBuffer32(void* data, std::uint32_t itemCount, std::int32_t startItem, std::uint32_t rows,
                                  std::uint8_t readOnly, const char* title, const std::uint32_t* flags,
                                  std::uint8_t* changed) {
  return ToviShowMemoryBuffer(data, itemCount, startItem, nullptr, rows, readOnly, title, 32, MemoryFlags(flags),
                              changed);
}
OXA_STATUS ToviShowMemoryBuffer64(void* data, std::uint32_t itemCount, std::int32_t startItem, std::uint32_t rows,
                                  std::uint8_t readOnly, const char* title, const std::uint32_t* flags,
                                  std::uint8_t* changed) {
  return ToviShowMemoryBuffer(data, itemCount, startItem, nullptr, rows, readOnly, title, 64, MemoryFlags(flags),
                              changed);
}
// The action variants pass the caller's record through by pointer. It is handed to its own
// callback while the view runs, so it must stay valid until the call returns.
OXA_STATUS ToviShowMemoryBufferAction8(void* data, std::uint32_t itemCount, std::int32_t startItem,
                                       TOVI_EXTRA_ACTION* extraAction, std::uint32_t rows, std::uint8_t readOnly,
                                       const char* title, const std::uint32_t* flags, std::uint8_t* changed) {
  return ToviShowMemoryBuffer(data, itemCount, startItem, extraAction, rows, readOnly, title, 8,
                              MemoryFlags(flags), changed);
}
OXA_STATUS ToviShowMemoryBufferAction16(void* data, std::uint32_t itemCount, std::int32_t startItem,
                                        TOVI_EXTRA_ACTION* extraAction, std::uint32_t rows, std::uint8_t readOnly,
                                        const char* title, const std::uint32_t* flags, std::uint8_t* changed) {
  return ToviShowMemoryBuffer(data, itemCount, startItem, extraAction, rows, readOnly, title, 16,
                              MemoryFlags(flags), changed);
}
OXA_STATUS ToviShowMemoryBufferAction32(void* data, std::uint32_t itemCount, std::int32_t startItem,
                                        TOVI_EXTRA_ACTION* extraAction, std::uint32_t rows, std::uint8_t readOnly,
                                        const char* title, const std::uint32_t* flags, std::uint8_t* changed) {
  return ToviShowMemoryBuffer(data, itemCount, startItem, extraAction, rows, readOnly, title, 32,
                              MemoryFlags(flags), changed);
}
OXA_STATUS ToviShowMemoryBufferAction64(void* data, std::uint32_t itemCount, std::int32_t startItem,
                                        TOVI_EXTRA_ACTION* extraAction, std::uint32_t rows, std::uint8_t readOnly,
                                        const char* title, const std::uint32_t* flags, std::uint8_t* changed) {
  return ToviShowMemoryBuffer(data, itemCount, startItem, extraAction, rows, readOnly, title, 64,
                              MemoryFlags(flags), changed);
}
// The base shifts only the addresses shown, not the data: with base 0x1000 and start 0 the first
// row is labelled 0x00001000, while its first cell is still the first byte of the buffer.
OXA_STATUS ToviShowMemoryBufferWithBase8(void* data, std::uint32_t itemCount, std::uint32_t baseItem,
                                         std::int32_t startItem, std::uint32_t rows, std::uint8_t readOnly,
                                         const char* title, const std::uint32_t* flags, std::uint8_t* changed) {
  return ToviShowMemoryBufferEx(data, itemCount, baseItem, startItem, nullptr, rows, readOnly, title, 8,
                                MemoryFlags(flags), changed);
}
