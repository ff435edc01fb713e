// Reading the adapter's MAC address through the firmware needs the tools
// queue: on the simulated controller, a tools queue another owner holds
// makes the read answer "resource unavailable" with the caller's buffer
// untouched and nothing sent; once the queue is free the read gives the
// address.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/devicequeue_i.h"

namespace fjelk_mac_read_tools_queue_test {
namespace {

using fjelk_test::ModuleRig;

constexpr std::uint32_t kToolsAsqBaseLow = 0x80040;
constexpr std::uint32_t kToolsAsqBaseHigh = 0x80140;
constexpr std::uint32_t kToolsAsqLength = 0x80240;
constexpr OXA_STATUS kResourceUnavailable = 0xC86A2014;

TEST(FjelkMacReadToolsQueue, AQueueOfAnotherOwnerRefusesTheReadUntilItIsFree) {
  ModuleRig rig(fjelk_test::Model(FJELK_DEV_ID_DERVOSK_QSFP_A));
  ASSERT_EQ(rig.Open(fjelk_test::kWickmorFlags), OXA_SUCCESS) << rig.Log();
  rig.SetRegister(kToolsAsqBaseLow, 0x12340000);
  rig.SetRegister(kToolsAsqBaseHigh, 0x7);
  rig.SetRegister(kToolsAsqLength, 0x80000020);
  FJELK_HW* hw = _OxaFjelkHw(rig.handle());
  const std::uint16_t sent_before = hw->aq.asq.next_to_use;
  std::array<std::uint8_t, 6> mac;
  mac.fill(0xEE);
  EXPECT_EQ(OxaReadAdapterMacAddress(rig.handle(), mac.data()), kResourceUnavailable);
  EXPECT_EQ(mac, (std::array<std::uint8_t, 6>{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(hw->aq.asq.next_to_use, sent_before) << "nothing sent";

  rig.SetRegister(kToolsAsqLength, 0);
  ASSERT_EQ(OxaReadAdapterMacAddress(rig.handle(), mac.data()), OXA_SUCCESS) << rig.Log();
  EXPECT_NE(mac, (std::array<std::uint8_t, 6>{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
}

}  // namespace
}  // namespace fjelk_mac_read_tools_queue_test
