// Register screens of the console library: a full-screen list of an open
// adapter's registers (or bit fields of registers), one row each with a
// label, the register number and the value as an editable button; the bit
// editor and the hexadecimal popups that edit one value text in place.
#pragma once
#include <cstdint>

#include "console/src/tovicontl.h"
#include "sdk/oxa/src/deviceops_i.h"
#include "sdk/oxa/src/oxatypes.h"

// ---------------------------------------------------------------------------
// Register kinds: the address space a screen (or a row of a mixed screen)
// reads and writes.
inline constexpr std::int32_t TOVI_REG_KIND_MAC = 0;
inline constexpr std::int32_t TOVI_REG_KIND_PHY = 1;
inline constexpr std::int32_t TOVI_REG_KIND_MPHY = 2;
inline constexpr std::int32_t TOVI_REG_KIND_PCI = 3;
inline constexpr std::int32_t TOVI_REG_KIND_ANALOG = 4;
inline constexpr std::int32_t TOVI_REG_KIND_INDIRECT = 6;
inline constexpr std::int32_t TOVI_REG_KIND_EEPROM = 7;
inline constexpr std::int32_t TOVI_REG_KIND_PCIE = 8;
inline constexpr std::int32_t TOVI_REG_KIND_MIXED = 9;
inline constexpr std::int32_t TOVI_REG_KIND_MAC31 = 10;  // MAC number with bit 31 cleared when shown
inline constexpr std::int32_t TOVI_REG_KIND_SIDEBAND = 11;
inline constexpr std::int32_t TOVI_REG_KIND_I2C_COMBINED = 13;  // write-back only

// Last-action values of the register screens.
inline constexpr std::uint16_t TOVI_ACTION_LEAVE = 254;
inline constexpr std::uint16_t TOVI_ACTION_EDITOR_ESCAPE = 0xF102;
// 0xEA00 + 0x100 x navigation code: F1 0xF100 ... F10 0xFA00, Home 0xFB00,
// End 0xFC00, Page Down 0xFD00, Page Up 0xFE00.
inline constexpr std::uint16_t TOVI_ACTION_KEY_BASE = 0xEA00;
inline constexpr std::uint16_t TOVI_ACTION_F3 = 0xF300;
inline constexpr std::uint16_t TOVI_ACTION_F5 = 0xF500;
inline constexpr std::uint16_t TOVI_ACTION_F7 = 0xF700;
inline constexpr std::uint16_t TOVI_ACTION_F8 = 0xF800;
inline constexpr std::uint16_t TOVI_ACTION_F9 = 0xF900;

inline constexpr std::size_t TOVI_REGISTER_TEXT_SIZE = 80;

// One row of the table a caller hands to ToviShowRegisterScreen. The label
// is printed as a format with the row's index as its argument.
struct TOVI_REGISTER_DEFINITION {
  std::uint32_t Offset;
  std::uint32_t Page;  // PHY page, analog page or sideband port (mixed screens)
  std::uint8_t FirstBit;
  std::uint8_t BitCount;  // 0: the whole register
  std::uint32_t Kind;     // the row's kind (mixed screens)
  char Label[TOVI_REGISTER_TEXT_SIZE];
};

// An optional extra key of a screen (also taken by the memory view).
struct TOVI_EXTRA_ACTION;
typedef void (*TOVI_EXTRA_ACTION_ROUTINE)(TOVI_EXTRA_ACTION* action);
struct TOVI_EXTRA_ACTION {
  TOVI_EXTRA_ACTION_ROUTINE Action;
  std::uint64_t Key;         // extended key code (display-only screens), or a navigation code
  std::uint64_t ActionCode;  // last-action value that fires the action on a register screen
  char KeyLabel[TOVI_REGISTER_TEXT_SIZE];
  char Description[TOVI_REGISTER_TEXT_SIZE];
  std::uint8_t Exit;  // set to 1 by the action to end the screen
};

// One row of a screen; rows are doubly linked in the order added.
struct TOVI_REGISTER_ROW {
  char Label[TOVI_REGISTER_TEXT_SIZE];
  std::uint8_t ShowLabel;
  std::uint8_t LabelRow;
  std::uint8_t LabelColumn;
  char OffsetText[TOVI_REGISTER_TEXT_SIZE];  // the register offset in decimal
  std::uint8_t ShowOffset;
  std::uint8_t OffsetRow;
  std::uint8_t OffsetColumn;
  std::int32_t PageOrPort;
  std::uint8_t FirstBit;
  std::uint8_t BitCount;
  // Type-7 control: caller value the register number, caller pointer this
  // row, caller context the adapter, text the value in upper-case hex.
  TOVI_CONTROL Value;
  std::int32_t Kind;
  TOVI_REGISTER_ROW* Next;
  TOVI_REGISTER_ROW* Previous;
};

struct TOVI_REGISTER_SCREEN {
  OXA_ADAPTER_HANDLE Adapter;  // null for the memory-buffer variant
  TOVI_REGISTER_ROW* Rows;
  std::int32_t Kind;
  char Title[TOVI_REGISTER_TEXT_SIZE];  // "[ title ]", the title cut to 75
  std::int32_t Columns;                 // 0 choose, 1 or 2; the choice after layout
  std::uint32_t RowCount;
  std::uint8_t DisplayOnly;
  TOVI_EXTRA_ACTION* ExtraAction;
  void* Data;  // the memory-buffer variant's data
};

// ---------------------------------------------------------------------------
// Screen and row records, layout.

// Null when the record cannot be allocated.
TOVI_REGISTER_SCREEN* ToviCreateRegisterScreen(OXA_ADAPTER_HANDLE adapter, std::int32_t kind,
                                               std::int32_t columns, const char* title,
                                               TOVI_EXTRA_ACTION* extraAction, std::uint8_t displayOnly);
TOVI_REGISTER_SCREEN* ToviCreateBufferScreen(void* data, std::int32_t kind, std::int32_t columns,
                                             const char* title, std::uint8_t displayOnly);
// Frees every row, then the screen; a null screen is accepted. 0.
OXA_STATUS ToviFreeRegisterScreen(TOVI_REGISTER_SCREEN* screen);
// 0, or 0xC86C0009 when the row cannot be allocated.
OXA_STATUS ToviAddRegisterRow(TOVI_REGISTER_SCREEN* screen, std::uint32_t offset, std::int32_t pageOrPort,
                              std::uint8_t firstBit, std::uint8_t bitCount, std::int32_t kind,
                              const char* label, std::uint8_t showOffset, std::uint8_t showLabel);
OXA_STATUS ToviAddPlainRegisterRow(TOVI_REGISTER_SCREEN* screen, std::uint32_t offset, const char* label,
                                   std::uint8_t showOffset, std::uint8_t showLabel);
// Chooses the columns, checks the width and places the rows: 0, or
// 0xC86C1007 (with an error box naming the excess) for a screen wider than 75.
OXA_STATUS ToviLayoutRegisterScreen(TOVI_REGISTER_SCREEN* screen);
// The longest label among rows first..end-1; all rows when first equals end.
std::uint32_t ToviGetWidestRowLabel(const TOVI_REGISTER_SCREEN* screen, std::uint32_t first, std::uint32_t end);
OXA_STATUS ToviPositionRegisterRows(TOVI_REGISTER_SCREEN* screen, std::uint8_t top, std::uint32_t labelWidth1,
                                    std::uint32_t labelWidth2, std::uint32_t numberWidth,
                                    std::uint32_t valueWidth, std::int32_t columns, std::uint32_t rowCount);
OXA_STATUS ToviPositionBitFieldRows(TOVI_REGISTER_SCREEN* screen, std::uint8_t top, std::uint32_t labelWidth1,
                                    std::uint32_t labelWidth2, std::uint32_t numberWidth, std::uint32_t width8,
                                    std::uint32_t width16, std::uint32_t widthOther, std::int32_t columns,
                                    std::uint32_t rowCount);

// Value editing of the row handlers: the bit editor on a hexadecimal field
// of control type 1 (Fixed: type 2). 1 accepted (text overwritten), 0 not.
std::uint8_t ToviEditValueText(char* text, std::uint8_t width);
std::uint8_t ToviEditValueTextFixed(char* text, std::uint8_t width);
std::uint8_t _ToviEditValueText(char* text, std::uint8_t width);
std::uint8_t _ToviEditValueTextFixed(char* text, std::uint8_t width);

// ---------------------------------------------------------------------------
// Driver, refresh and write-back.

// The whole screen: 0 after Escape or an extra action's exit, 3 when the
// screen cannot be created, the layout's status, or the status of a failed
// refresh.
OXA_STATUS ToviShowRegisterScreen(OXA_ADAPTER_HANDLE adapter, const TOVI_REGISTER_DEFINITION* definitions,
                                  std::uint32_t count, const char* title, std::int32_t kind,
                                  TOVI_EXTRA_ACTION* extraAction, std::uint8_t displayOnly);
// Reads, draws and (unless display-only) runs the rows: 0, 1 for a refused
// kind, 0xC86C0009 for a screen without rows or an allocation failure.
OXA_STATUS ToviRefreshRegisterScreen(TOVI_REGISTER_SCREEN* screen);
// Checks the control's text and writes a changed value back.
TOVI_CONTROL* ToviCommitRegisterRow(TOVI_CONTROL* control, std::int32_t kind);

// Bit fields.
std::uint32_t ToviGetBitField(std::uint32_t value, std::uint8_t firstBit, std::uint8_t bitCount);
std::uint32_t ToviSetBitField(std::uint32_t oldValue, std::uint32_t field, std::uint8_t firstBit,
                              std::uint8_t bitCount);
std::uint32_t ToviGetFieldDigits(std::uint8_t bitCount);

// Row handlers by kind (Enter: ToviEditRegisterRow, leave: ToviLeaveRegisterRow).
TOVI_CONTROL_HANDLER ToviGetEditRegisterRowHandler(std::int32_t kind);
TOVI_CONTROL_HANDLER ToviGetLeaveRegisterRowHandler(std::int32_t kind);
void ToviRegisterRowEscape(TOVI_CONTROL* control);
void ToviRegisterRowFunctionKey(TOVI_CONTROL* control, std::uint8_t code);

// PHY panel and prompts.
OXA_STATUS ToviShowAvailablePhyAddresses(TOVI_REGISTER_SCREEN* screen);
std::uint16_t ToviPromptPhyPage(std::uint16_t page);
std::uint16_t ToviPromptPhyOffset(std::uint16_t base);
std::uint16_t ToviPromptPhyAddress(std::uint16_t address);

// Process-wide values shared by the screens and the register dialogs.
std::uint16_t ToviGetPhyPage();
void ToviSetPhyPage(std::uint16_t page);
std::uint16_t ToviGetPhyAddressSetting();
void ToviSetPhyAddressSetting(std::uint16_t address);
std::uint16_t ToviGetPhyOffsetBase();
void ToviSetPhyOffsetBase(std::uint16_t base);
std::uint32_t ToviGetSidebandAddress();
void ToviSetSidebandAddress(std::uint32_t address);
std::uint8_t ToviGetI2cDeviceAddress();
void ToviSetI2cDeviceAddress(std::uint8_t address);
std::uint16_t ToviGetLastAction();
void ToviSetLastAction(std::uint16_t value);

// The register dump of F3 (a screen to a text file): the driver calls it
// with the screen on F3.
OXA_STATUS ToviDumpRegisterScreen(TOVI_REGISTER_SCREEN* screen);

// ---------------------------------------------------------------------------
// Entry points: show a list of definitions through ToviShowRegisterScreen.

OXA_STATUS ToviShowBitFieldRegisters(OXA_ADAPTER_HANDLE adapter, TOVI_REGISTER_DEFINITION* rows,
                                     std::uint32_t count, TOVI_EXTRA_ACTION* extraAction, const char* title);
OXA_STATUS ToviShowMacRegisters(OXA_ADAPTER_HANDLE adapter, TOVI_REGISTER_DEFINITION* rows, std::uint32_t count,
                                const char* title);
OXA_STATUS ToviShowMacRegistersAlt(OXA_ADAPTER_HANDLE adapter, TOVI_REGISTER_DEFINITION* rows,
                                   std::uint32_t count, const char* title);
OXA_STATUS ToviShowIndirectRegisters(OXA_ADAPTER_HANDLE adapter, TOVI_REGISTER_DEFINITION* rows,
                                     std::uint32_t count, const char* title);
OXA_STATUS ToviViewMacRegisters(OXA_ADAPTER_HANDLE adapter, TOVI_REGISTER_DEFINITION* rows, std::uint32_t count,
                                const char* title);
OXA_STATUS ToviViewIndirectRegisters(OXA_ADAPTER_HANDLE adapter, TOVI_REGISTER_DEFINITION* rows,
                                     std::uint32_t count, const char* title);
OXA_STATUS ToviShowPhyRegisters(OXA_ADAPTER_HANDLE adapter, const std::uint32_t* offsets, std::uint32_t count,
                                const char* title);
OXA_STATUS ToviViewPhyRegisters(OXA_ADAPTER_HANDLE adapter, const std::uint32_t* offsets, std::uint32_t count,
                                const char* title);
OXA_STATUS ToviShowGbeMphyFields(OXA_ADAPTER_HANDLE adapter, TOVI_REGISTER_DEFINITION* rows, std::uint32_t count,
                                 const char* title);

// ---------------------------------------------------------------------------
// Bit editor and hexadecimal popups.

// The bit editor (width 9 or more: the hexadecimal popup). 1 accepted (the
// text overwritten), 0 after Escape or when the controls cannot be allocated.
std::uint8_t ToviEditBits(char* text, std::uint8_t width, std::int32_t controlType);
std::uint8_t ToviEditHexValue(char* text, std::uint8_t width);
std::uint8_t ToviEditHexText(char* text, std::uint8_t width);
// Binary text of the low 4 x digits bits (digits capped at 8), most
// significant first, a blank between groups when grouped. One process-wide
// buffer that the next call overwrites.
const char* ToviFormatBinary(std::uint32_t value, std::uint32_t digits, std::uint8_t grouped);
// Null for a null text.
const char* ToviFormatHexAsBinary(const char* text, std::uint8_t grouped);
std::uint32_t ToviBinaryTextToValue(const char* text);
