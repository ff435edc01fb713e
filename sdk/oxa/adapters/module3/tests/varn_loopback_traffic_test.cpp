// Traffic in the MAC, PHY, transceiver and external loopbacks the 10G module
// selects through ResetLink, on every kind of port the simulated controller
// has: frames sent with TransmitDataAndConfirm come back by ReceiveData byte
// for byte and in order, the packet counters grow by as many, and without the
// loopback nothing comes back. The external loopback needs a loopback plug on
// the port (the model's plug knob); on copper PHYs the plug returns frames
// only in the PHY's external-loopback mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/tests/varn_traffic.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_i_link.h"
#include "sdk/oxa/adapters/module3/varn_txrx.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicestats_i.h"

namespace varn_test {
namespace {

struct TrafficCase {
  const char* name;
  std::uint16_t device;
  const char* phy;         // catalogue PHY on the MDIO bus, or null
  std::uint8_t phy_address;
  std::uint32_t mode;      // the loopback selected
  bool plug;               // a loopback plug on the port
  bool plug_alone_returns;  // the plug returns frames without any loopback selected
  unsigned function;       // the port (1: the adapter's second function)
  bool recorded = true;    // the module records the mode applied
};

constexpr std::uint32_t kMac = VARN_LOOPBACK_MAC;
constexpr std::uint32_t kPhy = VARN_LOOPBACK_PHY;
constexpr std::uint32_t kSerial = VARN_LOOPBACK_TRANSCEIVER;
constexpr std::uint32_t kExternal = VARN_LOOPBACK_EXTERNAL;

const TrafficCase kCases[] = {
    // MAC loopbacks by the three sequences: Sulvek's (with its analog bits),
    // the other MAC types below Yarvel (link mode register), Yarvel and later.
    {"SulvekMac", VARN_DEV_ID_SULVEK_FIBER_A, nullptr, 0, kMac, false, false, 0},
    {"FrandleMac", VARN_DEV_ID_FRANDLE_SFP, nullptr, 0, kMac, false, false, 0},
    {"YarvelMac", VARN_DEV_ID_YARVEL_COPPER, "copper", 1, kMac, false, false, 0},
    {"MendoEmaMacPort1", VARN_DEV_ID_MENDOEM_A_BACKPLANE, nullptr, 0, kMac, false, false, 1},
    // Transceiver loopbacks: the analog files of Sulvek and Frandle, the
    // sideband registers of the MendoEM ports (on both ports of an adapter).
    {"SulvekSerial", VARN_DEV_ID_SULVEK_FIBER_A, nullptr, 0, kSerial, false, false, 0},
    {"FrandleSerial", VARN_DEV_ID_FRANDLE_SFP, nullptr, 0, kSerial, false, false, 0},
    {"MendoEmxKr", VARN_DEV_ID_MENDOEM_X_BACKPLANE_KR, nullptr, 0, kSerial, false, false, 0},
    {"MendoEmxKx4", VARN_DEV_ID_MENDOEM_X_BACKPLANE_KX4, nullptr, 0, kSerial, false, false, 0},
    {"MendoEmxKx4Port1", VARN_DEV_ID_MENDOEM_X_BACKPLANE_KX4, nullptr, 0, kSerial, false, false, 1},
    {"MendoEmaBackplane", VARN_DEV_ID_MENDOEM_A_BACKPLANE, nullptr, 0, kSerial, false, false, 0, false},
    {"MendoEmaBackplanePort1", VARN_DEV_ID_MENDOEM_A_BACKPLANE, nullptr, 0, kSerial, false, false, 1, false},
    {"MendoEmaSfi", VARN_DEV_ID_MENDOEM_A_SFP, nullptr, 0, kSerial, false, false, 0, false},
    {"MendoEmaSgmii", VARN_DEV_ID_MENDOEM_A_SGMII_A, nullptr, 0, kSerial, false, false, 0, false},
    // PHY loopbacks: PCS loopback of the 10G copper PHYs, the Mendo PHY's
    // system-interface loopback, the gigabit PHY's own.
    {"FrandleTnPcs", VARN_DEV_ID_FRANDLE_COPPER_TN, "tn", 1, kPhy, false, false, 0},
    {"YarvelCopperPcs", VARN_DEV_ID_YARVEL_COPPER, "copper", 1, kPhy, false, false, 0},
    {"MendoCopperSystem", VARN_DEV_ID_MENDO_COPPER, "copper", 1, kPhy, false, false, 0},
    {"MendoEmxCopperPcs", VARN_DEV_ID_MENDOEM_X_COPPER, "external_copper", 0, kPhy, false, false, 0},
    {"MendoEmxGigabit", VARN_DEV_ID_MENDOEM_X_COPPER_1G, "copper_1g", 0, kPhy, false, false, 0},
    {"MendoEmaCopperPcs", VARN_DEV_ID_MENDOEM_A_COPPER_10G, "external_copper", 0, kPhy, false, false, 0},
    {"MendoEmaSgmiiGigabit", VARN_DEV_ID_MENDOEM_A_SGMII_A, "copper_1g", 0, kPhy, false, false, 0},
    // External loopbacks through a plug: fibre and backplane ports return
    // what they send through the plug alone, copper PHYs in their mode only.
    {"FrandleSfpExternal", VARN_DEV_ID_FRANDLE_SFP, nullptr, 0, kExternal, true, true, 0},
    {"MendoEmxKrExternal", VARN_DEV_ID_MENDOEM_X_BACKPLANE_KR, nullptr, 0, kExternal, true, true, 0},
    {"YarvelCopperExternal", VARN_DEV_ID_YARVEL_COPPER, "copper", 1, kExternal, true, false, 0},
    {"MendoCopperExternal", VARN_DEV_ID_MENDO_COPPER, "copper", 1, kExternal, true, false, 0},
    {"MendoEmxCopperExternal", VARN_DEV_ID_MENDOEM_X_COPPER, "external_copper", 0, kExternal, true, false, 0},
    {"MendoEmxGigabitExternal", VARN_DEV_ID_MENDOEM_X_COPPER_1G, "copper_1g", 0, kExternal, true, false, 0},
    // (no external case of its own: only its PHY's external-loopback bit)
    {"MendoEmaCopperExternal", VARN_DEV_ID_MENDOEM_A_COPPER_10G, "external_copper", 0, kExternal, true, false, 0,
     false},
    {"FrandleXauiExternal", VARN_DEV_ID_FRANDLE_XAUI, nullptr, 0, kExternal, true, true, 0},
    {"MendoEmaSfpExternal", VARN_DEV_ID_MENDOEM_A_SFP, nullptr, 0, kExternal, true, true, 0},
    {"MendoEmaSgmiiGigabitExternal", VARN_DEV_ID_MENDOEM_A_SGMII_A, "copper_1g", 0, kExternal, true, false, 0},
};

void PrintTo(const TrafficCase& c, std::ostream* out) { *out << c.name; }

class VarnLoopbackTraffic : public ::testing::TestWithParam<TrafficCase> {};

nlohmann::json ModelOf(const TrafficCase& c) {
  nlohmann::json model = nlohmann::json::object();
  if (c.phy != nullptr) model["phys"] = nlohmann::json::array({{{"model", c.phy}, {"address", c.phy_address}}});
  if (c.plug) model["datapath"] = {{"loopback_plug", true}};
  return model;
}

// Selects a loopback mode the way the diagnostics do: ResetLink with the
// adapter's settings and the mode (no loopback: auto-negotiation of the
// port's capabilities, so that the link reset is not refused).
void Select(OXA_ADAPTER_HANDLE h, std::uint32_t mode) {
  VOSK_LINK_SETTINGS settings = OxaGetAdapterStructure(h)->CachedLinkSettings;
  settings.LoopbackMode = mode;
  if (mode == VARN_LOOPBACK_NONE) {
    std::uint32_t capabilities = 0;
    ASSERT_EQ(OxaGetLinkCapabilities(h, &capabilities), OXA_SUCCESS);
    settings.AutoNegotiation = 1;
    settings.AdvertisedSpeedDuplex = capabilities;
  }
  EXPECT_EQ(OxaResetLink(h, &settings, nullptr), OXA_SUCCESS) << "mode " << mode;
}

// Sent frames come back without a loopback only where the plug alone returns them.
void ExpectOnlyThroughThePlug(const TrafficCase& c, OXA_ADAPTER_HANDLE h, std::uint8_t seed) {
  const std::vector<std::vector<std::uint8_t>> sent = SendFrames(h, 3, seed);
  if (c.plug_alone_returns) {
    ExpectReceivedInOrder(h, sent);
  } else {
    ExpectNothingReturned(h);
  }
}

TEST_P(VarnLoopbackTraffic, FramesComeBackInOrderOnlyInTheLoopback) {
  const TrafficCase& c = GetParam();
  ModuleRig rig(c.device, ModelOf(c), c.function + 1);
  ASSERT_EQ(rig.Open(VARN_INIT_TXRX, c.function), OXA_SUCCESS);
  const OXA_ADAPTER_HANDLE h = rig.handle();
  ASSERT_EQ(OxaStartAdapter(h), OXA_SUCCESS);
  EnableUnits(rig, c.function);
  {
    SCOPED_TRACE("before the loopback");
    ExpectOnlyThroughThePlug(c, h, 0x80);
  }

  Select(h, c.mode);
  EXPECT_EQ(rig.family()->LoopbackMode, c.recorded ? c.mode : VARN_LOOPBACK_NONE);
  (void)OxaUpdatePacketCounters(h, TRUE, TRUE);
  const VARN_STATISTICS before = rig.family()->Statistics;
  constexpr std::uint32_t kFrames = 8;
  {
    SCOPED_TRACE("in the loopback");
    ExpectReceivedInOrder(h, SendFrames(h, kFrames));
  }
  ASSERT_EQ(OxaUpdatePacketCounters(h, TRUE, TRUE), OXA_SUCCESS);
  const VARN_STATISTICS& after = rig.family()->Statistics;
  EXPECT_EQ(after.Counter[VARN_STAT_TOTAL_TX_PACKETS] - before.Counter[VARN_STAT_TOTAL_TX_PACKETS], kFrames);
  EXPECT_EQ(after.Counter[VARN_STAT_TOTAL_RX_PACKETS] - before.Counter[VARN_STAT_TOTAL_RX_PACKETS], kFrames);

  Select(h, VARN_LOOPBACK_NONE);
  EXPECT_EQ(rig.family()->LoopbackMode, VARN_LOOPBACK_NONE);
  SCOPED_TRACE("after the loopback");
  ExpectOnlyThroughThePlug(c, h, 0x40);
}

INSTANTIATE_TEST_SUITE_P(Ports, VarnLoopbackTraffic, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TrafficCase>& info) {
                           return std::string(info.param.name);
                         });

// The sideband ports of MendoEM_a: the transceiver loopback reads back as
// the mode in force, and selecting no loopback afterwards clears the port's
// loopback bit of sideband register 0x4010 (port 1: 0x8010).
struct SidebandCase {
  const char* name;
  std::uint16_t device;
  unsigned function;
  std::uint32_t bit;  // the port's loopback bit of 0x4010
  const char* phy;    // catalogue PHY at address 0 (the SGMII port's gigabit PHY), or null
};

const SidebandCase kSidebandCases[] = {
    {"Backplane", VARN_DEV_ID_MENDOEM_A_BACKPLANE, 0, 1u << 11, nullptr},
    {"BackplanePort1", VARN_DEV_ID_MENDOEM_A_BACKPLANE, 1, 1u << 11, nullptr},
    {"Sfi", VARN_DEV_ID_MENDOEM_A_SFP, 0, 1u << 10, nullptr},
    {"Sgmii", VARN_DEV_ID_MENDOEM_A_SGMII_A, 0, 1u << 10, "copper_1g"},
};

class VarnSidebandLoopbackMode : public ::testing::TestWithParam<SidebandCase> {};

TEST_P(VarnSidebandLoopbackMode, NoLoopbackClearsTheBitTheLoopbackSet) {
  const SidebandCase& c = GetParam();
  nlohmann::json model = nlohmann::json::object();
  if (c.phy != nullptr) model["phys"] = nlohmann::json::array({{{"model", c.phy}, {"address", 0}}});
  ModuleRig rig(c.device, model, c.function + 1);
  ASSERT_EQ(rig.Open(VARN_INIT_TXRX, c.function), OXA_SUCCESS);
  const OXA_ADAPTER_HANDLE h = rig.handle();
  ASSERT_EQ(OxaStartAdapter(h), OXA_SUCCESS);
  const std::uint32_t offset = 0x4010 + 0x4000 * c.function;
  const auto sideband = [&] {
    std::uint32_t value = 0;
    EXPECT_EQ(OxaReadSbGemdrakRegister(h, offset, 0, &value), OXA_SUCCESS);
    return value;
  };
  std::uint32_t mode = 0xFF;

  Select(h, kSerial);
  EXPECT_EQ(sideband() & c.bit, c.bit);
  ASSERT_EQ(_OxaVarnGetLoopbackMode(h, &mode), OXA_SUCCESS);
  EXPECT_EQ(mode, kSerial);

  Select(h, VARN_LOOPBACK_NONE);
  EXPECT_EQ(sideband() & c.bit, 0u);
  ASSERT_EQ(_OxaVarnGetLoopbackMode(h, &mode), OXA_SUCCESS);
  EXPECT_EQ(mode, VARN_LOOPBACK_NONE);
}

INSTANTIATE_TEST_SUITE_P(Ports, VarnSidebandLoopbackMode, ::testing::ValuesIn(kSidebandCases),
                         [](const ::testing::TestParamInfo<SidebandCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace varn_test
