// The 40G module's transmit/receive operations.
#include "sdk/oxa/adapters/module5/fjelk_txrx.h"

#include "sdk/oxa/adapters/module5/fjelk_common.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"

// Brackets one firmware MAC address query between acquiring and releasing the tools admin queue.
OXA_STATUS _OxaFjelkReadAdapterMacAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* mac_address) {
  const OXA_STATUS acquired = _OxaFjelkAcquireToolsAq(handle, 1);
  if (acquired != OXA_SUCCESS) return acquired;
  // The status is kept until after the release, so a failed read gives the queue back too.
  const FJELK_STATUS read = fjelk_get_mac_addr(_OxaFjelkHw(handle), mac_address);
  (void)_OxaFjelkReleaseToolsAq(handle);
  return read == FJELK_SUCCESS ? OXA_SUCCESS : FJELK_OXA_HARDWARE_FAILURE;
}
