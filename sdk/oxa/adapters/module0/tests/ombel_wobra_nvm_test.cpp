// Wobra/Stelp MAC types on the simulated controller: set-up of every type,
// the flash-backed NVM (bounds, shadow RAM, commit into the other bank,
// erase units, descriptor), the software flag and the reset block; the pool
// register controls on the fake device.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/adapters/module0/ombel_pool.h"
#include "sdk/oxa/adapters/module0/ombel_wobra.h"
#include "sdk/oxa/adapters/module0/tests/ombel_test_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sim/devices/tolva_chipset_flash.h"
#include "sim/devices/tolva_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"

namespace ombel_test {
namespace {

constexpr std::uint32_t kResetAllowed = 0x40;
constexpr std::uint32_t kPandrel3 = 0x02A803B0;
constexpr std::uint32_t kNamri = 0x02A80710;
// Flash layout of the model's earlier rows: the NVM region starts at 4 KB,
// bank 1 at 8 KB.
constexpr std::size_t kBank0 = 4096;
constexpr std::size_t kBank1 = 8192;

nlohmann::json Machine(std::uint16_t device_id, std::uint32_t phy_id, std::uint32_t fwsm, bool swflag_stuck) {
  nlohmann::json d = sim::DefaultDescription();
  d["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
  d["pci"]["functions"] = nlohmann::json::array();
  d["pci"]["functions"].push_back({{"name", "tolva0"},
                                   {"bus", 0},
                                   {"device", 9},
                                   {"function", 0},
                                   {"vendor_id", OXA_MAKER_VENDOR_ID},
                                   {"device_id", device_id},
                                   {"class_code", "0x020000"},
                                   {"model",
                                    {{"kind", "tolva"},
                                     {"device_id", device_id},
                                     {"fwsm", fwsm},
                                     {"swflag_stuck", swflag_stuck},
                                     {"phy", {{"id", phy_id}}}}}});
  return d;
}

// The machine's own controller behind the register route of the record.
class MachineDevice : public Device {
 public:
  explicit MachineDevice(sim::TolvaModel* model) : model_(model) {}

 protected:
  std::uint32_t Read(std::uint32_t offset) override {
    return static_cast<std::uint32_t>(model_->Read(0, offset, 4));
  }
  void Write(std::uint32_t offset, std::uint32_t value) override { model_->Write(0, offset, 4, value); }

 private:
  sim::TolvaModel* model_;
};

// A controller of the device id on a machine, its BARs mapped as the
// adapter module maps them, and a zero-filled record on it.
struct Bench {
  Bench(std::uint16_t device_id, std::uint32_t phy_id, std::uint32_t fwsm = kResetAllowed, bool swflag_stuck = false)
      : swap(Machine(device_id, phy_id, fwsm, swflag_stuck)) {
    sim::PciFunction* function = swap.machine().FindFunction(0, 0, 9, 0);
    model = dynamic_cast<sim::TolvaModel*>(function->model.get());
    function->config.Write(0x04, 2, 0x0006);
    const auto windows = function->Windows();
    const std::uint64_t bar0 = swap.machine().Map(windows[0].base, windows[0].size, sim::MappingKind::kKernel);
    device = std::make_unique<MachineDevice>(model);
    record = std::make_unique<Record>(*device, device_id);
    record->hw.hw_addr = reinterpret_cast<void*>(static_cast<std::uintptr_t>(bar0));
    if (windows[sim::TolvaModel::kChipsetBar].base != 0) {
      const std::uint64_t flash = swap.machine().Map(windows[sim::TolvaModel::kChipsetBar].base,
                                                     windows[sim::TolvaModel::kChipsetBar].size,
                                                     sim::MappingKind::kKernel);
      record->hw.flash_address = reinterpret_cast<void*>(static_cast<std::uintptr_t>(flash));
    }
  }
  OMBEL_HW& hw() { return record->hw; }
  sim::TolvaChipsetFlash& flash() { return *model->chipset_flash(); }

  MachineSwap swap;
  sim::TolvaModel* model = nullptr;
  std::unique_ptr<MachineDevice> device;
  std::unique_ptr<Record> record;
};

// Set-up of the NVM only (MAC parameters first, as the set-up orders them).
void NvmOnly(OMBEL_HW& hw) {
  ASSERT_EQ(ombel_setup_init_funcs(&hw, false), OMBEL_SUCCESS);
  ASSERT_EQ(ombel_init_mac_params(&hw), OMBEL_SUCCESS);
  ASSERT_EQ(ombel_init_nvm_params(&hw), OMBEL_SUCCESS);
}

class WobraTest : public LoggedTest {};

TEST_F(WobraTest, EveryTypeSetsUpOnItsRow) {
  struct Case {
    std::uint16_t device_id;
    std::int32_t type;
    std::uint32_t phy;
  };
  const Case cases[] = {
      {OMBEL_DEV_ID_WOBRA8_LM, 19, kPandrel3},   {OMBEL_DEV_ID_WOBRA9_LM, 20, kPandrel3},
      {OMBEL_DEV_ID_WOBRA10_LM, 21, kPandrel3},  {OMBEL_DEV_ID_STELP_LM, 22, kNamri},
      {OMBEL_DEV_ID_STELP2_LM, 23, kNamri},      {OMBEL_DEV_ID_GARVO_LM, 24, kNamri},
      {OMBEL_DEV_ID_HINDRAK_LM, 25, kNamri},     {OMBEL_DEV_ID_HINDRAK2_LM, 26, kNamri},
      {OMBEL_DEV_ID_HINDRAK3_LM, 27, kNamri},
  };
  for (const Case& c : cases) {
    Bench bench(c.device_id, c.phy);
    OMBEL_HW& hw = bench.hw();
    EXPECT_EQ(ombel_setup_init_funcs(&hw, true), OMBEL_SUCCESS) << c.type;
    EXPECT_EQ(hw.mac.type, c.type);
    EXPECT_EQ(hw.nvm.word_count, 2048) << c.type;
    EXPECT_EQ(hw.nvm.flash_bank_size, 2048u) << c.type;
    EXPECT_EQ(hw.phy.id, c.phy) << c.type;
    // The NVM the model holds passes the checksum rule.
    EXPECT_EQ(ombel_validate_nvm_checksum(&hw), OMBEL_SUCCESS) << c.type;
  }
}

TEST_F(WobraTest, UnreachablePhyComesUpAfterTheLanphypcToggle) {
  for (std::uint32_t fwsm : {kResetAllowed, 0u}) {
    Bench bench(OMBEL_DEV_ID_GARVO_LM3, kNamri, fwsm);
    bench.model->SetPhyNeedsLanphypc(true);
    OMBEL_HW& hw = bench.hw();
    const OMBEL_STATUS status = ombel_setup_init_funcs(&hw, true);
    bool driven = false;
    bool released = false;
    for (std::uint32_t ctrl : bench.device->WritesTo(0x0000)) {
      if ((ctrl & 0x30000) == 0x10000) driven = true;
      if (driven && (ctrl & 0x30000) == 0) released = true;
    }
    if (fwsm == 0) {
      // The firmware blocks PHY resets: no toggle, the PHY stays away.
      EXPECT_EQ(status, OMBEL_ERR_PHY);
      EXPECT_TRUE(Logged("Required LANPHYPC toggle blocked by ME"));
      EXPECT_FALSE(driven);
    } else {
      EXPECT_EQ(status, OMBEL_SUCCESS);
      EXPECT_TRUE(driven && released);
      EXPECT_EQ(hw.phy.id, kNamri);
      EXPECT_EQ(ombel_rd32(&hw, 0x0018) & 0x800, 0u);  // forced SMBus mode left again
    }
  }
}

TEST_F(WobraTest, ShadowRamBoundsAndReadBack) {
  Bench bench(OMBEL_DEV_ID_WOBRA10_LM, kPandrel3);
  OMBEL_HW& hw = bench.hw();
  NvmOnly(hw);
  std::uint16_t words[2] = {};
  EXPECT_EQ(ombel_read_nvm(&hw, 2048, 1, words), OMBEL_ERR_NVM);
  EXPECT_TRUE(Logged("nvm parameter(s) out of bounds"));
  EXPECT_EQ(ombel_read_nvm(&hw, 2047, 2, words), OMBEL_ERR_NVM);
  EXPECT_EQ(ombel_read_nvm(&hw, 0, 0, words), OMBEL_ERR_NVM);
  EXPECT_EQ(ombel_read_nvm(&hw, 2046, 2, words), OMBEL_SUCCESS);
  // The MAC address words come from bank 0 at the region base.
  ASSERT_EQ(ombel_read_nvm(&hw, 0, 2, words), OMBEL_SUCCESS);
  EXPECT_EQ(words[0], 0xA000);
  EXPECT_EQ(words[1], 0x10C9);
  std::uint16_t value = 0x1234;
  ASSERT_EQ(ombel_write_nvm(&hw, 1, 1, &value), OMBEL_SUCCESS);
  EXPECT_EQ(ombel_write_nvm(&hw, 2048, 1, &value), OMBEL_ERR_NVM);
  ASSERT_EQ(ombel_read_nvm(&hw, 0, 2, words), OMBEL_SUCCESS);
  EXPECT_EQ(words[0], 0xA000);  // still the flash
  EXPECT_EQ(words[1], 0x1234);  // the shadow entry
  // Nothing reached the flash.
  EXPECT_EQ(bench.flash().programs(), 0u);
  EXPECT_EQ(bench.flash().Contents()[kBank0 + 2], 0xC9);
}

TEST_F(WobraTest, CommitWritesTheOtherBankAndMovesTheSignature) {
  Bench bench(OMBEL_DEV_ID_WOBRA10_LM, kPandrel3);
  OMBEL_HW& hw = bench.hw();
  NvmOnly(hw);
  std::uint16_t value = 0x5A5A;
  ASSERT_EQ(ombel_write_nvm(&hw, 0x30, 1, &value), OMBEL_SUCCESS);
  ASSERT_EQ(ombel_update_nvm_checksum(&hw), OMBEL_SUCCESS);
  const std::vector<std::uint8_t> flash = bench.flash().Contents();
  // Old bank retired (signature byte 0x00), new bank valid (bits 15:14 = 10b).
  EXPECT_EQ(flash[kBank0 + 39], 0x00);
  EXPECT_EQ(flash[kBank1 + 39] & 0xC0, 0x80);
  EXPECT_EQ(flash[kBank1 + 0x60] | flash[kBank1 + 0x61] << 8, 0x5A5A);
  // One erase of the bank (code 0: 256-byte units) at consecutive addresses.
  const std::vector<std::uint32_t> erases = bench.flash().erases();
  ASSERT_EQ(erases.size(), 4096u / 256u);
  for (std::size_t j = 0; j < erases.size(); ++j) EXPECT_EQ(erases[j], kBank1 + 256 * j);
  // Shadow RAM empty; the words now come from bank 1.
  for (const OMBEL_SHADOW_RAM_ENTRY& e : hw.dev_spec.wobra.shadow_ram) {
    ASSERT_EQ(e.modified, 0);
    ASSERT_EQ(e.value, 0xFFFF);
  }
  std::uint16_t word = 0;
  ASSERT_EQ(ombel_read_nvm(&hw, 0x13, 1, &word), OMBEL_SUCCESS);
  EXPECT_EQ(word & 0xC000, 0x8000);
  ASSERT_EQ(ombel_read_nvm(&hw, 0x30, 1, &word), OMBEL_SUCCESS);
  EXPECT_EQ(word, 0x5A5A);
  EXPECT_EQ(ombel_validate_nvm_checksum(&hw), OMBEL_SUCCESS);
}

TEST_F(WobraTest, HindrakCommitInDwords) {
  Bench bench(OMBEL_DEV_ID_HINDRAK_LM, kNamri);
  OMBEL_HW& hw = bench.hw();
  NvmOnly(hw);
  EXPECT_EQ(hw.flash_address, static_cast<std::uint8_t*>(hw.hw_addr) + 0xE000);
  std::uint8_t byte = 0;
  EXPECT_EQ(ombel_read_flash_byte_wobra8lan(&hw, 0, &byte), OMBEL_ERR_NVM);
  EXPECT_EQ(ombel_write_flash_byte_wobra8lan(&hw, 0, 0), OMBEL_ERR_NVM);
  EXPECT_EQ(ombel_write_flash_word_wobra8lan(&hw, 0, 0), OMBEL_ERR_NVM);
  std::uint16_t values[3] = {0x1111, 0x2222, 0x3333};
  ASSERT_EQ(ombel_write_nvm(&hw, 0x31, 3, values), OMBEL_SUCCESS);
  std::uint16_t back[4] = {};
  ASSERT_EQ(ombel_read_nvm(&hw, 0x31, 3, back), OMBEL_SUCCESS);
  EXPECT_EQ(back[2], 0x3333);
  ASSERT_EQ(ombel_update_nvm_checksum(&hw), OMBEL_SUCCESS);
  const std::vector<std::uint8_t> flash = bench.flash().Contents();
  EXPECT_EQ(flash[39], 0x00);
  EXPECT_EQ(flash[4096 + 39] & 0xC0, 0x80);
  ASSERT_EQ(ombel_read_nvm(&hw, 0x30, 4, back), OMBEL_SUCCESS);
  EXPECT_EQ(back[1], 0x1111);
  EXPECT_EQ(back[3], 0x3333);
  EXPECT_EQ(ombel_validate_nvm_checksum(&hw), OMBEL_SUCCESS);
}

TEST_F(WobraTest, HindrakDwordReadMixesFlashAndShadow) {
  Bench bench(OMBEL_DEV_ID_HINDRAK_LM, kNamri);
  OMBEL_HW& hw = bench.hw();
  NvmOnly(hw);
  // Words 0 and 1 share a flash dword; one of them modified in the shadow
  // RAM, the other one still comes from the flash.
  std::uint16_t flash_words[2] = {};
  ASSERT_EQ(ombel_read_nvm(&hw, 0, 2, flash_words), OMBEL_SUCCESS);
  ASSERT_NE(flash_words[0], 0);
  ASSERT_NE(flash_words[1], 0);
  const std::uint16_t values[2] = {0x1357, 0x2468};
  for (int modified = 0; modified < 2; ++modified) {
    std::uint16_t value = values[modified];
    ASSERT_EQ(ombel_write_nvm(&hw, static_cast<std::uint16_t>(modified), 1, &value), OMBEL_SUCCESS);
    std::uint16_t back[2] = {};
    ASSERT_EQ(ombel_read_nvm(&hw, 0, 2, back), OMBEL_SUCCESS) << modified;
    EXPECT_EQ(back[0], modified == 0 ? values[0] : flash_words[0]) << modified;
    EXPECT_EQ(back[1], modified == 1 ? values[1] : flash_words[1]) << modified;
    for (OMBEL_SHADOW_RAM_ENTRY& e : hw.dev_spec.wobra.shadow_ram) e = {};
  }
}

TEST_F(WobraTest, FlashCycleDoneOnTheLastAllowedPoll) {
  Bench bench(OMBEL_DEV_ID_WOBRA10_LM, kPandrel3);
  OMBEL_HW& hw = bench.hw();
  NvmOnly(hw);
  // A two-byte read cycle at the region base; `timeout` allows one look at
  // the status more than the number of 1 us waits.
  const auto cycle = [&](std::uint32_t timeout) {
    EXPECT_EQ(ombel_flash_cycle_init_wobra8lan(&hw), OMBEL_SUCCESS);
    (void)ombel_write_flash_reg16(&hw, hw.flash_address, 0x06, 0x0100);
    (void)ombel_write_flash_reg32(&hw, hw.flash_address, 0x08, hw.nvm.flash_base);
    return ombel_flash_cycle_wobra8lan(&hw, timeout);
  };
  const std::uint64_t start = NowUs();
  ASSERT_EQ(cycle(1000), OMBEL_SUCCESS);
  const std::uint64_t waits = NowUs() - start;
  ASSERT_GT(waits, 0u);
  ASSERT_LT(waits, 1000u);
  ombel_usec_delay(100);
  EXPECT_EQ(cycle(static_cast<std::uint32_t>(waits)), OMBEL_SUCCESS);
  ombel_usec_delay(100);
  EXPECT_EQ(cycle(static_cast<std::uint32_t>(waits - 1)), OMBEL_ERR_NVM);
}

TEST_F(WobraTest, EraseThatNeverSucceedsStopsTheCommit) {
  Bench bench(OMBEL_DEV_ID_WOBRA10_LM, kPandrel3);
  OMBEL_HW& hw = bench.hw();
  NvmOnly(hw);
  bench.flash().SetEraseCode(1);  // one 4 KB unit
  bench.flash().SetEraseFails(true);
  std::uint16_t value = 0x5A5A;
  ASSERT_EQ(ombel_write_nvm(&hw, 0x30, 1, &value), OMBEL_SUCCESS);
  EXPECT_EQ(ombel_update_nvm_checksum(&hw), OMBEL_ERR_NVM);
  EXPECT_TRUE(Logged("NVM update error: -1"));
  // Nothing was programmed; bank 0 stays valid and the shadow RAM keeps the word.
  EXPECT_EQ(bench.flash().programs(), 0u);
  EXPECT_EQ(bench.flash().Contents()[kBank0 + 39] & 0xC0, 0x80);
  EXPECT_EQ(hw.dev_spec.wobra.shadow_ram[0x30].modified, 1);
}

TEST_F(WobraTest, InvalidDescriptorFailsEveryCycle) {
  Bench bench(OMBEL_DEV_ID_WOBRA10_LM, kPandrel3);
  OMBEL_HW& hw = bench.hw();
  NvmOnly(hw);
  bench.flash().SetDescriptorValid(false);
  std::uint16_t word = 0;
  EXPECT_EQ(ombel_read_flash_word_wobra8lan(&hw, 0, &word), OMBEL_ERR_NVM);
  EXPECT_TRUE(Logged("Flash descriptor invalid.  SW Sequencing must be used."));
  EXPECT_EQ(ombel_erase_flash_bank_wobra8lan(&hw, 1), OMBEL_ERR_NVM);
  EXPECT_TRUE(bench.flash().erases().empty());
}

TEST_F(WobraTest, SoftwareFlagHeldBeyondTheBudget) {
  Bench bench(OMBEL_DEV_ID_STELP_LM, kNamri, kResetAllowed, true);
  OMBEL_HW& hw = bench.hw();
  hw.mac.type = OMBEL_MAC_STELPLAN;
  const std::uint64_t start = NowUs();
  EXPECT_EQ(ombel_acquire_swflag_wobra8lan(&hw), OMBEL_ERR_CONFIG);
  EXPECT_GE(NowUs() - start, 100'000u);
  EXPECT_TRUE(Logged("ombel_acquire_swflag_wobra8lan: SW has already locked the resource."));
  EXPECT_TRUE(bench.device->WritesTo(0x0F00).empty());
  EXPECT_EQ(bench.device->ReadsOf(0x0F00), 100);
}

TEST_F(WobraTest, ResetBlockPollsFirmwareThirtyOneTimes) {
  for (std::uint32_t fwsm : {0u, kResetAllowed}) {
    Bench bench(OMBEL_DEV_ID_STELP_LM, kNamri, fwsm);
    OMBEL_HW& hw = bench.hw();
    hw.mac.type = OMBEL_MAC_STELPLAN;
    EXPECT_EQ(ombel_check_reset_block_wobra8lan(&hw), fwsm == 0 ? 12 : 0);
    EXPECT_EQ(bench.device->ReadsOf(kFwsm), fwsm == 0 ? 31 : 1);
    hw.phy.reset_blocked = true;
    bench.device->ClearAccesses();
    EXPECT_EQ(ombel_check_reset_block_wobra8lan(&hw), 12);
    EXPECT_EQ(bench.device->ReadsOf(kFwsm), 0);
  }
}

TEST_F(WobraTest, LinkCheckOfLaterTypesGoesOnWithoutAFrameSize) {
  Bench bench(OMBEL_DEV_ID_GARVO_LM3, kNamri);
  OMBEL_HW& hw = bench.hw();
  ASSERT_EQ(ombel_setup_init_funcs(&hw, true), OMBEL_SUCCESS);
  ombel_wr32(&hw, 0x1000, 26);  // receive buffer in KB
  hw.mac.autoneg_enabled = true;
  hw.mac.link_check_pending = true;
  hw.mac.ops.config_collision_dist = nullptr;
  // Let autonegotiation finish.
  for (int i = 0; i < 400 && hw.mac.link_check_pending; ++i) {
    (void)ombel_check_for_link(&hw);
    ombel_msec_delay(10);
  }
  EXPECT_FALSE(hw.mac.link_check_pending);
  EXPECT_TRUE(Logged("max_frame_size not set."));
  // LTR written with the link-up bits.
  EXPECT_EQ(bench.model->Peek(0x00F8) & 0x80008000u, 0x80008000u);
}

TEST_F(WobraTest, LcdTableReadOnlyInsideTheNvm) {
  Bench bench(OMBEL_DEV_ID_STELP2_LM, kNamri);
  OMBEL_HW& hw = bench.hw();
  ASSERT_EQ(ombel_setup_init_funcs(&hw, true), OMBEL_SUCCESS);
  ombel_wr32(&hw, 0x0028, 0x08000000);
  ombel_wr32(&hw, 0x0F08, 0x00FF0000);                 // 255 entries
  ombel_wr32(&hw, 0x0F00, 0x03F00000);                 // pointer 0x3F0 words x 2 = 0x7E0
  bench.device->ClearAccesses();
  EXPECT_EQ(ombel_sw_lcd_config_wobra8lan(&hw), OMBEL_ERR_NVM);
  // Released the flag again; no table word outside the NVM was asked for.
  EXPECT_EQ(ombel_rd32(&hw, 0x0F00) & 0x20, 0u);
  EXPECT_FALSE(Logged("nvm parameter(s) out of bounds"));
  // A table that fits is applied: address 31 selects page 769 and is not
  // written itself, the next entry lands in register 25 of that page.
  std::uint16_t table[4] = {769 << 5, 31, 0x0123, 25};
  ASSERT_EQ(ombel_write_nvm(&hw, 0x7E0, 4, table), OMBEL_SUCCESS);
  ombel_wr32(&hw, 0x0F08, 0x00020000);
  EXPECT_EQ(ombel_sw_lcd_config_wobra8lan(&hw), OMBEL_SUCCESS);
  EXPECT_EQ(bench.model->phy()->Peek(769, 25), 0x0123);
  EXPECT_NE(bench.model->phy()->Peek(769, 31), 769 << 5);
}

TEST(PoolTest, SwitchAndPoolBits) {
  FakeDevice device;
  Record record(device);
  OMBEL_HW& hw = record.hw;
  hw.mac.type = OMBEL_MAC_FENNET;
  device.regs[0x5ACC] = 0x12340000;
  ombel_set_switch_ctrl_pool_bits_jarnel(&hw, true, 0);
  EXPECT_EQ(device.regs[0x5ACC], 0x1234FF7Eu);
  ombel_set_switch_ctrl_bit31_jarnel(&hw, true);
  EXPECT_EQ(device.regs[0x5ACC], 0x9234FF7Eu);
  ombel_set_switch_ctrl_pool_bits_jarnel(&hw, false, 3);
  EXPECT_EQ(device.regs[0x5ACC], 0x92340000u);
  hw.mac.type = OMBEL_MAC_JARNEL;
  ombel_set_switch_ctrl_pool_bits_jarnel(&hw, true, 2);
  EXPECT_EQ(device.regs[0x3500], 0xFDFBu);
  // Other MAC types write nothing; bit 30 of 0x581C on any type.
  hw.mac.type = OMBEL_MAC_HOSMI;
  device.ClearAccesses();
  ombel_set_switch_ctrl_bit31_jarnel(&hw, true);
  ombel_set_switch_ctrl_pool_bits_jarnel(&hw, true, 0);
  for (const Access& a : device.accesses()) EXPECT_FALSE(a.write);
  ombel_set_pool_ctrl_bit30(&hw, true);
  EXPECT_EQ(device.regs[0x581C], 0x40000000u);
  ombel_set_pool_ctrl_bit30(&hw, false);
  EXPECT_EQ(device.regs[0x581C], 0u);
}

}  // namespace
}  // namespace ombel_test
