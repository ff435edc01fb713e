// Register access of the loopback scripts: reads that give 0 on a failure
// and writes whose failure the scripts ignore (they do not read back), and
// the adapter's family pieces the scripts use.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace tolva_script {

inline std::uint64_t MacId(const OXA_ADAPTER_STRUCTURE* adapter) { return adapter->MacType & 0xFFFF; }
inline OXA_ADAPTER_HANDLE HandleOf(OXA_ADAPTER_STRUCTURE* adapter) {
  return _OxaAdapterHandleFromStructure(adapter);
}
inline TOLVA_FAMILY_RECORD* FamilyOf(OXA_ADAPTER_STRUCTURE* adapter) {
  return static_cast<TOLVA_FAMILY_RECORD*>(adapter->FamilyRecord);
}
inline OMBEL_HW* HwOf(OXA_ADAPTER_STRUCTURE* adapter) { return &FamilyOf(adapter)->Hw; }
inline bool IsCopper(OXA_ADAPTER_STRUCTURE* adapter) {
  return HwOf(adapter)->phy.media_type == OMBEL_MEDIA_TYPE_COPPER;
}

inline std::uint32_t Rd(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, offset, &value);
  return value;
}
inline void Wr(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  (void)OxaWriteMacRegister32(handle, offset, value);
}
inline std::uint16_t PhyRd(OXA_ADAPTER_HANDLE handle, std::uint32_t reg) {
  std::uint16_t value = 0;
  (void)OxaReadPhyRegister16(handle, reg, &value);
  return value;
}
inline void PhyWr(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t value) {
  (void)OxaWritePhyRegister16(handle, reg, value);
}
inline void PagedWr(OXA_ADAPTER_HANDLE handle, std::uint32_t page, std::uint32_t reg, std::uint16_t value) {
  (void)OxaWritePhyRegister16Ex(handle, page, reg, value);
}
// One script line of the link and loopback messages.
inline void Log(const char* message) { (void)OxaDebugPrint(TOLVA_DEBUG_LINK, "%s", message); }

}  // namespace tolva_script
