// The Zorpa MAC type on the simulated controller: programming the flash
// through the software flash interface when no firmware does the update,
// the refusals of that interface, the semaphore messages and the forced
// SMBI release, the chunked Shadow RAM write, and the copper, low-power
// link-up and EEE register settings.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_nvm.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/adapters/module0/ombel_pembrix.h"
#include "sdk/oxa/adapters/module0/ombel_zorpa.h"
#include "sdk/oxa/adapters/module0/tests/ombel_test_rig.h"
#include "sim/devices/tolva_model.h"

namespace ombel_test {
namespace {

constexpr std::uint32_t kFlswCtl = 0x12048;
constexpr std::uint32_t kFlswCnt = 0x12050;
constexpr std::uint32_t kLinkCtrl = 0x0E14;
constexpr std::uint32_t kEeeEnables = 0x0E38;
constexpr std::uint32_t kEeeOn = 0x0E30;
constexpr std::uint32_t kEeeStatus = 0x0E34;

// The tests call Bench themselves, some of them several times, to run a path against differently
// configured controllers. The record is declared after the device it is built on and so is
// destroyed first.
class ZorpaTest : public LoggedTest {
 protected:
  // Replaces device and record, so a reference into the old model, such as the Shadow RAM, must be
  // fetched again afterwards. The Zorpa parameters are set after the generic operations so that
  // their choices stand. A failing ASSERT leaves only this helper, and the calling test goes on.
  void Bench(sim::TolvaModelConfig config = {}) {
    config.device_id = OMBEL_DEV_ID_ZORPA_COPPER;
    device = std::make_unique<ModelDevice>(config);
    record = std::make_unique<Record>(*device, config.device_id);
    hw().mac.type = OMBEL_MAC_ZORPA;
    ombel_init_nvm_ops_generic(&hw());
    ASSERT_EQ(ombel_init_nvm_params_zorpa(&hw()), OMBEL_SUCCESS);
  }
  OMBEL_HW& hw() { return record->hw; }
  sim::TolvaModel& model() { return device->model(); }
  std::unique_ptr<ModelDevice> device;
  std::unique_ptr<Record> record;
};

TEST_F(ZorpaTest, ChecksumUpdateProgramsTheBankWordByWord) {
  for (const unsigned bank : {0u, 1u}) {
    Bench();
    sim::TolvaShadowRam& sr = *model().shadow_ram();
    sr.active_bank = bank;
    std::uint16_t words[2] = {0x1357, 0x2468};
    // 0x7FF is the last of the bank's 2048 words and shows that the programming reaches the end;
    // 0x30 lies within 0x00 to 0x3F and therefore changes the checksum.
    ASSERT_EQ(ombel_write_nvm(&hw(), 0x7FF, 1, &words[0]), OMBEL_SUCCESS);
    ASSERT_EQ(ombel_write_nvm(&hw(), 0x30, 1, &words[1]), OMBEL_SUCCESS);
    device->ClearAccesses();
    ASSERT_EQ(ombel_update_nvm_checksum(&hw()), OMBEL_SUCCESS) << bank;
    const std::uint32_t base = bank == 1 ? 0x1000 : 0;
    const std::vector<std::uint32_t> commands = device->WritesTo(kFlswCtl);
    // One sector erase and 2048 word writes. Commands carry byte addresses, so bank 1 starts at
    // 2048 * 2 = 0x1000 and its word 5 goes out as 0x1000000 | 0x100A.
    ASSERT_EQ(commands.size(), 2049u) << bank;
    EXPECT_EQ(commands[0], 0x2000000u | base);
    for (std::uint32_t w = 0; w < 2048; ++w)
      ASSERT_EQ(commands[1 + w], 0x1000000u | (base + 2 * w)) << bank << " word " << w;
    // The bank now holds the Shadow RAM, checksum included; the other bank is untouched.
    for (std::uint32_t w = 0; w < 2048; ++w) ASSERT_EQ(sr.FlashWord(base + 2 * w), sr.shadow[w]) << w;
    EXPECT_EQ(sr.FlashWord(base + 2 * 0x7FF), 0x1357);
    std::uint16_t sum = 0;
    // The cast wraps the sum at 16 bits; the words up to 0x3F, checksum included, must add up to
    // 0xBABA.
    for (std::uint32_t w = 0; w <= 0x3F; ++w) sum = static_cast<std::uint16_t>(sum + sr.FlashWord(base + 2 * w));
    EXPECT_EQ(sum, 0xBABA);
    EXPECT_EQ(sr.FlashWord((0x1000 - base) + 2 * 0x30), 0xFFFF);
    EXPECT_EQ(sr.commits, 0u);
  }
}

TEST_F(ZorpaTest, FlashUpdatePathsByFirmwareAndProtection) {
  // With the firmware the update is a commit; with the protection bit nothing happens.
  sim::TolvaModelConfig firmware;
  // Where the bench without firmware gets 2049 flash commands, this value turns the update into a
  // single commit.
  firmware.fwsm = 0x8000;
  Bench(firmware);
  device->ClearAccesses();
  EXPECT_EQ(ombel_update_flash_zorpa(&hw()), OMBEL_SUCCESS);
  EXPECT_EQ(model().shadow_ram()->commits, 1u);
  EXPECT_TRUE(device->WritesTo(kFlswCtl).empty());
  EXPECT_TRUE(Logged("ombel_update_flash_zorpa: Flash update complete"));

  sim::TolvaModelConfig protect;
  protect.shadow_ram.write_protect = true;
  Bench(protect);
  device->ClearAccesses();
  // Protection counts as success, so the status alone does not tell a caller that the data reached
  // the flash.
  EXPECT_EQ(ombel_update_flash_zorpa(&hw()), OMBEL_SUCCESS);
  EXPECT_TRUE(device->WritesTo(kFlswCtl).empty());
  EXPECT_EQ(model().shadow_ram()->commits, 0u);
}

TEST_F(ZorpaTest, EraseRefusedOrNeverDone) {
  sim::TolvaModelConfig refuse;
  refuse.shadow_ram.flsw_refuse = true;
  Bench(refuse);
  device->ClearAccesses();
  // A refused erase ends the update after one command: no word may be programmed into a sector
  // that was not erased.
  EXPECT_EQ(ombel_update_flash_zorpa(&hw()), OMBEL_ERR_FLSW);
  EXPECT_EQ(device->WritesTo(kFlswCtl).size(), 1u);
  EXPECT_TRUE(Logged("ombel_write_erase_flash_command_zorpa: Write flash command failed"));
  EXPECT_TRUE(Logged("ombel_update_flash_zorpa: Sector erase failed"));

  // An erase that outlasts the 5 ms wait of the next command.
  sim::TolvaModelConfig slow;
  // 100 ms against the 5 ms wait. The erase itself is accepted, so the failure shows when the
  // first word write waits for it; that write is not issued, which keeps the count at one and
  // gives the NVM error instead of the FLSW one.
  slow.shadow_ram.flsw_erase_ns = 100'000'000;
  Bench(slow);
  device->ClearAccesses();
  EXPECT_EQ(ombel_update_flash_zorpa(&hw()), OMBEL_ERR_NVM);
  EXPECT_EQ(device->WritesTo(kFlswCtl).size(), 1u);
  EXPECT_TRUE(Logged("ombel_write_erase_flash_command_zorpa: Flash transaction was not done"));
}

TEST_F(ZorpaTest, BurstCounterBound) {
  Bench();
  device->ClearAccesses();
  EXPECT_EQ(ombel_set_flsw_flash_burst_counter_zorpa(&hw(), 4096), OMBEL_ERR_FLSW);
  EXPECT_TRUE(device->WritesTo(kFlswCnt).empty());
  EXPECT_EQ(ombel_set_flsw_flash_burst_counter_zorpa(&hw(), 4095), OMBEL_SUCCESS);
  EXPECT_EQ(device->WritesTo(kFlswCnt), std::vector<std::uint32_t>{4095});
}

// 600 words from address 100 must go out as 512 (100 to 611) and 88 (612 to 699), with the
// semaphore given back in between.
TEST_F(ZorpaTest, ShadowRamWriteInChunks) {
  Bench();
  std::vector<std::uint16_t> data(600);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint16_t>(0x8000 + i);
  device->ClearAccesses();
  ASSERT_EQ(ombel_write_nvm(&hw(), 100, 600, data.data()), OMBEL_SUCCESS);
  std::vector<std::vector<std::uint32_t>> chunks;
  bool held = false;
  // Rebuilds the chunks from the access log: a sync register write with bit 0 set opens a chunk,
  // one with it clear closes it. The word address sits from bit 2 up in the write register.
  for (const Access& a : device->accesses()) {
    if (a.write && a.offset == kSwFwSync) {
      held = (a.value & 1) != 0;
      if (held) chunks.emplace_back();
    } else if (a.write && a.offset == kSrwr && held) {
      chunks.back().push_back((a.value >> 2) & 0x3FFF);
    }
  }
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].front(), 100u);
  EXPECT_EQ(chunks[0].back(), 611u);
  EXPECT_EQ(chunks[1].front(), 612u);
  EXPECT_EQ(chunks[1].back(), 699u);
  EXPECT_EQ(model().shadow_ram()->shadow[699], 0x8000 + 599);
}

TEST_F(ZorpaTest, FlashlessReadStoresNoMoreThanAsked) {
  sim::TolvaModelConfig config;
  config.shadow_ram.flash = false;
  config.shadow_ram.invm = {0x11000001, 0x22000201, 0x33000401, 0};
  Bench(config);
  std::uint16_t words[4] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
  // The 0xAAAA fill exposes a store past the requested count: asking for one word must spare
  // words[1], asking for three must spare words[3].
  ASSERT_EQ(ombel_read_nvm(&hw(), 0, 1, words), OMBEL_SUCCESS);
  EXPECT_EQ(words[0], 0x1100);
  EXPECT_EQ(words[1], 0xAAAA);
  ASSERT_EQ(ombel_read_nvm(&hw(), 0, 3, words), OMBEL_SUCCESS);
  EXPECT_EQ(words[2], 0x3300);
  EXPECT_EQ(words[3], 0xAAAA);
}

// A semaphore bit left set ends in an error, unless the one-time flag is set; then the Zorpa
// variant forces the release, spends the flag and succeeds.
TEST_F(ZorpaTest, SemaphoreMessagesAndTheOneForcedRelease) {
  struct Case {
    bool zorpa;
    bool force_once;
    OMBEL_STATUS status;
  };
  const Case cases[] = {{true, false, OMBEL_ERR_NVM}, {false, false, OMBEL_ERR_NVM}, {true, true, OMBEL_SUCCESS}};
  for (const Case& c : cases) {
    Bench();
    hw().nvm.word_count = 64;
    // The flag is prepared before the bare read below, because reading the register is what takes
    // SMBI.
    hw().dev_spec.hosmi.sem_force_release_once = c.force_once;
    (void)model().Read(0, kSwsm, 4);  // someone took SMBI and never gave it back
    const OMBEL_STATUS status = c.zorpa ? ombel_get_hw_semaphore_zorpa(&hw()) : ombel_get_hw_semaphore_pembrix(&hw());
    EXPECT_EQ(status, c.status) << c.zorpa << c.force_once;
    EXPECT_FALSE(hw().dev_spec.hosmi.sem_force_release_once);
  }
  // The log spans all three benches. Zorpa words the failure as two messages, Pembrix as one.
  EXPECT_TRUE(Logged("ombel_get_hw_semaphore_zorpa: Driver can't access device -\n"));
  EXPECT_TRUE(Logged("ombel_get_hw_semaphore_zorpa: SMBI bit is set."));
  EXPECT_TRUE(Logged("ombel_get_hw_semaphore_pembrix: Driver can't access device - SMBI bit is set."));
}

TEST_F(ZorpaTest, CopperLpluAndEee) {
  Bench();
  // Traced: 0x21 becomes 0x861 with D0 on, 0x1A69 with D3 on as well, and 0x1229 once D0 is off
  // again. Each state switches its own bits, and bits 0 and 5 survive.
  ombel_wr32(&hw(), kLinkCtrl, 0x20 | 0x1);
  ASSERT_EQ(ombel_set_d0_lplu_state_zorpa(&hw(), true), OMBEL_SUCCESS);
  EXPECT_EQ(model().Read(0, kLinkCtrl, 4), 0x21u | 0x840u);
  ASSERT_EQ(ombel_set_d3_lplu_state_zorpa(&hw(), true), OMBEL_SUCCESS);
  EXPECT_EQ(model().Read(0, kLinkCtrl, 4), 0x21u | 0x840u | 0x1208u);
  ASSERT_EQ(ombel_set_d0_lplu_state_zorpa(&hw(), false), OMBEL_SUCCESS);
  EXPECT_EQ(model().Read(0, kLinkCtrl, 4), 0x21u | 0x1208u);

  struct Case {
    OMBEL_MAC_TYPE type;
    std::uint32_t media;
    bool off;
    bool a, b, c;
    std::uint32_t enables, on;
  };
  // From the seeded 0x0D the first row reaches 0x1D, the second loses the 0x0C bits and ends at
  // 0x11, and the third keeps just bit 0. With SerDes media or another MAC type both registers
  // keep their seeds, and the call still succeeds.
  const Case cases[] = {
      {OMBEL_MAC_ZORPA, OMBEL_MEDIA_TYPE_COPPER, false, true, true, true, 0x1C | 0x1, 0x70000 | 0x8},
      {OMBEL_MAC_ZORPA, OMBEL_MEDIA_TYPE_COPPER, false, true, false, false, 0x10 | 0x1, 0x70000 | 0x8},
      {OMBEL_MAC_ZORPA, OMBEL_MEDIA_TYPE_COPPER, true, true, true, true, 0x1, 0x8},
      {OMBEL_MAC_ZORPA, OMBEL_MEDIA_TYPE_INTERNAL_SERDES, false, true, true, true, 0x0C | 0x1, 0x10008},
      {OMBEL_MAC_PEMBRIX, OMBEL_MEDIA_TYPE_COPPER, false, true, true, true, 0x0C | 0x1, 0x10008},
  };
  for (const Case& c : cases) {
    ombel_wr32(&hw(), kEeeEnables, 0x0C | 0x1);
    ombel_wr32(&hw(), kEeeOn, 0x10008);
    // This status bit brings up the clock stop warning checked after the loop; it does not make
    // the call fail.
    ombel_wr32(&hw(), kEeeStatus, 0x800000);
    hw().mac.type = c.type;
    hw().phy.media_type = c.media;
    hw().dev_spec.hosmi.eee_off = c.off;
    EXPECT_EQ(ombel_set_eee_zorpa(&hw(), c.a, c.b, c.c), OMBEL_SUCCESS);
    EXPECT_EQ(model().Read(0, kEeeEnables, 4), c.enables) << c.type << " " << c.media << " " << c.off;
    EXPECT_EQ(model().Read(0, kEeeOn, 4), c.on) << c.type << " " << c.media << " " << c.off;
  }
  EXPECT_TRUE(Logged("ombel_set_eee_zorpa: LPI Clock Stop Bit should not be set!"));
}

}  // namespace
}  // namespace ombel_test
