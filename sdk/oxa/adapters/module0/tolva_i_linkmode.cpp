// Link modes of the 1G server controllers (copper, SGMII, SerDes and the
// 1000BASE-KX backplane, chosen by extended-control bits 22-23), the
// pluggable-module presence test, and the small fixed-answer queries of the
// operation table.
#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_loopback.h"
#include "sdk/oxa/src/devicelink_i.h"

namespace {

// Reads and sets the link mode of adapters with ids from 60 up, and answers small queries from the
// MAC id or the shared hardware state. Modes travel as the codes that OxaRegisterLinkModeName
// returns, so getter, setter and list all pass through Register before they compare or return one.
// The getter decodes bits 22-23 of register 0x18. The setter edits copies of four registers and
// writes 0x18 last.
constexpr char kSourceFile[] = "tolva_i";

constexpr std::uint32_t kCtrl = 0x0000;
constexpr std::uint32_t kStatus = 0x0008;
constexpr std::uint32_t kEecd = 0x0010;
constexpr std::uint32_t kCtrlExt = 0x0018;
constexpr std::uint32_t kConnectionControl = 0x0034;
constexpr std::uint32_t kPcsLinkControl = 0x4208;
constexpr std::uint32_t kLinkModeBits = 0xC00000;
constexpr std::uint32_t kPcsForceBits = 0x50000;
constexpr OXA_STATUS kFeatureUnsupported = 0xC86A2026;

// Link-mode codes and their names in the adapter layer's registry.
struct LinkModeName {
  std::uint32_t code;
  const char* name;
  std::uint32_t ctrl_ext_bits;  // bits 22-23
};

constexpr LinkModeName kUnknown = {0, "Unknown", 0};
constexpr LinkModeName kCopper = {2, "Copper", 0x000000};
constexpr LinkModeName kSgmii = {3, "SGMII", 0x800000};
constexpr LinkModeName kSerdes = {4, "SerDes", 0xC00000};
constexpr LinkModeName kKx = {5, "1000BASE-KX", 0x400000};
constexpr LinkModeName kKx2500 = {26, "2500BASE-KX", 0x400000};

// Callers must compare with the code returned here rather than with mode.code.
std::uint32_t Register(const LinkModeName& mode) { return OxaRegisterLinkModeName(mode.code, mode.name); }

std::uint32_t Rd(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, offset, &value);
  return value;
}

// The SGMII and copper modes of ids 60-62 depend on the NVM's bit 8 of
// register 0x10.
bool EarlyServerWithoutEecdBit8(OXA_ADAPTER_HANDLE handle, std::uint64_t id) {
  // The id range is tested first, so other ids cause no register read.
  return id >= 60 && id <= 62 && (Rd(handle, kEecd) & 0x100) == 0;
}

}  // namespace

std::uint32_t _OxaTolvaGetLinkMode(OXA_ADAPTER_HANDLE handle) {
  const std::uint32_t unknown = Register(kUnknown);
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__)) return unknown;
  const std::uint64_t id = _OxaTolvaMacId(handle);
  // Ids from 0xFFFF up are turned away along with those below 60, before register 0x18 is read.
  if (id < 60 || id >= 0xFFFF) return unknown;
  switch (Rd(handle, kCtrlExt) & kLinkModeBits) {
    case 0x000000: return Register(kCopper);
    case 0x800000: return Register(kSgmii);
    case 0xC00000: return Register(kSerdes);
    default: break;
  }
  OXA_ADAPTER_STRUCTURE* adapter = OxaGetAdapterStructure(handle);
  if (id == TOLVA_OXA_MAC_GASPO && adapter->DeviceId == TOLVA_DEV_ID_GASPO_2_5G_LINK_MODE) {
    const std::uint32_t status = Rd(handle, kStatus);
    // 2500BASE-KX needs bit 13 clear and bit 12 set, as in status 0x1000; any other combination is
    // reported as 1000BASE-KX.
    if ((status & (1u << 13)) == 0 && (status & (1u << 12)) != 0) return Register(kKx2500);
  }
  return Register(kKx);
}

// Switches the mode by read, change and write, keeping the register bits that a mode does not
// name. The value returned at the end is the status of the last write, the one to register 0x18.
OXA_STATUS _OxaTolvaSetLinkMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode) {
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  const std::uint64_t id = _OxaTolvaMacId(handle);
  if (id < 60) return kFeatureUnsupported;
  // Both mode bits are cleared here. Copper's pattern is 0, so its branch has no mode bits to set.
  std::uint32_t ext = Rd(handle, kCtrlExt) & ~kLinkModeBits;
  std::uint32_t connection = Rd(handle, kConnectionControl);
  std::uint32_t pcs = Rd(handle, kPcsLinkControl);
  std::uint32_t ctrl = Rd(handle, kCtrl);
  if (mode == Register(kCopper)) {
    if (EarlyServerWithoutEecdBit8(handle, id)) ext &= ~(1u << 10);
  } else if (mode == Register(kSgmii)) {
    ext |= kSgmii.ctrl_ext_bits;
    // These ids take two writes: bit 10 is set first with bit 6 as it was read, and the cleared
    // bit 6 follows with the final write.
    if (EarlyServerWithoutEecdBit8(handle, id)) {
      ext |= 1u << 10;
      (void)OxaWriteMacRegister32(handle, kCtrlExt, ext);
      ext &= ~(1u << 6);
    }
    if (id > 63) {
      connection &= ~0x4u;
      // Of the two force bits, 0x10000 and 0x40000, SGMII keeps only the first, whereas SerDes
      // sets both and KX clears both.
      pcs = (pcs & ~kPcsForceBits) | 0x10000;
      (void)OxaWriteMacRegister32(handle, kConnectionControl, connection);
      (void)OxaWriteMacRegister32(handle, kPcsLinkControl, pcs);
    }
  } else if (mode == Register(kSerdes)) {
    if (id > 63) {
      ext |= kSerdes.ctrl_ext_bits;
      pcs |= kPcsForceBits;
      connection |= 0x4;
      ctrl |= 0x80;
      (void)OxaWriteMacRegister32(handle, kCtrl, ctrl);
      (void)OxaWriteMacRegister32(handle, kConnectionControl, connection);
      (void)OxaWriteMacRegister32(handle, kPcsLinkControl, pcs);
    }
  } else if (mode == Register(kKx)) {
    // Leaves before any write, so a refused request changes no register. The limit matches
    // _OxaTolvaGetSupportedLinkMode, which lists KX from id 64.
    if (id < 64) return OXA_INVALID_PARAMETER;
    ext |= kKx.ctrl_ext_bits;
    pcs &= ~kPcsForceBits;
    connection &= ~0x4u;
    ctrl |= 0xA40;
    (void)OxaWriteMacRegister32(handle, kCtrl, ctrl);
    (void)OxaWriteMacRegister32(handle, kConnectionControl, connection);
    (void)OxaWriteMacRegister32(handle, kPcsLinkControl, pcs);
  }
  // Written last, after the branches have prepared the other registers for the new mode.
  return OxaWriteMacRegister32(handle, kCtrlExt, ext);
}

// The list must have room for four entries. The count is output only and is not read as a
// capacity; ids 60-63 get three modes and higher ids four.
OXA_STATUS _OxaTolvaGetSupportedLinkMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* list, std::uint32_t* count) {
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  if (list == nullptr || count == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint64_t id = _OxaTolvaMacId(handle);
  if (id < 60) return kFeatureUnsupported;
  std::uint32_t n = 0;
  list[n++] = Register(kCopper);
  list[n++] = Register(kSgmii);
  list[n++] = Register(kSerdes);
  if (id >= 64) list[n++] = Register(kKx);
  *count = n;
  return OXA_SUCCESS;
}

std::uint8_t _OxaTolvaIsSfpModulePlugged(OXA_ADAPTER_HANDLE handle) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  // The id is checked first because the module flag lies in the server family's part of the device
  // data.
  if (hw == nullptr || _OxaTolvaMacId(handle) < 60) return 0;
  return hw->dev_spec.hosmi.sfp_module_present ? 1 : 0;
}

// The order of the tests gives id 60 its own mask. The 31 returned for id 31 and ids from 68 up is
// the mask 0x1F, the low five bits; ids 62-67 get the low 25 bits, and the rest, such as 61, get
// 0.
std::uint32_t _OxaTolvaGetInterruptCauseMask(OXA_ADAPTER_HANDLE handle) {
  const std::uint64_t id = _OxaTolvaMacId(handle);
  if (id == 60) return 0xC0000F0F;
  if (id == 31 || id >= 68) return 31;
  if (id >= 62 && id <= 67) return 0x1FFFFFF;
  return 0;
}

std::uint32_t _OxaTolvaGetReceiveAddressCount(OXA_ADAPTER_HANDLE handle) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  return hw != nullptr ? hw->mac.rx_addr_count : 0;
}

std::uint32_t _OxaTolvaSlot322Query(OXA_ADAPTER_HANDLE handle) {
  const std::uint64_t id = _OxaTolvaMacId(handle);
  // Gives 1 for id 52 and for ids from 62 up; the condition operator applies to the whole "or"
  // expression.
  return id > 61 || id == 52 ? 1 : 0;
}

// The offset is the same for every adapter, so the handle is neither used nor checked.
OXA_STATUS _OxaTolvaGetBaseDriverFlashOffset(OXA_ADAPTER_HANDLE /*handle*/, std::uint32_t* offset) {
  if (offset == nullptr) return OXA_INVALID_PARAMETER;
  *offset = 0x20000;
  return OXA_SUCCESS;
}
