// The firmware's PHY-register commands name the MDIO interface of the PHY
// they reach (firmware interface 1.9 and later): a 40G module that selects
// another port's PHY reaches that PHY's registers, and the PHY flash search
// over the ports finds a flash on another port's PHY, through the firmware as
// through the MDIO registers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicephy_i.h"
#include "sim/devices/nvr_phy_part.h"

namespace fjelk_phy_command_interface_test {
namespace {

using fjelk_test::kPortToolFlags;
using fjelk_test::ModuleRig;

constexpr std::uint16_t kSetPhyRegister = 0x0628;
constexpr std::uint16_t kGetPhyRegister = 0x0629;
// Port p's PHY answers at address 3 + p: the MDIO address register's fields.
constexpr std::uint32_t kSelect = 3u << 5 | 4u << 10 | 5u << 15 | 6u << 20;

// A four-port adapter's PF p drives port p, so the module names MDIO
// interface p for port p's PHY; on a two-port one PF p drives port p % 2 and
// the module names the last such PF (2 or 3).
nlohmann::json CopperBoard(const nlohmann::json& parts, std::uint32_t api_minor,
                           std::uint16_t device = FJELK_DEV_ID_DERVOSK_10G_BASE_T_AQ, bool four_ports = true) {
  char select[16];
  std::snprintf(select, sizeof select, "0x%X", kSelect);
  return {{"device_id", device},
          {"api_minor", api_minor},
          {"registers", {{"0x881C0", select}}},
          {"image", {{"four_ports", four_ports}}},
          {"outside_parts", parts}};
}

std::size_t Sent(const ModuleRig& rig, std::uint16_t opcode) {
  std::size_t n = 0;
  for (int set = 0; set < sim::kFjelkQueueSets; ++set)
    for (std::uint16_t op : rig.model().opcodes_processed(set)) n += op == opcode;
  return n;
}

// Four plain PHYs, one per port, each with its own value in 1.0002.
nlohmann::json PlainPhys() {
  nlohmann::json parts = nlohmann::json::array();
  for (int p = 0; p < 4; ++p) {
    char value[8];
    std::snprintf(value, sizeof value, "0x%X", 0x1A00 + p);
    parts.push_back({{"kind", "registers"}, {"address", 3 + p}, {"registers", {{"1.0002", value}}}});
  }
  return parts;
}

TEST(FjelkPhyCommandInterface, SelectedPortsPhyAnswersThroughTheFirmware) {
  for (const std::uint32_t ports : {4u, 2u}) {
    SCOPED_TRACE(ports);
    ModuleRig rig(CopperBoard(PlainPhys(), 9, FJELK_DEV_ID_DERVOSK_10G_BASE_T_AQ, ports == 4));
    ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
    ASSERT_EQ(OxaGetPhyAddress(rig.handle()), 3);
    for (std::uint32_t p = 0; p < ports; ++p) {
      SCOPED_TRACE(p);
      ASSERT_EQ(OxaSetPhyAddress(rig.handle(), 3 + p), OXA_SUCCESS);
      const std::size_t reads = Sent(rig, kGetPhyRegister);
      const std::size_t writes = Sent(rig, kSetPhyRegister);
      std::uint16_t value = 0;
      ASSERT_EQ(OxaReadPhyRegister16Ex(rig.handle(), 1, 0x0002, &value), OXA_SUCCESS) << rig.Log();
      EXPECT_EQ(value, 0x1A00 + p);
      ASSERT_EQ(OxaWritePhyRegister16Ex(rig.handle(), 1, 0x0100, static_cast<std::uint16_t>(0x0B00 + p)), OXA_SUCCESS);
      // The firmware did the work: one command each way.
      EXPECT_EQ(Sent(rig, kGetPhyRegister), reads + 1);
      EXPECT_EQ(Sent(rig, kSetPhyRegister), writes + 1);
    }
    for (std::uint8_t p = 0; p < ports; ++p)
      EXPECT_EQ(rig.model().OutsidePart(static_cast<std::uint8_t>(3 + p))->MdioRead(1, 0x0100), 0x0B00 + p) << int{p};
  }
}

// Firmware 6.x of interface 1.8 takes the commands on a 25G board too, but
// they name no interface: they reach the port's own PHY whichever is selected.
TEST(FjelkPhyCommandInterface, CommandsWithoutAnInterfaceReachThePortsPhy) {
  ModuleRig rig(CopperBoard(PlainPhys(), 8, FJELK_DEV_ID_DERVOSK_25G_B));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
  ASSERT_EQ(OxaGetPhyAddress(rig.handle()), 3);
  ASSERT_EQ(OxaSetPhyAddress(rig.handle(), 5), OXA_SUCCESS);
  const std::size_t reads = Sent(rig, kGetPhyRegister);
  std::uint16_t value = 0;
  ASSERT_EQ(OxaReadPhyRegister16Ex(rig.handle(), 1, 0x0002, &value), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(value, 0x1A00);
  EXPECT_EQ(Sent(rig, kGetPhyRegister), reads + 1);
}

// The same PHY on every port, only port 2's with a flash chip: the search
// finds it and the flash routines reach it, with either firmware interface
// (1.8: the module's own MDIO registers; 1.9: the firmware's commands).
TEST(FjelkPhyCommandInterface, FlashSearchFindsPortTwosFlash) {
  const nlohmann::json no_chip = {{"kind", "nvr_phy"}, {"jedec", "0xFFFFFF"}};
  for (const std::uint32_t api_minor : {8u, 9u}) {
    SCOPED_TRACE(api_minor);
    nlohmann::json parts = nlohmann::json::array();
    for (int p = 0; p < 4; ++p) {
      nlohmann::json part = p == 2 ? nlohmann::json{{"kind", "nvr_phy"}, {"jedec", "0x1F4600"}, {"size", 0x200000}}
                                   : no_chip;
      part["address"] = 3 + p;
      parts.push_back(part);
    }
    ModuleRig rig(CopperBoard(parts, api_minor));
    ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
    OXA_PHY_FLASH_INFO info = {};
    ASSERT_EQ(OxaGetPhyFlashInfo(rig.handle(), &info), OXA_SUCCESS) << rig.Log();
    EXPECT_EQ(info.Size, 0x200000u);
    EXPECT_EQ(rig.record()->ExternalPhyBusAddress, 5u);
    EXPECT_NE(rig.Log().find("PHY flash fount on port 2.\n"), std::string::npos);
    ASSERT_EQ(OxaWritePhyFlash16(rig.handle(), 0x40, 0xA55A), OXA_SUCCESS) << rig.Log();
    auto* flash = dynamic_cast<sim::NvrPhyPart*>(rig.model().OutsidePart(5));
    ASSERT_NE(flash, nullptr);
    EXPECT_EQ(flash->nvr().flash()[0x40], 0xA5);
    EXPECT_EQ(flash->nvr().flash()[0x41], 0x5A);
    std::uint16_t word = 0;
    ASSERT_EQ(OxaReadPhyFlash16(rig.handle(), 0x40, &word), OXA_SUCCESS);
    EXPECT_EQ(word, 0xA55A);
    EXPECT_EQ(OxaGetPhyAddress(rig.handle()), 3);
  }
}

}  // namespace
}  // namespace fjelk_phy_command_interface_test
