// Which family setup IeeeSetupTest reaches on the system-on-chip ports (by
// MAC type, then the retimer, the PHY identifier, the port kind) and on a
// plain 40G port (by module), seen through the setup's "Entering" lines and
// the 40G pattern generator; and the stops of the special device ids: the
// MendoEM_x port's target-2 sideband clear, the Roskim ports' retimer stop
// write instead of the family stop, with both ownership marks put back.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/ieee.h"
#include "diagnostics/src/ieee_fjelk.h"
#include "diagnostics/src/tests/ieee_port_bench.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sim/devices/fjelk_indirect.h"

namespace ieee_dispatch_test {

constexpr std::uint8_t kMendoemXRetimer = 0x40, kMendoemXPhy = 0x41, kMendoemX = 0x42, kMendoemA = 0x43,
                       kRoskim = 0x44, kRoskimRetimer = 0x45, kRoskimStopRetimer = 0x46, kRoskimStop = 0x47,
                       kFortyG = 0x48, kMendoemXCopper = 0x49;

// A retimer on port 0's two-wire lines at 0xB0, answering its identifier.
nlohmann::json RetimerAtB0() {
  return {{"i2c_lines", nlohmann::json::array({{{"port", 0}, {"device", "0xB0"}, {"registers", {{"0x0000", "0x03E5"}}}}})}};
}

const char* const kInPhi = "Entering _IeeeInPhiSetupTest\n";
const char* const kVarn = "Entering _IeeeVarnSetupTest\n";
const char* const kTolva = "Entering _IeeeTolvaSetupTest\n";
const char* const kCindrel = "Entering _IeeeCindrelDravitSetupTest\n";
const char* const kWelvance = "Entering _IeeeWelvanceDravit73SetupTest\n";

class IeeeDispatch : public IeeePortBench<IeeeDispatch> {
 public:
  static std::vector<IeeePort> Ports() {
    const nlohmann::json phy = {{"phys", nlohmann::json::array({{{"address", 0}, {"id", "0x01540240"}, {"ability", 0xA4}, {"speeds", 0x31}}})},
                                {"link_partner", {{"up", true}}}};
    return {
        {kMendoemXRetimer, VARN_DEV_ID_MENDOEM_X_SFP, {{"retimer", nlohmann::json::object()}}},
        {kMendoemXPhy, VARN_DEV_ID_MENDOEM_X_COPPER, phy},
        {kMendoemX, VARN_DEV_ID_MENDOEM_X_SFP, nlohmann::json::object()},
        {kMendoemA, VARN_DEV_ID_MENDOEM_A_SFP, nlohmann::json::object()},
        {kRoskim, FJELK_DEV_ID_ROSKIM_KX, nlohmann::json::object(), true},
        {kRoskimRetimer, FJELK_DEV_ID_ROSKIM_SFP, RetimerAtB0(), true},
        {kRoskimStopRetimer, FJELK_DEV_ID_ROSKIM_C45_PHY, RetimerAtB0(), true},
        {kRoskimStop, FJELK_DEV_ID_ROSKIM_C22_PHY, nlohmann::json::object(), true},
        {kFortyG, 0x4A01, nlohmann::json::object(), true},
        {kMendoemXCopper, VARN_DEV_ID_MENDOEM_X_COPPER, nlohmann::json::object()},
    };
  }

 protected:
  void SetUp() override {
    // The 40G boards' combined lines are port 0's (the outside-PHY detection
    // would choose them; here the test does).
    for (const std::uint8_t bus : {kRoskim, kRoskimRetimer, kRoskimStopRetimer, kRoskimStop, kFortyG}) {
      ASSERT_NE(Node(bus), nullptr) << int{bus};
      OxaGetAdapterStructure(H(bus))->I2cBitBangPort = 0;
    }
  }
  void TearDown() override {
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
  }
  static OXA_ADAPTER_HANDLE H(std::uint8_t bus) { return Node(bus)->AdapterHandle; }
  std::filesystem::path LogPath() { return machine_->directory() / "ieee_dispatch.log"; }
  void StartLog() {
    std::filesystem::remove(LogPath());
    ASSERT_EQ(OxaOpenDebugLogFile(LogPath().c_str()), 0u);
    OxaSetDebugPrintMask(IEEE_DEBUG_TRACE);
  }
  std::string LogText() {
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
    std::ifstream in(LogPath());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The setup's "Entering" lines of the family routines, in order.
  std::vector<std::string> Reached(std::uint8_t bus, IEEE_TEST_MODE mode, IEEE_TEST_PARAMETERS* p) {
    StartLog();
    (void)IeeeSetupTest(Node(bus), mode, p);
    const std::string log = LogText();
    std::vector<std::string> lines;
    for (const char* line : {kInPhi, kVarn, kTolva, kCindrel, kWelvance})
      if (log.find(line) != std::string::npos) lines.emplace_back(line);
    return lines;
  }
  static sim::FjelkPatternState Generator(std::uint8_t bus) { return Fjelk(bus).indirect().Pattern(0); }
  static std::uint32_t Sideband(std::uint8_t bus, std::uint32_t reg, std::uint32_t target) {
    std::uint32_t v = 0;
    EXPECT_EQ(OxaReadSbGemdrakRegister(H(bus), reg, target, &v), OXA_SUCCESS);
    return v;
  }
};

TEST_F(IeeeDispatch, SystemOnChipPortsByRetimerPhyAndKind) {
  struct Case {
    const char* name;
    std::uint8_t bus;
    std::vector<std::string> reached;
    std::uint8_t retimer;  // RetimerAddress afterwards
  };
  const Case kCases[] = {
      {"MendoEM_x with its retimer", kMendoemXRetimer, {kInPhi}, 0xBE},
      {"MendoEM_x with a 10G copper PHY", kMendoemXPhy, {kVarn}, 0},
      {"MendoEM_x alone", kMendoemX, {kCindrel}, 0},
      {"MendoEM_a alone", kMendoemA, {kWelvance}, 0},
      {"Roskim alone", kRoskim, {kWelvance}, 0},
      {"Roskim with a retimer at 0xB0", kRoskimRetimer, {kInPhi}, 0xB0},
      {"plain 40G port", kFortyG, {}, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(Node(c.bus), nullptr);
    IEEE_TEST_PARAMETERS p{};
    EXPECT_EQ(Reached(c.bus, 57, &p), c.reached);
    EXPECT_EQ(p.RetimerAddress, c.retimer);
    (void)IeeeStopTest(Node(c.bus));
  }
}

// A Roskim port is a 40G port by module, but its patterns are the sideband
// ones: the 40G pattern generator stays off; the plain 40G port gets it.
TEST_F(IeeeDispatch, RoskimPortsSkipTheFortyGGenerator) {
  IEEE_TEST_PARAMETERS p{};
  ASSERT_EQ(IeeeSetupTest(Node(kFortyG), 58, &p), 0u);
  EXPECT_TRUE(Generator(kFortyG).generator_bit);
  EXPECT_EQ(Generator(kFortyG).select, 7u);
  EXPECT_EQ(IeeeStopTest(Node(kFortyG)), 0u);
  EXPECT_FALSE(Generator(kFortyG).generator_bit);
  p = {};
  ASSERT_EQ(IeeeSetupTest(Node(kRoskim), 58, &p), 0u);
  EXPECT_FALSE(Generator(kRoskim).generator_bit);
}

TEST_F(IeeeDispatch, MendoemXStopIdClearsTheTargetTwoPatternRegisters) {
  for (const std::uint8_t bus : {kMendoemX, kMendoemXCopper}) {
    SCOPED_TRACE(int{bus});
    for (const std::uint32_t reg : {0x6Cu, 0x100u, 0x104u, 0x10Cu})
      ASSERT_EQ(OxaWriteSbGemdrakRegister(H(bus), reg, 2, 0x8F000800u), OXA_SUCCESS);
    (void)IeeeStopTest(Node(bus));
    const bool stop_id = bus == kMendoemX;
    for (const std::uint32_t reg : {0x6Cu, 0x100u, 0x104u, 0x10Cu})
      EXPECT_EQ(Sideband(bus, reg, 2), stop_id ? 0u : 0x8F000800u) << std::hex << reg;
  }
}

TEST_F(IeeeDispatch, RoskimStopIdsEndTheRetimerPatternInsteadOfTheFamilyStop) {
  struct Marks {
    std::uint8_t interface_owned, flash_owned;
  };
  for (const Marks m : {Marks{0, 0}, Marks{1, 0}, Marks{0, 1}, Marks{1, 1}}) {
    SCOPED_TRACE(testing::Message() << int{m.interface_owned} << int{m.flash_owned});
    for (const std::uint8_t bus : {kRoskimStopRetimer, kRoskimStop}) {
      SCOPED_TRACE(int{bus});
      // A 40G pattern the family stop would clear.
      IEEE_TEST_PARAMETERS p{};
      ASSERT_EQ(_IeeeFjelkSetupTest(Node(bus), 58, &p), 0u);
      ASSERT_TRUE(Generator(bus).generator_bit);
      if (bus == kRoskimStopRetimer) ASSERT_EQ(OxaWriteI2CCombined(H(bus), 0x000D, 0x1234, 0xB0), 0u);
      OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(H(bus));
      record->PhyInterfaceOwned = m.interface_owned;
      record->PhyFlashInfo.Owned = m.flash_owned;
      const OXA_STATUS status = IeeeStopTest(Node(bus));
      EXPECT_EQ(record->PhyInterfaceOwned, m.interface_owned);
      EXPECT_EQ(record->PhyFlashInfo.Owned, m.flash_owned);
      record->PhyInterfaceOwned = 0;
      record->PhyFlashInfo.Owned = 0;
      // No family stop on either: the generator runs on.
      EXPECT_TRUE(Generator(bus).generator_bit);
      if (bus == kRoskimStopRetimer) {
        EXPECT_EQ(status, 0u);
        std::uint16_t v = 0;
        ASSERT_EQ(OxaReadI2CCombined(H(bus), 0x000D, &v, 0xB0), 0u);
        EXPECT_EQ(v, 0xDEAD);
        // The PHY debug mode is left.
        EXPECT_EQ(Fjelk(bus).firmware().phy_debug_flags(), 0);
      } else {
        EXPECT_EQ(status, 0xC86A0003u);
      }
      // The family stop itself still clears the generator.
      EXPECT_EQ(_IeeeFjelkStopTest(Node(bus)), 0u);
      EXPECT_FALSE(Generator(bus).generator_bit);
    }
  }
}

// The PHY debug mode is the 40G firmware's: entered with both flags, left
// with none; ports of the other families skip the step.
TEST_F(IeeeDispatch, PhyDebugModeOnlyOnFortyGPorts) {
  EXPECT_EQ(_IeeeSetPhyDebugMode(H(kFortyG), FALSE), 0u);
  EXPECT_EQ(Fjelk(kFortyG).firmware().phy_debug_flags(), 0x30);
  EXPECT_EQ(_IeeeSetPhyDebugMode(H(kFortyG), TRUE), 0u);
  EXPECT_EQ(Fjelk(kFortyG).firmware().phy_debug_flags(), 0);
  for (const std::uint8_t bus : {kMendoemX, kMendoemA}) {
    EXPECT_EQ(_IeeeSetPhyDebugMode(H(bus), FALSE), 0u);
    EXPECT_EQ(_IeeeSetPhyDebugMode(H(bus), TRUE), 0u);
  }
}

// A node of a Roskim stop id whose adapter is not open: no record to mark,
// nothing to stop.
TEST_F(IeeeDispatch, RoskimStopIdWithoutAnOpenAdapter) {
  auto closed = std::make_unique<VOSK_ADAPTER_NODE>(*Node(kRoskimStop));
  closed->AdapterHandle = nullptr;
  EXPECT_EQ(IeeeStopTest(closed.get()), 0xC86A0003u);
}

// On a Roskim port that is not one of the four, the family stop runs.
TEST_F(IeeeDispatch, OtherRoskimPortsGetTheFamilyStop) {
  IEEE_TEST_PARAMETERS p{};
  ASSERT_EQ(_IeeeFjelkSetupTest(Node(kRoskim), 58, &p), 0u);
  ASSERT_TRUE(Generator(kRoskim).generator_bit);
  EXPECT_EQ(IeeeStopTest(Node(kRoskim)), 0u);
  EXPECT_FALSE(Generator(kRoskim).generator_bit);
}

}  // namespace ieee_dispatch_test
