// A transmit/receive open of PF 0 refused because the firmware is in
// recovery mode, on the function's own admin queue: the hardware code leaves
// the control queues up in recovery mode, so the failed open takes them down
// itself and no ring stays programmed over memory it gave back.
#include <gtest/gtest.h>

#include <cstdint>

#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_rig.h"

namespace norl_test {
namespace recovery_rings {

constexpr std::uint32_t kFirmwareState = 0x83048;
constexpr std::uint32_t kPfId = 0x9E880;
// The function's admin queue registers: send and receive base low, base
// high, length, head and tail.
constexpr std::uint32_t kPfAdminRegisters[] = {0x80000, 0x80100, 0x80200, 0x80300, 0x80400,
                                               0x80080, 0x80180, 0x80280, 0x80380, 0x80480};

class NorlRecoveryRings : public NorlModuleTest {};

TEST_F(NorlRecoveryRings, ARefusedOpenTakesDownTheFunctionsOwnAdminQueue) {
  dev().SetRegister(kFirmwareState, 0x30u << 16);
  dev().SetRegister(kPfId, 0);
  EXPECT_EQ(Open(kPortToolFlags | 0x80000000u), NORL_OXA_RECOVERY_MODE) << Log();
  EXPECT_EQ(family(), nullptr);
  for (std::uint32_t reg : kPfAdminRegisters) EXPECT_EQ(dev().Register(reg), 0u) << std::hex << reg;
  EXPECT_EQ(fw().DmaInUse(), 0u);
}

}  // namespace recovery_rings
}  // namespace norl_test
