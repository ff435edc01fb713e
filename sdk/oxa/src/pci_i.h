// PCI configuration access. The port family uses the configuration ports
// 0xCF8/0xCFC (first 256 bytes, segment 0); the extended family (…Ex) reaches
// the whole 4 KB space: whole dwords through the kernel driver first and,
// once the driver has refused such a request, for good through ECAM at the
// MCFG base; half-dword and byte writes and byte ranges always use ECAM.
#pragma once
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxatypes.h"

// Byte masks of a dword: bit k selects byte k.
inline constexpr std::uint32_t OXA_PCI_MASK_DWORD = 15;
inline constexpr std::uint32_t OXA_PCI_MASK_LOW_HALF = 3;
inline constexpr std::uint32_t OXA_PCI_MASK_HIGH_HALF = 12;

inline constexpr std::uint32_t OXA_PCI_CONFIG_DWORDS = 64;
inline constexpr std::uint32_t OXA_PCIEXP_CONFIG_DWORDS = 1024;
inline constexpr std::uint32_t OXA_PCIEXP_CONFIG_SIZE = 4096;

// Port family.
OXA_STATUS OxaReadPciConfig32(const OXA_DEVICE_LOCATION* location, std::uint32_t dword_index, std::uint32_t* value);
OXA_STATUS OxaWritePciConfig32(const OXA_DEVICE_LOCATION* location, std::uint32_t dword_index, std::uint32_t value);
OXA_STATUS OxaReadPciConfig32Masked(const OXA_DEVICE_LOCATION* location, std::uint32_t dword_index,
                                    std::uint32_t byte_mask, std::uint32_t* value);
OXA_STATUS OxaWritePciConfig32Masked(const OXA_DEVICE_LOCATION* location, std::uint32_t dword_index,
                                     std::uint32_t byte_mask, std::uint32_t value);
OXA_STATUS OxaReadPciConfig16(const OXA_DEVICE_LOCATION* location, std::uint32_t byte_offset, std::uint16_t* value);
OXA_STATUS OxaWritePciConfig16(const OXA_DEVICE_LOCATION* location, std::uint32_t byte_offset, std::uint16_t value);
OXA_STATUS OxaReadPciConfigSpace(const OXA_DEVICE_LOCATION* location, std::uint32_t* buffer, std::uint32_t count);

// Extended family.
OXA_STATUS OxaReadPciConfig32Ex(const OXA_DEVICE_LOCATION* location, std::uint32_t dword_index, std::uint32_t* value);
OXA_STATUS OxaWritePciConfig32Ex(const OXA_DEVICE_LOCATION* location, std::uint32_t dword_index, std::uint32_t value);
OXA_STATUS OxaReadPciConfig32MaskedEx(const OXA_DEVICE_LOCATION* location, std::uint32_t dword_index,
                                      std::uint32_t byte_mask, std::uint32_t* value);
OXA_STATUS OxaWritePciConfig32MaskedEx(const OXA_DEVICE_LOCATION* location, std::uint32_t dword_index,
                                       std::uint32_t byte_mask, std::uint32_t value);
OXA_STATUS OxaWritePciConfig16Ex(const OXA_DEVICE_LOCATION* location, std::uint32_t byte_offset, std::uint16_t value);
OXA_STATUS OxaWritePciConfig8Ex(const OXA_DEVICE_LOCATION* location, std::uint32_t byte_offset, std::uint8_t value);
OXA_STATUS OxaReadPciConfigSpaceEx(const OXA_DEVICE_LOCATION* location, std::uint32_t* buffer, std::uint32_t count);
OXA_STATUS OxaReadPciConfigBytesEx(const OXA_DEVICE_LOCATION* location, std::uint32_t byte_offset,
                                   std::uint32_t byte_count, void* buffer);
OXA_STATUS OxaWritePciConfigBytesEx(const OXA_DEVICE_LOCATION* location, std::uint32_t byte_offset,
                                    std::uint32_t byte_count, const void* buffer);

// ECAM primitives (bus, device and function of the location only).
OXA_STATUS OxaReadPciExConfig32(const OXA_DEVICE_LOCATION* location, std::uint32_t dword_index, std::uint32_t* value);
OXA_STATUS OxaWritePciExConfig32(const OXA_DEVICE_LOCATION* location, std::uint32_t dword_index, std::uint32_t value);
OXA_STATUS OxaReadPciExConfigspace(const OXA_DEVICE_LOCATION* location, std::uint32_t byte_offset,
                                   std::uint32_t byte_count, void* buffer);
OXA_STATUS OxaWritePCiExConfigSpace(const OXA_DEVICE_LOCATION* location, std::uint32_t byte_offset,
                                    std::uint32_t byte_count, const void* buffer);

// Bus walks through configuration space (no device tree).
std::uint16_t _OxaCountPciFunctions();
void _OxaListPciFunctions(OXA_DEVICE_LOCATION* locations, std::uint32_t capacity, std::uint32_t* listed);
std::uint16_t _OxaCountPciFunctionsEx();
void _OxaListPciFunctionsEx(OXA_DEVICE_LOCATION* locations, std::uint32_t capacity, std::uint32_t* listed);
OXA_STATUS _OxaScanPciBus(OXA_DEVICE_LOCATION* locations, std::uint32_t* count);
OXA_STATUS _OxaScanPciBusEx(OXA_DEVICE_LOCATION* locations, std::uint32_t* count);
OXA_STATUS OxaGetHighestFunctionNumber(const OXA_DEVICE_LOCATION* location, std::uint32_t* function_number);

// Whether whole-dword extended accesses still go to the driver first.
BOOLEAN _OxaIsPciDriverAccessEnabled();
// Tests: back to the process-start state.
void _OxaResetPciDriverAccess();
