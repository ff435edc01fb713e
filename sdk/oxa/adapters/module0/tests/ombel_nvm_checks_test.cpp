// The edges of the NVM code on the simulated 1G controller: the EERD time
// limit, the smallest image the part-number block code takes, a part-number
// block larger than the caller's buffer, and writes without a write slot.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_nvm.h"
#include "sdk/oxa/adapters/module0/tests/ombel_model_config.h"
#include "sdk/oxa/adapters/module0/tests/ombel_test_rig.h"
#include "sim/devices/tolva_model.h"

namespace ombel_test {
namespace {

class NvmChecksTest : public LoggedTest {
 protected:
  // The server-family SPI part of 256 words, read through EERD, written on
  // the EECD lines.
  void Bench(std::uint64_t eerd_ns = 2'000) {
    sim::TolvaModelConfig config = ModelConfig(OMBEL_DEV_ID_HOSMI_COPPER);
    config.nvm_words = 256;
    config.eerd_ns = eerd_ns;
    device = std::make_unique<ModelDevice>(config);
    record = std::make_unique<Record>(*device, config.device_id);
    OMBEL_NVM_INFO& nvm = hw().nvm;
    ombel_init_nvm_ops_generic(&hw());
    nvm.type = OMBEL_NVM_SPI;
    nvm.word_count = 256;
    nvm.delay_us = 1;
    nvm.opcode_bits = 8;
    nvm.address_bits = 8;
    nvm.page_size = 8;
    nvm.release_delay_ms = 10;
    nvm.ops.acquire = &ombel_acquire_nvm_generic;
    nvm.ops.release = &ombel_release_nvm_generic;
    nvm.ops.read = &ombel_read_nvm_eerd;
    nvm.ops.write = &ombel_write_nvm_spi;
  }
  OMBEL_HW& hw() { return record->hw; }
  std::vector<std::uint16_t> Contents() { return device->model().eeprom()->Contents(); }
  // A part-number pointer at word 0x08/0x09 to a block of `length` words at 0x40.
  void PartNumberBlock(std::uint16_t length) {
    std::uint16_t pointer[2] = {OMBEL_NVM_PBA_PTR_GUARD, 0x40};
    ASSERT_EQ(ombel_write_nvm(&hw(), OMBEL_NVM_PBA_WORD0, 2, pointer), OMBEL_SUCCESS);
    std::vector<std::uint16_t> block(length);
    block[0] = length;
    for (std::uint16_t i = 1; i < length; ++i) block[i] = static_cast<std::uint16_t>(0x4130 + i);
    ASSERT_EQ(ombel_write_nvm(&hw(), 0x40, length, block.data()), OMBEL_SUCCESS);
  }

  std::unique_ptr<ModelDevice> device;
  std::unique_ptr<Record> record;
};

TEST_F(NvmChecksTest, EerdWaitsHalfASecondForTheDoneBit) {
  // The done bit is polled every 5 us; a part answering at 499.995 ms is
  // still read, one answering at 500 ms is not.
  struct Case {
    std::uint64_t eerd_ns;
    OMBEL_STATUS result;
  };
  for (const Case c : {Case{499'995'000, OMBEL_SUCCESS}, Case{500'000'000, OMBEL_ERR_NVM}}) {
    SCOPED_TRACE(c.eerd_ns);
    Bench(c.eerd_ns);
    device->model().eeprom()->Load(std::vector<std::uint16_t>(256, 0x5A5A));
    std::uint16_t word = 0x1111;
    const std::uint64_t start = NowUs();
    EXPECT_EQ(ombel_read_nvm(&hw(), 7, 1, &word), c.result);
    EXPECT_EQ(word, c.result == OMBEL_SUCCESS ? 0x5A5A : 0x1111);
    if (c.result != OMBEL_SUCCESS) EXPECT_EQ(NowUs() - start, 500'000u);
  }
}

TEST_F(NvmChecksTest, PartNumberWordsOfATenWordImage) {
  // Words 0x08 and 0x09 are the last of a ten-word image: ten words are
  // enough, nine are refused without a word being read or written.
  Bench();
  for (std::uint32_t words : {10u, 9u}) {
    SCOPED_TRACE(words);
    const OMBEL_STATUS want = words == 10 ? OMBEL_SUCCESS : OMBEL_ERR_PARAM;
    std::vector<std::uint16_t> image(10, 0);
    image[OMBEL_NVM_PBA_WORD0] = 0x1234;
    image[OMBEL_NVM_PBA_WORD1] = 0x5678;
    std::uint16_t size = 0x7777;
    EXPECT_EQ(ombel_get_pba_block_size(&hw(), image.data(), words, &size), want);
    EXPECT_EQ(size, words == 10 ? 0 : 0x7777);
    OMBEL_PBA_BLOCK_REF ref{0xAAAA, 0xBBBB, nullptr};
    EXPECT_EQ(ombel_load_pba_block(&hw(), image.data(), words, 16, &ref), want);
    EXPECT_EQ(ref.pba_word0, words == 10 ? 0x1234 : 0xAAAA);
    EXPECT_EQ(ref.pba_word1, words == 10 ? 0x5678 : 0xBBBB);
    OMBEL_PBA_BLOCK_REF store{0x0102, 0x0304, nullptr};
    EXPECT_EQ(ombel_store_pba_block(&hw(), image.data(), words, &store), want);
    EXPECT_EQ(image[OMBEL_NVM_PBA_WORD0], words == 10 ? 0x0102 : 0x1234);
    EXPECT_EQ(image[OMBEL_NVM_PBA_WORD1], words == 10 ? 0x0304 : 0x5678);
  }
}

TEST_F(NvmChecksTest, PartNumberBlockLargerThanTheBufferIsRefused) {
  Bench();
  PartNumberBlock(6);
  std::vector<std::uint16_t> image = Contents();
  for (std::uint16_t* source : {static_cast<std::uint16_t*>(nullptr), image.data()}) {
    SCOPED_TRACE(source == nullptr ? "nvm" : "image");
    const std::uint32_t words = source == nullptr ? 0 : 256;
    std::uint16_t buffer[8] = {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};
    OMBEL_PBA_BLOCK_REF ref{0, 0, buffer};
    EXPECT_EQ(ombel_load_pba_block(&hw(), source, words, 5, &ref), OMBEL_ERR_PARAM);
    for (std::uint16_t w : buffer) EXPECT_EQ(w, 0xEEEE);
    ASSERT_EQ(ombel_load_pba_block(&hw(), source, words, 6, &ref), OMBEL_SUCCESS);
    EXPECT_EQ(buffer[0], 6);
    EXPECT_EQ(buffer[5], 0x4135);
    EXPECT_EQ(buffer[6], 0xEEEE);
  }
}

TEST_F(NvmChecksTest, WritesWithoutAWriteSlotStoreNothing) {
  Bench();
  PartNumberBlock(6);
  const std::vector<std::uint16_t> before = Contents();
  hw().nvm.ops.write = nullptr;
  EXPECT_EQ(ombel_update_nvm_checksum_generic(&hw()), OMBEL_ERR_CONFIG);
  EXPECT_TRUE(Logged("NVM Write Error while updating checksum.\n"));

  std::uint16_t data[2] = {0xFFFF, 0xFFFF};
  OMBEL_PROTECTED_BLOCK block{};
  block.address = 0x20;
  block.size_words = 2;
  block.mask = 0x00FF;
  block.data = data;
  EXPECT_EQ(ombel_write_protected_block_generic(&hw(), &block, nullptr, 0), OMBEL_ERR_CONFIG);

  std::uint16_t pba[3] = {3, 0x4142, 0x4344};
  OMBEL_PBA_BLOCK_REF ref{OMBEL_NVM_PBA_PTR_GUARD, 0x50, pba};
  EXPECT_EQ(ombel_store_pba_block(&hw(), nullptr, 0, &ref), OMBEL_ERR_CONFIG);
  EXPECT_EQ(Contents(), before);
}

}  // namespace
}  // namespace ombel_test
