/*
 * Gives access to MAC registers through a pair of I/O ports, one selecting the register and one
 * carrying its data. Both functions check the handle, the offset and the I/O base before any port
 * is touched. The two port accesses belong together and no lock is taken here, so callers must
 * keep another access to the same adapter from coming between them.
 */
#include "sdk/oxa/adapters/module0/tolva_io_window.h"

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaioctllib.h"

namespace {

constexpr char kSourceFile[] = "tolva_io_window.cpp";

// The adapter's I/O base, 0 when there is none; false for an invalid handle.
bool IoBase(OXA_ADAPTER_HANDLE handle, std::uint64_t* base) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (adapter == nullptr) return false;
  *base = adapter->IoBarAddress;
  return true;
}

}  // namespace

OXA_STATUS _OxaTolvaReadMacRegister32IoMapped(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                              std::uint32_t* value) {
  if (value == nullptr) return 1;
  std::uint64_t base = 0;
  if (!IoBase(handle, &base)) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (offset > 0x1FFFF) return TOLVA_IO_WINDOW_BAD_OFFSET;
  // A base of 0 means the adapter has no I/O window; going on would access ports 0 and 4.
  if (base == 0) return TOLVA_IO_WINDOW_NO_IO_BASE;
  (void)OxaWritePort32(static_cast<std::uintptr_t>(base), offset);
  *value = OxaReadPort32(static_cast<std::uintptr_t>(base + 4));
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaWriteMacRegister32IoMapped(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                               std::uint32_t value) {
  std::uint64_t base = 0;
  if (!IoBase(handle, &base)) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (offset > 0x1FFFF) return TOLVA_IO_WINDOW_BAD_OFFSET;
  if (base == 0) return TOLVA_IO_WINDOW_NO_IO_BASE;
  (void)OxaWritePort32(static_cast<std::uintptr_t>(base), offset);
  (void)OxaWritePort32(static_cast<std::uintptr_t>(base + 4), value);
  return OXA_SUCCESS;
}
