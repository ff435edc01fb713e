// Areas of the adapter record that the public adapter API keeps for itself:
// the outside PHY's flash and EEPROM descriptions and the flow-steering
// (Skimmet) filter settings of the diagnostics.
#pragma once
#include <cstdint>

// The outside PHY's flash as the family's detection fills it (16 bytes).
struct OXA_PHY_FLASH_INFO {
  std::uint32_t ManufacturerId;   // JEDEC manufacturer byte
  std::uint32_t DeviceId;         // memory type byte << 8 | capacity byte
  std::uint32_t Size;             // bytes; 0 until detected
  std::uint8_t Detected;          // 1 once detected: the layer stops asking
  std::uint8_t Owned;             // 1 while the layer holds PHY flash ownership
};
static_assert(sizeof(OXA_PHY_FLASH_INFO) == 16);

// The outside PHY's EEPROM as the family's detection fills it (12 bytes).
struct OXA_PHY_EEPROM_INFO {
  std::uint32_t Kind;             // family-defined
  std::uint32_t Size;             // as the family's detection stores it
  std::uint8_t Detected;
};
static_assert(sizeof(OXA_PHY_EEPROM_INFO) == 12);

// One flow of the flow-steering filter table or of the default flows (64 bytes).
struct OXA_SKIMMET_FLOW {
  std::uint16_t VlanId;
  std::uint32_t AddressA[4];
  std::uint32_t AddressB[4];
  std::uint16_t PortA;
  std::uint16_t PortB;
  std::uint16_t EtherType;
  std::uint8_t Byte;
  std::uint8_t Kind;              // 0 to 2
  std::uint8_t RxQueue;
  std::uint8_t Enable;
  std::uint8_t Further[18];       // the diagnostics' own bytes
};
static_assert(sizeof(OXA_SKIMMET_FLOW) == 64);

inline constexpr std::uint32_t OXA_SKIMMET_DEFAULT_FLOW_COUNT = 10;

// Selection modes of the diagnostics.
inline constexpr std::uint32_t OXA_SKIMMET_SELECT_TABLE = 0;
inline constexpr std::uint32_t OXA_SKIMMET_SELECT_DEFAULT_FLOWS = 1;
inline constexpr std::uint32_t OXA_SKIMMET_SELECT_RANDOM = 2;

// Flow-steering settings, copied whole between caller and adapter. The filter
// table holds OxaGetFilterCount(kind 2) flows.
struct OXA_SKIMMET_SETTINGS {
  OXA_SKIMMET_FLOW* Filters;
  std::uint8_t CurrentFilterIndex;
  std::uint8_t Flag;
  std::uint8_t PerfectMatchMode;    // 1 perfect match, else signature
  std::uint8_t ReinitializeTables;
  std::uint32_t SelectionMode;      // OXA_SKIMMET_SELECT_*
  std::uint16_t EnabledKinds;       // mask
  std::uint8_t Further[6];
  OXA_SKIMMET_FLOW DefaultFlows[OXA_SKIMMET_DEFAULT_FLOW_COUNT];
};
static_assert(sizeof(void*) != 8 || sizeof(OXA_SKIMMET_SETTINGS) == 664);
