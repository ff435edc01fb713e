// The 40G module's device operations on the simulated controller: NVM
// configuration records, the feature-configuration list, FEC, the operation table by init flags, PHY and wake-up registers.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/devicephy_i.h"
#include "sdk/oxa/src/device_priv_i.h"

namespace {

using fjelk_test::ModuleRig;

using fjelk_test::kWickmorFlags;
using fjelk_test::kPortToolFlags;

using fjelk_test::Model;

// One NVM configuration element: 16-bit field id, 16-bit flags (0), 16-bit value.
std::vector<std::uint8_t> Element(std::uint16_t id, std::uint16_t value) {
  // Both numbers go out low byte first whatever the host's byte order, so Element(0xFFF1, 0x0501)
  // gives the six bytes F1 FF 00 00 01 05. Every record has this length, which lets a test reuse
  // one size for several of them.
  return {static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8), 0, 0,
          static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
}

// The value word of a feature in the default image's feature list (Shadow
// RAM word 0x49 points to it), as the model's Shadow RAM or flash holds it.
std::uint16_t FeatureValue(sim::FjelkModel& model, std::uint16_t id, bool flash) {
  // The list is always located and searched in the Shadow RAM, and only the final value may come
  // from flash. This works for an uncommitted record because a record changes a value in place and
  // does not move the pair.
  sim::FjelkNvm& nvm = model.nvm();
  const std::uint32_t list = nvm.ReadWord(0x49);
  // The first word of the list counts the words after it, not the pairs, hence the halving. Pair i
  // has its id at list + 1 + 2 * i and its value one word later, so a list at 0x100 has its second
  // pair at 0x103 and 0x104.
  for (std::uint32_t i = 0; i < nvm.ReadWord(list) / 2u; ++i) {
    const std::uint32_t word = list + 1 + 2 * i;
    if (nvm.ReadWord(word) != id) continue;
    if (!flash) return nvm.ReadWord(word + 1);
    // The flash copy is the one in the bank marked valid.
    const std::optional<std::uint32_t> bank = fjelk_test::ValidBankOffset(nvm);
    // A missing bank or feature is recorded as a failure and returns 0, because a helper with a
    // return value cannot use the ASSERT macros. The test then carries on and its own comparison
    // normally fails as well.
    if (!bank) {
      ADD_FAILURE() << "not exactly one valid Shadow RAM bank";
      return 0;
    }
    std::uint8_t bytes[2] = {};
    // Flash is addressed in bytes and the list in words, so the word index is doubled before the
    // bank offset is added. The two bytes are then joined low byte first.
    nvm.ReadFlash(*bank + 2 * (word + 1), bytes);
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
  }
  ADD_FAILURE() << "feature " << id << " not listed";
  return 0;
}

// The port tool's link-mode record: under the write hold the firmware changes
// the listed feature in its Shadow RAM (not yet the flash) and reads it back.
TEST(FjelkModuleNvmConfig, FeatureRecordWrittenByThePortToolReadsBack) {
  ModuleRig rig(Model(FJELK_DEV_ID_DERVOSK_QSFP_A));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
  std::vector<std::uint8_t> record = Element(0xFFF1, 0x0501);
  const auto size = static_cast<std::uint16_t>(record.size());
  // Without the NVM write hold the firmware refuses the record.
  EXPECT_EQ(OxaWriteNvmFeatureConfig(rig.handle(), record.data(), size, 1), 0xC86A0A02u);
  // The refused record must leave the default image's value 0x0103 in place, so this also fixes
  // the starting point for the checks under the hold.
  EXPECT_EQ(FeatureValue(rig.model(), 0xFFF1, false), 0x0103);
  ASSERT_EQ(OxaAcquireFlashOwnership(rig.handle(), TRUE), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteNvmFeatureConfig(rig.handle(), record.data(), size, 1), OXA_SUCCESS);
  // These two checks separate staging from committing: the Shadow RAM already has 0x0501 while the
  // valid flash bank still has 0x0103.
  EXPECT_EQ(FeatureValue(rig.model(), 0xFFF1, false), 0x0501);
  EXPECT_EQ(FeatureValue(rig.model(), 0xFFF1, true), 0x0103);
  // A feature the list does not hold is a firmware error and changes nothing.
  std::vector<std::uint8_t> unknown = Element(0x1234, 0x0055);
  // The hold is still owned here, so the refusal comes from the unknown id, although the status is
  // the same one that a missing hold gives.
  EXPECT_EQ(OxaWriteNvmFeatureConfig(rig.handle(), unknown.data(), size, 1), 0xC86A0A02u);
  EXPECT_EQ(OxaReleaseFlashOwnership(rig.handle()), OXA_SUCCESS);

  // The reads run after the hold has been released, which shows that reading a record back does
  // not depend on it.
  std::uint8_t answer[64] = {};
  std::uint16_t count = 0;
  ASSERT_EQ(OxaReadNvmConfiguration(rig.handle(), 0xFFF1, answer, sizeof answer, &count), OXA_SUCCESS);
  // The count is in elements, not bytes: the one element returned takes up six bytes of the
  // buffer.
  EXPECT_EQ(count, 1u);
  // The answer has the same layout as the record sent, so all six bytes are compared, including
  // the zero flags word.
  EXPECT_EQ(std::memcmp(answer, record.data(), record.size()), 0);
  EXPECT_EQ(OxaReadNvmConfiguration(rig.handle(), 0x1234, answer, sizeof answer, &count), 0xC86A0A02u);
  // Feature records and immediate fields are kept apart.
  EXPECT_EQ(_OxaFjelkReadNvmImmediateFields(rig.handle(), 0xFFF1, answer, sizeof answer, &count),
            0xC86A0A02u);
}

// A checksum update after the record commits it: the flash then holds the
// new value with a valid checksum.
TEST(FjelkModuleNvmConfig, ChecksumUpdateCommitsTheFeatureRecord) {
  ModuleRig rig(Model(FJELK_DEV_ID_DERVOSK_QSFP_A));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
  std::vector<std::uint8_t> record = Element(0xFFF1, 0x0204);
  ASSERT_EQ(OxaAcquireFlashOwnership(rig.handle(), TRUE), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteNvmFeatureConfig(rig.handle(), record.data(), static_cast<std::uint16_t>(record.size()), 1),
            OXA_SUCCESS);
  // The checksum update has to run before the hold is released, since it is the step that carries
  // the staged value into flash.
  ASSERT_EQ(OxaUpdateEepromChecksum(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(OxaReleaseFlashOwnership(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(FeatureValue(rig.model(), 0xFFF1, true), 0x0204);
  // Reading the Shadow RAM again after Reload shows that 0x0204 outlives the copy it was staged
  // in.
  rig.model().nvm().Reload();
  EXPECT_EQ(FeatureValue(rig.model(), 0xFFF1, false), 0x0204);
  EXPECT_TRUE(sim::FjelkShadowRamChecksumValid(rig.model().nvm().shadow_ram()));
}

TEST(FjelkModuleNvmConfig, ToolsQueueUsersReachTheFirmwareThroughTheToolsSet) {
  ModuleRig rig(Model(FJELK_DEV_ID_DERVOSK_QSFP_A));
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  std::vector<std::uint8_t> record = Element(7, 0x0102);
  // The baseline is taken after Open, so commands sent while opening cannot disturb the comparison
  // below.
  const std::uint64_t pf_before = rig.model().commands_processed(0);
  ASSERT_EQ(_OxaFjelkWriteNvmConfiguration(rig.handle(), record.data(),
                                           static_cast<std::uint16_t>(record.size()), 1),
            OXA_SUCCESS);
  std::uint8_t answer[16] = {};
  std::uint16_t count = 0;
  // The read passes id 0 rather than the 7 just written and still gets one field back.
  ASSERT_EQ(_OxaFjelkReadNvmImmediateFields(rig.handle(), 0, answer, sizeof answer, &count),
            OXA_SUCCESS);
  EXPECT_EQ(count, 1u);
  // Both the write and the read succeeded, yet function 0's own command count did not move, so
  // neither used that queue.
  EXPECT_EQ(rig.model().commands_processed(0), pf_before);
  EXPECT_EQ(rig.Register(0x80240), 0u);  // the tools set is free again
}

TEST(FjelkModuleNvmConfig, PostUpdateOnFirmwareWithoutTheCommandSucceeds) {
  ModuleRig rig(Model(FJELK_DEV_ID_DERVOSK_QSFP_A));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS);
  EXPECT_EQ(_OxaFjelkOemPostUpdate(rig.handle()), OXA_SUCCESS);
}

// ---------------------------------------------------------------------------
// Feature-configuration list in an image

std::vector<std::uint16_t> ImageWithList(std::uint16_t pointer, std::uint32_t at,
                                         std::vector<std::uint16_t> list) {
  // Pointer and position are separate arguments because the pointer word may be a marker or count
  // in larger units, so it need not equal the index in at. The image has 4096 words, and at plus
  // the list's length must stay below that.
  std::vector<std::uint16_t> image(0x1000, 0);
  image[0x49] = pointer;
  image[at] = static_cast<std::uint16_t>(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) image[at + 1 + i] = list[i];
  return image;
}

TEST(FjelkFeatureList, ReadsPairsAsBigEndianItems) {
  auto image = ImageWithList(0x0100, 0x100, {0x1122, 0x3344, 0x5566, 0x7788});
  std::uint32_t count = 0;
  // With a null item buffer the call only counts: four list words make two items of four bytes
  // each.
  EXPECT_EQ(_OxaFjelkReadFeatureConfigListFromBuffer(nullptr, image.data(), image.size(), nullptr,
                                                     &count),
            OXA_SUCCESS);
  EXPECT_EQ(count, 2u);
  std::uint8_t items[8] = {};
  // The count works in both directions, as room on entry and as items needed on return. Room for
  // one item when the list has two is an error, but the caller still learns that it needs two.
  count = 1;
  EXPECT_EQ(_OxaFjelkReadFeatureConfigListFromBuffer(nullptr, image.data(), image.size(), items,
                                                     &count),
            0xC86A0002u);
  EXPECT_EQ(count, 2u);
  count = 2;
  ASSERT_EQ(_OxaFjelkReadFeatureConfigListFromBuffer(nullptr, image.data(), image.size(), items,
                                                     &count),
            OXA_SUCCESS);
  // Each word is stored high byte first, so 0x1122 becomes 11 22. A plain memory copy on a
  // little-endian host would give 22 11 and fail here.
  const std::uint8_t expected[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  EXPECT_EQ(std::memcmp(items, expected, 8), 0);
}

TEST(FjelkFeatureList, PointerKindsAndBounds) {
  std::uint32_t count = 4;
  // The two markers differ only in the top bit, so "no list" has to be recognised before that bit
  // is taken as the unit selector.
  for (std::uint16_t none : {std::uint16_t{0x7FFF}, std::uint16_t{0xFFFF}}) {
    auto image = ImageWithList(none, 0x100, {});
    EXPECT_EQ(_OxaFjelkReadFeatureConfigListFromBuffer(nullptr, image.data(), image.size(), nullptr,
                                                       &count),
              0xC86A0005u);
  }
  // 0x8001 counts in 2048-word units: word 2048.
  auto image = ImageWithList(0x8001, 2048, {0xAAAA, 0xBBBB});
  EXPECT_EQ(_OxaFjelkReadFeatureConfigListFromBuffer(nullptr, image.data(), image.size(), nullptr,
                                                     &count),
            OXA_SUCCESS);
  EXPECT_EQ(count, 1u);
  // A list running past the image stops with the items converted so far.
  auto cut = ImageWithList(0x0100, 0x100, {});
  // The list starts at word 4092 and claims eight words, but the image ends after word 4095. The
  // first pair fits in words 4093 and 4094, while the second would need word 4096, so one item is
  // converted. The room for four items rules out a capacity error.
  cut[0x49] = 0x0FFC;
  cut[0x0FFC] = 8;
  std::uint8_t items[16] = {};
  count = 4;
  EXPECT_EQ(_OxaFjelkReadFeatureConfigListFromBuffer(nullptr, cut.data(), cut.size(), items, &count),
            0xC86A2010u);
  EXPECT_EQ(count, 1u);
  // With the top bit clear, 0x7FF0 is a plain word index, 32752, far beyond the 4096 words. Not
  // even the length word can be read, so the count comes back as 0.
  image[0x49] = 0x7FF0;
  EXPECT_EQ(_OxaFjelkReadFeatureConfigListFromBuffer(nullptr, image.data(), image.size(), nullptr,
                                                     &count),
            0xC86A2010u);
  EXPECT_EQ(count, 0u);
}

TEST(FjelkFeatureList, WritesItemsBackIntoTheImage) {
  auto image = ImageWithList(0x0100, 0x100, {0, 0, 0, 0});
  const std::uint8_t items[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  // The list starts with four words, room for two items. Writing one item also rewrites the length
  // word to 2, so a later read sees one item and not a stale second one.
  ASSERT_EQ(_OxaFjelkWriteFeatureConfigListToBuffer(nullptr, image.data(), image.size(), items, 1),
            OXA_SUCCESS);
  EXPECT_EQ(image[0x100], 2u);
  EXPECT_EQ(image[0x101], 0xDEADu);
  EXPECT_EQ(image[0x102], 0xBEEFu);
  // Three items need six words, more than the list had before the first write (four) or after it
  // (two). The refusal is the plain status 1, not one of the 0xC86A codes.
  const std::uint8_t more[12] = {};
  EXPECT_EQ(_OxaFjelkWriteFeatureConfigListToBuffer(nullptr, image.data(), image.size(), more, 3),
            1u);
}

// ---------------------------------------------------------------------------
// Operation table by init flags and device

TEST(FjelkSetup, IdentificationOnlyLeavesQueueAndNvmConfigurationSlotsEmpty) {
  ModuleRig rig(Model(FJELK_DEV_ID_DERVOSK_QSFP_A));
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
  const OXA_ADAPTER_OPERATIONS& ops = rig.record()->Operations;
  // A null slot means that setup installed no routine for these flags, so the table's contents
  // depend on how the adapter was opened and not on the device alone.
  EXPECT_EQ(ops.InitializeAdminQ, nullptr);
  EXPECT_EQ(ops.CheckFwApiSupport, nullptr);
  EXPECT_EQ(ops.WriteNvmFeatureConfig, nullptr);
  EXPECT_EQ(ops.ReadAltRam32, nullptr);
  EXPECT_EQ(ops.AddUdpTunnel, nullptr);
  EXPECT_NE(ops.ReleaseAdapter, nullptr);
  EXPECT_NE(ops.ReadPhyRegister16Ex, nullptr);
  EXPECT_NE(ops.SetWakeUpFilters, nullptr);
  EXPECT_EQ(ops.GetFecMode, nullptr);  // not a retimer board
  std::uint32_t value = 0;
  // The private operations hang off their own pointer in the record and are present even with
  // flags 0. The pointer is asserted first, so that a missing table stops the test before the
  // query.
  ASSERT_NE(rig.record()->PrivateOperations, nullptr);
  EXPECT_EQ(OxaPrivReservedQuery26(rig.handle(), &value), OXA_SUCCESS);
  EXPECT_EQ(value, 52u);
}

TEST(FjelkSetup, CortinaBoardGetsItsPhyRoutinesAndKind) {
  ModuleRig rig(Model(FJELK_DEV_ID_ROSKIM_CORTINA));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
  const OXA_ADAPTER_OPERATIONS& ops = rig.record()->Operations;
  // Table slots have one generic entry type, so the routine's address is cast to that type before
  // the two can be compared.
  EXPECT_EQ(ops.ReadPhyRegister16Ex,
            reinterpret_cast<OXA_OPERATION_ENTRY>(_OxaFjelkCortinaReadPhyRegister16Ex));
  EXPECT_EQ(ops.WritePhyRegister16,
            reinterpret_cast<OXA_OPERATION_ENTRY>(_OxaFjelkCortinaWritePhyRegister16));
  EXPECT_EQ(rig.record()->ExternalPhyWord, 1u);
}

// ---------------------------------------------------------------------------
// FEC on a retimer board

TEST(FjelkFec, AutomaticWinsAndBothKindsRequestAutomatic) {
  ModuleRig rig(Model(FJELK_DEV_ID_DERVOSK_25G_B));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
  std::uint32_t capabilities = 0;
  ASSERT_EQ(OxaGetFecCapabilities(rig.handle(), &capabilities), OXA_SUCCESS);
  EXPECT_EQ(capabilities, 0x1u);  // the model PHY reports FEC requests only
  // Bits 0x4 and 0x8 ask for both FEC kinds at once. They are not reported back as 0xC but as the
  // single mode 0x2.
  ASSERT_EQ(OxaSetFecMode(rig.handle(), 0x4 | 0x8), OXA_SUCCESS);
  std::uint32_t mode = 0;
  ASSERT_EQ(OxaGetFecMode(rig.handle(), &mode), OXA_SUCCESS);
  EXPECT_EQ(mode, 0x2u);
  // A new request replaces the old one. If the bits piled up, the earlier automatic request would
  // win and the mode would still read 0x2.
  ASSERT_EQ(OxaSetFecMode(rig.handle(), 0x1), OXA_SUCCESS);
  ASSERT_EQ(OxaGetFecMode(rig.handle(), &mode), OXA_SUCCESS);
  EXPECT_EQ(mode, 0x1u);
}

// ---------------------------------------------------------------------------
// Registers, PHY and wake-up

TEST(FjelkRegisters, WindowBoundsAndViaAqPaths) {
  ModuleRig rig(Model(FJELK_DEV_ID_DERVOSK_QSFP_A));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS);
  std::uint32_t value = 0;
  // 0x3FFFFC is the last 32-bit register below the 0x400000 limit. The first address past it is
  // refused, both for a direct read and for a write through the queue.
  EXPECT_EQ(OxaReadMacRegister32(rig.handle(), 0x3FFFFC, &value), OXA_SUCCESS);
  EXPECT_EQ(OxaReadMacRegister32(rig.handle(), 0x400000, &value), 0xC86A2006u);
  EXPECT_EQ(_OxaFjelkWriteMacRegister32ViaAq(rig.handle(), 0x400000, 0), 0xC86A2006u);
  // A protected NVM outside debug mode: the write goes through firmware command 0xFF04.
  ASSERT_EQ(_OxaFjelkWriteMacRegister32ViaAq(rig.handle(), 0x6B400, 11), OXA_SUCCESS);
  // Only the last opcode is compared, so commands sent earlier, while opening, do not matter. The
  // register check then shows that the command really stored the value.
  EXPECT_EQ(rig.model().opcodes_processed(0).back(), 0xFF04);
  EXPECT_EQ(rig.Register(0x6B400), 11u);
}

TEST(FjelkRegisters, WakeUpStatusOnlyReportedWithBitTwo) {
  ModuleRig rig(Model(FJELK_DEV_ID_DERVOSK_QSFP_A));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS);
  // 0x3 sets bits 0 and 1 but not bit 2, so the caller's status must come back untouched. It
  // starts at 0x100 rather than 0 so that an overwrite would show.
  rig.SetRegister(0x6B600, 0x3);
  std::uint32_t status = 0x100;
  ASSERT_EQ(_OxaFjelkGetWakeUpStatus(rig.handle(), &status), OXA_SUCCESS);
  EXPECT_EQ(status, 0x100u);
  // 0x6 has bit 2 set, so 0x2 is now added to the caller's 0x100, giving 0x102. Bit 2 itself only
  // enables the report and is not passed on.
  rig.SetRegister(0x6B600, 0x6);
  ASSERT_EQ(_OxaFjelkGetWakeUpStatus(rig.handle(), &status), OXA_SUCCESS);
  EXPECT_EQ(status, 0x102u);
  ASSERT_EQ(_OxaFjelkSetWakeUpFilters(rig.handle(), 0xF00FF), OXA_SUCCESS);
  EXPECT_EQ(rig.Register(0x6B400), 11u);
  // Only bit 0x20 is tested, which leaves the other bits of this register free to differ.
  EXPECT_NE(rig.Register(0x6B200) & 0x20u, 0u);
}

TEST(FjelkRegisters, RssLookupEntryAndDisabledFcoe) {
  ModuleRig rig(Model(FJELK_DEV_ID_DERVOSK_QSFP_A));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS);
  // Four one-byte entries share a register, and the second register lies 128 bytes after the
  // first. Entry 6 is therefore in register 6 / 4 = 1, byte 6 % 4 = 2, and byte 2 of 0x44332211 is
  // 0x33.
  rig.SetRegister(0x240000 + 128, 0x44332211);
  EXPECT_EQ(_OxaFjelkGetRssLookupTableEntry(rig.handle(), 6), 0x33u);
  EXPECT_EQ(_OxaFjelkEnableRxFcoeFiltering(rig.handle(), FALSE), 0xC86A0003u);
}

TEST(FjelkPhy, FirmwareCommandPathAndCachedId) {
  // Port 0's outside PHY answers at MDIO address 3.
  ModuleRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A},
                               {"registers", {{"0x881C0", "0x60"}}},
                               {"phy_registers", nlohmann::json::array({
                                   {{"phy", 3}, {"device", 1}, {"register", 2}, {"value", 0x0141}},
                                   {{"phy", 3}, {"device", 1}, {"register", 3}, {"value", 0x0CC2}}})}});
  // The value 0x60 placed in register 0x881C0 is 3 shifted left by five bits, which matches the
  // MDIO address of the two PHY registers in the setup.
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
  std::uint32_t id = 0;
  ASSERT_EQ(OxaGetPhyId(rig.handle(), &id), OXA_SUCCESS) << rig.Log();
  // Register 2 supplies the upper half of the id and register 3 the lower half: 0x0141 and 0x0CC2
  // make 0x01410CC2.
  EXPECT_EQ(id, 0x01410CC2u);
  const std::size_t commands = rig.model().opcodes_processed(0).size();
  ASSERT_EQ(OxaGetPhyId(rig.handle(), &id), OXA_SUCCESS);
  // The second request must come from the stored id, so the list of processed commands may not
  // grow.
  EXPECT_EQ(rig.model().opcodes_processed(0).size(), commands);
  std::uint16_t value = 0;
  ASSERT_EQ(OxaReadPhyRegister16Ex(rig.handle(), 1, 2, &value), OXA_SUCCESS);
  // A direct register read is not served from the cached id, even for register 2, and goes out as
  // command 0x0629.
  EXPECT_EQ(rig.model().opcodes_processed(0).back(), 0x0629);
  EXPECT_EQ(value, 0x0141u);
  EXPECT_EQ(OxaGetPhyAddress(rig.handle()), 3);
  // The rejected address returns 1 and must leave the current PHY index at 0.
  EXPECT_EQ(_OxaFjelkSetPhyAddress(rig.handle(), 0xFFFF), 1u);
  EXPECT_EQ(rig.record()->CurrentPhyIndex, 0u);
}

}  // namespace
