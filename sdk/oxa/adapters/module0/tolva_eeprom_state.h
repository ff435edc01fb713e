// EEPROM state of the 1G family record that the adapter layer's EEPROM
// description has no room for (a member of TOLVA_FAMILY_RECORD).
#pragma once
#include <cstdint>

struct TOLVA_EEPROM_STATE {
  std::uint16_t PageSize;  // copied from the hardware code's NVM description
};
