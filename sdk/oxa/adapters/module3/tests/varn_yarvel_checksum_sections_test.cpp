// The Yarvel NVM checksum over the sections its pointer words name, on the
// simulated controller: a section ending on the part's last word counts, one
// whose last word would lie past the part is left out as an absent one is.
#include <gtest/gtest.h>

#include <cstdint>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module3/tests/varn_port_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_yarvel.h"

namespace varn_test {
namespace {

// The checksum as its callers take it: with the EEPROM semaphore held.
std::int32_t Checksum(VARN_HW* hw) {
  EXPECT_EQ(varn_mac_acquire_swfw_sync(hw, VARN_SYNC_EEPROM), VARN_SUCCESS);
  const std::int32_t sum = varn_calc_eeprom_checksum_Yarvel(hw);
  varn_mac_release_swfw_sync(hw, VARN_SYNC_EEPROM);
  return sum;
}

TEST(VarnYarvelChecksumSections, SectionRunningPastThePartIsLeftOut) {
  PortRig rig(VARN_DEV_ID_YARVEL_COPPER,
              {{"phys", nlohmann::json::array({{{"model", "external_copper"}, {"address", 0}}})}});
  auto& nvm = rig.device().model().adapter();
  ASSERT_EQ(varn_init_eeprom_params(&rig.hw), VARN_SUCCESS);
  const std::uint32_t size = rig.hw.eeprom.size_words;
  ASSERT_GT(size, 0x200u);
  constexpr std::uint16_t kPointerWord = 3;
  constexpr std::uint16_t kFill = 0x1111;
  const auto at = static_cast<std::uint16_t>(size - 0x10);
  for (std::uint32_t w = at + 1u; w < size; ++w) nvm.WriteNvmWord(w, kFill);
  nvm.WriteNvmWord(kPointerWord, 0);
  const std::int32_t absent = Checksum(&rig.hw);
  ASSERT_GE(absent, 0);
  nvm.WriteNvmWord(kPointerWord, at);  // the pointer word itself is one of the summed words
  // Length 15: words at+1 .. size-1, the last word of the part, count.
  nvm.WriteNvmWord(at, 15);
  EXPECT_EQ(Checksum(&rig.hw), static_cast<std::uint16_t>(absent - at - 15 * kFill));
  // Length 16 would end on word `size`, past the part.
  nvm.WriteNvmWord(at, 16);
  EXPECT_EQ(Checksum(&rig.hw), static_cast<std::uint16_t>(absent - at));
}

}  // namespace
}  // namespace varn_test
