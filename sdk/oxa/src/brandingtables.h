// Branding tables: the product names the tools print for each adapter. Every
// family module has its own table and the adapter layer a small generic one for
// devices no module claims. A table maps PCI ids to a product name; its last row
// is the table's default, answered when no row matches.
#pragma once
#include <cstdint>
#include <span>

#include "sdk/oxa/src/devicemodule_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"

// One row of a branding table.
struct OXA_BRANDING_ENTRY {
  std::uint16_t VendorId;           // matched exactly
  std::uint16_t DeviceId;           // matched exactly
  std::uint16_t SubsystemVendorId;  // OXA_BRANDING_ANY_SUBSYSTEM matches any
  std::uint16_t SubsystemId;        // OXA_BRANDING_ANY_SUBSYSTEM matches any
  std::uint8_t RevisionId;          // OXA_BRANDING_ANY_REVISION matches any
  std::uint8_t Unused;              // not looked at; 0xFF in every row
  const char* ProductName;
  const char* ControllerName;       // may be null; the lookups do not use it
};

inline constexpr std::uint16_t OXA_BRANDING_ANY_SUBSYSTEM = 0xFFFF;
inline constexpr std::uint8_t OXA_BRANDING_ANY_REVISION = 0xFF;

// The generic table (6 rows, the last one the default).
std::span<const OXA_BRANDING_ENTRY> _OxaGetGenericBrandingTable();
// A family module's table; empty for a module number above 9.
std::span<const OXA_BRANDING_ENTRY> _OxaGetModuleBrandingTable(OXA_MODULE_NUMBER module);

// The one 1G adapter model whose product name depends on its EEPROM: with the
// init flag below set and bit 11 of EEPROM word 3 clear it is the second variant.
inline constexpr OXA_PCI_IDS OXA_BRANDING_VARIANT_MODEL_IDS = {OXA_MAKER_VENDOR_ID, 0x1A04,
                                                               OXA_MAKER_VENDOR_ID, 0x0A41, 0};
inline constexpr std::uint32_t OXA_BRANDING_VARIANT_INIT_FLAG = 0x20000000;
inline constexpr std::uint32_t OXA_BRANDING_VARIANT_EEPROM_WORD = 3;
inline constexpr std::uint16_t OXA_BRANDING_VARIANT_EEPROM_BIT = 0x0800;
inline constexpr const char OXA_BRANDING_VARIANT_NAME[] =
    "Torq Brenlow 1G Dual Port Server Adapter (Low Profile)";
