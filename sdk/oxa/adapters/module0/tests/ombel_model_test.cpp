// The hardware code on the simulated 1G controller: benches of the Mobry,
// Kallup, an SPI part of the server family, a PF and a VF.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/ombel_manage.h"
#include "sdk/oxa/adapters/module0/ombel_mbx.h"
#include "sdk/oxa/adapters/module0/ombel_mobry.h"
#include "sdk/oxa/adapters/module0/ombel_nvm.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"
#include "sdk/oxa/adapters/module0/ombel_vf.h"
#include "sdk/oxa/adapters/module0/tests/ombel_model_config.h"
#include "sdk/oxa/adapters/module0/tests/ombel_test_rig.h"
#include "sim/devices/tolva_model.h"

namespace ombel_test {
namespace {

// Runs the hardware code on a simulated controller that reacts to register accesses, and then
// looks at the model's side, such as its EEPROM contents, registers and received messages, as well
// as the returned values. Bench() must come first, because hw() and model() reach through the
// pointers it fills. After it a test either runs the complete set-up with ombel_setup_init_funcs
// or fills in just the type and operations it needs. ModelDevice sits in between and logs
// accesses, and timeouts are measured with NowUs().
class ModelTest : public LoggedTest {
 protected:
  // The device is made first because the record is built on it. Calling this again gives a fresh
  // part with empty logs, and references taken earlier from hw() or model() are then dead.
  void Bench(const sim::TolvaModelConfig& config) {
    device = std::make_unique<ModelDevice>(config);
    record = std::make_unique<Record>(*device, config.device_id);
  }
  OMBEL_HW& hw() { return record->hw; }
  sim::TolvaModel& model() { return device->model(); }
  // The NVM record of the server-family SPI part (8 address bits, 8-byte
  // pages, the EECD grant) as its family code sets it up.
  void SpiPart(std::uint16_t words) {
    // Call it after Bench(), whose record it fills.
    OMBEL_NVM_INFO& nvm = hw().nvm;
    // The generic set goes in first; the four operations assigned below then replace their entries
    // and would be lost in the opposite order.
    ombel_init_nvm_ops_generic(&hw());
    nvm.type = OMBEL_NVM_SPI;
    nvm.word_count = words;
    nvm.delay_us = 1;
    nvm.opcode_bits = 8;
    nvm.address_bits = 8;
    nvm.page_size = 8;
    nvm.release_delay_ms = 10;
    nvm.ops.acquire = &ombel_acquire_nvm_generic;
    nvm.ops.release = &ombel_release_nvm_generic;
    nvm.ops.read = &ombel_read_nvm_spi;
    nvm.ops.write = &ombel_write_nvm_spi;
    hw().mac.type = OMBEL_MAC_HOSMI;
  }
  // Declared before the record so that it is destroyed after it.
  std::unique_ptr<ModelDevice> device;
  std::unique_ptr<Record> record;
};

// This type keeps its tables at low offsets: receive addresses from 0x40 (slot 1 at 0x48), the
// multicast table at 0x200 and the VLAN table at 0x600. The multicast hash is the usual one,
// 0x341, which is register 26, bit 1.
TEST_F(ModelTest, MobryReachesTheOldLayout) {
  sim::TolvaModelConfig config = ModelConfig(OMBEL_DEV_ID_MOBRY);
  config.mac = {0x00, 0xA0, 0xC9, 0x01, 0x02, 0x03};
  Bench(config);
  ASSERT_EQ(ombel_setup_init_funcs(&hw(), true), OMBEL_SUCCESS);
  ASSERT_EQ(ombel_read_mac_addr(&hw()), OMBEL_SUCCESS);
  EXPECT_EQ(0, std::memcmp(hw().mac.permanent_address, config.mac.data(), 6));
  EXPECT_EQ(ombel_validate_nvm_checksum(&hw()), OMBEL_SUCCESS);
  ASSERT_EQ(ombel_rar_set(&hw(), hw().mac.permanent_address, 1), OMBEL_SUCCESS);
  EXPECT_EQ(model().Peek(0x48), 0x01C9A000u);
  EXPECT_EQ(model().Peek(0x4C), 0x80000302u);
  const std::uint8_t group[6] = {0x01, 0x00, 0x5E, 0x00, 0x12, 0x34};
  ombel_update_mc_addr_list(&hw(), group, 1);
  EXPECT_EQ(model().Peek(0x200 + 4 * 26), 1u << 1);
  ombel_write_vfta(&hw(), 3, 0xF0);
  EXPECT_EQ(model().Peek(0x600 + 4 * 3), 0xF0u);
  // The message is evaluated only on failure, so front() is never called on an empty list.
  EXPECT_TRUE(model().strays().empty()) << model().strays().front();
}

TEST_F(ModelTest, KallupSetUpIdentifiesItsPhyAndKeepsTheChecksum) {
  Bench(ModelConfig(OMBEL_DEV_ID_GROTHA_COPPER));
  ASSERT_EQ(ombel_setup_init_funcs(&hw(), true), OMBEL_SUCCESS);
  EXPECT_EQ(hw().phy.id, 0x01410C20u);
  EXPECT_EQ(ombel_phy_type_from_id(hw().phy.id), ombel_phy_m88);
  EXPECT_EQ(hw().nvm.type, static_cast<std::uint32_t>(OMBEL_NVM_MICROWIRE));
  ASSERT_EQ(ombel_validate_nvm_checksum(&hw()), OMBEL_SUCCESS);
  // Three words change without the checksum word, so validation has to fail until the update makes
  // the first 64 words add up to 0xBABA again.
  std::uint16_t words[3] = {0x2301, 0x6745, 0xAB89};
  ASSERT_EQ(ombel_write_nvm(&hw(), 0, 3, words), OMBEL_SUCCESS);
  EXPECT_EQ(ombel_validate_nvm_checksum(&hw()), OMBEL_ERR_NVM);
  ASSERT_EQ(ombel_update_nvm_checksum(&hw()), OMBEL_SUCCESS);
  EXPECT_EQ(ombel_validate_nvm_checksum(&hw()), OMBEL_SUCCESS);
  const std::vector<std::uint16_t> contents = model().eeprom()->Contents();
  EXPECT_EQ(contents[0], 0x2301);
  EXPECT_EQ(contents[2], 0xAB89);
  std::uint16_t sum = 0;
  for (int i = 0; i < 64; ++i) sum = static_cast<std::uint16_t>(sum + contents[i]);
  EXPECT_EQ(sum, 0xBABA);
  // Both ports share one stored address, and function 1 flips the lowest bit of the last byte. The
  // words are stored low byte first, so 0xAB89 yields 89 AB, and AB becomes AA.
  hw().bus.function = 1;
  ASSERT_EQ(ombel_read_mac_addr(&hw()), OMBEL_SUCCESS);
  const std::uint8_t want[6] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAA};
  EXPECT_EQ(0, std::memcmp(hw().mac.permanent_address, want, 6));
}

// An advertisement of 0 means everything the PHY can do. Register 4 then offers 10 and 100 Mb/s in
// both duplexes (0x01E0) plus both pause bits for full flow control (0x0C00), together 0x0DE0.
// Register 9 offers gigabit at full duplex only, hence 0x0200 out of 0x0300.
TEST_F(ModelTest, KallupPhyAdvertisement) {
  Bench(ModelConfig(OMBEL_DEV_ID_KALLUP_COPPER));
  ASSERT_EQ(ombel_setup_init_funcs(&hw(), true), OMBEL_SUCCESS);
  hw().phy.autoneg_advertised = 0;
  hw().fc.current_mode = OMBEL_FC_FULL;
  ASSERT_EQ(ombel_copper_link_autoneg(&hw()), OMBEL_SUCCESS);
  std::uint16_t advertisement = 0;
  std::uint16_t gigabit = 0;
  ASSERT_EQ(ombel_read_phy_reg(&hw(), 4, &advertisement), OMBEL_SUCCESS);
  ASSERT_EQ(ombel_read_phy_reg(&hw(), 9, &gigabit), OMBEL_SUCCESS);
  EXPECT_EQ(advertisement & 0x0DE0, 0x0DE0);
  EXPECT_EQ(gigabit & 0x0300, 0x0200);
}

TEST_F(ModelTest, MdicFailures) {
  Bench(ModelConfig(OMBEL_DEV_ID_KALLUP_COPPER));
  hw().mac.type = OMBEL_MAC_KALLUP;
  hw().phy.addr = 1;
  // A recognisable value: a failed read must not change the caller's variable.
  std::uint16_t value = 0x5A5A;
  // Registers run from 0 to 31, so 32 is refused.
  EXPECT_EQ(ombel_read_phy_reg_mdic(&hw(), 32, &value), OMBEL_ERR_PHY);
  EXPECT_EQ(value, 0x5A5A);
  // Nobody at the address: the error bit.
  hw().phy.addr = 6;
  EXPECT_EQ(ombel_read_phy_reg_mdic(&hw(), 2, &value), OMBEL_ERR_PHY);
  EXPECT_TRUE(Logged("ombel_read_phy_reg_mdic: MDI Error\n"));
  // A PHY that never answers costs the whole poll.
  hw().phy.addr = 1;
  model().SetMdicStuck(true);
  const std::uint64_t start = NowUs();
  EXPECT_EQ(ombel_read_phy_reg_mdic(&hw(), 2, &value), OMBEL_ERR_PHY);
  const std::uint64_t spent = NowUs() - start;
  EXPECT_GE(spent, 90'000u);
  EXPECT_LE(spent, 100'000u);
  EXPECT_EQ(value, 0x5A5A);
}

TEST_F(ModelTest, ModuleByteWrite) {
  sim::TolvaModelConfig config = ModelConfig(OMBEL_DEV_ID_HOSMI_SERDES);
  config.module_bytes.assign(512, 0xFF);
  config.module_bytes[0x40] = 0xAB;
  // The neighbouring byte differs from the filler, so a write that disturbs more than the one byte
  // asked for shows up.
  config.module_bytes[0x41] = 0x12;
  Bench(config);
  hw().mac.type = OMBEL_MAC_HOSMI;
  ASSERT_EQ(ombel_write_sfp_data_byte(&hw(), 0x40, 0x5A), OMBEL_SUCCESS);
  EXPECT_EQ(model().module_bytes()[0x40], 0x5A);
  EXPECT_EQ(model().module_bytes()[0x41], 0x12);
  std::uint8_t byte = 0;
  ASSERT_EQ(ombel_read_sfp_data_byte(&hw(), 0x40, &byte), OMBEL_SUCCESS);
  EXPECT_EQ(byte, 0x5A);
}

TEST_F(ModelTest, SpiPartWordsReachTheEeprom) {
  sim::TolvaModelConfig config = ModelConfig(OMBEL_DEV_ID_HOSMI_COPPER);
  config.nvm_words = 256;
  Bench(config);
  SpiPart(256);
  std::vector<std::uint16_t> data(20);
  // Both bytes change from word to word, so swapped bytes or words in the wrong place are noticed.
  for (std::uint16_t i = 0; i < 20; ++i) data[i] = static_cast<std::uint16_t>(0x1234 + 0x0101 * i);
  const std::uint64_t start = NowUs();
  // A page holds 8 bytes, or 4 words, and a write may not cross its end. Starting at word 3 the
  // pieces are 3, 4-7, 8-11, 12-15, 16-19 and 20-22.
  ASSERT_EQ(ombel_write_nvm(&hw(), 3, 20, data.data()), OMBEL_SUCCESS);
  // Six pages, each a write of about 5 ms and the 10 ms before the release.
  EXPECT_GE(NowUs() - start, 60'000u);
  const std::vector<std::uint16_t> contents = model().eeprom()->Contents();
  for (std::uint16_t i = 0; i < 20; ++i) EXPECT_EQ(contents[3 + i], data[i]) << i;
  std::vector<std::uint16_t> back(20);
  ASSERT_EQ(ombel_read_nvm(&hw(), 3, 20, back.data()), OMBEL_SUCCESS);
  EXPECT_EQ(back, data);
  // Words 128 and up need the ninth address bit.
  std::uint16_t high[2] = {0xCAFE, 0xBEEF};
  ASSERT_EQ(ombel_write_nvm(&hw(), 127, 2, high), OMBEL_SUCCESS);
  EXPECT_EQ(model().eeprom()->Contents()[127], 0xCAFE);
  EXPECT_EQ(model().eeprom()->Contents()[128], 0xBEEF);
  std::uint16_t word = 0;
  ASSERT_EQ(ombel_read_nvm(&hw(), 128, 1, &word), OMBEL_SUCCESS);
  EXPECT_EQ(word, 0xBEEF);
  // The same word through EERD.
  hw().nvm.ops.read = &ombel_read_nvm_eerd;
  ASSERT_EQ(ombel_read_nvm(&hw(), 128, 1, &word), OMBEL_SUCCESS);
  EXPECT_EQ(word, 0xBEEF);
  // Offset = size: refused before the lines are touched.
  device->ClearAccesses();
  // Back to the SPI read, whose own range check is wanted here.
  hw().nvm.ops.read = &ombel_read_nvm_spi;
  EXPECT_EQ(ombel_read_nvm(&hw(), 256, 1, &word), OMBEL_ERR_NVM);
  EXPECT_TRUE(device->accesses().empty());
}

// Without the grant the lines may not be driven, so the read has to fail after waiting at least 5
// ms instead of returning whatever it would sample.
TEST_F(ModelTest, GrantThatNeverComes) {
  sim::TolvaModelConfig config = ModelConfig(OMBEL_DEV_ID_HOSMI_COPPER);
  config.nvm_words = 256;
  config.grant_never = true;
  Bench(config);
  SpiPart(256);
  std::uint16_t word = 0;
  const std::uint64_t start = NowUs();
  EXPECT_EQ(ombel_read_nvm(&hw(), 0, 1, &word), OMBEL_ERR_NVM);
  EXPECT_GE(NowUs() - start, 5000u);
  EXPECT_TRUE(Logged("Could not acquire NVM grant\n"));
}

TEST_F(ModelTest, SemaphoreOnA64WordNvm) {
  struct Case {
    bool smbi_stuck, swesmbi_refused;
    OMBEL_STATUS result;
    int writes;
  };
  // SMBI never free: 65 polls and no write; SWESMBI never sticks: 65 tries
  // and the release; both free: taken at once.
  for (const Case c : {Case{true, false, OMBEL_ERR_NVM, 0}, Case{false, true, OMBEL_ERR_NVM, 66},
                       Case{false, false, OMBEL_SUCCESS, 1}}) {
    sim::TolvaModelConfig config = ModelConfig(OMBEL_DEV_ID_HOSMI_COPPER);
    config.smbi_stuck = c.smbi_stuck;
    config.swesmbi_refused = c.swesmbi_refused;
    Bench(config);
    hw().mac.type = OMBEL_MAC_HOSMI;
    hw().nvm.word_count = 64;
    const std::uint64_t start = NowUs();
    EXPECT_EQ(ombel_get_hw_semaphore_generic(&hw()), c.result);
    // Either failing stage costs 65 * 50 = 3250 us; the stages are never both waited out in one
    // call.
    EXPECT_EQ(NowUs() - start, c.result == OMBEL_SUCCESS ? 0u : 65u * 50);
    EXPECT_EQ(static_cast<int>(device->WritesTo(kSwsm).size()), c.writes);
    if (c.smbi_stuck) {
      EXPECT_EQ(device->ReadsOf(kSwsm), 65);
    }
    if (c.swesmbi_refused) {
      // The last write is the release, which clears both bits.
      EXPECT_EQ(device->WritesTo(kSwsm).back() & 0x3, 0u);
    }
  }
}

TEST_F(ModelTest, HostInterfaceCommands) {
  Bench(ModelConfig(OMBEL_DEV_ID_HOSMI_COPPER));
  hw().mac.type = OMBEL_MAC_HOSMI;
  hw().mac.arc_subsystem_ok = true;
  hw().mac.mng_firmware_present = true;
  std::vector<std::uint32_t> buffer(449, 0);
  // Bad lengths are turned away by the driver, so the model must not have seen any command.
  EXPECT_EQ(ombel_host_interface_command(&hw(), buffer.data(), 6), OMBEL_ERR_HOST_INTERFACE_COMMAND);
  EXPECT_EQ(ombel_host_interface_command(&hw(), buffer.data(), 1796), OMBEL_ERR_HOST_INTERFACE_COMMAND);
  EXPECT_TRUE(model().host_commands().empty());
  buffer[0] = 0x00000036;
  // The reply overwrites the command in the caller's buffer, so buffer[1] goes from 0 to the
  // model's second word.
  model().SetHostReply({0x00000036, 0xA5A5A5A5});
  ASSERT_EQ(ombel_host_interface_command(&hw(), buffer.data(), 8), OMBEL_SUCCESS);
  ASSERT_EQ(model().host_commands().size(), 1u);
  EXPECT_EQ(buffer[1], 0xA5A5A5A5u);
  model().SetHostAnswer(sim::TolvaHostAnswer::kNever);
  const std::uint64_t start = NowUs();
  EXPECT_EQ(ombel_host_interface_command(&hw(), buffer.data(), 8), OMBEL_ERR_HOST_INTERFACE_COMMAND);
  EXPECT_GE(NowUs() - start, 500'000u);
  EXPECT_LE(NowUs() - start, 510'000u);
}

// Here the model reassembles the pages, so comparing the whole image also covers the short last
// page of 600 - 512 = 88 words.
TEST_F(ModelTest, FirmwareLoadPages) {
  Bench(ModelConfig(OMBEL_DEV_ID_HOSMI_COPPER));
  // The load belongs to the newest types; the bench's host interface serves it.
  hw().mac.type = OMBEL_MAC_PEMBRIX;
  std::vector<std::uint32_t> image(600);
  for (std::uint32_t k = 0; k < 600; ++k) image[k] = 0xC0DE0000 | k;
  ASSERT_EQ(ombel_load_firmware(&hw(), image.data(), 2400), OMBEL_SUCCESS);
  EXPECT_EQ(model().page_selects(), (std::vector<std::uint32_t>{0x10000, 0x10400, 0x10800}));
  EXPECT_EQ(model().firmware_image(), image);
  EXPECT_TRUE(model().firmware_started());
}

// The last argument is the number of the VF whose mailbox is used. The check fails before VF 2 has
// sent anything, and the answer must land in the buffer of that same VF.
TEST_F(ModelTest, PfReadsWhatAVfSent) {
  Bench(ModelConfig(OMBEL_DEV_ID_JARNEL_COPPER));
  hw().mac.type = OMBEL_MAC_JARNEL;
  ombel_init_mbx_ops_generic(&hw());
  ASSERT_EQ(ombel_init_mbx_params_pf(&hw()), OMBEL_SUCCESS);
  EXPECT_EQ(ombel_check_for_msg(&hw(), 2), OMBEL_ERR_MBX);
  model().VfSend(2, {0x1, 0x2, 0x3});
  ASSERT_EQ(ombel_check_for_msg(&hw(), 2), OMBEL_SUCCESS);
  std::uint32_t message[3] = {};
  ASSERT_EQ(ombel_read_mbx(&hw(), message, 3, 2), OMBEL_SUCCESS);
  EXPECT_EQ(message[0], 0x1u);
  EXPECT_EQ(message[2], 0x3u);
  std::uint32_t answer[2] = {0x80000001, 0x42};
  ASSERT_EQ(ombel_write_mbx(&hw(), answer, 2, 2), OMBEL_SUCCESS);
  EXPECT_EQ(model().VfBuffer(2)[1], 0x42u);
}

TEST_F(ModelTest, VfResetAndMessagesToThePf) {
  sim::TolvaModelConfig config = ModelConfig(OMBEL_DEV_ID_JARNEL_VF);
  Bench(config);
  ASSERT_EQ(ombel_setup_init_funcs(&hw(), true), OMBEL_SUCCESS);
  // Set-up leaves the budget at 0, and only the reset, during which the PF also hands over the MAC
  // address, opens the mailbox with 2000 polls.
  EXPECT_EQ(hw().mbx.poll_count, 0u);
  ASSERT_EQ(ombel_reset_hw(&hw()), OMBEL_SUCCESS);
  EXPECT_EQ(0, std::memcmp(hw().mac.permanent_address, config.vf_mac.data(), 6));
  EXPECT_EQ(hw().mbx.poll_count, 2000u);
  hw().mac.mc_table_size = 128;
  std::vector<std::uint8_t> list(31 * 6, 0);
  for (int i = 0; i < 31; ++i) list[6 * i + 5] = static_cast<std::uint8_t>(i);
  ombel_update_mc_addr_list(&hw(), list.data(), 31);
  ASSERT_FALSE(model().pf_received().empty());
  const std::vector<std::uint32_t> last = model().pf_received().back();
  ASSERT_GE(last.size(), 16u);
  EXPECT_EQ(last[0], 3u | 30u << 16 | 1u << 23);
  // Hash 29 is the last one that fits and lies in the upper half of word 15; its address ends in
  // byte 29, which gives 29 << 4 = 0x1D0.
  EXPECT_EQ(last[15] >> 16, static_cast<std::uint32_t>(29 << 4));
  // Unlike the plain fake, the model's PF acknowledges, so the request reports success.
  EXPECT_EQ(ombel_vf_msg_set_mode(&hw(), 3), OMBEL_SUCCESS);
  EXPECT_EQ(model().pf_received().back()[0], 0x30006u);
}

TEST_F(ModelTest, PartNumberAndChecksumFromTheEeprom) {
  sim::TolvaModelConfig config = ModelConfig(OMBEL_DEV_ID_KALLUP_COPPER);
  // 0xFAFA in word 8 says that word 9 points to a string block, here at 0x30. Its first word is
  // the length, 6 words including itself, which leaves 5 words of two characters each, high byte
  // first: 0x4731 is "G1".
  config.nvm_contents = {{0x08, 0xFAFA}, {0x09, 0x0030}, {0x30, 6},      {0x31, 0x4731},
                         {0x32, 0x3233}, {0x33, 0x3435}, {0x34, 0x2D30}, {0x35, 0x3031}};
  Bench(config);
  ASSERT_EQ(ombel_setup_init_funcs(&hw(), true), OMBEL_SUCCESS);
  EXPECT_EQ(ombel_validate_nvm_checksum(&hw()), OMBEL_SUCCESS);
  char text[11];
  ASSERT_EQ(ombel_read_pba_string(&hw(), reinterpret_cast<std::uint8_t*>(text), 11), OMBEL_SUCCESS);
  EXPECT_STREQ(text, "G12345-001");
  // Without the 0xFAFA marker the two words are the number itself in hexadecimal digits: 2468 and
  // 13, then "-0", then 57. Both forms need 11 bytes with the terminator, so a buffer of 10 is
  // refused.
  std::uint16_t words[2] = {0x2468, 0x1357};
  ASSERT_EQ(ombel_write_nvm(&hw(), 0x08, 2, words), OMBEL_SUCCESS);
  ASSERT_EQ(ombel_update_nvm_checksum(&hw()), OMBEL_SUCCESS);
  EXPECT_EQ(ombel_validate_nvm_checksum(&hw()), OMBEL_SUCCESS);
  EXPECT_EQ(ombel_read_pba_string(&hw(), reinterpret_cast<std::uint8_t*>(text), 10), OMBEL_ERR_NO_SPACE);
  ASSERT_EQ(ombel_read_pba_string(&hw(), reinterpret_cast<std::uint8_t*>(text), 11), OMBEL_SUCCESS);
  EXPECT_STREQ(text, "246813-057");
}

TEST_F(ModelTest, KallupResetPaths) {
  // Grotha rev 3: the reset value goes to the mapped second CTRL (register 4).
  Bench(ModelConfig(OMBEL_DEV_ID_GROTHA3_COPPER));
  ASSERT_EQ(ombel_setup_init_funcs(&hw(), true), OMBEL_SUCCESS);
  device->ClearAccesses();
  ASSERT_EQ(ombel_reset_hw(&hw()), OMBEL_SUCCESS);
  const std::vector<std::uint32_t> at4 = device->WritesTo(4);
  // Exactly one write carries the reset bit 0x04000000, and it goes to offset 4; the usual CTRL is
  // not written at all.
  ASSERT_EQ(at4.size(), 1u);
  EXPECT_NE(at4[0] & 0x04000000, 0u);
  EXPECT_EQ(device->WritesTo(kCtrl).size(), 0u);
  EXPECT_EQ(model().Peek(0x5820) & 0x2000, 0u);
  // Kallup: through the I/O window, never the mapped CTRL.
  Bench(ModelConfig(OMBEL_DEV_ID_KALLUP_COPPER));
  ASSERT_EQ(ombel_setup_init_funcs(&hw(), true), OMBEL_SUCCESS);
  device->ClearAccesses();
  ASSERT_EQ(ombel_reset_hw(&hw()), OMBEL_SUCCESS);
  // Other writes to the mapped registers are allowed, only none of them may carry the reset bit.
  for (std::uint32_t offset : {kCtrl, 4u}) {
    for (std::uint32_t value : device->WritesTo(offset)) EXPECT_EQ(value & 0x04000000, 0u) << offset;
  }
}

// Flow control is asked for in both directions but ends as receive pause only. The pause time and
// the pause frame address are still programmed: 01 80 C2 00, the start of the standard multicast
// address, reads as 0x00C28001 low byte first.
TEST_F(ModelTest, MobryLinkSetUpDropsTransmitPause) {
  sim::TolvaModelConfig config = ModelConfig(OMBEL_DEV_ID_MOBRY);
  config.fiber_link = true;
  Bench(config);
  ASSERT_EQ(ombel_setup_init_funcs(&hw(), true), OMBEL_SUCCESS);
  hw().fc.configured_mode = OMBEL_FC_FULL;
  hw().fc.pause_time = 0x680;
  // The NVM's flow-control word chooses full; transmit pause is then dropped.
  ASSERT_EQ(ombel_setup_link(&hw()), OMBEL_SUCCESS);
  EXPECT_EQ(hw().fc.current_mode, static_cast<std::uint32_t>(OMBEL_FC_RX_PAUSE));
  EXPECT_EQ(model().Peek(0x170), 0x680u);
  EXPECT_EQ(model().Peek(0x28), 0x00C28001u);
  // The watermarks sit at the old offsets; with receive pause only both are 0.
  EXPECT_TRUE(device->WritesTo(0x2160).empty());
  EXPECT_EQ(device->WritesTo(0x168), std::vector<std::uint32_t>{0});
  EXPECT_TRUE(model().strays().empty()) << model().strays().front();
}

}  // namespace
}  // namespace ombel_test
