// Failure and range edges of the 1G NVM records and the PF mailbox on the
// simulated controller: a protected-block list stops at its first failing
// block, a block whose pointer word lies past the image is not written, the
// alternate-address pointer that cannot be read is an error, the option ROM
// version needs both its words, the reset cause of VF 32 does not exist, and
// a poll without a check slot has nothing to wait for.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/ombel_mbx.h"
#include "sdk/oxa/adapters/module0/ombel_nvm.h"
#include "sdk/oxa/adapters/module0/tests/ombel_model_config.h"
#include "sdk/oxa/adapters/module0/tests/ombel_test_rig.h"
#include "sim/devices/tolva_model.h"

namespace ombel_test {
namespace {

class NvmMbxEdgesTest : public LoggedTest {
 protected:
  void Bench(std::uint16_t device_id) {
    sim::TolvaModelConfig config = ModelConfig(device_id);
    config.nvm_words = 256;
    device = std::make_unique<ModelDevice>(config);
    record = std::make_unique<Record>(*device, config.device_id);
  }
  // The server-family part of 256 words read through EERD.
  void EerdPart(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& words) {
    Bench(OMBEL_DEV_ID_HOSMI_COPPER);
    std::vector<std::uint16_t> contents(256, 0);
    for (const auto& [at, value] : words) contents[at] = value;
    device->model().eeprom()->Load(contents);
    ombel_init_nvm_ops_generic(&hw());
    hw().nvm.type = OMBEL_NVM_SPI;
    hw().nvm.word_count = 256;
    hw().nvm.ops.read = &ombel_read_nvm_eerd;
  }
  OMBEL_HW& hw() { return record->hw; }
  std::unique_ptr<ModelDevice> device;
  std::unique_ptr<Record> record;
};

TEST_F(NvmMbxEdgesTest, ProtectedBlockListStopsAtTheFirstFailingBlock) {
  Bench(OMBEL_DEV_ID_HOSMI_COPPER);
  std::vector<std::uint16_t> image(16);
  for (std::uint16_t i = 0; i < 16; ++i) image[i] = static_cast<std::uint16_t>(0x100 + i);
  std::uint16_t first[4] = {};
  std::uint16_t second[2] = {0xEEEE, 0xEEEE};
  OMBEL_PROTECTED_BLOCK blocks[2] = {};
  blocks[0].address = 14;  // words 14-17 of a 16-word image
  blocks[0].size_words = 4;
  blocks[0].data = first;
  blocks[1].address = 2;
  blocks[1].size_words = 2;
  blocks[1].data = second;
  EXPECT_EQ(ombel_read_protected_blocks_generic(&hw(), blocks, 2, image.data(), 16), OMBEL_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(second[0], 0xEEEE);
  blocks[0].address = 12;
  ASSERT_EQ(ombel_read_protected_blocks_generic(&hw(), blocks, 2, image.data(), 16), OMBEL_SUCCESS);
  EXPECT_EQ(first[3], 0x10F);
  EXPECT_EQ(second[0], 0x102);
}

TEST_F(NvmMbxEdgesTest, PointedBlockWithItsPointerPastTheImageIsNotWritten) {
  EerdPart({});
  std::vector<std::uint16_t> image(16, 0x1111);
  image[3] = 8;  // a pointer word inside the image
  std::uint16_t data[2] = {0xABCD, 0xABCD};
  OMBEL_PROTECTED_BLOCK block{};
  block.is_pointer = true;
  block.address = 16;  // the pointer word lies past the image
  block.pointer_offset = 1;
  block.size_words = 2;
  block.mask = 0xFFFF;
  block.data = data;
  EXPECT_EQ(ombel_write_protected_block_generic(&hw(), &block, image.data(), 16), OMBEL_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(image, std::vector<std::uint16_t>({0x1111, 0x1111, 0x1111, 8, 0x1111, 0x1111, 0x1111, 0x1111, 0x1111,
                                               0x1111, 0x1111, 0x1111, 0x1111, 0x1111, 0x1111, 0x1111}));
  block.address = 3;
  ASSERT_EQ(ombel_write_protected_block_generic(&hw(), &block, image.data(), 16), OMBEL_SUCCESS);
  EXPECT_EQ(image[9], 0xABCD);
  EXPECT_EQ(image[10], 0xABCD);
  EXPECT_EQ(image[11], 0x1111);
}

TEST_F(NvmMbxEdgesTest, UnreadableAlternateAddressPointerIsAnError) {
  // Word 0x37 lies past the part as the record sizes it.
  EerdPart({{0x37, 0x0040}});
  hw().mac.type = OMBEL_MAC_QUENZAL;
  hw().nvm.word_count = 0x37;
  EXPECT_EQ(ombel_check_alt_mac_addr_generic(&hw()), OMBEL_ERR_NVM);
  EXPECT_TRUE(Logged("ombel_check_alt_mac_addr_generic: NVM Read Error\n"));
}

TEST_F(NvmMbxEdgesTest, OptionRomVersionNeedsBothWords) {
  struct Case {
    std::uint16_t low, high;
    bool valid;
  };
  const Case cases[] = {{0x0304, 0x0102, true}, {0x0304, 0, false}, {0, 0x0102, false},
                        {0x0304, 0xFFFF, false}, {0xFFFF, 0x0102, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.low);
    SCOPED_TRACE(c.high);
    // The option ROM pointer at 0x3D; its words 0x83 (high) and 0x84 (low).
    EerdPart({{0x3D, 0x40}, {0x40 + 0x83, c.high}, {0x40 + 0x84, c.low}});
    hw().mac.type = OMBEL_MAC_ZORPA;
    OMBEL_FW_VERSION version{};
    ombel_get_fw_version(&hw(), &version);
    EXPECT_EQ(version.orom_valid, c.valid);
    if (c.valid) {
      EXPECT_EQ(version.orom_major, 1);
      EXPECT_EQ(version.orom_build, 0x0203);
      EXPECT_EQ(version.orom_patch, 4);
    }
  }
}

TEST_F(NvmMbxEdgesTest, PfResetCauseOfVf32DoesNotExist) {
  Bench(OMBEL_DEV_ID_JARNEL_COPPER);
  hw().mac.type = OMBEL_MAC_JARNEL;
  ombel_init_mbx_ops_generic(&hw());
  ASSERT_EQ(ombel_init_mbx_params_pf(&hw()), OMBEL_SUCCESS);
  device->model().VfReset(0);
  EXPECT_EQ(ombel_check_for_rst(&hw(), 32), OMBEL_ERR_MBX);
  EXPECT_EQ(hw().mbx.resets_seen, 0u);
  EXPECT_EQ(ombel_check_for_rst(&hw(), 0), OMBEL_SUCCESS);
  EXPECT_EQ(hw().mbx.resets_seen, 1u);
  EXPECT_EQ(ombel_check_for_rst(&hw(), 0), OMBEL_ERR_MBX);  // the cause was cleared
}

TEST_F(NvmMbxEdgesTest, PollWithoutACheckSlotHasNothingToWaitFor) {
  Bench(OMBEL_DEV_ID_JARNEL_COPPER);
  hw().mac.type = OMBEL_MAC_JARNEL;
  ombel_init_mbx_ops_generic(&hw());
  ASSERT_EQ(ombel_init_mbx_params_pf(&hw()), OMBEL_SUCCESS);
  hw().mbx.ops.check_for_msg = nullptr;
  hw().mbx.ops.check_for_ack = nullptr;
  hw().mbx.poll_count = 5;
  const std::uint64_t start = NowUs();
  EXPECT_EQ(ombel_poll_for_msg(&hw(), 1), OMBEL_SUCCESS);
  EXPECT_EQ(ombel_poll_for_ack(&hw(), 1), OMBEL_SUCCESS);
  EXPECT_EQ(NowUs(), start);
  EXPECT_EQ(hw().mbx.poll_count, 5u);
  hw().mbx.poll_count = 0;  // no budget left
  EXPECT_EQ(ombel_poll_for_msg(&hw(), 1), OMBEL_ERR_MBX);
}

}  // namespace
}  // namespace ombel_test
