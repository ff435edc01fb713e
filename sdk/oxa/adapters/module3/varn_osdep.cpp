/*
 * Register, PCI configuration and delay calls first look at one service table shared by every
 * record; a set entry takes the call, an empty one sends it to the adapter layer. Installing a
 * table replaces all routes at once and takes no lock, so it belongs before hardware traffic
 * starts. Debug output bypasses the table and depends on the debug mask alone.
 */
#include "sdk/oxa/adapters/module3/varn_osdep.h"

#include <cstdarg>
#include <cstdio>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

VARN_OS_SERVICES g_services = {};

constexpr std::uint32_t kStatus = 0x8;

}  // namespace

void varn_set_os_services(const VARN_OS_SERVICES* services) {
  g_services = services != nullptr ? *services : VARN_OS_SERVICES{};
}

std::uint32_t varn_rd32(VARN_HW* hw, std::uint32_t offset) {
  if (g_services.read_register != nullptr) return g_services.read_register(hw, offset);
  return OxaReadMacRegister32Value(hw->adapter, offset);
}

void varn_wr32(VARN_HW* hw, std::uint32_t offset, std::uint32_t value) {
  if (g_services.write_register != nullptr) {
    g_services.write_register(hw, offset, value);
    return;
  }
  (void)OxaWriteMacRegister32(hw->adapter, offset, value);
}

// Goes through varn_rd32, so an installed read route sees flushes too. The read makes posted
// writes reach the device before the caller goes on.
void varn_flush(VARN_HW* hw) { (void)varn_rd32(hw, kStatus); }

std::uint16_t varn_read_pci_cfg16(VARN_HW* hw, std::uint32_t offset) {
  if (g_services.read_pci_config16 != nullptr) return g_services.read_pci_config16(hw, offset);
  return OxaReadAdapterPciConfig16(hw->adapter, offset);
}

void varn_write_pci_cfg16(VARN_HW* hw, std::uint32_t offset, std::uint16_t value) {
  if (g_services.write_pci_config16 != nullptr) {
    g_services.write_pci_config16(hw, offset, value);
    return;
  }
  (void)OxaWriteAdapterPciConfig16(hw->adapter, offset, value);
}

void varn_usec_delay(std::uint32_t microseconds) {
  if (g_services.delay_microseconds != nullptr) {
    g_services.delay_microseconds(microseconds);
    return;
  }
  OxaDelayMicroseconds(microseconds);
}

void varn_msec_delay(std::uint32_t milliseconds) {
  if (milliseconds == 0) return;
  // The product fits 32 bits up to 4,294,967 ms; the longest script delay, 4095 ms, gives
  // 4,095,000 microseconds.
  varn_usec_delay(milliseconds * 1000u);
}

std::uint32_t varn_reg(const VARN_HW* hw, unsigned entry) {
  // A record without a table yet uses the Sulvek/Frandle one. The entry index is not
  // range-checked, so callers must pass a valid one.
  const VARN_REG_TABLE* table = hw->reg_table != nullptr ? hw->reg_table : &varn_reg_table_sulvek_frandle;
  return table->entry[entry];
}

void varn_entering(const char* name) {
  if (OxaIsDebugMaskSelected(VARN_DEBUG_ENTERING) == FALSE) return;
  (void)OxaDebugPrint(VARN_DEBUG_ENTERING, "Entering %s\n", name);
}

void varn_debug(const char* format, ...) {
  if (OxaIsDebugMaskSelected(VARN_DEBUG_MESSAGES) == FALSE) return;
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  // Longer messages are cut to 511 characters plus the terminator. The finished text is printed
  // through "%s", so percent signs in it are not read as formats.
  if (std::vsnprintf(text, sizeof(text), format, arguments) < 0) text[0] = '\0';
  va_end(arguments);
  (void)OxaDebugPrint(VARN_DEBUG_MESSAGES, "%s", text);
}
