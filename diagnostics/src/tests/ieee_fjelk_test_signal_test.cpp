// The 40G copper PHY's test modes on the wire: while the IEEE setup has a
// test signal on (the 10GBASE-T test control 1.0x0084, or the clause-22
// 1000BASE-T control), the port's link is down (so its datapath puts no
// frame on the line and takes none from it); the stop, or a PMA reset,
// brings the link back.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/ieee.h"
#include "diagnostics/src/tests/ieee_port_bench.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"

namespace ieee_fjelk_test_signal {
namespace {

constexpr std::uint8_t kVendorBus = 0x32, kClause22Bus = 0x33;
constexpr std::uint16_t kDevice = 0x4A01;
constexpr std::uint8_t kPhy = 3;

nlohmann::json PhyAt3(std::uint16_t high, std::uint16_t low) {
  return {{"registers", {{"0x881C0", "0x60"}}},
          {"phy_registers", nlohmann::json::array({{{"phy", kPhy}, {"device", 1}, {"register", 2}, {"value", high}},
                                                   {{"phy", kPhy}, {"device", 1}, {"register", 3}, {"value", low}}})}};
}

class IeeeFjelkTestSignal : public IeeePortBench<IeeeFjelkTestSignal> {
 public:
  static std::vector<IeeePort> Ports() {
    return {{kVendorBus, kDevice, PhyAt3(0x0154, 0x0240), true}, {kClause22Bus, kDevice, PhyAt3(0x0141, 0x0CC2), true}};
  }

 protected:
  static bool LinkUp(std::uint8_t bus) {
    OXA_LINK_STATE state{};
    state.Size = sizeof state;
    EXPECT_EQ(OxaGetLinkState(Node(bus)->AdapterHandle, &state), OXA_SUCCESS);
    return state.LinkEstablished != 0;
  }
};

TEST_F(IeeeFjelkTestSignal, ATestSignalDropsTheLinkUntilTheStop) {
  struct Case {
    std::uint8_t bus;
    IEEE_TEST_MODE mode;
  };
  // 10GBASE-T test modes on the vendor PHY; 1000BASE-T modes on the clause-22 PHY.
  const Case cases[] = {{kVendorBus, 20}, {kVendorBus, 30}, {kClause22Bus, 16}, {kClause22Bus, 19}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bus " << int{c.bus} << " mode " << c.mode);
    ASSERT_NE(Node(c.bus), nullptr);
    ASSERT_TRUE(LinkUp(c.bus));
    IEEE_TEST_PARAMETERS p{};
    ASSERT_EQ(IeeeSetupTest(Node(c.bus), c.mode, &p), OXA_SUCCESS);
    EXPECT_TRUE(Fjelk(c.bus).PhyTestSignal());
    EXPECT_FALSE(LinkUp(c.bus));
    ASSERT_EQ(IeeeStopTest(Node(c.bus)), OXA_SUCCESS);
    EXPECT_FALSE(Fjelk(c.bus).PhyTestSignal());
    EXPECT_TRUE(LinkUp(c.bus));
  }
}

TEST_F(IeeeFjelkTestSignal, APmaResetClearsTheTenGigTestControl) {
  OXA_ADAPTER_HANDLE h = Node(kVendorBus)->AdapterHandle;
  ASSERT_EQ(OxaWritePhyRegister16Ex(h, 1, 0x0084, 0x2000), OXA_SUCCESS);
  EXPECT_FALSE(LinkUp(kVendorBus));
  ASSERT_EQ(OxaWritePhyRegister16Ex(h, 1, 0x0000, 0xA040), OXA_SUCCESS);
  std::uint16_t control = 0, test = 0xFFFF;
  ASSERT_EQ(OxaReadPhyRegister16Ex(h, 1, 0x0000, &control), OXA_SUCCESS);
  ASSERT_EQ(OxaReadPhyRegister16Ex(h, 1, 0x0084, &test), OXA_SUCCESS);
  EXPECT_EQ(control, 0x2040) << "the reset bit clears itself";
  EXPECT_EQ(test, 0u);
  EXPECT_TRUE(LinkUp(kVendorBus));
  // Bits below 13 are no test signal.
  ASSERT_EQ(OxaWritePhyRegister16Ex(h, 1, 0x0084, 0x1FFF), OXA_SUCCESS);
  EXPECT_TRUE(LinkUp(kVendorBus));
  ASSERT_EQ(OxaWritePhyRegister16Ex(h, 1, 0x0084, 0), OXA_SUCCESS);
}

}  // namespace
}  // namespace ieee_fjelk_test_signal
