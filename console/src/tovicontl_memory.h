// The memory buffer view of the console library: a full-screen
// hexadecimal viewer and editor of a caller's buffer of 8-, 16-, 32- or
// 64-bit items, edited in place; and the PCI configuration displays built
// on it.
#pragma once
#include <cstdint>

#include "console/src/tovicontl.h"
#include "console/src/tovicontl_regs.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxatypes.h"

inline constexpr std::uint32_t TOVI_MEMORY_MAX_ROWS = 50;
inline constexpr std::uint32_t TOVI_MEMORY_MAX_COLUMNS = 80;

// Flags word of the show operations.
inline constexpr std::uint32_t TOVI_MEMORY_ADDRESS_DIGITS = 0x1F;    // 2, 3, 4 or 8 (0: 8)
inline constexpr std::uint32_t TOVI_MEMORY_ITEM_ADDRESSES = 0x60;    // 0 byte addresses, else item numbers
inline constexpr std::uint32_t TOVI_MEMORY_ITEM_HALF_STEP = 0x40;    // row step of half a row's items
inline constexpr std::uint32_t TOVI_MEMORY_PER_ITEM_ADDRESS = 0x80;  // 32-bit items only
inline constexpr std::uint32_t TOVI_MEMORY_ITEMS_PER_ROW = 0x1F00;   // (flags >> 8) & 0x1F; 0 default
inline constexpr std::uint32_t TOVI_MEMORY_CENTRED = 0x2000;
inline constexpr std::uint32_t TOVI_MEMORY_CHARACTERS = 0x4000;  // drawn for bytes only

// Last-action values of the view: 0xF100 + the navigation code.
inline constexpr std::uint16_t TOVI_MEMORY_ACTION_BASE = 0xF100;
inline constexpr std::uint16_t TOVI_MEMORY_ACTION_ESCAPE = 0xF102;
inline constexpr std::uint16_t TOVI_MEMORY_ACTION_REFRESH = 0xF10B;    // F5
inline constexpr std::uint16_t TOVI_MEMORY_ACTION_COMMIT = 0xF10C;     // F6
inline constexpr std::uint16_t TOVI_MEMORY_ACTION_SAVE = 0xF10D;       // F7
inline constexpr std::uint16_t TOVI_MEMORY_ACTION_NEXT_PAGE = 0xF10F;  // F9
inline constexpr std::uint16_t TOVI_MEMORY_ACTION_PREVIOUS_PAGE = 0xF110;  // F10
inline constexpr std::uint16_t TOVI_MEMORY_ACTION_PAGE_DOWN = 0xF113;
inline constexpr std::uint16_t TOVI_MEMORY_ACTION_PAGE_UP = 0xF114;

struct TOVI_MEMORY_VIEW {
  std::uint64_t Reserved;
  char Title[TOVI_REGISTER_TEXT_SIZE];
  TOVI_CONTROL* Cells[TOVI_MEMORY_MAX_ROWS][TOVI_MEMORY_MAX_COLUMNS];  // the visible page, row-major
  TOVI_CONTROL RefreshButton;
  TOVI_CONTROL CommitButton;
  TOVI_CONTROL SaveButton;
  TOVI_CONTROL ExitButton;
  TOVI_CONTROL PageDownButton;
  TOVI_CONTROL PageUpButton;
  TOVI_CONTROL ActionButton;
  TOVI_EXTRA_ACTION* ExtraAction;
  void* Data;
  TOVI_WINDOW Window;
  std::uint32_t Rows;
  std::int32_t StartItem;
  std::uint32_t BaseItem;
  std::uint8_t Changed;
  std::uint8_t Paging;
  // Kept for the cells and the page steps.
  std::uint32_t ItemCount;
  std::uint32_t Flags;
  std::uint8_t ReadOnly;
};

// 0; 1 for an item size other than 8, 16, 32 or 64, or a 32-bit row with
// per-item addresses wider than 77 columns; 0xC86C0009 when the view
// cannot be allocated. changed gets 1 when the user committed with any
// item different from its value at the start.
OXA_STATUS ToviShowMemoryBufferEx(void* data, std::uint32_t itemCount, std::uint32_t baseItem,
                                  std::int32_t startItem, TOVI_EXTRA_ACTION* extraAction, std::uint32_t rows,
                                  std::uint8_t readOnly, const char* title, std::uint32_t itemBits,
                                  std::uint32_t flags, std::uint8_t* changed);
OXA_STATUS ToviShowMemoryBuffer(void* data, std::uint32_t itemCount, std::int32_t startItem,
                                TOVI_EXTRA_ACTION* extraAction, std::uint32_t rows, std::uint8_t readOnly,
                                const char* title, std::uint32_t itemBits, std::uint32_t flags,
                                std::uint8_t* changed);
// Wrappers; a null flags pointer means 0.
OXA_STATUS ToviShowMemoryBuffer8(void* data, std::uint32_t itemCount, std::int32_t startItem, std::uint32_t rows,
                                 std::uint8_t readOnly, const char* title, const std::uint32_t* flags,
                                 std::uint8_t* changed);
OXA_STATUS ToviShowMemoryBuffer16(void* data, std::uint32_t itemCount, std::int32_t startItem, std::uint32_t rows,
                                  std::uint8_t readOnly, const char* title, const std::uint32_t* flags,
                                  std::uint8_t* changed);
OXA_STATUS ToviShowMemoryBuffer32(void* data, std::uint32_t itemCount, std::int32_t startItem, std::uint32_t rows,
                                  std::uint8_t readOnly, const char* title, const std::uint32_t* flags,
                                  std::uint8_t* changed);
OXA_STATUS ToviShowMemoryBuffer64(void* data, std::uint32_t itemCount, std::int32_t startItem, std::uint32_t rows,
                                  std::uint8_t readOnly, const char* title, const std::uint32_t* flags,
                                  std::uint8_t* changed);
OXA_STATUS ToviShowMemoryBufferAction8(void* data, std::uint32_t itemCount, std::int32_t startItem,
                                       TOVI_EXTRA_ACTION* extraAction, std::uint32_t rows, std::uint8_t readOnly,
                                       const char* title, const std::uint32_t* flags, std::uint8_t* changed);
OXA_STATUS ToviShowMemoryBufferAction16(void* data, std::uint32_t itemCount, std::int32_t startItem,
                                        TOVI_EXTRA_ACTION* extraAction, std::uint32_t rows, std::uint8_t readOnly,
                                        const char* title, const std::uint32_t* flags, std::uint8_t* changed);
OXA_STATUS ToviShowMemoryBufferAction32(void* data, std::uint32_t itemCount, std::int32_t startItem,
                                        TOVI_EXTRA_ACTION* extraAction, std::uint32_t rows, std::uint8_t readOnly,
                                        const char* title, const std::uint32_t* flags, std::uint8_t* changed);
OXA_STATUS ToviShowMemoryBufferAction64(void* data, std::uint32_t itemCount, std::int32_t startItem,
                                        TOVI_EXTRA_ACTION* extraAction, std::uint32_t rows, std::uint8_t readOnly,
                                        const char* title, const std::uint32_t* flags, std::uint8_t* changed);
OXA_STATUS ToviShowMemoryBufferWithBase8(void* data, std::uint32_t itemCount, std::uint32_t baseItem,
                                         std::int32_t startItem, std::uint32_t rows, std::uint8_t readOnly,
                                         const char* title, const std::uint32_t* flags, std::uint8_t* changed);

// Enter handler of an editable cell (also used by the register dialogs'
// address fields): the bit editor on the cell's text; a changed text is
// stored into the item the caller pointer names, with the cell's width.
void ToviEditMemoryCell(TOVI_CONTROL* control);
// The control the view's focus loop starts from.
TOVI_CONTROL* ToviGetMemoryCurrentControl();

// PCI configuration displays of a function: the 64 dwords of the header
// space, and the 4 KB extended space; changed dwords are written back in
// index order unless noCommit.
void ToviShowPciRawRegisters(OXA_DEVICE_LOCATION* location, std::uint8_t noCommit);
void ToviShowPciExpressRegisters(OXA_DEVICE_LOCATION* location, std::uint8_t noCommit);
