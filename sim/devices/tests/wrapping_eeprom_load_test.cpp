// Loading words into a wrapping EEPROM: a longer list fills the part and the
// words past its size are dropped (they never wrap onto the first words),
// a shorter one leaves the rest as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/devices/generic_eeprom.h"

namespace {

TEST(WrappingEepromLoad, LongerListsAreCutAndShorterOnesKeepTheRest) {
  sim::WrappingEeprom eeprom(4, 0xFFFF);
  eeprom.Load({0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666});
  EXPECT_EQ(eeprom.Contents(), (std::vector<std::uint16_t>{0x1111, 0x2222, 0x3333, 0x4444}));
  eeprom.Load({0xAAAA});
  EXPECT_EQ(eeprom.Contents(), (std::vector<std::uint16_t>{0xAAAA, 0x2222, 0x3333, 0x4444}));
  EXPECT_EQ(eeprom.Read(5), 0x2222);
}

}  // namespace
