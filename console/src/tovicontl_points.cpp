// Control points: a menu's item buttons laid out in columns and linked as a
// grid (reading order for Left and Right, a ring per column for Up and Down),
// and the linking of two controls by hand.
#include <cstring>

#include "console/src/tovicontl.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

constexpr std::uint32_t kPointDebugMask = 0x800000;
// Slots per column: the entries and one free slot that always ends them.
constexpr std::uint32_t kSlots = TOVI_CONTROL_POINT_ROWS + 1;
constexpr std::uint8_t kFree = 255;

// The button of a slot's item; null (and the error line) when the menu has
// no such item.
TOVI_CONTROL* SlotButton(TOVI_MENU* menu, std::uint8_t item) {
  TOVI_MENU_ITEM* entry = ToviGetMenuItem(menu, item);
  if (entry == nullptr || entry->Control == nullptr) {
    OxaDebugPrint(kPointDebugMask, "Error: Invalid reference to one of the control points!\n");
    return nullptr;
  }
  return entry->Control;
}

}  // namespace

void ToviLayoutControlPoints(TOVI_MENU* menu, std::uint8_t columnWidth, const TOVI_CONTROL_POINT* points) {
  if (menu == nullptr || points == nullptr) return;
  std::uint32_t columns = 0;
  for (const TOVI_CONTROL_POINT* p = points; p->Item != TOVI_CONTROL_POINT_END; ++p) {
    if (p->Column > columns) columns = p->Column;
  }
  if (columns == 0) return;
  auto* table = static_cast<std::uint8_t*>(OxaAllocateMemory(columns * kSlots, __FILE__, __LINE__));
  if (table == nullptr) return;
  std::memset(table, kFree, columns * kSlots);
  for (const TOVI_CONTROL_POINT* p = points; p->Item != TOVI_CONTROL_POINT_END; ++p) {
    if (p->Column == 0) continue;  // column numbers count from 1
    std::uint8_t* slots = table + (p->Column - 1u) * kSlots;
    std::uint32_t used = 0;
    while (used < TOVI_CONTROL_POINT_ROWS && slots[used] != kFree) ++used;
    if (used < TOVI_CONTROL_POINT_ROWS) slots[used] = p->Item;
  }

  // Left and Right: one ring through every button, row by row.
  TOVI_CONTROL* first = nullptr;
  TOVI_CONTROL* previous = nullptr;
  for (std::uint32_t row = 0; row < kSlots; ++row) {
    for (std::uint32_t c = 0; c < columns; ++c) {
      const std::uint8_t item = table[c * kSlots + row];
      if (item == TOVI_CONTROL_POINT_GAP || item == kFree) continue;
      TOVI_CONTROL* button = SlotButton(menu, item);
      if (button == nullptr) continue;
      if (first == nullptr) {
        first = button;
      } else {
        previous->Right = button;
        button->Left = previous;
        button->Right = first;
        first->Left = button;
      }
      previous = button;
    }
  }

  // Up and Down: each column stacked from the row below the menu's top.
  for (std::uint32_t c = 0; c < columns; ++c) {
    const std::uint8_t* slots = table + c * kSlots;
    std::uint32_t y = menu->Top + 1u;
    TOVI_CONTROL* top = nullptr;
    TOVI_CONTROL* above = nullptr;
    for (std::uint32_t s = 0; slots[s] != kFree; ++s) {
      if (slots[s] == TOVI_CONTROL_POINT_GAP) {
        ++y;
        continue;
      }
      TOVI_MENU_ITEM* entry = ToviGetMenuItem(menu, slots[s]);
      if (entry == nullptr || entry->Control == nullptr) continue;  // logged by the ring above
      TOVI_CONTROL* button = entry->Control;
      button->Row = static_cast<std::uint8_t>(y);
      button->Column = static_cast<std::uint8_t>(menu->Left + columnWidth * c + 1u);
      if (top == nullptr) {
        top = button;
      } else {
        above->Down = button;
        button->Up = above;
        button->Down = top;
        top->Up = button;
      }
      above = button;
      ++y;
    }
  }
  OxaFreeMemory(table, __FILE__, __LINE__);
}

OXA_STATUS ToviLinkControls(TOVI_CONTROL* first, TOVI_CONTROL* second, BOOLEAN vertical) {
  if (first == nullptr || second == nullptr) return OXA_INVALID_PARAMETER;
  if (vertical) {
    first->Down = second;
    second->Up = first;
  } else {
    first->Right = second;
    second->Left = first;
  }
  return OXA_SUCCESS;
}
