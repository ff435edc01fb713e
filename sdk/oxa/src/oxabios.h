// Firmware tables: the ECAM base from the ACPI MCFG table (firmware-table
// query), and the tables firmware leaves in low memory, found by scanning
// physical memory below 1 MB: RSDP/RSDT and "ASF!", the SMBIOS entry point,
// the PCI IRQ routing table "$PIR" and the iSCSI boot firmware table.
#pragma once
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxatypes.h"

inline constexpr std::uint32_t OXA_SMBIOS_ENTRY_POINT_SIZE = 31;
inline constexpr std::uint32_t OXA_PIR_HEADER_SIZE = 32;
inline constexpr std::uint32_t OXA_IBFT_READ_SIZE = 470;
inline constexpr std::uint32_t OXA_IBFT_HEADER_SIZE = 48;

OXA_STATUS OxaGetPciExpressConfigAddress(const OXA_DEVICE_LOCATION* location, std::uint32_t* address);
std::uint32_t _OxaGetMcfgBaseAddress();
OXA_STATUS OxaIsMcfgTablePresent();
std::uint64_t OxaFindRsdp(std::uint64_t start);
std::uint32_t OxaFindAsfTable(std::uint32_t* length, std::uint64_t start);
OXA_STATUS OxaIsAsfTablePresent();
std::uint64_t OxaFindSmbiosEntryPoint();
OXA_STATUS OxaGetSmbiosTable(void* entry_point, void* buffer, std::uint32_t* size);
const std::uint8_t* _OxaFindPirTable(const void* region);
OXA_STATUS OxaGetPciIrqRoutingTable(void* buffer, std::uint32_t* size);
std::uint64_t OxaFindIscsiBootTable();
std::uint64_t _OxaSearchIscsiBootTable(std::uint64_t start, std::uint32_t chunk_size);
BOOLEAN OxaIsIscsiBootAdapter(const OXA_DEVICE_LOCATION* location);
std::uint32_t _OxaReadMappedDword(const void* address);
// Tests: forgets the cached MCFG base.
void _OxaResetMcfgCache();
