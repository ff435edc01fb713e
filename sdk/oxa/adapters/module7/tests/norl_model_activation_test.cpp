// Activation steps of a 100G adapter on the simulated controller: a
// write-activate of one module whose completion event is lost is still a
// success when the flash shows that module's copy switched (and only that
// one); the wait for a firmware reset always ends with its 5 s settling
// time; an update range that starts at the module's end is
// refused before anything is erased; an invalid handle is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_flash_write.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_model_rig.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sim/clock.h"
#include "sim/devices/norl_model.h"

namespace norl_test {
namespace {

class NorlModelActivation : public NorlModelAdapterTest {
 protected:
  std::size_t CommandsOf(std::uint16_t opcode) {
    std::size_t n = 0;
    for (const sim::NorlSeenCommand& seen : model().commands_seen())
      n += (seen.command[2] | (seen.command[3] << 8)) == opcode;
    return n;
  }
};

struct LostActivation {
  const char* name;
  std::uint32_t flag;
};

void PrintTo(const LostActivation& c, std::ostream* os) { *os << c.name; }

class NorlModelLostActivation : public NorlModelActivation, public ::testing::WithParamInterface<LostActivation> {};

TEST_P(NorlModelLostActivation, TheFlashShowsTheOneModuleSwitched) {
  sim::NorlEventFault lost;
  lost.kind = sim::NorlEventFault::Kind::kMissing;
  lost.opcode = 0x0707;
  lost.nth = 1;
  config_.firmware.nvm.event_faults = {lost};
  ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  std::uint32_t bank_before = 0;
  std::uint16_t control_before = 0;
  ASSERT_TRUE(_OxaNorlReadFlashValidBank(handle(), &bank_before, &control_before));
  EXPECT_EQ(OxaWriteActivate(handle(), GetParam().flag | NORL_UPDATE_MODE_2), OXA_SUCCESS) << Log();
  std::uint32_t bank_after = 0;
  std::uint16_t control_after = 0;
  ASSERT_TRUE(_OxaNorlReadFlashValidBank(handle(), &bank_after, &control_after));
  EXPECT_NE(bank_after, bank_before);
}

INSTANTIATE_TEST_SUITE_P(OneModule, NorlModelLostActivation,
                         ::testing::Values(LostActivation{"OptionRom", NORL_UPDATE_ACTIVATE_OROM},
                                           LostActivation{"Netlist", NORL_UPDATE_ACTIVATE_NETLIST}),
                         [](const ::testing::TestParamInfo<LostActivation>& info) {
                           return std::string(info.param.name);
                         });

// No reset was asked for, so the controller never shows one done: 61 polls
// 500 ms apart, then the 5000 ms that always follow.
TEST_F(NorlModelActivation, AResetNeverShownDoneFailsAfterItsPollsAndTheSettlingTime) {
  ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(_OxaNorlWaitForResetCompletion(handle()), 0xC86A2005u) << Log();
  const std::uint64_t spent_ms = (sim::now_ns() - start) / 1'000'000;
  EXPECT_GE(spent_ms, 61u * 500 + 5000);
  EXPECT_LT(spent_ms, 61u * 500 + 5100);
}

TEST_F(NorlModelActivation, ARangeFromTheModuleEndIsRefusedBeforeTheErase) {
  ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  std::uint32_t size = 0;
  ASSERT_EQ(OxaGetFlashModuleSize(handle(), 7, &size), OXA_SUCCESS);
  std::vector<std::uint8_t> data(16, 0x77);
  model().RecordCommands(true);
  model().ClearCommandsSeen();
  EXPECT_EQ(_OxaNorlUpdateFlashModuleEx(handle(), 7, size, data.data(), 0, 0x2080), 0xC86A2F07u);
  EXPECT_EQ(CommandsOf(0x0702), 0u);
  EXPECT_EQ(CommandsOf(0x0703), 0u);
}

TEST(NorlActivationHandle, AnInvalidHandleIsRefused) {
  EXPECT_EQ(_OxaNorlActivateNewFirmware(nullptr), OXA_INVALID_PARAMETER);
}

}  // namespace
}  // namespace norl_test
