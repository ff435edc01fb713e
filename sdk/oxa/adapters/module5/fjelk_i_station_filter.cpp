// The station filter of the main VSI after a traffic start: the start takes
// the firmware's filter of the adapter's own address away, and a test that
// then turns promiscuous reception off would receive no unicast frame at
// all. The same filter (the address, VLAN 0, perfect match) is put back.
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

constexpr std::uint32_t kDebugEntryFilters = 0x10000;
constexpr std::uint32_t kDebugFilters = 0x1000;
constexpr std::uint8_t kFlagsPerfectMatch = 1;

}  // namespace

void _OxaFjelkRestoreStationFilter(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(kDebugEntryFilters, "Entering %s\n", "_OxaFjelkRestoreStationFilter");
  std::uint8_t element[16] = {};
  if (OxaReadAdapterMacAddress(handle, element) != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFilters, "ERROR: can't read MAC address from device\n");
    return;
  }
  // Bytes 6-7 VLAN 0, bytes 8-9 the flags.
  element[8] = kFlagsPerfectMatch;
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  if (fjelk_aq_add_macvlan(&family->hw, static_cast<std::uint16_t>(family->main_vsi_seid), element, 1, nullptr) !=
      FJELK_SUCCESS) {
    OxaDebugPrint(kDebugFilters, "ERROR: can't add MAC/VLAN filter\n");
  }
}
