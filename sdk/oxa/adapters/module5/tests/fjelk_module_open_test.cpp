// Opening and closing a 40G adapter through module 5 on the simulated controller.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/module5.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/oxa_vendor_id.h"

namespace {

using fjelk_test::ModuleRig;

using fjelk_test::kWickmorFlags;
using fjelk_test::kPortToolFlags;
// The tests below read zero here as a free tools queue, and write 0x80000020 to it to make the
// queue look taken.
constexpr std::uint32_t kToolsAsqLength = 0x80240;

using fjelk_test::Model;

// One structure is reused and only the field under test changes. The virtual function id is
// claimed here even though opening such a function fails later, in
// VirtualFunctionIsRefusedByTheSharedCode.
TEST(FjelkModuleIds, ClaimsEveryFunctionWithAFamilyMacType) {
  OXA_PCI_IDS ids{OXA_MAKER_VENDOR_ID, FJELK_DEV_ID_DERVOSK_QSFP_A, 0, 0, 0};
  EXPECT_TRUE(_OxaModule5IsDeviceIdSupported(&ids));
  ids.DeviceId = FJELK_DEV_ID_ROSKIM_SFP;
  EXPECT_TRUE(_OxaModule5IsDeviceIdSupported(&ids));
  ids.DeviceId = FJELK_DEV_ID_DERVOSK_VF;
  EXPECT_TRUE(_OxaModule5IsDeviceIdSupported(&ids));
  ids.DeviceId = 0x1234;
  EXPECT_FALSE(_OxaModule5IsDeviceIdSupported(&ids));
  // The device id is a supported one again, so only the vendor can cause this refusal.
  ids = {0x8086, FJELK_DEV_ID_DERVOSK_QSFP_A, 0, 0, 0};
  EXPECT_FALSE(_OxaModule5IsDeviceIdSupported(&ids));
}

// A mac_type of 0 marks a pair that must not be recognized; the test derives the expected support
// answer from it.
struct MacTypeCase {
  std::uint16_t vendor;
  std::uint16_t device;
  std::uint64_t mac_type;
};

class FjelkMacType : public ::testing::TestWithParam<MacTypeCase> {};

// Configuration space is little-endian, with the vendor in bytes 0 and 1 and the device in bytes 2
// and 3. Vendor 0x8086 is therefore stored as 0x86, 0x80.
TEST_P(FjelkMacType, FromConfigurationHeader) {
  std::uint8_t header[256] = {};
  header[0] = static_cast<std::uint8_t>(GetParam().vendor);
  header[1] = static_cast<std::uint8_t>(GetParam().vendor >> 8);
  header[2] = static_cast<std::uint8_t>(GetParam().device);
  header[3] = static_cast<std::uint8_t>(GetParam().device >> 8);
  EXPECT_EQ(_OxaFjelkGetMacTypeFromPci(header), GetParam().mac_type);
  EXPECT_EQ(_OxaFjelkIsDeviceSupported(header), GetParam().mac_type != 0);
}

// Both virtual function ids share the type 0x50064. The last two rows yield 0 for different
// reasons: an unknown device under the right vendor, and a known device under another vendor.
INSTANTIATE_TEST_SUITE_P(
    Ids, FjelkMacType,
    ::testing::Values(MacTypeCase{OXA_MAKER_VENDOR_ID, FJELK_DEV_ID_DERVOSK_SFP, 0x50001},
                      MacTypeCase{OXA_MAKER_VENDOR_ID, FJELK_DEV_ID_ROSKIM_QSFP, 0x50003},
                      MacTypeCase{OXA_MAKER_VENDOR_ID, FJELK_DEV_ID_DERVOSK_VF, 0x50064},
                      MacTypeCase{OXA_MAKER_VENDOR_ID, FJELK_DEVICE_ID_ROSKIM_VF, 0x50064},
                      MacTypeCase{OXA_MAKER_VENDOR_ID, 0x1234, 0},
                      MacTypeCase{0x8086, FJELK_DEV_ID_DERVOSK_SFP, 0}));

TEST(FjelkModuleOpen, IntegrityToolFlagsUseTheToolsQueueAndLeaveItFree) {
  ModuleRig rig(Model(FJELK_DEV_ID_DERVOSK_QSFP_A));
  // Taken before the open, so the equality further down shows that the open itself sent nothing
  // over queue 0, whatever the count was at the start.
  const std::uint64_t pf_commands = rig.model().commands_processed(0);
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  EXPECT_NE(rig.Log().find("Switch to Tools AQ for EEPROM/NVM access\n"), std::string::npos);
  EXPECT_EQ(rig.record()->MacType, 0x50001u);
  // Zero in all six registers after a successful open means the tools queue was given back before
  // Open returned. The command count of queue 1, checked last, shows that it was really used in
  // between.
  for (std::uint32_t reg : {0x80240u, 0x80340u, 0x80440u, 0x802C0u, 0x803C0u, 0x804C0u}) {
    EXPECT_EQ(rig.Register(reg), 0u) << std::hex << reg;
  }
  EXPECT_EQ(rig.model().commands_processed(0), pf_commands);
  EXPECT_EQ(rig.Register(0x80200), 0u);
  EXPECT_GT(rig.model().commands_processed(1), 0u);
}

bool Contains(const std::vector<std::uint16_t>& opcodes, std::uint16_t opcode) {
  return std::find(opcodes.begin(), opcodes.end(), opcode) != opcodes.end();
}

TEST(FjelkModuleOpen, PortToolFlagsUseThePfQueueAndReleaseShutsItDown) {
  ModuleRig rig(Model(FJELK_DEV_ID_DERVOSK_QSFP_A));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(rig.Log().find("Switch to Tools AQ"), std::string::npos);
  // Switch configuration and the main VSI's parameters went over the PF queue.
  EXPECT_TRUE(Contains(rig.model().opcodes_processed(0), 0x0200));
  EXPECT_TRUE(Contains(rig.model().opcodes_processed(0), 0x0212));
  EXPECT_TRUE(rig.model().opcodes_processed(1).empty());
  // Opcode 0x0003 must not appear while the adapter is open; otherwise finding it last after Close
  // would not show that the release sent it.
  EXPECT_FALSE(Contains(rig.model().opcodes_processed(0), 0x0003));
  // The top bit of this register is set while the PF queue is in use, and after Close the whole
  // register must read zero.
  EXPECT_NE(rig.Register(0x80200) & 0x80000000u, 0u);
  auto* family = _OxaFjelkFamily(rig.handle());
  ASSERT_NE(family, nullptr);
  EXPECT_NE(family->main_vsi_seid, 0u);
  rig.Close();
  // The model recorded this command, so the queue was still working when it was sent; the
  // registers are cleared only by the end of the release.
  EXPECT_EQ(rig.model().opcodes_processed(0).back(), 0x0003);
  for (std::uint32_t reg : {0x80000u, 0x80100u, 0x80200u, 0x80080u, 0x80180u, 0x80280u}) {
    EXPECT_EQ(rig.Register(reg), 0u) << std::hex << reg;
  }
}

TEST(FjelkModuleOpen, VirtualFunctionIsRefusedByTheSharedCode) {
  ModuleRig rig(Model(FJELK_DEV_ID_DERVOSK_VF));
  EXPECT_EQ(rig.Open(kWickmorFlags), 0xC86A2002u);
  EXPECT_NE(rig.Log().find("Device not supported by SharedCode.\n"), std::string::npos);
  // The adapter record outlives the failed open, so its fields can still be inspected. The family
  // record and the register window must both be gone from it.
  ASSERT_NE(rig.record(), nullptr);
  EXPECT_EQ(rig.record()->FamilyRecord, nullptr);
  EXPECT_EQ(rig.record()->RegisterWindowAddress, 0u);
}

TEST(FjelkModuleOpen, IoPortFlagAllocatesNothing) {
  ModuleRig rig(Model(FJELK_DEV_ID_DERVOSK_QSFP_A));
  EXPECT_EQ(rig.Open(0x4), 1u);
  EXPECT_EQ(rig.record()->FamilyRecord, nullptr);
}

TEST(FjelkModuleOpen, ToolsQueueOfAnotherOwnerFailsAndChangesNothing) {
  ModuleRig rig(Model(FJELK_DEV_ID_DERVOSK_QSFP_A));
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS);
  // These values are planted only after the open, because the open needs the tools queue itself
  // and leaves its registers at zero.
  rig.SetRegister(0x80040, 0x12340000);
  rig.SetRegister(0x80140, 0x7);
  rig.SetRegister(kToolsAsqLength, 0x80000020);
  auto* family = _OxaFjelkFamily(rig.handle());
  EXPECT_EQ(_OxaFjelkAcquireToolsAq(rig.handle(), 1), 0xC86A2014u);
  // A refused acquire must not count as a reference, or a later release would shut down a queue
  // that belongs to someone else.
  EXPECT_EQ(family->tools_aq_references, 0);
  EXPECT_EQ(rig.Register(0x80040), 0x12340000u);
  EXPECT_EQ(rig.Register(kToolsAsqLength), 0x80000020u);
  // Puts the length register back to zero so that the rig is torn down with the tools queue free
  // again.
  rig.SetRegister(kToolsAsqLength, 0);
}

// The reference count goes 0, 1, 2, 1, 0. Only the first acquire sends a command and only the last
// release clears the length register, so every acquire needs its own release.
TEST(FjelkModuleOpen, NestedToolsAcquiresOnlyCount) {
  ModuleRig rig(Model(FJELK_DEV_ID_DERVOSK_QSFP_A));
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS);
  auto* family = _OxaFjelkFamily(rig.handle());
  const std::uint64_t before = rig.model().commands_processed(1);
  ASSERT_EQ(_OxaFjelkAcquireToolsAq(rig.handle(), 1), OXA_SUCCESS);
  const std::uint64_t after_first = rig.model().commands_processed(1);
  EXPECT_EQ(after_first, before + 1);  // set-PF-context
  ASSERT_EQ(_OxaFjelkAcquireToolsAq(rig.handle(), 1), OXA_SUCCESS);
  EXPECT_EQ(rig.model().commands_processed(1), after_first);
  EXPECT_EQ(family->tools_aq_references, 2);
  EXPECT_EQ(_OxaFjelkReleaseToolsAq(rig.handle()), OXA_SUCCESS);
  EXPECT_NE(rig.Register(kToolsAsqLength), 0u);
  EXPECT_EQ(_OxaFjelkReleaseToolsAq(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(rig.Register(kToolsAsqLength), 0u);
  EXPECT_EQ(family->tools_aq_references, 0);
}

}  // namespace

namespace {

// The device's capabilities are asked for first: when the firmware refuses
// them the open fails before the function's are asked for.
TEST(FjelkModuleOpen, RefusedDeviceCapabilitiesFailTheOpen) {
  ModuleRig rig(nlohmann::json{
      {"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A},
      {"faults", nlohmann::json::array({{{"kind", "return_code"}, {"opcode", 0x000B}, {"code", 5}, {"count", 0}}})}});
  EXPECT_EQ(rig.Open(kPortToolFlags), 0xC86A2002u);
  const std::string log = rig.Log();
  EXPECT_NE(log.find("Device Capability discovery failed\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("PF Capability discovery failed\n"), std::string::npos);
  EXPECT_EQ(rig.record()->FamilyRecord, nullptr);
}

// A failed open gives back what it took: windows unmapped, queue registers no
// longer pointing at the freed rings, no family record.
TEST(FjelkModuleOpen, FailedOpenUndoesItsMappingsAndQueue) {
  // The fault sits on opcode 0x000A here, while the test above uses 0x000B. The device query
  // therefore succeeds and the open gets one step further before it fails, with more to undo.
  ModuleRig rig(nlohmann::json{
      {"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A},
      {"faults", nlohmann::json::array({{{"kind", "return_code"}, {"opcode", 0x000A}, {"code", 5}, {"count", 0}}})}});
  EXPECT_EQ(rig.Open(kPortToolFlags), 0xC86A2002u);
  EXPECT_NE(rig.Log().find("PF Capability discovery failed\n"), std::string::npos);
  EXPECT_EQ(rig.record()->FamilyRecord, nullptr);
  EXPECT_EQ(rig.record()->RegisterWindowAddress, 0u);
  EXPECT_EQ(rig.record()->SecondWindowAddress, 0u);
  EXPECT_EQ(rig.record()->FlashInfo.MappedWindow, nullptr);
  // The same six PF queue registers are expected to be zero after a normal Close.
  for (std::uint32_t reg : {0x80000u, 0x80100u, 0x80200u, 0x80080u, 0x80180u, 0x80280u}) {
    EXPECT_EQ(rig.Register(reg), 0u) << std::hex << reg;
  }
}

}  // namespace
