// The alternate-RAM MAC address, the firmware status and the port number of
// a 100G adapter's function.
#include "sdk/oxa/adapters/module7/norl_mac.h"

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {
constexpr const char kSource[] = "norl_mac.cpp";
}  // namespace

// Reads the two alternate-RAM words of this PCI function and unpacks them into six address bytes.
// The buffer is filled even when NORL_OXA_ALT_RAM_MAC_INVALID is returned, so callers must go by
// the status.
OXA_STATUS _OxaNorlReadAltRamMacAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* address) {
  if (address == nullptr || !_OxaIsAdapterHandleValid(handle, kSource, __LINE__)) return OXA_INVALID_PARAMETER;
  NORL_HW* hw = _OxaNorlHw(handle);
  std::uint32_t size = 0;
  if (OxaGetAltRamSize(handle, &size) != OXA_SUCCESS) {
    OxaDebugPrint(NORL_DEBUG_EEPROM, "Failed to get AltRam size\n");
    return NORL_OXA_ALT_RAM_READ_FAILED;
  }
  // Each function has its own entry, NORL_ALT_RAM_MAC_STRIDE apart, selected by pf_id.
  const std::uint32_t entry = static_cast<std::uint32_t>(hw->pf_id) * NORL_ALT_RAM_MAC_STRIDE;
  if (entry >= size) {
    OxaDebugPrint(NORL_DEBUG_EEPROM, "_OxaNorlReadAltRamMacAddress: address: %x is beyond AltRAM size\n", entry);
    return NORL_OXA_ALT_RAM_READ_FAILED;
  }
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  // The queue is held just for the read and released before its result is checked, so the error
  // return below can't leave it taken.
  const OXA_STATUS taken = _OxaNorlAcquireToolsAq(handle);
  if (taken != OXA_SUCCESS) return taken;
  const NORL_STATUS read = norl_aq_alternate_read(hw, entry, &first, entry + 1, &second);
  (void)_OxaNorlReleaseToolsAq(handle);
  if (read != NORL_SUCCESS) {
    OxaDebugPrint(0x840000, "_OxaNorlReadAltRamMacAddress: Failed to read alternate MAC address at address: %x\n",
                  entry);
    return NORL_OXA_ALT_RAM_READ_FAILED;
  }
  // The first word holds bytes 0 to 3, lowest first: 0x44332211 and 0x80006655 give 11 22 33 44 55
  // 66.
  for (std::uint32_t i = 0; i < 4; ++i) address[i] = static_cast<std::uint8_t>(first >> (8 * i));
  address[4] = static_cast<std::uint8_t>(second);
  address[5] = static_cast<std::uint8_t>(second >> 8);
  // Bit 31 of the second word marks the entry as valid.
  return (second & 0x80000000u) ? OXA_SUCCESS : NORL_OXA_ALT_RAM_MAC_INVALID;
}

// Reports 0 while the admin queue is set up and running, else 1, from driver state alone.
OXA_STATUS _OxaNorlGetFirmwareStatus(OXA_ADAPTER_HANDLE handle, std::uint32_t* status) {
  if (status == nullptr) return OXA_INVALID_PARAMETER;
  const NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  *status = family->queues_initialized && family->queue_running[NORL_QUEUE_ADMIN] ? 0 : 1;
  return OXA_SUCCESS;
}

std::uint32_t _OxaNorlGetPortNumber(OXA_ADAPTER_HANDLE handle) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, NORL_PORT_NUMBER_REGISTER + 4u * _OxaNorlHw(handle)->pf_id, &value);
  // The low three bits are the port: 0x1B gives 3.
  return value & 0x7;
}
