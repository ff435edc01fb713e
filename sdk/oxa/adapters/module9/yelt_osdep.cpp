/*
 * Binds the yelt hardware code to the SDK's mapped memory access, delays and debug print. Register
 * calls tolerate a null record or unmapped window, so the code above needs no checks of its own.
 */
#include "sdk/oxa/adapters/module9/yelt_osdep.h"

#include <cstdarg>
#include <cstdio>

#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

std::uint32_t yelt_rd32(YELT_HW* hw, std::uint32_t offset) {
  if (hw == nullptr || hw->hw_addr == nullptr) return 0;
  return OxaReadMappedMemory32(hw->hw_addr + offset);
}

void yelt_wr32(YELT_HW* hw, std::uint32_t offset, std::uint32_t value) {
  if (hw == nullptr || hw->hw_addr == nullptr) return;
  (void)OxaWriteMappedMemory32(hw->hw_addr + offset, value);
}

void yelt_usec_delay(std::uint32_t microseconds) { OxaDelayMicroseconds(microseconds); }

void yelt_msec_delay(std::uint32_t milliseconds) { OxaDelayMilliseconds(milliseconds); }

void yelt_debug(YELT_HW* hw, std::uint32_t mask, const char* format, ...) {
  (void)hw;
  (void)mask;
  // Tested first, so an unselected mask costs no formatting.
  if (!OxaIsDebugMaskSelected(YELT_DEBUG_MESSAGES)) return;
  char text[YELT_DEBUG_TEXT_SIZE];
  va_list arguments;
  va_start(arguments, format);
  // Longer text is cut to 499 characters; a formatting error prints an empty string instead of an
  // undefined buffer.
  if (std::vsnprintf(text, sizeof text, format, arguments) < 0) text[0] = '\0';
  va_end(arguments);
  OxaDebugPrint(YELT_DEBUG_MESSAGES, "%s", text);
}
