// The 40G fuzz rig puts the flash back between inputs, and the admin-queue
// target's inputs hold one costly firmware fault at most.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module5/fuzz/fjelk_adminq_check.h"

namespace {

// Changes in several sectors of both banks, the first and the last bytes
// among them, are all undone by Restore.
TEST(FjelkFuzzRig, RestorePutsBackEveryChangedSector) {
  fjelk_fuzz::Rig rig(kAdminqShadowRamSizeCode);
  for (const auto f : {fjelk_fuzz::Rig::kDervosk, fjelk_fuzz::Rig::kRoskim}) {
    sim::FjelkNvm& nvm = rig.model(f).nvm();
    std::vector<std::uint8_t> before(2 * sim::kFjelkBankBytes), after(before.size());
    nvm.ReadFlash(0, before);
    const std::uint32_t offsets[] = {0, 5, 0x3001, sim::kFjelkBankBytes + 0x800, 2 * sim::kFjelkBankBytes - 1};
    for (const std::uint32_t at : offsets) nvm.EraseFlash(at, 1);
    nvm.ReadFlash(0, after);
    ASSERT_NE(after, before);
    rig.Restore(f);
    nvm.ReadFlash(0, after);
    EXPECT_EQ(after, before) << f;
  }
}

// Silence and critical errors: the first such record of an input counts;
// later ones give return codes.
TEST(FjelkFuzzRig, OneCostlyFaultPerInput) {
  const std::uint8_t input[] = {
      0, 0, 0, 1, 0, 0, 0,   // silent, opcode 0x0001, count 2
      32, 1, 0, 0, 5, 0, 0,  // silent again (32 % 32)
      1, 2, 0, 0, 7, 0, 0,   // critical error
  };
  FjelkFaultReader in(input, sizeof input);
  const std::vector<sim::FjelkFault> faults = FjelkFaultsFromInput(in);
  ASSERT_EQ(faults.size(), 3u);
  EXPECT_EQ(faults[0].kind, sim::FjelkFault::Kind::kNoAnswer);
  EXPECT_EQ(faults[0].count, 2u);
  EXPECT_EQ(faults[1].kind, sim::FjelkFault::Kind::kReturnCode);
  EXPECT_EQ(faults[1].return_code, 5u);
  EXPECT_EQ(faults[2].kind, sim::FjelkFault::Kind::kReturnCode);
}

}  // namespace
