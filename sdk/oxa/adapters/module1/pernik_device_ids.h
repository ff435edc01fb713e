// PCI device ids of the 10/100 family (vendor OXA_MAKER_VENDOR_ID) with their
// device classes, the PHY identifiers its boards carry and the subsystem ids of
// its Mini PCI cards. The one place these values live: the adapter module and
// the simulated controller both use them.
#pragma once
#include <cstddef>
#include <cstdint>

// The device table, searched in order. The class decides the MAC type (class 0
// carries the revision), the manageability CRC (class 5 and above) and the NVM
// version words (class 6 and above).
struct PERNIK_DEVICE_ID_ROW {
  std::uint16_t DeviceId;
  std::uint32_t Class;
};

inline constexpr PERNIK_DEVICE_ID_ROW PERNIK_DEVICE_ID_ROWS[] = {
    // class 0 (5 ids)
    {0x1100, 0}, {0x1101, 0}, {0x1102, 0}, {0x1103, 0}, {0x1104, 0},
    // class 2 (2 ids)
    {0x1105, 2}, {0x1106, 2},
    // class 3 (5 ids)
    {0x1107, 3}, {0x1108, 3}, {0x1109, 3}, {0x110A, 3}, {0x110B, 3},
    // class 4 (6 ids)
    {0x110C, 4}, {0x110D, 4}, {0x110E, 4}, {0x110F, 4}, {0x1110, 4}, {0x1111, 4},
    // class 5 (8 ids)
    {0x1112, 5}, {0x1113, 5}, {0x1114, 5}, {0x1115, 5}, {0x1116, 5}, {0x1117, 5}, {0x1118, 5}, {0x1119, 5},
    // class 6 (8 ids)
    {0x111A, 6}, {0x111B, 6}, {0x111C, 6}, {0x111D, 6}, {0x111E, 6}, {0x111F, 6}, {0x1120, 6}, {0x1121, 6},
    // class 7 (7 ids)
    {0x1122, 7}, {0x1123, 7}, {0x1124, 7}, {0x1125, 7}, {0x1126, 7}, {0x1127, 7}, {0x1128, 7},
};
inline constexpr std::size_t PERNIK_DEVICE_ID_COUNT = sizeof(PERNIK_DEVICE_ID_ROWS) / sizeof(PERNIK_DEVICE_ID_ROWS[0]);
static_assert(PERNIK_DEVICE_ID_COUNT == 41);

// Ids the tests and the default machine name.
inline constexpr std::uint16_t PERNIK_DEV_ID_CLASS0 = 0x1100;
inline constexpr std::uint16_t PERNIK_DEV_ID_CLASS2 = 0x1105;
inline constexpr std::uint16_t PERNIK_DEV_ID_CLASS4 = 0x110C;
inline constexpr std::uint16_t PERNIK_DEV_ID_CLASS5 = 0x1112;
inline constexpr std::uint16_t PERNIK_DEV_ID_CLASS6 = 0x111A;

// PHY identifiers (register 2 << 16 | register 3). The two type-B PHYs keep
// link and speed in register 17 and their LED control in register 25; the
// others are type A. With register 27 bit 15 set, the type-B ids and the third
// give MAC type 0x1000E, the fourth 0x1000F and the fifth 0x10010.
inline constexpr std::uint32_t PERNIK_PHY_ID_TYPE_B_FIRST = 0x0A5E0010;
inline constexpr std::uint32_t PERNIK_PHY_ID_TYPE_B_SECOND = 0x0A5E0020;
inline constexpr std::uint32_t PERNIK_PHY_ID_THIRD = 0x0A5E0030;
inline constexpr std::uint32_t PERNIK_PHY_ID_FOURTH = 0x0A5E0040;
inline constexpr std::uint32_t PERNIK_PHY_ID_FIFTH = 0x0A5E0050;

// The fibre board: subsystem vendor and subsystem id.
inline constexpr std::uint16_t PERNIK_FIBER_SUBSYSTEM_VENDOR_ID = 0x0E11;
inline constexpr std::uint16_t PERNIK_FIBER_SUBSYSTEM_ID = 0xB0E1;

// Subsystem ids of the Mini PCI cards (the subsystem vendor is not tested).
inline constexpr std::uint16_t PERNIK_MINI_PCI_SUBSYSTEM_IDS[] = {
    0x3100, 0x3101, 0x3102, 0x3103, 0x3104, 0x3105, 0x3106, 0x3107,
    0x3108, 0x3109, 0x310A, 0x310B, 0x310C, 0x310D, 0x310E, 0x310F,
};
static_assert(sizeof(PERNIK_MINI_PCI_SUBSYSTEM_IDS) / sizeof(PERNIK_MINI_PCI_SUBSYSTEM_IDS[0]) == 16);
