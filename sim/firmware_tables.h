// Firmware tables of the simulated machine: the ACPI MCFG table that the
// operating system hands out through its firmware-table query (the ECAM base
// at byte 44), and builders of the tables firmware leaves in low memory
// (RSDP, RSDT and other ACPI tables, the SMBIOS entry point, the PCI IRQ
// routing table, the iSCSI boot firmware table).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

class Machine;

struct FirmwareTables {
  // Where the chipset decodes the memory-mapped configuration space (256 MB,
  // bus << 20 | device << 15 | function << 12); 0: not decoded.
  std::uint64_t ecam_base = 0xE0000000ull;
  // Whether the operating system reports an MCFG table.
  bool mcfg_present = true;
  // The MCFG table exactly as firmware laid it (any length, any bytes);
  // empty: the table built from ecam_base.
  std::vector<std::uint8_t> mcfg_bytes;
  // The MCFG table as the query returns it (60 bytes), empty when absent.
  std::vector<std::uint8_t> Mcfg() const;
};

// Low memory as firmware leaves it: 0xA0000-0xFFFFF.
inline constexpr std::uint64_t kLowMemoryBase = 0xA0000;
inline constexpr std::uint64_t kLowMemorySize = 0x60000;

std::vector<std::uint8_t> MakeRsdp(std::uint32_t rsdt_address);
std::vector<std::uint8_t> MakeRsdt(const std::vector<std::uint32_t>& entries);
// An ACPI table of the given length with only its signature and length set.
std::vector<std::uint8_t> MakeAcpiTable(const std::string& signature, std::uint32_t length);
std::vector<std::uint8_t> MakeSmbiosEntryPoint(std::uint32_t table_address, std::uint16_t table_length);
// "$PIR" header declaring the table size; the table is that long (at least 32 bytes).
std::vector<std::uint8_t> MakePirTable(std::uint16_t size);
// iBFT with the OEM id and the two NIC sections' PCI locations (bus << 8 | device << 3 | function).
std::vector<std::uint8_t> MakeIbft(const std::string& oem_id, const std::string& oem_table_id,
                                   std::uint16_t nic1_location, std::uint16_t nic2_location);

// Copies bytes into the machine's low-memory region at a physical address,
// creating the region on first use.
void PutLowMemory(Machine& machine, std::uint64_t address, const std::vector<std::uint8_t>& bytes);

// The description's "firmware" object:
//   {"ecam_base": n, "mcfg": bool, "tables": [{"kind": "rsdp"|"rsdt"|"acpi"|"smbios"|"pir"|"ibft", ...}]}
void ParseFirmware(const nlohmann::json& object, Machine& machine);

}  // namespace sim
