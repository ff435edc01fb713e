// The operating system's firmware-table query.
#pragma once
#include <cstdint>

namespace host {

// Provider and table ids are four characters read as a big-endian number ('ACPI', 'MCFG').
inline constexpr std::uint32_t kFirmwareProviderAcpi = 0x41435049;
inline constexpr std::uint32_t kAcpiTableMcfg = 0x4746434D;  // "MCFG" as it lies in memory

// Copies the table into buffer when size covers it; returns the table's
// size (so a null buffer asks for the size), 0 when there is no such table.
std::uint32_t GetSystemFirmwareTable(std::uint32_t provider, std::uint32_t table_id, void* buffer,
                                     std::uint32_t size);

}  // namespace host
