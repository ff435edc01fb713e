// The Faddo class on the model: the internal-SerDes link state machine
// against a SerDes partner, NVM word fix-ups and EEWR writes into the
// flash-emulated NVM, the flash update and the semaphores.
#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_faddo.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/adapters/module0/tests/ombel_legacy_bench.h"

namespace ombel_test {
namespace {

// Runs driver code against a simulated controller and checks the state left in hw(), the model's
// registers and NVM words, the recorded register accesses and the log. Start comes first in a
// test, because it brings up the model that hw(), model() and device are then used with; tests
// that go over device types start again for each row. Faults such as a stuck semaphore bit or an
// endless flash update are switched on in the model, so that the waits and error paths run.
// ClearAccesses sets the point from which WritesTo and ReadsOf count.
constexpr std::uint32_t kTxConfigWord = 0x0178;
constexpr std::uint32_t kSavedTxConfigWord = 0x800001A0;

// One poll of the link: the partner's signals set before it, then the state, flag and log text
// expected after it. Rows can't be reordered, because the state machine carries its state from one
// poll to the next.
struct SerdesStep {
  bool sync, config_words, invalid;
  OMBEL_SERDES_LINK_STATE state;
  bool link;
  const char* message;  // what the transition writes (null: none)
};

TEST_F(LegacyTest, SerdesLinkFollowsThePartner) {
  sim::TolvaModelConfig config = LegacyConfig(OMBEL_DEV_ID_FADDO_SERDES);
  config.fiber_link = false;
  ASSERT_EQ(Start(config), OMBEL_SUCCESS);
  ASSERT_EQ(ombel_reset_hw(&hw()), OMBEL_SUCCESS);
  // Planted after the reset so that the later comparisons start from a known word with bit 31 set:
  // forcing the link must write 0x000001A0, and going back to negotiation must write 0x800001A0
  // again.
  hw().mac.tx_config_word = kSavedTxConfigWord;
  const SerdesStep steps[] = {
      {true, false, false, OMBEL_SERDES_LINK_AN_PROG, false, "DOWN      -> AN_PROG"},
      // Good sync and no /C/: the partner does not negotiate, the link is forced.
      {true, false, false, OMBEL_SERDES_LINK_FORCED_UP, true, "AN_PROG   -> FORCED_UP"},
      {true, false, false, OMBEL_SERDES_LINK_FORCED_UP, true, nullptr},
      // /C/ returns: back to negotiation.
      {true, true, false, OMBEL_SERDES_LINK_AN_PROG, false, "FORCED_UP -> AN_PROG"},
      // /C/ without a link goes down; the flag stays as it was.
      {true, true, false, OMBEL_SERDES_LINK_DOWN, false, "AN_PROG   -> DOWN"},
      {false, false, false, OMBEL_SERDES_LINK_DOWN, false, "ANYSTATE  -> DOWN"},
      // Invalid words that persist through the sampling: down.
      {true, false, true, OMBEL_SERDES_LINK_DOWN, false, "ANYSTATE  -> DOWN"},
  };
  int n = 0;
  for (const SerdesStep& s : steps) {
    model().SetSerdesPartner(s.sync, s.config_words, s.invalid);
    // Cleared for each poll, so that the last CTRL write looked at below comes from this step and
    // not from an earlier one.
    device->ClearAccesses();
    ASSERT_EQ(ombel_check_for_link(&hw()), OMBEL_SUCCESS) << n;
    EXPECT_EQ(hw().mac.serdes_state, static_cast<std::uint32_t>(s.state)) << n;
    EXPECT_EQ(hw().mac.serdes_link_up, s.link) << n;
    if (s.message != nullptr) {
      EXPECT_TRUE(Logged(std::string("ombel_check_for_serdes_link_faddo: ") + s.message + "\n")) << n;
    }
    // n is the row index, so this is the poll that moves from AN_PROG to FORCED_UP.
    if (n == 1) {
      // Forced: autonegotiation off in the transmitted word, link set up.
      EXPECT_EQ(model().Peek(kTxConfigWord), kSavedTxConfigWord & ~0x80000000u);
      EXPECT_EQ(device->WritesTo(kCtrl).back() & 0x41, 0x41u);
    }
    if (n == 3) {
      // Autonegotiation on again, set link up cleared.
      EXPECT_EQ(model().Peek(kTxConfigWord), kSavedTxConfigWord);
      EXPECT_EQ(device->WritesTo(kCtrl).back() & 0x40, 0u);
    }
    ++n;
  }
}

// Takes two polls with the same partner: the first only enters AN_PROG, the second finds the link
// and reaches AN_UP. With the same signals but no link, the test above goes from AN_PROG to DOWN
// instead.
TEST_F(LegacyTest, SerdesLinkWithConfigWordsAndLinkComesUpByNegotiation) {
  sim::TolvaModelConfig config = LegacyConfig(OMBEL_DEV_ID_FADDO_SERDES);
  config.fiber_link = true;
  ASSERT_EQ(Start(config), OMBEL_SUCCESS);
  model().SetSerdesPartner(true, true, false);
  ASSERT_EQ(ombel_check_for_link(&hw()), OMBEL_SUCCESS);
  ASSERT_EQ(hw().mac.serdes_state, static_cast<std::uint32_t>(OMBEL_SERDES_LINK_AN_PROG));
  ASSERT_EQ(ombel_check_for_link(&hw()), OMBEL_SUCCESS);
  EXPECT_EQ(hw().mac.serdes_state, static_cast<std::uint32_t>(OMBEL_SERDES_LINK_AN_UP));
  EXPECT_TRUE(hw().mac.serdes_link_up);
}

struct WordCase {
  std::uint16_t device_id;
  std::uint16_t offset;
  std::uint16_t written;
  std::uint16_t stored;
};

TEST_F(LegacyTest, NvmWritesAdjustTheWordsOfEachType) {
  // In 0xFC3F the bits of mask 0x03C0 are cleared from 0xFFFF. The row for word 0x19 works the
  // other way: bit 12 is set in a word written as zero. In the word 0x4A rows, Cuvat loses bit 5
  // while Faddo keeps 0xFFFF.
  const WordCase cases[] = {
      {OMBEL_DEV_ID_PEXER_COPPER, 0x1B, 0xFFFF, 0xFC3F},  // bits 6-9
      {OMBEL_DEV_ID_CUVAT_COPPER, 0x1B, 0xFFFF, 0xFFBF},  // bit 6 only
      {OMBEL_DEV_ID_BRENLO_COPPER, 0x1B, 0xFFFF, 0xFC3F},
      {OMBEL_DEV_ID_FADDO_COPPER, 0x1B, 0xFFFF, 0xFC3F},  // through the SPI part
      {OMBEL_DEV_ID_CUVAT_COPPER, 0x19, 0x0000, 0x1000},
      {OMBEL_DEV_ID_CUVAT_COPPER, 0x4A, 0xFFFF, 0xFFDF},  // flash-emulated NVM only
      {OMBEL_DEV_ID_FADDO_COPPER, 0x4A, 0xFFFF, 0xFFFF},
  };
  for (const WordCase& c : cases) {
    ASSERT_EQ(Start(LegacyConfig(c.device_id)), OMBEL_SUCCESS);
    std::uint16_t word = c.written;
    ASSERT_EQ(ombel_write_nvm(&hw(), c.offset, 1, &word), OMBEL_SUCCESS) << std::hex << c.device_id;
    // The fix-up changes the buffer passed in, so a caller that needs its original value
    // afterwards has to keep a copy.
    EXPECT_EQ(word, c.stored);  // adjusted in the caller's buffer
    EXPECT_EQ(model().eeprom()->Read(c.offset), c.stored) << std::hex << c.device_id << " " << c.offset;
    std::uint16_t back = 0;
    ASSERT_EQ(ombel_read_nvm(&hw(), c.offset, 1, &back), OMBEL_SUCCESS);
    EXPECT_EQ(back, c.stored);
  }
}

// The limit applies to offset plus count: 2047 + 1 = 2048 is accepted, 2047 + 2 = 2049 is not. A
// count of zero is refused too, even at a valid offset.
TEST_F(LegacyTest, EewrBounds) {
  ASSERT_EQ(Start(LegacyConfig(OMBEL_DEV_ID_BRENLO_COPPER)), OMBEL_SUCCESS);
  std::uint16_t words[2] = {0x1111, 0x2222};
  EXPECT_EQ(ombel_write_nvm_eewr_faddo(&hw(), 2047, 1, words), OMBEL_SUCCESS);
  EXPECT_EQ(model().eeprom()->Read(2047), 0x1111);
  EXPECT_EQ(ombel_write_nvm_eewr_faddo(&hw(), 2047, 2, words), OMBEL_ERR_NVM);
  EXPECT_EQ(ombel_write_nvm_eewr_faddo(&hw(), 0x30, 0, words), OMBEL_ERR_NVM);
  EXPECT_EQ(ombel_write_nvm_eewr_faddo(&hw(), 2048, 1, words), OMBEL_ERR_NVM);
  EXPECT_EQ(model().eeprom()->Read(0x30), 0xFFFF);
  EXPECT_TRUE(Logged("ombel_write_nvm_eewr_faddo: nvm parameter(s) out of bounds\n"));
}

TEST_F(LegacyTest, ChecksumUpdateStartsAFlashUpdate) {
  ASSERT_EQ(Start(LegacyConfig(OMBEL_DEV_ID_CUVAT_COPPER)), OMBEL_SUCCESS);
  std::uint16_t word = 0x1234;
  ASSERT_EQ(ombel_write_nvm(&hw(), 0x20, 1, &word), OMBEL_SUCCESS);
  EXPECT_EQ(model().flash_words()[0x20], 0xFFFF);  // only the shadow so far
  // Word 0x20 lies inside the summed range 0x00 to 0x3F, so validation fails until the update has
  // recomputed the checksum word.
  EXPECT_EQ(ombel_validate_nvm_checksum(&hw()), OMBEL_ERR_NVM);
  ASSERT_EQ(ombel_update_nvm_checksum(&hw()), OMBEL_SUCCESS);
  EXPECT_EQ(model().flash_updates(), 1u);
  const std::vector<std::uint16_t> flash = model().flash_words();
  EXPECT_EQ(flash[0x20], 0x1234);
  std::uint16_t sum = 0;
  // The sum is taken modulo 65536; the cast drops the carry that int arithmetic would otherwise
  // keep.
  for (int i = 0; i < 0x40; ++i) sum = static_cast<std::uint16_t>(sum + flash[static_cast<std::size_t>(i)]);
  EXPECT_EQ(sum, 0xBABA);
}

TEST_F(LegacyTest, FlashUpdateThatNeverEndsFails) {
  sim::TolvaModelConfig config = LegacyConfig(OMBEL_DEV_ID_BRENLO_COPPER);
  // Ten seconds, well beyond the wait of at least two seconds checked below, so the driver gives
  // up while the update is still running and the model has counted none as finished.
  config.flash_update_ns = 10'000'000'000;
  ASSERT_EQ(Start(config), OMBEL_SUCCESS);
  const std::uint64_t start = NowUs();
  EXPECT_EQ(ombel_update_nvm_checksum(&hw()), OMBEL_ERR_NVM);
  EXPECT_GE(NowUs() - start, 2'000'000u);
  EXPECT_EQ(model().flash_updates(), 0u);
}

TEST_F(LegacyTest, FaddoInitSetsUpTheSecondTransmitRing) {
  ASSERT_EQ(Start(LegacyConfig(OMBEL_DEV_ID_FADDO_COPPER)), OMBEL_SUCCESS);
  device->ClearAccesses();
  (void)ombel_init_hw(&hw());
  // The second ring's control register (0x3928): the queue bit, then the
  // thresholds; nothing lands next to it.
  const std::vector<std::uint32_t> writes = device->WritesTo(0x3928);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_NE(writes[0] & 0x400000u, 0u);
  // The mask covers bits 16 to 22 and bit 24, of which 16, 22 and 24 must be set. Bit 22 is the
  // queue bit of the first write, so the second write has to keep it.
  EXPECT_EQ(writes[1] & 0x017F0000u, 0x01410000u);
  EXPECT_EQ(ombel_rd32(&hw(), 0x3928) & 0x017F0000u, 0x01410000u);
  for (std::uint32_t offset : {0x3924u, 0x3929u, 0x392Cu}) EXPECT_TRUE(device->WritesTo(offset).empty()) << offset;
}

TEST_F(LegacyTest, FaddoSemaphoreStopsWaitingForAStuckSmbi) {
  ASSERT_EQ(Start(LegacyConfig(OMBEL_DEV_ID_FADDO_COPPER)), OMBEL_SUCCESS);
  model().SetSmbiStuck(true);
  // A stuck SMBI doesn't fail the call: each acquire still succeeds and adds one to
  // smbi_stuck_count. After three of these, the acquire below reads SMBI once and no longer polls
  // it.
  for (std::uint32_t i = 1; i <= 3; ++i) {
    ASSERT_EQ(ombel_get_hw_semaphore_faddo(&hw()), OMBEL_SUCCESS);
    ombel_put_hw_semaphore_faddo(&hw());
    EXPECT_EQ(hw().dev_spec.faddo.smbi_stuck_count, i);
  }
  device->ClearAccesses();
  ASSERT_EQ(ombel_get_hw_semaphore_faddo(&hw()), OMBEL_SUCCESS);
  // One SMBI read, then the SWESMBI read-write-read.
  EXPECT_EQ(device->ReadsOf(kSwsm), 3);
  // Unlike SMBI, the SWESMBI bit is mandatory: when it can't be set, the acquire fails.
  model().SetSwesmbiRefused(true);
  EXPECT_EQ(ombel_get_hw_semaphore_faddo(&hw()), OMBEL_ERR_NVM);
  EXPECT_TRUE(Logged("ombel_get_hw_semaphore_faddo: Driver can't access the NVM\n"));
}

TEST_F(LegacyTest, PhyFlagHeldByTheFirmware) {
  ASSERT_EQ(Start(LegacyConfig(OMBEL_DEV_ID_CUVAT_COPPER)), OMBEL_SUCCESS);
  model().SetSwflagStuck(true);
  device->ClearAccesses();
  const std::uint64_t start = NowUs();
  std::uint16_t value = 0;
  EXPECT_EQ(ombel_read_phy_reg(&hw(), 2, &value), OMBEL_ERR_PHY);
  EXPECT_GE(NowUs() - start, 18'000u);
  EXPECT_EQ(device->WritesTo(kExtcnf).size(), 11u);  // ten tries, then the flag cleared
  // Without the flag the read must give up before it starts an MDIO cycle, as the firmware may be
  // using the PHY.
  EXPECT_EQ(device->WritesTo(kMdic).size(), 0u);
  EXPECT_TRUE(Logged("ombel_get_hw_semaphore_brenlo: Driver can't access the PHY\n"));
  // The reset goes on without it.
  EXPECT_EQ(ombel_reset_hw(&hw()), OMBEL_SUCCESS);
  model().SetSwflagStuck(false);
  EXPECT_EQ(ombel_read_phy_reg(&hw(), 2, &value), OMBEL_SUCCESS);
  // Register 2 is the upper half of the PHY identifier, so a correct value shows that access works
  // again once the flag is free.
  EXPECT_EQ(value, 0x0141);
}

TEST_F(LegacyTest, LedDefaultsByType) {
  struct Case {
    std::uint16_t device_id, nvm, led;
  } cases[] = {
      {OMBEL_DEV_ID_BRENLO_COPPER, 0xF746, 0x1811},
      {OMBEL_DEV_ID_FADDO_COPPER, 0xF746, 0xF746},
      {OMBEL_DEV_ID_FADDO_COPPER, 0xFFFF, 0x8911},
  };
  for (const Case& c : cases) {
    sim::TolvaModelConfig config = LegacyConfig(c.device_id);
    config.nvm_contents[0x04] = c.nvm;
    ASSERT_EQ(Start(config), OMBEL_SUCCESS);
    std::uint16_t led = 0;
    ASSERT_EQ(hw().nvm.ops.valid_led_default(&hw(), &led), OMBEL_SUCCESS);
    EXPECT_EQ(led, c.led) << std::hex << c.device_id;
  }
}

}  // namespace
}  // namespace ombel_test
