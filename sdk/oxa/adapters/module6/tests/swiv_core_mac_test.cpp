// The adapter's MAC address: what the hardware code reads (with the arbitrary
// address in place of a multicast or empty one), the registers the switch
// seeds with each function's address, and the NVM read by PEP number.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicequeue_i.h"

namespace swiv_test {
namespace {

// Checks the MAC address at three points: the adapter call that filters what the hardware slot
// returns, the registers seeded on the simulated switch, and the NVM read. Each test opens its own
// rig, and the filter tests then replace the read_mac_addr slot on the opened record. This global
// carries the wanted address to the replacement, because the slot is a plain function pointer and
// cannot capture test data.
std::array<std::uint8_t, 6> g_swiv_mac_from_hw{};

std::int32_t SwivMacFromHw(swiv_hw* hw) {
  std::memcpy(hw->addr, g_swiv_mac_from_hw.data(), 6);
  return 0;
}

// The replaced flag says whether the log must name the arbitrary address, so each case checks the
// message as well as the bytes.
struct SwivMacCase {
  std::array<std::uint8_t, 6> from_hw;
  std::array<std::uint8_t, 6> adapter;
  bool replaced;
};

class SwivCoreAdapterMac : public ::testing::TestWithParam<SwivMacCase> {};

TEST_P(SwivCoreAdapterMac, AMulticastOrEmptyAddressIsReplaced) {
  const SwivMacCase& c = GetParam();
  SwivRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  g_swiv_mac_from_hw = c.from_hw;
  // The slot is swapped after Open, so opening the adapter still uses the real one.
  _OxaSwivHw(rig.handle())->mac_ops.read_mac_addr = SwivMacFromHw;
  std::array<std::uint8_t, 6> mac{};
  EXPECT_EQ(OxaReadAdapterMacAddress(rig.handle(), mac.data()), OXA_SUCCESS);
  EXPECT_EQ(mac, c.adapter);
  const std::string log = rig.Log();
  // Comparing the search result with the flag also fails the test if the message appears for an
  // address that was kept.
  EXPECT_EQ(log.find("Setting arbitrary MAC address: 00:11:22:33:44:55\n") != std::string::npos, c.replaced);
}

// 01:00:5E:00:00:01 is replaced because bit 0 of its first byte is set. One nonzero byte is enough
// to keep 00:00:00:00:00:01.
INSTANTIATE_TEST_SUITE_P(
    Addresses, SwivCoreAdapterMac,
    ::testing::Values(SwivMacCase{{0x02, 0x1F, 0x5A, 0x00, 0x00, 0x07}, {0x02, 0x1F, 0x5A, 0x00, 0x00, 0x07}, false},
                      SwivMacCase{{0, 0, 0, 0, 0, 0}, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, true},
                      SwivMacCase{{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, true},
                      SwivMacCase{{0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 1}, false}));

// A missing slot still ends in OXA_SUCCESS; only the log line tells of the failed read.
TEST(SwivCoreAdapterMac, AnEmptyHardwareSlotGivesTheArbitraryAddress) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  _OxaSwivHw(rig.handle())->mac_ops.read_mac_addr = nullptr;
  std::array<std::uint8_t, 6> mac{};
  EXPECT_EQ(OxaReadAdapterMacAddress(rig.handle(), mac.data()), OXA_SUCCESS);
  EXPECT_EQ(mac, (std::array<std::uint8_t, 6>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
  EXPECT_NE(rig.Log().find("_OxaSwivReadAdapterMacAddress: Failed to read MAC address from Shared Code.\n"),
            std::string::npos);
}

TEST(SwivCoreSeededMac, ThePepScratchWordsAndTheVfQueueBaseCarryTheAddress) {
  SwivRig rig({{0, 0, {{"pep", 3}, {"mac", "02:1F:5A:AB:CD:EF"}}}, {1, 0, {{"vf", true}, {"mac", "02:1F:5A:12:34:56"}}}});
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  ASSERT_EQ(rig.Open(1), OXA_SUCCESS);
  std::uint32_t word0 = 0;
  std::uint32_t word1 = 0;
  ASSERT_EQ(OxaReadMacRegister32(rig.handle(0), 0x28, &word0), OXA_SUCCESS);
  ASSERT_EQ(OxaReadMacRegister32(rig.handle(0), 0x29, &word1), OXA_SUCCESS);
  // Word 1: bytes 0-2 in bits 31-8 and the 0xFF marker; word 0: the marker
  // in bits 31-24 and bytes 3-5.
  EXPECT_EQ(word1, 0x021F5AFFu);
  EXPECT_EQ(word0, 0xFFABCDEFu);
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  ASSERT_EQ(OxaReadMacRegister32(rig.handle(1), 0x8000, &low), OXA_SUCCESS);
  ASSERT_EQ(OxaReadMacRegister32(rig.handle(1), 0x8001, &high), OXA_SUCCESS);
  // This is the layout swiv_read_mac_addr_vf accepts: low byte zero, top byte of the high word
  // 0xFF.
  EXPECT_EQ(low, 0x12345600u);
  EXPECT_EQ(high, 0xFF021F5Au);
  // A VF has no BAR4 and no VPD.
  EXPECT_EQ(_OxaSwivContext(rig.handle(1))->bar4_enabled, 0);
  EXPECT_EQ(_OxaSwivContext(rig.handle(1))->pep_number, 255);
  EXPECT_EQ(rig.record(1)->MacType, 0x60002u);
}

TEST(SwivCoreNvmMac, WithoutAPepNumberTheNvmIsNotRead) {
  SwivRig rig(SwivOnePep({{"vpd_never_ready", true}}));
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // The nonzero fill shows whether the failing call wrote to the buffer.
  std::uint8_t mac[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(OxaReadMacAddressFromEeprom(rig.handle(), 0, mac), 0xC86A2052u);
  EXPECT_EQ(mac[0], 9);
  const std::string log = rig.Log();
  EXPECT_NE(log.find("PEP number unknown. MAC address can't be read directly from NVM"), std::string::npos);
  // The absence of this message shows that the call gave up before looking for an NVM module.
  EXPECT_EQ(log.find("Failed to get pointer for module"), std::string::npos);
}

}  // namespace
}  // namespace swiv_test
