// The Microwire EEPROM through the adapter API: word range, checksum word,
// stale checksum after a write, image writes and a part that never becomes
// ready; the shadow copy the start reads and its signature rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module2/kavra_i.h"
#include "sdk/oxa/adapters/module2/tests/kavra_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sim/devices/line_eeprom.h"

namespace kavra_test {
namespace {

// EEPROM access is checked from both ends: the adapter calls read and write words, and the model
// then shows what its 64 words hold and which commands reached it. The wrapping 16-bit sum below
// is the yardstick, as a valid image adds up to 0xBABA with word 63 making up the difference. A
// single write leaves word 63 alone and needs a checksum update after it, while an image write
// brings it up to date itself. Later tests follow the contents into the adapter start, which sets
// up transmit and receive only if checksum, signature and address are good.
std::uint16_t KavraEepromSum(const std::vector<std::uint16_t>& words) {
  std::uint16_t sum = 0;
  for (std::uint16_t w : words) sum = static_cast<std::uint16_t>(sum + w);
  return sum;
}

TEST(KavraEeprom, WordsAreReadOverTheWireAndTheRangeEndsAtWord63) {
  KavraRig rig({{"eeprom_words", {{5, "0x1234"}, {40, "0xBEEF"}}}});
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  const std::vector<std::uint16_t> words = rig.model().EepromWords();
  std::uint32_t size = 0;
  ASSERT_EQ(OxaGetEepromSize(rig.handle(), &size), OXA_SUCCESS);
  EXPECT_EQ(size, 64u);
  // Covers the first and last valid words and the two set by the knobs, so a wrong address on the
  // wire shows up as a wrong value.
  for (std::uint32_t w : {0u, 5u, 40u, 63u}) {
    std::uint16_t value = 0;
    ASSERT_EQ(OxaReadEeprom16(rig.handle(), w, &value), OXA_SUCCESS);
    EXPECT_EQ(value, words[w]) << w;
  }
  std::uint16_t value = 0;
  EXPECT_EQ(OxaReadEeprom16(rig.handle(), 64, &value), 0xC86A200Au);
  EXPECT_EQ(OxaWriteEeprom16(rig.handle(), 64, 1), 0xC86A200Au);
  // The checksum word makes the 64 words sum to 0xBABA, and the calculation agrees.
  EXPECT_EQ(KavraEepromSum(words), 0xBABA);
  std::uint16_t checksum = 0;
  // The result is the value word 63 must hold, 0xBABA minus the sum of words 0 to 62 modulo
  // 0x10000, and not the sum itself.
  ASSERT_EQ(OxaCalculateEepromChecksum(rig.handle(), &checksum), OXA_SUCCESS);
  EXPECT_EQ(checksum, words[63]);
}

TEST(KavraEeprom, AWriteLeavesTheChecksumStaleUntilItIsUpdated) {
  KavraRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // Marks the end of the list so far, so that commands sent during the open are not taken for
  // those of the write.
  const std::size_t first = rig.model().eeprom_commands().size();
  ASSERT_EQ(OxaWriteEeprom16(rig.handle(), 5, 0xA5A5), OXA_SUCCESS);
  // The write is enabled before and disabled after.
  const auto& sent = rig.model().eeprom_commands();
  // Has to stop the test on a mismatch, since the checks below index three entries past the mark.
  ASSERT_EQ(sent.size(), first + 3);
  EXPECT_EQ(sent[first].op, sim::LineMicrowireOp::kWriteEnable);
  EXPECT_EQ(sent[first + 1].op, sim::LineMicrowireOp::kWrite);
  EXPECT_EQ(sent[first + 1].address, 5u);
  EXPECT_TRUE(sent[first + 1].done);
  EXPECT_EQ(sent[first + 2].op, sim::LineMicrowireOp::kWriteDisable);
  std::vector<std::uint16_t> words = rig.model().EepromWords();
  EXPECT_EQ(words[5], 0xA5A5);
  EXPECT_NE(KavraEepromSum(words), 0xBABA);
  // The write marked the shadow stale: the next shadow access rereads all 64 words.
  PRASK_HW* hw = _OxaKavraHw(rig.handle());
  EXPECT_EQ(hw->eeprom[10], 0u);
  ASSERT_EQ(OxaUpdateEepromChecksum(rig.handle()), OXA_SUCCESS);
  words = rig.model().EepromWords();
  EXPECT_EQ(KavraEepromSum(words), 0xBABA);
  EXPECT_EQ(prask_get_ee_word(hw, 5), 0xA5A5);
  // Word 10 was not the word written, so its match shows a reread of the shadow rather than a
  // patch at address 5.
  EXPECT_EQ(hw->eeprom[10], words[10]);
}

TEST(KavraEeprom, APartThatNeverBecomesReadyFailsTheWrite) {
  // The part programs for a second, far beyond the 200 polls of the ready wait.
  KavraRig rig({{"eeprom_write_ns", 1'000'000'000}});
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // A single write, a checksum update and an image write all have to program words, so each one
  // ends in the same ready-wait error.
  EXPECT_EQ(OxaWriteEeprom16(rig.handle(), 5, 0x1111), 0xC86A200Cu);
  EXPECT_EQ(OxaUpdateEepromChecksum(rig.handle()), 0xC86A200Cu);
  std::vector<std::uint16_t> image(64, 0x4242);
  EXPECT_EQ(OxaWriteEepromImage(rig.handle(), image.data(), 64, FALSE, nullptr), 0xC86A200Cu);
}

TEST(KavraEeprom, AnImageWriteWithoutTheWriteAllFlagKeepsTheMacAddress) {
  KavraRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  const std::vector<std::uint16_t> before = rig.model().EepromWords();
  std::vector<std::uint16_t> image(64);
  // Gives each word its own value, 0x4100 for word 0 up to 0x413F for word 63, so a word stored at
  // the wrong address is noticed.
  for (std::uint32_t i = 0; i < 64; ++i) image[i] = static_cast<std::uint16_t>(0x4100 + i);
  ASSERT_EQ(OxaWriteEepromImage(rig.handle(), image.data(), 64, FALSE, nullptr), OXA_SUCCESS);
  const std::vector<std::uint16_t> after = rig.model().EepromWords();
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(after[i], before[i]) << i;
  // Stops before word 63, because the image's own last word is replaced by a calculated checksum;
  // the sum below covers it.
  for (std::uint32_t i = 3; i < 63; ++i) EXPECT_EQ(after[i], image[i]) << i;
  EXPECT_EQ(KavraEepromSum(after), 0xBABA);
  // With the flag the address is written too; a word equal to the reference is not sent.
  std::vector<std::uint16_t> reference = after;
  image[7] = after[7];
  const std::size_t commands = rig.model().eeprom_commands().size();
  // Passes 8 words, so the words from 8 on are left as they are, yet the checksum word still has
  // to follow the changed address.
  ASSERT_EQ(OxaWriteEepromImage(rig.handle(), image.data(), 8, TRUE, reference.data()), OXA_SUCCESS);
  const std::vector<std::uint16_t> last = rig.model().EepromWords();
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(last[i], image[i]) << i;
  std::size_t writes = 0;
  const auto& list = rig.model().eeprom_commands();
  // Adds 1 for each write command; the enable and disable commands around the writes do not count.
  for (std::size_t i = commands; i < list.size(); ++i) writes += list[i].op == sim::LineMicrowireOp::kWrite;
  EXPECT_EQ(writes, 3u + 1u);  // words 0-2 and the checksum; words 3-7 equal the reference
  // Fetched from the adapter's operation table so that the null image reaches the module's own
  // routine and not just the public call in front of it.
  const auto write_image = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::WriteEepromImage>(rig.record()->Operations);
  EXPECT_EQ(write_image(rig.handle(), nullptr, 64, TRUE, nullptr), 0xC86A200Bu);
}

// One EEPROM image and how a start ends with it: ready is the expected TxRxReady, and line is log
// text that belongs to that outcome.
struct KavraShadowCase {
  const char* name;
  nlohmann::json model;
  bool ready;
  const char* line;
};

class KavraShadow : public ::testing::TestWithParam<KavraShadowCase> {};

TEST_P(KavraShadow, TheStartNeedsAGoodChecksumAndSignature) {
  const KavraShadowCase& c = GetParam();
  KavraRig rig(c.model);
  ASSERT_EQ(rig.Open(kKavraFullOpen), OXA_SUCCESS);
  // The start succeeds even with a bad image. A caller has to look at TxRxReady to learn whether
  // transmit and receive were set up.
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(rig.record()->TxRxReady, c.ready ? 1u : 0u);
  const std::string log = rig.Log();
  EXPECT_NE(log.find(c.line), std::string::npos) << log;
  // The line of the opposite outcome must be absent, so a start that logs both ways fails.
  EXPECT_EQ(log.find(c.ready ? "Skipping TX/RX register setup." : "Setup tctl and rctl registers"), std::string::npos);
}

// The first byte 01 of the multicast case has its lowest bit set, which marks a group address. Its
// checksum and signature are not altered by a knob, so the refusal comes later, from the address
// setup.
INSTANTIATE_TEST_SUITE_P(
    Images, KavraShadow,
    ::testing::Values(KavraShadowCase{"good", nlohmann::json::object(), true, "Setup tctl and rctl registers"},
                      KavraShadowCase{"signature", {{"signature", "0x3FFF"}}, false, "prask_ee: Signature invalid."},
                      KavraShadowCase{"checksum", {{"eeprom_checksum_valid", false}}, false,
                                      "prask_ee: Checksum invalid."},
                      KavraShadowCase{"multicast address", {{"mac_address", "01 02 03 04 05 06"}}, false,
                                      "MAC address invalid after prask_init_rx_addrs"}),
    [](const auto& info) {
      std::string name = info.param.name;
      // gtest takes only letters, digits and underscores in a case name, and "multicast address"
      // contains a space.
      for (char& ch : name) ch = ch == ' ' ? '_' : ch;
      return name;
    });

TEST(KavraEeprom, TheAdapterAddressComesFromWordsZeroToTwo) {
  // Six different bytes, so two bytes swapped within a word or two words exchanged would fail the
  // comparison.
  KavraRig rig({{"mac_address", "00 1f 5a 12 34 56"}});
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  std::uint8_t mac[6] = {};
  ASSERT_EQ(OxaReadAdapterMacAddress(rig.handle(), mac), OXA_SUCCESS);
  const std::uint8_t expected[6] = {0x00, 0x1F, 0x5A, 0x12, 0x34, 0x56};
  EXPECT_EQ(std::memcmp(mac, expected, 6), 0);
}

}  // namespace
}  // namespace kavra_test
