// An outside part on the 40G controller's MDIO bus: the PHY-register commands
// of the firmware and the MDIO interface's own cycles reach the part at its
// address and nothing else; the description refuses what it cannot build.
#include <string>

#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module5/fjelk_common.h"
#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/devicephy_i.h"
#include "sim/description.h"
#include "sim/devices/outside_part.h"

namespace {

using fjelk_test::kPortToolFlags;
using fjelk_test::ModuleRig;

// Port 0's outside PHY at MDIO address 3 is a plain register part; the
// register store still answers at address 4.
nlohmann::json BoardWithPart() {
  return {{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A},
          {"registers", {{"0x881C0", "0x60"}}},
          {"phy_registers", nlohmann::json::array({{{"phy", 4}, {"device", 1}, {"register", 2}, {"value", 0x1111}}})},
          {"outside_parts", nlohmann::json::array({{{"kind", "registers"}, {"address", 3},
                                                    {"registers", {{"1.0002", "0x03E5"}, {"1.0003", "0x1002"}}}}})}};
}

TEST(FjelkOutsidePart, FirmwareAndMdioCyclesReachThePartAtItsAddress) {
  ModuleRig rig(BoardWithPart());
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
  std::uint32_t id = 0;
  ASSERT_EQ(OxaGetPhyId(rig.handle(), &id), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(id, 0x03E51002u);

  // A write through the firmware's command lands in the part, not in the store.
  ASSERT_EQ(OxaWritePhyRegister16Ex(rig.handle(), 1, 0x0011, 0x1234), OXA_SUCCESS);
  sim::MdioPart* part = rig.model().OutsidePart(3);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->MdioRead(1, 0x0011), 0x1234u);
  EXPECT_EQ(rig.model().StoredPhyRegister(3, 1, 0x0011), 0xFFFFu);

  // The MDIO interface's own address and data cycles reach it too.
  FJELK_HW* hw = _OxaFjelkHw(rig.handle());
  std::uint16_t value = 0;
  ASSERT_EQ(fjelk_read_phy_register_clause45(hw, 1, 0x0011, 3, &value), FJELK_SUCCESS);
  EXPECT_EQ(value, 0x1234u);
  ASSERT_EQ(fjelk_write_phy_register_clause45(hw, 7, 0x0020, 3, 0xABCD), FJELK_SUCCESS);
  EXPECT_EQ(part->MdioRead(7, 0x0020), 0xABCDu);
  // Another address is still the register store.
  ASSERT_EQ(fjelk_read_phy_register_clause45(hw, 1, 0x0002, 4, &value), FJELK_SUCCESS);
  EXPECT_EQ(value, 0x1111u);
  EXPECT_EQ(rig.model().OutsidePart(4), nullptr);
}

TEST(FjelkOutsidePart, PowerCycleRestoresTheDescribedRegisters) {
  std::vector<sim::OutsidePartSlot> slots = sim::ReadOutsideParts(
      nlohmann::json::array({{{"kind", "registers"}, {"address", 1}, {"registers", {{"1e.0020", "0x0102"}}}}}),
      "parts");
  ASSERT_EQ(slots.size(), 1u);
  sim::MdioPart* part = sim::FindOutsidePart(slots, 1);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->MdioRead(0x1E, 0x20), 0x0102u);
  part->MdioWrite(0x1E, 0x20, 7);
  part->MdioWrite(1, 0, 9);
  EXPECT_EQ(part->MdioRead(0x1E, 0x20), 7u);
  part->PowerCycle();
  EXPECT_EQ(part->MdioRead(0x1E, 0x20), 0x0102u);
  EXPECT_EQ(part->MdioRead(1, 0), 0xFFFFu);
  EXPECT_EQ(sim::FindOutsidePart(slots, 2), nullptr);
}

TEST(FjelkOutsidePart, DescriptionRefusals) {
  struct Case {
    const char* name;
    nlohmann::json list;
    const char* field;
    const char* message = "";  // a piece of the message, when it matters
  };
  auto reg = [](const char* key) {
    return nlohmann::json::array({{{"kind", "registers"}, {"address", 1}, {"registers", {{key, 1}}}}});
  };
  const Case cases[] = {
      {"unknown kind", nlohmann::json::array({{{"kind", "toaster"}, {"address", 1}}}), "parts[0].kind"},
      {"no kind", nlohmann::json::array({{{"address", 1}}}), "parts[0].kind"},
      {"no address", nlohmann::json::array({{{"kind", "registers"}}}), "parts[0].address"},
      {"address past 31", nlohmann::json::array({{{"kind", "registers"}, {"address", 32}}}), "parts[0].address"},
      {"two at one address",
       nlohmann::json::array({{{"kind", "registers"}, {"address", 5}}, {{"kind", "registers"}, {"address", 5}}}),
       "parts[1].address"},
      {"misspelt field", nlohmann::json::array({{{"kind", "registers"}, {"address", 1}, {"regs", 1}}}), "parts[0].regs"},
      {"register without device", reg("0002"), "parts[0].registers", "device.register"},
      {"empty device", reg(".0002"), "parts[0].registers", "device.register"},
      {"empty register", reg("1."), "parts[0].registers", "device.register"},
      {"register not hexadecimal", reg("1.00g2"), "parts[0].registers", "unsigned number"},
      {"device past 31", nlohmann::json::array({{{"kind", "registers"}, {"address", 1}, {"registers", {{"20.0002", 1}}}}}),
       "parts[0].registers"},
      {"not a list", nlohmann::json::object(), "parts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      sim::ReadOutsideParts(c.list, "parts");
      ADD_FAILURE() << "accepted";
    } catch (const sim::DescriptionError& e) {
      EXPECT_EQ(e.field, c.field) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
