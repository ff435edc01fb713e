// Boundaries, single bits and refusals of the 100G module and its hardware
// code that the other tests of this folder pass on both sides of: product
// names as long as the buffer, null arguments, capability and return-value
// bits, firmware version bounds, module reads at the module's end, buffer
// sizes, the base-driver set-up, NVM tool requests, destination rules, the
// VSI table's end and DMA sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/module7.h"
#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_device_ids.h"
#include "sdk/oxa/adapters/module7/norl_flash.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_nvm.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_image.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_rig.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashaccess.h"

namespace norl_test {
namespace {

constexpr char kSkerrowName[] = "Torq Skerrow 100G QSFP28 Network Connection";
constexpr std::uint32_t kSkerrowLength = sizeof(kSkerrowName) - 1;

// The buffer sizes around the name's length: one byte short of the
// terminator is a cut name, reported; room for the terminator is the whole name.
TEST(NorlGapsBranding, ABufferWithoutRoomForTheTerminatorIsReportedTooSmall) {
  OXA_PCI_IDS ids{OXA_MAKER_VENDOR_ID, NORL_DEV_ID_SKERROW_QSFP, 0, 0, 0};
  struct Case {
    std::uint32_t size;
    OXA_STATUS status;
    std::string text;
  };
  const Case cases[] = {
      {kSkerrowLength - 1, 0xC86A0002u, std::string(kSkerrowName, kSkerrowLength - 2)},
      {kSkerrowLength, 0xC86A0002u, std::string(kSkerrowName, kSkerrowLength - 1)},
      {kSkerrowLength + 1, OXA_SUCCESS, kSkerrowName},
      {kSkerrowLength + 2, OXA_SUCCESS, kSkerrowName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    std::uint32_t length = c.size;
    EXPECT_EQ(_OxaModule7GetBrandingStringByIds(&ids, buffer, &length), c.status);
    EXPECT_EQ(length, kSkerrowLength);
    EXPECT_EQ(std::string(buffer), c.text);
    // Nothing past the caller's size is touched.
    EXPECT_EQ(buffer[c.size], 'x');
  }
}

TEST(NorlGapsBranding, NullArgumentsAreRefusedAndLeaveTheOthersAlone) {
  OXA_PCI_IDS ids{OXA_MAKER_VENDOR_ID, NORL_DEV_ID_SKERROW_QSFP, 0, 0, 0};
  char buffer[8] = "keep";
  std::uint32_t length = sizeof buffer;
  EXPECT_EQ(_OxaModule7GetBrandingStringByIds(&ids, nullptr, &length), OXA_INVALID_PARAMETER);
  EXPECT_EQ(length, sizeof buffer);
  EXPECT_EQ(_OxaModule7GetBrandingStringByIds(&ids, buffer, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_STREQ(buffer, "keep");
  EXPECT_EQ(_OxaModule7GetBrandingStringByIds(nullptr, buffer, &length), OXA_INVALID_PARAMETER);
  EXPECT_STREQ(buffer, "keep");
  EXPECT_EQ(length, sizeof buffer);
}

class NorlGapsEntries : public NorlModuleTest {};

TEST_F(NorlGapsEntries, MacTypeFromLocationRefusesNullArguments) {
  OXA_DEVICE_LOCATION where = location();
  std::uint64_t mac_type = 0x1234;
  EXPECT_EQ(_OxaModule7GetMacTypeFromLocation(&where, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaModule7GetMacTypeFromLocation(nullptr, &mac_type), OXA_INVALID_PARAMETER);
  EXPECT_EQ(mac_type, 0x1234u);
  // The same location with an out value is answered.
  EXPECT_EQ(_OxaModule7GetMacTypeFromLocation(&where, &mac_type), OXA_SUCCESS);
  EXPECT_EQ(mac_type, 0x70002u);
}

// The device's timer capability (70), one bit at a time: each bit lands in
// its own field and in no other.
struct TimerBit {
  std::uint32_t number;
  int tmr0_owner, tmr0_owned, tmr1_owner, tmr1_owned, ena, tmr0_ena, tmr1_ena;
};

// The hardware record on the fake device (NORL_TEST: on the model too).
class NorlGapsHw : public NorlTest {};

class NorlGapsTimerCapability : public NorlTest, public ::testing::WithParamInterface<TimerBit> {};

TEST_P(NorlGapsTimerCapability, EachBitFillsItsOwnField) {
  const TimerBit& c = GetParam();
  std::uint8_t record[32] = {};
  record[0] = 70;
  for (int i = 0; i < 4; ++i) record[4 + i] = static_cast<std::uint8_t>(c.number >> (8 * i));
  norl_parse_caps(&hw_, record, 1, 0x000B);
  const NORL_TS_DEV_INFO& ts = hw_.dev_caps.ts_dev_info;
  EXPECT_EQ(ts.tmr0_owner, c.tmr0_owner);
  EXPECT_EQ(ts.tmr0_owned, c.tmr0_owned);
  EXPECT_EQ(ts.tmr1_owner, c.tmr1_owner);
  EXPECT_EQ(ts.tmr1_owned, c.tmr1_owned);
  EXPECT_EQ(ts.ena, c.ena);
  EXPECT_EQ(ts.tmr0_ena, c.tmr0_ena);
  EXPECT_EQ(ts.tmr1_ena, c.tmr1_ena);
  EXPECT_EQ(hw_.dev_caps.common_cap.ieee_1588, c.ena);
}

INSTANTIATE_TEST_SUITE_P(Bits, NorlGapsTimerCapability,
                         ::testing::Values(TimerBit{0x00000007, 7, 0, 0, 0, 0, 0, 0},
                                           TimerBit{0x00000008, 0, 1, 0, 0, 0, 0, 0},
                                           TimerBit{0x00000070, 0, 0, 7, 0, 0, 0, 0},
                                           TimerBit{0x00000080, 0, 0, 0, 1, 0, 0, 0},
                                           TimerBit{0x01000000, 0, 0, 0, 0, 1, 0, 0},
                                           TimerBit{0x02000000, 0, 0, 0, 0, 0, 1, 0},
                                           TimerBit{0x04000000, 0, 0, 0, 0, 0, 0, 1},
                                           TimerBit{0xF8FFFF00, 0, 0, 0, 0, 0, 0, 0}));

// The send last status keeps all eight low bits of the firmware's return
// value and nothing above them.
NORL_TEST(NorlGapsHw, SendLastStatusKeepsTheLowByteOfTheReturnValue) {
  OpenAdminQueue();
  for (const std::uint16_t code : {0x00FF, 0x0110, 0x0101, 0x0180, 0xFF42}) {
    SCOPED_TRACE(code);
    dev().ClearKnobs();
    Knob fail;
    fail.opcode = 0x0004;
    fail.return_code = code;
    dev().AddKnob(fail);
    NORL_AQ_DESC desc;
    norl_fill_dflt_direct_cmd_desc(&desc, 0x0004);
    EXPECT_EQ(norl_adminq_send_cmd(&hw_, &desc, nullptr, 0, nullptr), NORL_ERR_AQ_ERROR);
    EXPECT_EQ(hw_.adminq.sq_last_status, code & 0xFFu);
    EXPECT_EQ(norl_last_fw_error(&hw_), code & 0xFFu);
  }
}

// The I2C topology mode by MAC type and firmware version, on both sides of
// each version bound.
struct TopologyCase {
  std::uint64_t mac_type;
  std::uint8_t major, minor, patch;
  std::uint8_t mode;
};

class NorlGapsTopology : public NorlModuleTest, public ::testing::WithParamInterface<TopologyCase> {};

TEST_P(NorlGapsTopology, OldFirmwareOfEachMacTypeSetsTheMode) {
  ASSERT_EQ(Open(0), OXA_SUCCESS) << Log();
  const TopologyCase& c = GetParam();
  record()->MacType = c.mac_type;
  hw()->fw_maj_ver = c.major;
  hw()->fw_min_ver = c.minor;
  hw()->fw_patch = c.patch;
  // A mode left over from before is cleared when the version does not call for it.
  family()->i2c_topology_mode = 1;
  _OxaNorlSetInternalFlags(handle());
  EXPECT_EQ(family()->i2c_topology_mode, c.mode);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, NorlGapsTopology,
    ::testing::Values(TopologyCase{NORL_OXA_MAC_TYPE_1_2, 1, 16, 9, 1}, TopologyCase{NORL_OXA_MAC_TYPE_1_2, 1, 17, 0, 0},
                      TopologyCase{NORL_OXA_MAC_TYPE_1_2, 1, 14, 0, 1}, TopologyCase{NORL_OXA_MAC_TYPE_1_2, 2, 3, 0, 0},
                      TopologyCase{NORL_OXA_MAC_TYPE_3, 1, 14, 9, 1}, TopologyCase{NORL_OXA_MAC_TYPE_3, 1, 15, 1, 1},
                      TopologyCase{NORL_OXA_MAC_TYPE_3, 1, 15, 2, 0}, TopologyCase{NORL_OXA_MAC_TYPE_3, 1, 16, 0, 0},
                      TopologyCase{NORL_OXA_MAC_TYPE_3, 0, 10, 0, 0}));

class NorlGapsModule : public NorlModuleTest {
 protected:
  // Read commands of the NVM flash module (named by its pointer word 0x42).
  std::size_t NvmModuleReads() {
    std::size_t reads = 0;
    for (const SeenCommand& c : CommandsOf(0x0701)) reads += norl_desc_get16(&c.desc, 20) == 0x42 ? 1 : 0;
    return reads;
  }
};

// A module read that starts at the module's end is refused as out of range,
// without the overlap message and without a command, whatever its length.
TEST_F(NorlGapsModule, AnOffsetAtTheModuleEndIsRefusedBeforeTheLengthIsLookedAt) {
  fw().SetFlash(BuildImage(ImageLayout{}));
  SetIds(NORL_DEV_ID_SKERROW_QSFP, 0, OXA_MAKER_VENDOR_ID);
  ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  std::uint32_t size = 0;
  ASSERT_EQ(OxaGetFlashModuleSize(handle(), 14, &size), OXA_SUCCESS);
  ASSERT_NE(size, 0u);
  dev().ClearCommands();
  ClearLog();
  std::uint8_t bytes[4] = {0x5A, 0x5A, 0x5A, 0x5A};
  for (const std::uint32_t length : {0u, 1u, 4u}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(_OxaNorlReadFlashModule(handle(), 14, size, bytes, length), OXA_INVALID_PARAMETER);
  }
  EXPECT_EQ(Log().find("overlaps module size"), std::string::npos) << Log();
  EXPECT_EQ(NvmModuleReads(), 0u);
  EXPECT_EQ(bytes[0], 0x5A);
  EXPECT_EQ(family()->tools_queue_references, 0);
  // One byte earlier the last byte is read.
  EXPECT_EQ(_OxaNorlReadFlashModule(handle(), 14, size - 1, bytes, 1), OXA_SUCCESS);
  EXPECT_EQ(NvmModuleReads(), 1u);
}

// The largest buffer size a command can carry (16 bits) reaches the queue,
// which refuses it as larger than its buffers; one more is refused up front.
TEST_F(NorlGapsModule, ControlQueueBufferSizesUpToSixteenBitsReachTheQueue) {
  ASSERT_EQ(Open(kPortToolFlags), OXA_SUCCESS) << Log();
  std::vector<std::uint8_t> buffer(0x10000, 0);
  struct Case {
    std::uint32_t size;
    OXA_STATUS status;
  };
  for (const Case& c : {Case{0x10000, OXA_INVALID_PARAMETER}, Case{0xFFFF, 0xC86A0A03u}, Case{0x1001, 0xC86A0A03u}}) {
    SCOPED_TRACE(c.size);
    NORL_AQ_DESC desc{};
    desc.opcode = 0x0001;
    desc.flags = 0x1000;
    ClearLog();
    EXPECT_EQ(_OxaNorlSendControlQCmd(handle(), 1, &desc, sizeof desc, buffer.data(), c.size, 0), c.status);
    EXPECT_EQ(Log().find("HW error") != std::string::npos, c.status == 0xC86A0A03u) << Log();
  }
}

// Init flag 0x4000 asks for the base driver's register routines only when the
// SDK runs driverless, which this platform never does: a record that names an
// operating-system instance keeps the module's own register routines.
TEST_F(NorlGapsModule, BaseDriverRegistersNeedDriverlessModeAsWellAsAnInstance) {
  ASSERT_EQ(Open(kPortToolFlags), OXA_SUCCESS) << Log();
  const std::uint32_t flags = record()->InitFlags;
  const std::uint32_t instance = record()->OsInstanceIndex;
  for (const std::uint32_t index : {0u, 3u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(index);
    record()->OsInstanceIndex = index;
    ASSERT_EQ(_OxaNorlSetupFunctionPointers(record(), flags | 0x4000), OXA_SUCCESS);
    EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::ReadMacRegister32>(record()->Operations),
              &_OxaNorlReadMacRegister32);
    EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::WriteMacRegister32>(record()->Operations),
              &_OxaNorlWriteMacRegister32);
    EXPECT_EQ(family()->base_driver_mode, 0);
  }
  // Forced base-driver mode (0x2000) installs them whatever the instance.
  ASSERT_EQ(_OxaNorlSetupFunctionPointers(record(), flags | 0x2000), OXA_SUCCESS);
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::ReadMacRegister32>(record()->Operations),
            &_OxaBaseDriverReadMacRegister32);
  EXPECT_EQ(family()->base_driver_mode, 1);
  // Back to the routines the adapter was opened with, for its release.
  family()->base_driver_mode = 0;
  record()->OsInstanceIndex = instance;
  ASSERT_EQ(_OxaNorlSetupFunctionPointers(record(), flags), OXA_SUCCESS);
}

// Refreshing the capabilities needs the tools queue: when another agent holds
// the command window, the refusal is the answer and no capability list is asked for.
TEST_F(NorlGapsModule, CapabilitiesAreNotAskedForWithoutTheToolsQueue) {
  SetIds(NORL_DEV_ID_SKERROW_QSFP, 1, OXA_MAKER_VENDOR_ID);
  ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  ASSERT_EQ(family()->command_window_mode, 1);
  dev().ClearCommands();
  ASSERT_EQ(_OxaNorlRefreshCapabilities(handle()), OXA_SUCCESS) << Log();
  EXPECT_FALSE(CommandsOf(0x000A).empty());
  EXPECT_FALSE(CommandsOf(0x000B).empty());
  dev().ClearCommands();
  dev().SetRegister(kWindowOwner, 0x00010000);
  EXPECT_EQ(_OxaNorlRefreshCapabilities(handle()), NORL_OXA_RESOURCE_UNAVAILABLE);
  EXPECT_TRUE(CommandsOf(0x000A).empty());
  EXPECT_TRUE(CommandsOf(0x000B).empty());
  EXPECT_EQ(family()->tools_queue_references, 0);
  dev().SetRegister(kWindowOwner, 0xFFFFFFFF);
}

// Each of configuration bits 12-15 of an NVM tool's register request is
// refused on its own; without them the same request is answered.
TEST_F(NorlGapsHw, NvmToolRequestsWithAnyOfBitsTwelveToFifteenAreRefused) {
  for (const std::uint32_t bit : {0u, 0x1000u, 0x2000u, 0x4000u, 0x8000u}) {
    SCOPED_TRACE(bit);
    dev().SetRegister(0x82044, 0xCAFEF00D);
    NORL_NVM_ACCESS_CMD cmd{11, 0x100 | bit | (static_cast<std::uint32_t>(hw_.device_id) << 16), 0x82044, 4};
    NORL_NVM_ACCESS_DATA data;
    data.regval = 0x600D;
    EXPECT_EQ(norl_handle_nvm_access(&hw_, &cmd, &data), bit == 0 ? NORL_SUCCESS : NORL_ERR_PARAM);
    EXPECT_EQ(data.regval, bit == 0 ? 0xCAFEF00Du : 0x600Du);
  }
}

// Only module 14 with flags 15 at offset 0 is the features request; module 14
// with other flags, or at another offset, is a register read the allow-list refuses.
TEST_F(NorlGapsHw, OnlyTheExactFeaturesRequestIsAnsweredWithTheFeatures) {
  struct Case {
    std::uint32_t config;
    std::uint32_t offset;
    NORL_STATUS status;
  };
  for (const Case& c : {Case{0x0F0E, 0, NORL_SUCCESS}, Case{0x000E, 0, NORL_ERR_PARAM},
                        Case{0x010E, 0x82044, NORL_ERR_PARAM}, Case{0x0F0E, 0x82044, NORL_ERR_PARAM},
                        Case{0x0F00, 0, NORL_ERR_PARAM}}) {
    SCOPED_TRACE(c.config);
    SCOPED_TRACE(c.offset);
    NORL_NVM_ACCESS_CMD cmd{11, c.config | (static_cast<std::uint32_t>(hw_.device_id) << 16), c.offset, 16};
    NORL_NVM_ACCESS_DATA data;
    std::memset(&data, 0xEE, sizeof data);
    EXPECT_EQ(norl_handle_nvm_access(&hw_, &cmd, &data), c.status);
    if (c.status == NORL_SUCCESS) {
      EXPECT_EQ(data.bytes[1], 5);
    }
  }
}

// Rule types 6 and 7 take no entries: a count alone or a list alone is refused
// as surely as both, and nothing is sent.
TEST_F(NorlGapsHw, DestinationRulesWithoutEntriesRefuseACountOrAListAlone) {
  OpenAdminQueue();
  const NORL_DEST_RULE_ENTRY entries[] = {{3, 1}};
  for (const std::uint8_t type : {6, 7}) {
    SCOPED_TRACE(type);
    std::uint16_t rule = NORL_DEST_RULE_NEW;
    EXPECT_EQ(norl_aq_add_update_dest_rule(&hw_, type, 0, 0, entries, nullptr, &rule), NORL_ERR_PARAM);
    EXPECT_EQ(norl_aq_add_update_dest_rule(&hw_, type, 0, 1, nullptr, nullptr, &rule), NORL_ERR_PARAM);
    EXPECT_EQ(rule, NORL_DEST_RULE_NEW);
  }
  EXPECT_TRUE(dev().Commands().empty());
}

// The VSI table has NORL_MAX_VSI entries: a handle past the last one is ignored.
TEST_F(NorlGapsHw, AVsiHandlePastTheTableIsNeverStored) {
  NORL_VSI_CTX ctx{};
  norl_store_vsi_ctx(&hw_, NORL_MAX_VSI, &ctx);
  EXPECT_EQ(norl_vsi_ctx_of(&hw_, NORL_MAX_VSI), nullptr);
  EXPECT_EQ(hw_.vsi_ctx_owned[NORL_MAX_VSI - 1], 0);
  norl_store_vsi_ctx(&hw_, NORL_MAX_VSI - 1, &ctx);
  EXPECT_EQ(norl_vsi_ctx_of(&hw_, NORL_MAX_VSI - 1), &ctx);
  norl_store_vsi_ctx(&hw_, NORL_MAX_VSI - 1, nullptr);
}

// DMA memory is handed out in 32-bit sizes and only for a record with an
// adapter: a larger size is refused rather than cut to its low bits.
TEST_F(NorlGapsHw, DmaMemoryRefusesSizesPastThirtyTwoBitsAndAMissingRecord) {
  NORL_DMA_MEM mem{};
  EXPECT_EQ(norl_alloc_dma_mem(&hw_, &mem, 0x100000040ull), nullptr);
  EXPECT_EQ(mem.va, nullptr);
  EXPECT_EQ(mem.size, 0u);
  EXPECT_EQ(norl_alloc_dma_mem(nullptr, &mem, 64), nullptr);
  EXPECT_EQ(mem.va, nullptr);
  // A size that fits is handed out.
  ASSERT_NE(norl_alloc_dma_mem(&hw_, &mem, 64), nullptr);
  norl_free_dma_mem(&hw_, &mem);
}

}  // namespace
}  // namespace norl_test
