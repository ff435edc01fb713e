// Register screen records: creating a screen, adding rows, choosing one or
// two columns and checking the width, placing the rows, the bit-field
// helpers and the entry points that show typical row lists.
#include <cstdio>
#include <cstring>

#include "console/src/tovicontl.h"
#include "console/src/tovicontl_regs.h"
#include "console/src/tovigraphlib.h"
#include "console/src/tovihelper_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Builds the records behind a register screen, places them, and offers short ways to show common
// row lists. A screen is created first, rows are appended to its linked list, and layout then
// picks the column count, measures the labels, refuses a screen that is too wide and gives the
// rows their positions. Layout works from the row count and the show flags, so it has to run after
// the last row is added. The bit-field helpers share one mask routine, and their digit count also
// sizes the values of mixed screens. The entry points prepare a definition table and pass it to
// ToviShowRegisterScreen; those that allocate the table release it when that call returns.
constexpr int kTitleCut = 75;
constexpr std::uint32_t kWidestScreen = 75;
// One byte of the label buffer is kept for the terminator, which leaves 79 characters.
constexpr std::uint32_t kLabelLongest = TOVI_REGISTER_TEXT_SIZE - 1;

// Column widths of a screen kind: top row, value width, number width, rows
// that the screen takes besides its register rows.
struct RegisterScreenWidths {
  std::uint8_t top;
  // Counted in hexadecimal digits: 8 for a 32-bit value, 4 for a 16-bit one.
  std::uint32_t value;
  std::uint32_t number;
  // Used only when layout chooses between one and two columns; it does not move the rows.
  std::uint32_t extraRows;
};

RegisterScreenWidths WidthsOf(std::int32_t kind) {
  switch (kind) {
    case TOVI_REG_KIND_MAC:
    case TOVI_REG_KIND_PCI:
    case TOVI_REG_KIND_INDIRECT:
    case TOVI_REG_KIND_PCIE:
    case TOVI_REG_KIND_MAC31: return {2, 8, 8, 0};
    // On a mixed screen 8 is the widest value; narrower rows are padded to it by
    // ToviPositionBitFieldRows.
    case TOVI_REG_KIND_MIXED: return {2, 8, 7, 0};
    case TOVI_REG_KIND_PHY:
    case TOVI_REG_KIND_EEPROM: return {4, 4, 6, 2};
    case TOVI_REG_KIND_ANALOG: return {2, 2, 6, 0};
    case TOVI_REG_KIND_MPHY:
    case TOVI_REG_KIND_SIDEBAND: return {2, 8, 11, 0};
    // A kind without a case, such as TOVI_REG_KIND_I2C_COMBINED, gets zero widths, so only its
    // labels and the fixed spacing count in the width check.
    default: return {0, 0, 0, 0};
  }
}

// Value widths of the rows of a mixed screen.
constexpr std::uint32_t kMixedWidth8 = 2;
constexpr std::uint32_t kMixedWidth16 = 4;

// Fills the fields that both creators share; the adapter and extra action, or the data pointer,
// are set by the caller afterwards.
TOVI_REGISTER_SCREEN* NewScreen(std::int32_t kind, std::int32_t columns, const char* title,
                                std::uint8_t displayOnly) {
  auto* screen = static_cast<TOVI_REGISTER_SCREEN*>(
      OxaAllocateMemory(static_cast<std::uint32_t>(sizeof(TOVI_REGISTER_SCREEN)), __FILE__, __LINE__));
  if (screen == nullptr) return nullptr;
  char format[16];
  // Produces the format "[ %.75s ]". A title cut to 75 characters plus the four characters around
  // it makes 79, which with the terminator exactly fills the 80-byte Title.
  std::snprintf(format, sizeof format, "[ %%.%ds ]", kTitleCut);
  std::snprintf(screen->Title, sizeof screen->Title, format, title != nullptr ? title : "");
  screen->Kind = kind;
  screen->Columns = columns;
  screen->DisplayOnly = displayOnly;
  return screen;
}

// Places every row of the list: one column, or the first count / 2 rows in
// the left column and the rest in the right. place(row, index, r, second)
// sets the row's columns.
template <typename Place>
void WalkRows(TOVI_REGISTER_SCREEN* screen, std::uint8_t top, std::int32_t columns, std::uint32_t rowCount,
              Place place) {
  // An odd count puts the extra row on the right: 7 rows give 3 left and 4 right.
  // ToviLayoutRegisterScreen measures the labels with the same n / 2 split, so the two must change
  // together.
  const std::uint32_t half = rowCount / 2;
  std::uint32_t r = top;
  std::uint32_t index = 0;
  for (TOVI_REGISTER_ROW* row = screen->Rows; row != nullptr; row = row->Next, ++index) {
    const bool second = columns == 2 && index >= half;
    // The first row of the right column starts again at the top, level with the first row on the
    // left.
    if (columns == 2 && index == half) r = top;
    row->LabelRow = static_cast<std::uint8_t>(r);
    row->OffsetRow = static_cast<std::uint8_t>(r);
    row->Value.Row = static_cast<std::uint8_t>(r);
    // The callback receives the row and its side, and fills in the columns and the value width;
    // the screen rows are already set above.
    place(row, second);
    ++r;
  }
}

}  // namespace

TOVI_REGISTER_SCREEN* ToviCreateRegisterScreen(OXA_ADAPTER_HANDLE adapter, std::int32_t kind,
                                               std::int32_t columns, const char* title,
                                               TOVI_EXTRA_ACTION* extraAction, std::uint8_t displayOnly) {
  TOVI_REGISTER_SCREEN* screen = NewScreen(kind, columns, title, displayOnly);
  if (screen == nullptr) return nullptr;
  screen->Adapter = adapter;
  screen->ExtraAction = extraAction;
  return screen;
}

TOVI_REGISTER_SCREEN* ToviCreateBufferScreen(void* data, std::int32_t kind, std::int32_t columns,
                                             const char* title, std::uint8_t displayOnly) {
  TOVI_REGISTER_SCREEN* screen = NewScreen(kind, columns, title, displayOnly);
  if (screen == nullptr) return nullptr;
  screen->Data = data;
  return screen;
}

// Releases the row records and the screen record only. The adapter, the extra action and the data
// of a buffer screen stay with whoever supplied them.
OXA_STATUS ToviFreeRegisterScreen(TOVI_REGISTER_SCREEN* screen) {
  if (screen == nullptr) return OXA_SUCCESS;
  TOVI_REGISTER_ROW* row = screen->Rows;
  while (row != nullptr) {
    // The link must be read before the record that holds it is freed.
    TOVI_REGISTER_ROW* next = row->Next;
    OxaFreeMemory(row, __FILE__, __LINE__);
    row = next;
  }
  OxaFreeMemory(screen, __FILE__, __LINE__);
  return OXA_SUCCESS;
}

// Appends at the tail, so the order of the calls is the order on the screen and decides which rows
// fall in the left column. The list is walked from its head on each call.
OXA_STATUS ToviAddRegisterRow(TOVI_REGISTER_SCREEN* screen, std::uint32_t offset, std::int32_t pageOrPort,
                              std::uint8_t firstBit, std::uint8_t bitCount, std::int32_t kind,
                              const char* label, std::uint8_t showOffset, std::uint8_t showLabel) {
  if (screen == nullptr) return OXA_INVALID_PARAMETER;
  auto* row = static_cast<TOVI_REGISTER_ROW*>(
      OxaAllocateMemory(static_cast<std::uint32_t>(sizeof(TOVI_REGISTER_ROW)), __FILE__, __LINE__));
  if (row == nullptr) return _ToviRaiseStatus(TOVI_STATUS_ALLOCATION_FAILED);
  (void)ToviInitializeControl(&row->Value, TOVI_CONTROL_BUTTON, TRUE);
  // Counted only once the allocation has succeeded, so a failed call leaves the count equal to the
  // length of the list.
  ++screen->RowCount;
  // The number is shown in decimal: offset 0x24 appears as "36".
  std::snprintf(row->OffsetText, sizeof row->OffsetText, "%d", static_cast<int>(offset));
  // The label is passed as an argument and not as the format, so a percent sign in it is kept as a
  // character. A null label becomes empty text.
  std::snprintf(row->Label, sizeof row->Label, "%.*s", static_cast<int>(kLabelLongest),
                label != nullptr ? label : "");
  row->Kind = kind;
  row->PageOrPort = pageOrPort;
  row->FirstBit = firstBit;
  row->BitCount = bitCount;
  row->ShowOffset = showOffset;
  row->ShowLabel = showLabel;
  // The handler follows the kind of the row and not that of the screen, so rows of a mixed screen
  // can each be edited in their own address space.
  row->Value.OnEnter = ToviGetEditRegisterRowHandler(kind);
  if (screen->Rows == nullptr) {
    screen->Rows = row;
  } else {
    TOVI_REGISTER_ROW* last = screen->Rows;
    while (last->Next != nullptr) last = last->Next;
    last->Next = row;
    row->Previous = last;
  }
  // A handler is given only the control; these two values lead it back to the register number and
  // the row record.
  row->Value.CallerValue = static_cast<std::int32_t>(offset);
  row->Value.CallerPointer = row;
  return OXA_SUCCESS;
}

OXA_STATUS ToviAddPlainRegisterRow(TOVI_REGISTER_SCREEN* screen, std::uint32_t offset, const char* label,
                                   std::uint8_t showOffset, std::uint8_t showLabel) {
  // A bit count of 0 stands for the whole register, so the first bit has no effect here.
  return ToviAddRegisterRow(screen, offset, 0, 0, 0, TOVI_REG_KIND_MAC, label, showOffset, showLabel);
}

std::uint32_t ToviGetWidestRowLabel(const TOVI_REGISTER_SCREEN* screen, std::uint32_t first, std::uint32_t end) {
  if (screen == nullptr) return 0;
  // An empty range means all rows. With two columns and a single row, layout asks for 0 to 0 as
  // the left half and gets the width of that one label.
  if (first == end) {
    first = 0;
    end = screen->RowCount;
  }
  std::uint32_t widest = 0;
  std::uint32_t index = 0;
  for (const TOVI_REGISTER_ROW* row = screen->Rows; row != nullptr; row = row->Next, ++index) {
    if (index < first || index >= end) continue;
    // The length is bounded by the size of the label array.
    const auto length = static_cast<std::uint32_t>(strnlen(row->Label, sizeof row->Label));
    if (length > widest) widest = length;
  }
  return widest;
}

// Places rows whose values all have the same width. With number and value widths of 8 and label
// widths of 20 and 15, the left side puts its label at column 2, number at 23 and value at 32; the
// right side uses 42, 58 and 67. The last value then ends at column 74.
OXA_STATUS ToviPositionRegisterRows(TOVI_REGISTER_SCREEN* screen, std::uint8_t top, std::uint32_t labelWidth1,
                                    std::uint32_t labelWidth2, std::uint32_t numberWidth,
                                    std::uint32_t valueWidth, std::int32_t columns, std::uint32_t rowCount) {
  if (screen == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint32_t n = numberWidth;
  const std::uint32_t v = valueWidth;
  WalkRows(screen, top, columns, rowCount, [&](TOVI_REGISTER_ROW* row, bool second) {
    if (!second) {
      row->LabelColumn = 2;
      row->OffsetColumn = static_cast<std::uint8_t>(labelWidth1 + 3);
      row->Value.Column = static_cast<std::uint8_t>(n + labelWidth1 + 4);
    } else {
      row->LabelColumn = static_cast<std::uint8_t>(n + v + labelWidth1 + 6);
      row->OffsetColumn = static_cast<std::uint8_t>(n + v + labelWidth1 + labelWidth2 + 7);
      row->Value.Column = static_cast<std::uint8_t>(v + labelWidth1 + labelWidth2 + 2 * n + 8);
    }
    row->Value.Width = static_cast<std::uint8_t>(v);
  });
  return OXA_SUCCESS;
}

// Places rows whose values differ in width, lining up their right edges. With a number width of 7,
// a first label width of 20 and a widest value of 8, a full value takes columns 31 to 38, and a
// 16-bit field of 4 digits is padded by 4 and takes 35 to 38.
OXA_STATUS ToviPositionBitFieldRows(TOVI_REGISTER_SCREEN* screen, std::uint8_t top, std::uint32_t labelWidth1,
                                    std::uint32_t labelWidth2, std::uint32_t numberWidth, std::uint32_t width8,
                                    std::uint32_t width16, std::uint32_t widthOther, std::int32_t columns,
                                    std::uint32_t rowCount) {
  if (screen == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint32_t n = numberWidth;
  const std::uint32_t e = widthOther;
  WalkRows(screen, top, columns, rowCount, [&](TOVI_REGISTER_ROW* row, bool second) {
    // The row's own kind sets the upper limit of its width: 4 digits for PHY and EEPROM, 2 for
    // analog and the widest width for the rest, as layout passes them.
    std::uint32_t kindWidth = e;
    if (row->Kind == TOVI_REG_KIND_PHY || row->Kind == TOVI_REG_KIND_EEPROM) kindWidth = width16;
    if (row->Kind == TOVI_REG_KIND_ANALOG) kindWidth = width8;
    std::uint32_t u = ToviGetFieldDigits(row->BitCount);
    // Zero digits means the whole register, which takes the full width of its kind. A field too
    // long for its kind is cut back to that width: 16 bits on an analog row need 4 digits but get
    // 2.
    if (u == 0 || u > kindWidth) u = kindWidth;
    // Values are right-aligned on the widest width; a kind width above it
    // (not one of ours) is aligned at its column.
    const std::uint32_t pad = e > u ? e - u : 0;
    if (!second) {
      row->LabelColumn = 2;
      row->OffsetColumn = static_cast<std::uint8_t>(labelWidth1 + 3);
      row->Value.Column = static_cast<std::uint8_t>(n + labelWidth1 + pad + 4);
    } else {
      // The right label starts after two blanks behind the left value: with the widths 7, 20 and 8
      // that is column 41, the left value having ended at 38.
      const std::uint32_t c2 = n + labelWidth1 + e + 6;
      row->LabelColumn = static_cast<std::uint8_t>(c2);
      row->OffsetColumn = static_cast<std::uint8_t>(c2 + labelWidth2 + 1);
      row->Value.Column = static_cast<std::uint8_t>(c2 + labelWidth2 + 1 + n + pad + 1);
    }
    row->Value.Width = static_cast<std::uint8_t>(u);
  });
  return OXA_SUCCESS;
}

OXA_STATUS ToviLayoutRegisterScreen(TOVI_REGISTER_SCREEN* screen) {
  if (screen == nullptr) return OXA_INVALID_PARAMETER;
  bool labels = false;
  bool offsets = false;
  for (const TOVI_REGISTER_ROW* row = screen->Rows; row != nullptr; row = row->Next) {
    // One row that shows its label or number is enough to reserve that width for the whole screen.
    labels = labels || row->ShowLabel != 0;
    offsets = offsets || row->ShowOffset != 0;
  }
  const std::uint32_t n = screen->RowCount;
  const RegisterScreenWidths w = WidthsOf(screen->Kind);
  std::int32_t columns = screen->Columns;
  // Up to 20 lines stay in one column, extra rows included. A MAC list therefore splits at 21
  // rows, and a PHY list, which has 2 extra rows, already at 19.
  if (columns == 0) columns = n + w.extraRows < 21 ? 1 : 2;

  std::uint32_t w1 = 0;
  std::uint32_t w2 = 0;
  std::uint32_t width = 0;
  if (columns == 1) {
    w1 = ToviGetWidestRowLabel(screen, 0, n);
    w2 = w1;
    width = w.value + 4;
    if (offsets) width += w.number;
    if (labels) width += w1;
  } else {
    // Each half is measured by itself, so a long label widens only its own column.
    w1 = ToviGetWidestRowLabel(screen, 0, n / 2);
    w2 = ToviGetWidestRowLabel(screen, n / 2, n);
    // For a two-column MAC screen with numbers, values, spacing and numbers take 16 + 4 + 16 = 36,
    // which leaves 39 characters for both label widths together.
    width = 2 * w.value + 4;
    if (offsets) width += 2 * w.number;
    if (labels) width += w1 + w2;
  }
  // A width of exactly 75 is accepted. The unsigned subtraction below cannot wrap, because it is
  // reached only when the width is larger.
  if (width > kWidestScreen) {
    (void)ToviErrorPrintf("Internal Error: Screen exceeds horizontal columns by %d characters",
                          static_cast<int>(width - kWidestScreen));
    // Leaves before any row is placed and before the chosen column count is stored.
    return _ToviRaiseStatus(TOVI_STATUS_SCREEN_TOO_WIDE);
  }
  if (screen->Kind == TOVI_REG_KIND_MIXED) {
    (void)ToviPositionBitFieldRows(screen, w.top, w1, w2, w.number, kMixedWidth8, kMixedWidth16, w.value, columns,
                                   n);
  } else {
    (void)ToviPositionRegisterRows(screen, w.top, w1, w2, w.number, w.value, columns, n);
  }
  // Replaces a request of 0 by the choice made. Another layout of the same screen takes this count
  // as given, even if rows were added in between.
  screen->Columns = columns;
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Bit fields.

namespace {

// Sets the bits one at a time, so a count of 32 yields a full mask without a shift by 32, which
// C++ leaves undefined. First bit 18 with count 2 gives 0x000C0000. The modulo keeps the shift
// amount below 32.
std::uint32_t FieldMask(std::uint8_t firstBit, std::uint8_t bitCount) {
  std::uint32_t mask = 0;
  for (std::uint32_t bit = firstBit; bit < static_cast<std::uint32_t>(firstBit) + bitCount; ++bit) {
    mask |= 1u << (bit % 32);
  }
  return mask;
}

}  // namespace

std::uint32_t ToviGetBitField(std::uint32_t value, std::uint8_t firstBit, std::uint8_t bitCount) {
  if (bitCount == 0) return value;
  // Value 0x00080024 with first bit 18 and count 2 is masked to 0x00080000 and shifted down to 2.
  return (value & FieldMask(firstBit, bitCount)) >> (firstBit % 32);
}

std::uint32_t ToviSetBitField(std::uint32_t oldValue, std::uint32_t field, std::uint8_t firstBit,
                              std::uint8_t bitCount) {
  if (bitCount == 0) return field;
  const std::uint32_t mask = FieldMask(firstBit, bitCount);
  // Bits outside the field keep their old value, and bits of the new value that do not fit are
  // dropped. Putting 5 into the 2 bits at bit 16 of 0xFFFF0000 stores only 1 there and gives
  // 0xFFFD0000.
  return (oldValue & ~mask) | ((field << (firstBit % 32)) & mask);
}

// Rounds up to whole hexadecimal digits: 1 bit needs 1, 5 bits need 2, 32 bits need 8. A count of
// 0 gives 0, which ToviPositionBitFieldRows reads as the whole register.
std::uint32_t ToviGetFieldDigits(std::uint8_t bitCount) { return (bitCount + 3u) / 4u; }

// ---------------------------------------------------------------------------
// Value editing of the row handlers.

std::uint8_t _ToviEditValueText(char* text, std::uint8_t width) { return ToviEditBits(text, width, 1); }
std::uint8_t _ToviEditValueTextFixed(char* text, std::uint8_t width) { return ToviEditBits(text, width, 2); }
std::uint8_t ToviEditValueText(char* text, std::uint8_t width) { return _ToviEditValueText(text, width); }
std::uint8_t ToviEditValueTextFixed(char* text, std::uint8_t width) { return _ToviEditValueTextFixed(text, width); }

// ---------------------------------------------------------------------------
// Entry points.

namespace {

// Sets kind and page of every definition.
void SetKindAndPage(TOVI_REGISTER_DEFINITION* rows, std::uint32_t count, std::int32_t kind) {
  for (std::uint32_t i = 0; i < count; ++i) {
    rows[i].Kind = static_cast<std::uint32_t>(kind);
    rows[i].Page = 0;
  }
}

// Writes the kind and page into the caller's own table, which keeps them after the call. Offsets,
// bit ranges and labels are passed on as the caller set them. A null title is refused here, so
// entry points that allow one replace it by empty text first.
OXA_STATUS ShowSingleKind(OXA_ADAPTER_HANDLE adapter, TOVI_REGISTER_DEFINITION* rows, std::uint32_t count,
                          const char* title, std::int32_t kind, std::uint8_t displayOnly) {
  if (rows == nullptr || title == nullptr) return OXA_INVALID_PARAMETER;
  SetKindAndPage(rows, count, kind);
  return ToviShowRegisterScreen(adapter, rows, count, title, kind, nullptr, displayOnly);
}

// PHY rows from a list of offsets; the PHY page becomes 1 on the modules
// that number their PHY registers from page 1.
OXA_STATUS ShowPhyOffsets(OXA_ADAPTER_HANDLE adapter, const std::uint32_t* offsets, std::uint32_t count,
                          const char* title, bool pageOneOnModule4, std::uint8_t displayOnly) {
  if (offsets == nullptr || count == 0) return OXA_INVALID_PARAMETER;
  auto* rows = static_cast<TOVI_REGISTER_DEFINITION*>(
      OxaAllocateMemory(static_cast<std::uint32_t>(sizeof(TOVI_REGISTER_DEFINITION) * count), __FILE__, __LINE__));
  if (rows == nullptr) return _ToviRaiseStatus(TOVI_STATUS_ALLOCATION_FAILED);
  for (std::uint32_t i = 0; i < count; ++i) {
    rows[i].Offset = offsets[i];
    rows[i].Kind = TOVI_REG_KIND_PHY;
  }
  const std::uint32_t module = OxaGetAdapterModuleNumber(adapter);
  // Has to come before the screen runs, since the page is a process-wide setting and not part of
  // the rows. Module 3 selects page 1 for both callers, module 4 only for ToviShowPhyRegisters.
  // The setting stays in force after the screen closes.
  ToviSetPhyPage(module == 3 || (pageOneOnModule4 && module == 4) ? 1 : 0);
  const OXA_STATUS status = ToviShowRegisterScreen(adapter, rows, count, title, TOVI_REG_KIND_PHY, nullptr,
                                                   displayOnly);
  // The table belongs to this function and is released whatever status the screen returned.
  OxaFreeMemory(rows, __FILE__, __LINE__);
  return status;
}

struct GbeMphyField {
  std::uint32_t offset;
  std::uint8_t firstBit;
  std::uint8_t bitCount;
  const char* label;
};

// Six rows over three registers: offset 0x24 appears four times, each time with another bit range,
// so its parts can be read and edited separately. The last entry covers all 32 bits of its
// register.
constexpr GbeMphyField kGbeMphyFields[] = {
    {0x24, 28, 1, "GBE_MPHY_ADDR_CTRL.set_pll_enable"},
    {0xE0C, 0, 1, "GBE_MPHY_STAT.pll_locked"},
    {0x24, 18, 2, "GBE_MPHY_ADDR_CTLR.resp_stat"},
    {0x24, 16, 1, "GBE_MPHY_ADDR_CTLR.busy"},
    {0x24, 0, 16, "GBE_MPHY_ADDR_CTLR.addr"},
    {0xE10, 0, 32, "GBE_MPHY_DATA"},
};
constexpr std::uint32_t kGbeMphyFieldCount = sizeof(kGbeMphyFields) / sizeof(kGbeMphyFields[0]);

}  // namespace

// Unlike the single-kind entry points, this one leaves the table untouched, so the caller must
// have set the kind and page of each row.
OXA_STATUS ToviShowBitFieldRegisters(OXA_ADAPTER_HANDLE adapter, TOVI_REGISTER_DEFINITION* rows,
                                     std::uint32_t count, TOVI_EXTRA_ACTION* extraAction, const char* title) {
  if (rows == nullptr) return OXA_INVALID_PARAMETER;
  return ToviShowRegisterScreen(adapter, rows, count, title, TOVI_REG_KIND_MIXED, extraAction, 0);
}

OXA_STATUS ToviShowMacRegisters(OXA_ADAPTER_HANDLE adapter, TOVI_REGISTER_DEFINITION* rows, std::uint32_t count,
                                const char* title) {
  return ShowSingleKind(adapter, rows, count, title, TOVI_REG_KIND_MAC, 0);
}

// Differs from ToviShowMacRegisters only in the kind, which clears bit 31 of the register number
// when it is shown.
OXA_STATUS ToviShowMacRegistersAlt(OXA_ADAPTER_HANDLE adapter, TOVI_REGISTER_DEFINITION* rows,
                                   std::uint32_t count, const char* title) {
  return ShowSingleKind(adapter, rows, count, title, TOVI_REG_KIND_MAC31, 0);
}

OXA_STATUS ToviShowIndirectRegisters(OXA_ADAPTER_HANDLE adapter, TOVI_REGISTER_DEFINITION* rows,
                                     std::uint32_t count, const char* title) {
  return ShowSingleKind(adapter, rows, count, title != nullptr ? title : "", TOVI_REG_KIND_INDIRECT, 0);
}

// The display-only form of ToviShowMacRegisters; it also accepts a null title.
OXA_STATUS ToviViewMacRegisters(OXA_ADAPTER_HANDLE adapter, TOVI_REGISTER_DEFINITION* rows, std::uint32_t count,
                                const char* title) {
  return ShowSingleKind(adapter, rows, count, title != nullptr ? title : "", TOVI_REG_KIND_MAC, 1);
}

OXA_STATUS ToviViewIndirectRegisters(OXA_ADAPTER_HANDLE adapter, TOVI_REGISTER_DEFINITION* rows,
                                     std::uint32_t count, const char* title) {
  return ShowSingleKind(adapter, rows, count, title != nullptr ? title : "", TOVI_REG_KIND_INDIRECT, 1);
}

OXA_STATUS ToviShowPhyRegisters(OXA_ADAPTER_HANDLE adapter, const std::uint32_t* offsets, std::uint32_t count,
                                const char* title) {
  return ShowPhyOffsets(adapter, offsets, count, title, true, 0);
}

// Beyond being display-only, this differs from ToviShowPhyRegisters on module 4, where it selects
// page 0 instead of 1.
OXA_STATUS ToviViewPhyRegisters(OXA_ADAPTER_HANDLE adapter, const std::uint32_t* offsets, std::uint32_t count,
                                const char* title) {
  return ShowPhyOffsets(adapter, offsets, count, title, false, 1);
}

OXA_STATUS ToviShowGbeMphyFields(OXA_ADAPTER_HANDLE adapter, TOVI_REGISTER_DEFINITION*, std::uint32_t,
                                 const char* title) {
  // The six fields are always shown, whatever count the caller passes: the
  // array is sized by the fields, not by the count.
  auto* rows = static_cast<TOVI_REGISTER_DEFINITION*>(OxaAllocateMemory(
      static_cast<std::uint32_t>(sizeof(TOVI_REGISTER_DEFINITION) * kGbeMphyFieldCount), __FILE__, __LINE__));
  if (rows == nullptr) return _ToviRaiseStatus(TOVI_STATUS_ALLOCATION_FAILED);
  for (std::uint32_t i = 0; i < kGbeMphyFieldCount; ++i) {
    rows[i].Offset = kGbeMphyFields[i].offset;
    rows[i].FirstBit = kGbeMphyFields[i].firstBit;
    rows[i].BitCount = kGbeMphyFields[i].bitCount;
    // These are ordinary MAC registers, so rows and screen share one kind although the rows carry
    // bit ranges.
    rows[i].Kind = TOVI_REG_KIND_MAC;
    std::snprintf(rows[i].Label, sizeof rows[i].Label, "%s", kGbeMphyFields[i].label);
  }
  const OXA_STATUS status = ToviShowRegisterScreen(adapter, rows, kGbeMphyFieldCount, title, TOVI_REG_KIND_MAC,
                                                   nullptr, 0);
  OxaFreeMemory(rows, __FILE__, __LINE__);
  return status;
}
