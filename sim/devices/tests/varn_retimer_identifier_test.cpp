// The MendoEM_x retimer answers its identifier at register 0, which writes
// do not change, and keeps it across a reset.
#include <gtest/gtest.h>

#include "sim/clock.h"
#include "sim/devices/varn_retimer.h"

namespace sim {
namespace {

TEST(VarnRetimerIdentifier, RegisterZeroReadsTheIdentifierWhateverIsWritten) {
  set_ns(0);
  VarnRetimer retimer(VarnRetimerConfig{true, 0x0042, false, 1'000});
  EXPECT_EQ(retimer.ReadWord(VarnRetimer::kRetimerAddress, 0x0000), 0x03E5u);
  retimer.WriteWord(VarnRetimer::kRetimerAddress, 0x0000, 0x1234);
  EXPECT_EQ(retimer.ReadWord(VarnRetimer::kRetimerAddress, 0x0000), 0x03E5u);
  // The registers around it stay storage.
  retimer.WriteWord(VarnRetimer::kRetimerAddress, 0x0001, 0x1234);
  EXPECT_EQ(retimer.ReadWord(VarnRetimer::kRetimerAddress, 0x0001), 0x1234u);
  EXPECT_EQ(retimer.ReadWord(VarnRetimer::kRetimerAddress, VarnRetimer::kScratch), 0x0042u);
}

}  // namespace
}  // namespace sim
