// Opening and releasing an adapter: a PCI location becomes an open adapter
// record, bound to the operating system and initialised by the family module
// that claims the function.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxatypes.h"

// Initialisation flags (OXA_INIT_FLAGS). The layer acts on 0x1000, 0x2000,
// 0x10000000 (for virtual functions) and 0x80000000; the others are passed on
// to the OS binding and the family module.
typedef std::uint32_t OXA_INIT_FLAGS;
inline constexpr OXA_INIT_FLAGS OXA_INIT_REGISTER_PATH_MASK = 0x00000006;
inline constexpr OXA_INIT_FLAGS OXA_INIT_MANAGEABILITY = 0x00000010;
inline constexpr OXA_INIT_FLAGS OXA_INIT_MAP_FLASH = 0x00000040;
inline constexpr OXA_INIT_FLAGS OXA_INIT_ALTERNATIVE_FLASH = 0x00000200;
inline constexpr OXA_INIT_FLAGS OXA_INIT_NON_EXCLUSIVE_RESOURCES = 0x00001000;
inline constexpr OXA_INIT_FLAGS OXA_INIT_FORCED_BASE_DRIVER = 0x00002000;
inline constexpr OXA_INIT_FLAGS OXA_INIT_BASE_DRIVER_ACCESS = 0x00004000;
inline constexpr OXA_INIT_FLAGS OXA_INIT_RESET_LINK_AT_RELEASE = 0x01000000;
inline constexpr OXA_INIT_FLAGS OXA_INIT_SETUP_COMMAND_REGISTER = 0x08000000;
inline constexpr OXA_INIT_FLAGS OXA_INIT_STOP_OS_DRIVER = 0x10000000;
inline constexpr OXA_INIT_FLAGS OXA_INIT_EEPROM = 0x20000000;
inline constexpr OXA_INIT_FLAGS OXA_INIT_FLASH = 0x40000000;
inline constexpr OXA_INIT_FLAGS OXA_INIT_TX_RX = 0x80000000;

// Results of the opening.
inline constexpr OXA_STATUS OXA_STATUS_NO_SLOT_AVAILABLE = 0xFFFFFFFF;
inline constexpr OXA_STATUS OXA_STATUS_DRIVERLESS_TX_RX = 0xC86A2015;
inline constexpr OXA_STATUS OXA_STATUS_PCI_RESOURCES_EXCLUSIVE = 0xC86A8027;

// Opens the function at the location. device_info may be null, a device
// information record (marked) or the function's 64-byte configuration header.
// Once a record is taken the handle variable holds it even when a later step
// fails; the caller then releases it with OxaReleaseAdapter. With no free
// record (0xFFFFFFFF) the handle variable is left as it was.
[[nodiscard]] OXA_STATUS OxaInitializeAdapter(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* device_info,
                                              OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags);
// 0xC86A2001 for an invalid handle, else 0 once the record is freed.
OXA_STATUS OxaReleaseAdapter(OXA_ADAPTER_HANDLE handle);
