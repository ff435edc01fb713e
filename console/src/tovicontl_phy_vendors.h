// The PHY vendor words the PHY panel of the register screens names (the
// high word of the PHY identifier), and the identifier of the maker's PHY
// whose page register 31 is put back to page 0 before the panel reads it.
#pragma once
#include <cstdint>

inline constexpr const char* TOVI_PHY_VENDOR_NAME = "Vemra";
inline constexpr std::uint32_t TOVI_PHY_PAGE_RESET_ID = 0x02A80310;

struct TOVI_PHY_VENDOR {
  std::uint16_t Word;
  const char* Suffix;     // empty: the vendor name alone
  bool ShowsFirmware;     // the panel adds the PHY firmware revision line
};

inline constexpr TOVI_PHY_VENDOR TOVI_PHY_VENDORS[] = {
    {0x02A8, "", false},     {0x0154, "", false},     {0x0155, "C", false},
    {0x0156, "T", true},     {0x0157, "X", true},     {0x0158, "S", false},
    {0x0159, "M", false},    {0x015A, "F", true},     {0x015B, "G", false},
};
inline constexpr std::uint32_t TOVI_PHY_VENDOR_COUNT = sizeof(TOVI_PHY_VENDORS) / sizeof(TOVI_PHY_VENDORS[0]);

// The row of a vendor word, or null for a word of another vendor.
inline const TOVI_PHY_VENDOR* ToviFindPhyVendor(std::uint16_t word) {
  for (const TOVI_PHY_VENDOR& row : TOVI_PHY_VENDORS) {
    if (row.Word == word) return &row;
  }
  return nullptr;
}
